#pragma once
#include <cmath>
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

}  // namespace amgtest
