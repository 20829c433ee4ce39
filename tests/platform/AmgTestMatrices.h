#pragma once
#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdint>
#include <vector>

// 3-D 7-point finite-volume matrices in 1-based rows with the diagonal first.
namespace amgtest {

struct Matrix1 {
  int n = 0;
  std::vector<int> ia, ja;
  std::vector<double> a;
};

// contrast 1: Laplacian with Dirichlet faces; contrast > 1: layered
// log-uniform permeability in [1, contrast] per z layer and harmonic
// transmissibilities; neumann: no boundary terms (row sums vanish).
inline Matrix1 laplace3d(int nx, int ny, int nz, double contrast = 1.0, bool neumann = false) {
  Matrix1 m;
  m.n = nx * ny * nz;
  std::vector<double> perm(m.n, 1.0);
  uint64_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  if (contrast > 1.0)
    for (int k = 0; k < nz; ++k) {
      const double layer = std::pow(contrast, rnd());
      for (int c = 0; c < nx * ny; ++c) perm[k * nx * ny + c] = layer * std::pow(10.0, 0.5 * (rnd() - 0.5));
    }
  auto id = [&](int i, int j, int k) { return (k * ny + j) * nx + i; };
  m.ia.reserve(m.n + 1);
  m.ja.reserve(7 * m.n);
  m.a.reserve(7 * m.n);
  m.ia.push_back(1);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int r = id(i, j, k);
        const size_t diagPos = m.a.size();
        m.ja.push_back(r + 1);
        m.a.push_back(0.0);
        double diag = 0.0;
        const int nb[6][3] = {{i - 1, j, k}, {i + 1, j, k}, {i, j - 1, k}, {i, j + 1, k}, {i, j, k - 1}, {i, j, k + 1}};
        for (const auto& q : nb) {
          const bool inside = q[0] >= 0 && q[0] < nx && q[1] >= 0 && q[1] < ny && q[2] >= 0 && q[2] < nz;
          if (!inside) {
            if (!neumann) diag += 2.0 * perm[r];
            continue;
          }
          const int c = id(q[0], q[1], q[2]);
          const double t = 2.0 * perm[r] * perm[c] / (perm[r] + perm[c]);
          m.ja.push_back(c + 1);
          m.a.push_back(-t);
          diag += t;
        }
        m.a[diagPos] = diag;
        m.ia.push_back(static_cast<int>(m.a.size()) + 1);
      }
  return m;
}

// A pressure system of a long step: an n x n x nz grid whose vertical links
// are `vertical` times the horizontal ones, each link's two rows taking it
// scaled independently by 1 + skew (u - 1/2) (rows far from symmetric), a
// relative accumulation of 1e-5 on the diagonal, and a rate-controlled
// injector (zero row sum) in the last row coupled to the top two cells of
// the first column.
inline Matrix1 skewedPressure(int n, int nz, double vertical, double skew) {
  const int cells = n * n * nz, rows = cells + 1;
  uint64_t seed = 987654321;
  auto rnd = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  std::vector<std::vector<std::pair<int, double>>> row(rows);
  for (int r = 0; r < rows; ++r) row[r].push_back({r, 0.0});
  auto link = [&](int i, int j, double t) {
    const double tij = t * (1.0 + skew * (rnd() - 0.5)), tji = t * (1.0 + skew * (rnd() - 0.5));
    row[i].push_back({j, -tij});
    row[i][0].second += tij;
    row[j].push_back({i, -tji});
    row[j][0].second += tji;
  };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int c = (k * n + j) * n + i;
        if (i + 1 < n) link(c, c + 1, 1.0);
        if (j + 1 < n) link(c, c + n, 1.0);
        if (k + 1 < nz) link(c, c + n * n, vertical);
      }
  for (int c = 0; c < cells; ++c) row[c][0].second *= 1.0 + 1e-5;
  for (const int c : {0, n * n}) {
    row[cells].push_back({c, -1e-3});
    row[cells][0].second += 1e-3;
    row[c].push_back({cells, -1e-3});
    row[c][0].second += 1e-3;
  }
  Matrix1 m;
  m.n = rows;
  m.ia.push_back(1);
  for (const auto& r : row) {
    for (const auto& [col, v] : r) {
      m.ja.push_back(col + 1);
      m.a.push_back(v);
    }
    m.ia.push_back(static_cast<int>(m.a.size()) + 1);
  }
  return m;
}

