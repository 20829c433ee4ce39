#pragma once
// Synthetic block Jacobians for the block-matrix tests: groups of like cells
// (reservoir cells, a well's cells) with primary and secondary unknowns,
// neighbours inside a group and couplings between groups, written as an AD
// residual the way the flow model writes it; plus the dense reference of the
// same system and small dense linear algebra.
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "LinearSolvers/CellAdjacency.h"
#include "core/ADScalar.h"
#include "core/ADVector.h"
#include "model/UnknownSet.h"

namespace blockfixture {

using Dense = std::vector<std::vector<double>>;

// A group of cells: per cell nEquations residual rows, of which the first
// active(i) are equations and active(i) unknowns numbered from its first one.
struct Group {
  int nCells = 0, nPrimary = 0, nEquations = 0;
  CellAdjacency adjacency;
  UnknownBlock unknowns;
  std::vector<int> active;
  std::vector<long long> first;  // first global unknown of each cell
  int rowStart = 0;              // first residual row
};

struct Coupling {
  int rowGroup, colGroup;
  std::vector<int> rowCells, colCells;  // per row cell, ascending column cells
};

// Cells on an nx x ny grid, 4-neighbour connections.
inline CellAdjacency gridAdjacency(int nx, int ny) {
  std::vector<std::pair<int, int>> pairs;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      if (i + 1 < nx) pairs.push_back({j * nx + i, j * nx + i + 1});
      if (j + 1 < ny) pairs.push_back({j * nx + i, (j + 1) * nx + i});
    }
  return CellAdjacency::fromPairs(nx * ny, pairs);
}

struct System {
  std::vector<Group> groups;
  std::vector<Coupling> couplings;
  ADVector residual;
  int rows = 0;
  long long unknownCount = 0;

  // Adds a group; active counts cycle through `actives` (each nP..nEq).
  Group& addGroup(int nCells, int nP, int nEq, CellAdjacency adj, const std::vector<int>& actives) {
    Group& g = groups.emplace_back();
    g.nCells = nCells;
    g.nPrimary = nP;
    g.nEquations = nEq;
    g.adjacency = std::move(adj);
    g.rowStart = rows;
    rows += nCells * nEq;
    UnknownBlock& u = g.unknowns;
    u.width = nEq;
    u.statusCount = nEq - nP + 1;
    for (int s = 0; s <= nEq - nP; ++s) u.unknownCount.push_back(nP + s);
    u.status.resize(nCells);
    u.firstUnknown.resize(nCells);
    u.blockCount = nCells;
    for (int i = 0; i < nCells; ++i) {
      const int b = actives[i % actives.size()];
      g.active.push_back(b);
      g.first.push_back(unknownCount);
      u.status[i] = b - nP;
      u.firstUnknown[i] = static_cast<size_t>(unknownCount);
      unknownCount += b;
    }
    return g;
  }

