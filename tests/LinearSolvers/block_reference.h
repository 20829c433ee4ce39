#pragma once
// Dense reference of what the block matrices compute for a synthetic system:
// the Jacobian with the columns the blocks drop (explicit primaries and the
// secondaries of cells that are not fully implicit, seen from other cells),
// its Schur complement onto the implicit unknowns in packed order, and the
// solution of the whole system.
#include <map>
#include <vector>

#include "core/CompressedRowMatrix.h"
#include "block_fixture.h"

namespace blockfixture {

// Per cell of a group: the variable order and the implicit level.
struct CellLayout {
  std::vector<std::vector<int>> order;  // per cell, local unknown at each position
  std::vector<int> levels;
};

// The order the cell block gives flagged cells: the first primary, the
// flagged primaries, the other primaries, then the secondaries.
inline CellLayout layoutOf(const Group& g, const std::vector<int>& levels, const std::vector<unsigned char>* flags) {
  CellLayout L;
  L.levels = levels.empty() ? std::vector<int>(g.nCells, g.nPrimary) : levels;
  const int lowest = g.nEquations / g.nPrimary;
  for (int i = 0; i < g.nCells; ++i) {
    std::vector<int> o(g.active[i]);
    for (int k = 0; k < g.active[i]; ++k) o[k] = k;
    if (flags && L.levels[i] > lowest && L.levels[i] < g.nPrimary) {
      int pos = 1;
      for (int v = 1; v < g.nPrimary; ++v)
        if ((*flags)[i * g.nPrimary + v]) o[pos++] = v;
      for (int v = 1; v < g.nPrimary; ++v)
        if (!(*flags)[i * g.nPrimary + v]) o[pos++] = v;
    }
    L.order.push_back(o);
  }
  return L;
}

struct Reference {
  Dense modified;                    // J with the dropped columns cleared
  std::vector<double> rhs;
  Dense reduced;                     // packed implicit rows x packed implicit columns
  std::vector<double> reducedRhs;
  std::vector<double> solution;      // of the modified system, dense unknown numbering
};

inline Reference referenceOf(const System& sys, const std::vector<CellLayout>& layouts) {
  Reference ref;
  ref.modified = sys.denseJacobian();
  ref.rhs = sys.denseRhs();
  // Owner (group, cell, position) of every unknown.
  struct Owner {
    int g, i, pos;
  };
  std::vector<Owner> owner(sys.unknownCount);
  for (size_t g = 0; g < sys.groups.size(); ++g)
    for (int i = 0; i < sys.groups[g].nCells; ++i)
      for (int p = 0; p < sys.groups[g].active[i]; ++p)
        owner[sys.groups[g].first[i] + layouts[g].order[i][p]] = {static_cast<int>(g), i, p};
  for (size_t g = 0; g < sys.groups.size(); ++g) {
    const Group& G = sys.groups[g];
    for (int i = 0; i < G.nCells; ++i)
      for (int j = 0; j < G.nPrimary; ++j) {
        std::vector<double>& row = ref.modified[G.first[i] + j];
        for (long long u = 0; u < sys.unknownCount; ++u) {
          const Owner& o = owner[u];
          if (o.g == static_cast<int>(g) && o.i == i) continue;
          const Group& H = sys.groups[o.g];
          const int level = layouts[o.g].levels[o.i];
          const bool keep = o.pos < level || (o.pos >= H.nPrimary && level == H.nPrimary);
          if (!keep) row[u] = 0.0;
        }
      }
  }
  std::vector<long long> I, Ic, X, Xc;
  for (size_t g = 0; g < sys.groups.size(); ++g) {
    const Group& G = sys.groups[g];
    for (int i = 0; i < G.nCells; ++i) {
      const int m = layouts[g].levels[i];
      for (int p = 0; p < G.active[i]; ++p) {
        const long long eq = G.first[i] + p, var = G.first[i] + layouts[g].order[i][p];
        (p < m ? I : X).push_back(eq);
        (p < m ? Ic : Xc).push_back(var);
      }
    }
  }
  schur(ref.modified, ref.rhs, I, Ic, X, Xc, ref.reduced, ref.reducedRhs);
  ref.solution = solveDense(ref.modified, ref.rhs);
  return ref;
}

// Dense copy of a compressed-row matrix.
inline Dense denseOf(const CompressedRowMatrix& A) {
  Dense D(A.nRows, std::vector<double>(A.nCols, 0.0));
  for (int r = 0; r < A.nRows; ++r)
    for (int e = A.rowStart[r]; e < A.rowStart[r + 1]; ++e) D[r][A.colIndex[e]] += A.values[e];
  return D;
}

inline double maxDifference(const Dense& a, const Dense& b) {
  double m = 0;
  for (size_t r = 0; r < a.size(); ++r)
    for (size_t c = 0; c < a[r].size(); ++c) m = std::max(m, std::fabs(a[r][c] - b[r][c]));
  return m;
}

}  // namespace blockfixture