// Q1 elasticity on a box grid of nx x ny x nz elements of hx x hy x hz, three
// unknowns per node interleaved; the base's nodes held (unit rows, their
// columns kept in the others' rows, as the mechanics block stores them).
// rollers: only the displacements normal to the base and the four sides
// are held, as on the poroelastic benchmark decks.
inline Matrix1 elasticity3d(int nx, int ny, int nz, double hx, double hy, double hz, double nu,
                            bool rollers = false) {
  const int px = nx + 1, py = ny + 1, pz = nz + 1, nodes = px * py * pz;
  const double lambda = nu / ((1.0 + nu) * (1.0 - 2.0 * nu)), mu = 0.5 / (1.0 + nu);
  // element stiffness, 2 x 2 x 2 Gauss points
  double ke[24][24] = {};
  const double g = 1.0 / std::sqrt(3.0), sx[8] = {-1, 1, 1, -1, -1, 1, 1, -1}, sy[8] = {-1, -1, 1, 1, -1, -1, 1, 1},
               sz[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
  for (int q = 0; q < 8; ++q) {
    const double xi = g * sx[q], eta = g * sy[q], zeta = g * sz[q];
    double d[8][3];
    for (int a = 0; a < 8; ++a) {
      d[a][0] = 0.125 * sx[a] * (1 + eta * sy[a]) * (1 + zeta * sz[a]) * 2.0 / hx;
      d[a][1] = 0.125 * sy[a] * (1 + xi * sx[a]) * (1 + zeta * sz[a]) * 2.0 / hy;
      d[a][2] = 0.125 * sz[a] * (1 + xi * sx[a]) * (1 + eta * sy[a]) * 2.0 / hz;
    }
    const double w = hx * hy * hz / 8.0;
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            // (B_a^T D B_b)_ij for isotropic D
            double v = lambda * d[a][i] * d[b][j] + mu * d[a][j] * d[b][i];
            if (i == j) v += mu * (d[a][0] * d[b][0] + d[a][1] * d[b][1] + d[a][2] * d[b][2]);
            ke[3 * a + i][3 * b + j] += w * v;
          }
  }
  std::vector<std::vector<std::pair<int, double>>> rows(3 * nodes);
  auto node = [&](int i, int j, int k) { return i + px * (j + py * k); };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        int nn[8];
        for (int a = 0; a < 8; ++a)
          nn[a] = node(i + (sx[a] > 0), j + (sy[a] > 0), k + (sz[a] > 0));
        for (int a = 0; a < 8; ++a)
          for (int b = 0; b < 8; ++b)
            for (int r = 0; r < 3; ++r)
              for (int c = 0; c < 3; ++c) rows[3 * nn[a] + r].push_back({3 * nn[b] + c, ke[3 * a + r][3 * b + c]});
      }
  Matrix1 m;
  m.n = 3 * nodes;
  m.ia.push_back(1);
  for (int r = 0; r < m.n; ++r) {
    const int node = r / 3, i = node % px, j = node / px % py;
    const bool held = !rollers                ? node < px * py  // the base layer
                      : r % 3 == 0 ? i == 0 || i == nx
                      : r % 3 == 1 ? j == 0 || j == ny
                                   : node < px * py;
    std::sort(rows[r].begin(), rows[r].end());
    const size_t diag = m.a.size();
    m.ja.push_back(r + 1);
    m.a.push_back(held ? 1.0 : 0.0);
    for (size_t e = 0; e < rows[r].size();) {
      const int c = rows[r][e].first;
      double v = 0.0;
      for (; e < rows[r].size() && rows[r][e].first == c; ++e) v += rows[r][e].second;
      if (c == r) {
        if (!held) m.a[diag] = v;
      } else if (!held) {
        m.ja.push_back(c + 1);
        m.a.push_back(v);
      }
    }
    m.ia.push_back(static_cast<int>(m.a.size()) + 1);
  }
  return m;
}

}  // namespace amgtest