  // Random rows, diagonally dominant, built in ascending column order.
  void fill(unsigned seed, double offScale = 0.5) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    residual.resize(rows);
    std::vector<std::pair<long long, double>> entries;
    std::vector<int64_t> cols;
    std::vector<double> vals;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
      const Group& g = groups[gi];
      for (int i = 0; i < g.nCells; ++i) {
        for (int j = 0; j < g.nEquations; ++j) {
          ADScalar& r = residual[g.rowStart + i * g.nEquations + j];
          r = ADScalar(0.0);
          if (j >= g.active[i]) continue;
          entries.clear();
          for (int k = 0; k < g.active[i]; ++k) entries.push_back({g.first[i] + k, d(gen) + (k == j ? 8.0 : 0.0)});
          if (j < g.nPrimary) {
            for (int q = g.adjacency.rowPtr[i]; q < g.adjacency.rowPtr[i + 1]; ++q) {
              const int f = g.adjacency.cols[q];
              for (int k = 0; k < g.active[f]; ++k) entries.push_back({g.first[f] + k, offScale * d(gen)});
            }
            for (const Coupling& c : couplings) {
              if (c.rowGroup != static_cast<int>(gi)) continue;
              const Group& h = groups[c.colGroup];
              for (size_t q = 0; q < c.rowCells.size(); ++q) {
                if (c.rowCells[q] != i) continue;
                const int f = c.colCells[q];
                for (int k = 0; k < h.active[f]; ++k) entries.push_back({h.first[f] + k, offScale * d(gen)});
              }
            }
          }
          std::sort(entries.begin(), entries.end());
          cols.clear();
          vals.clear();
          for (auto& [c, v] : entries) cols.push_back(c), vals.push_back(v);
          r.val = 2.0 * d(gen);
          r.derivs.fromSparseRow(cols.data(), vals.data(), cols.size());
        }
      }
    }
  }

  // Equation (group, cell, j < active) has the dense index of unknown first + j.
  long long equationIndex(const Group& g, int i, int j) const { return g.first[i] + j; }

  Dense denseJacobian() const {
    Dense J(unknownCount, std::vector<double>(unknownCount, 0.0));
    for (const Group& g : groups)
      for (int i = 0; i < g.nCells; ++i)
        for (int j = 0; j < g.active[i]; ++j) {
          const ADScalar& r = residual[g.rowStart + i * g.nEquations + j];
          for (const DerivEntry* e = r.derivs.begin; e != r.derivs.end(); ++e)
            for (int k = 0; k < 4; ++k)
              if (e->d[k] != 0.0) J[equationIndex(g, i, j)][4 * e->block + k] = e->d[k];
        }
    return J;
  }

  std::vector<double> denseRhs() const {
    std::vector<double> R(unknownCount);
    for (const Group& g : groups)
      for (int i = 0; i < g.nCells; ++i)
        for (int j = 0; j < g.active[i]; ++j) R[equationIndex(g, i, j)] = residual[g.rowStart + i * g.nEquations + j].val;
    return R;
  }

  // |J d - R| / |R| with d read from a full-length vector (cell i's k-th
  // unknown at row i * nEquations + k of its group).
  double relativeResidual(const std::vector<double>& full) const {
    std::vector<double> d(unknownCount, 0.0);
    for (const Group& g : groups)
      for (int i = 0; i < g.nCells; ++i)
        for (int k = 0; k < g.active[i]; ++k) d[g.first[i] + k] = full[g.rowStart + i * g.nEquations + k];
    double num = 0, den = 0;
    for (const Group& g : groups)
      for (int i = 0; i < g.nCells; ++i)
        for (int j = 0; j < g.active[i]; ++j) {
          const ADScalar& r = residual[g.rowStart + i * g.nEquations + j];
          double s = -r.val;
          for (const DerivEntry* e = r.derivs.begin; e != r.derivs.end(); ++e)
            for (int k = 0; k < 4; ++k)
              if (4 * e->block + k < unknownCount) s += e->d[k] * d[4 * e->block + k];
          num += s * s;
          den += r.val * r.val;
        }
    return std::sqrt(num / den);
  }
};

// Solves A x = b by Gaussian elimination with partial pivoting.
inline std::vector<double> solveDense(Dense A, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t k = 0; k < n; ++k) {
    size_t p = k;
    for (size_t r = k + 1; r < n; ++r)
      if (std::fabs(A[r][k]) > std::fabs(A[p][k])) p = r;
    std::swap(A[k], A[p]);
    std::swap(b[k], b[p]);
    for (size_t r = k + 1; r < n; ++r) {
      const double f = A[r][k] / A[k][k];
      if (f == 0.0) continue;
      for (size_t c = k; c < n; ++c) A[r][c] -= f * A[k][c];
      b[r] -= f * b[k];
    }
  }
  for (size_t k = n; k-- > 0;) {
    for (size_t c = k + 1; c < n; ++c) b[k] -= A[k][c] * b[c];
    b[k] /= A[k][k];
  }
  return b;
}

// Schur complement onto (rows I, columns Ic) of A, eliminating rows X with
// columns Xc (|X| = |Xc|), applied also to the right-hand side R.
inline void schur(const Dense& A, const std::vector<double>& R, const std::vector<long long>& I,
                  const std::vector<long long>& Ic, const std::vector<long long>& X, const std::vector<long long>& Xc,
                  Dense& out, std::vector<double>& outRhs) {
  const size_t ni = I.size(), nx = X.size();
  // Z = A_XX^-1 [A_XI | R_X], column by column.
  Dense AXX(nx, std::vector<double>(nx));
  for (size_t r = 0; r < nx; ++r)
    for (size_t c = 0; c < nx; ++c) AXX[r][c] = A[X[r]][Xc[c]];
  std::vector<std::vector<double>> Z(Ic.size() + 1);
  for (size_t c = 0; c <= Ic.size(); ++c) {
    std::vector<double> col(nx);
    for (size_t r = 0; r < nx; ++r) col[r] = c < Ic.size() ? A[X[r]][Ic[c]] : R[X[r]];
    Z[c] = nx ? solveDense(AXX, col) : col;
  }
  out.assign(ni, std::vector<double>(Ic.size()));
  outRhs.assign(ni, 0.0);
  for (size_t r = 0; r < ni; ++r) {
    for (size_t c = 0; c <= Ic.size(); ++c) {
      double s = c < Ic.size() ? A[I[r]][Ic[c]] : R[I[r]];
      for (size_t k = 0; k < nx; ++k) s -= A[I[r]][Xc[k]] * Z[c][k];
      if (c < Ic.size())
        out[r][c] = s;
      else
        outRhs[r] = s;
    }
  }
}

}  // namespace blockfixture
