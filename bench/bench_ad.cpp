// AD residual of a two-point-flux mass balance against the same residual and
// Jacobian written by hand, plus micro-benchmarks of the merge paths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/ADScalar.h"

namespace {

constexpr int kN = 100;  // cells per direction
constexpr int kCells = kN * kN * kN;
constexpr double kMu[3] = {0.5, 2.0, 0.02};  // water, oil, gas
constexpr double kPvDt = 0.2, kCr = 1e-5, kP0 = 100.0, kTrans = 0.7;

// Water stays within 0.2 to 0.4 and gas within 0.1 to 0.3, so oil, the remainder, never falls
// below 0.3. Old saturations are one per cent off, which keeps the accumulation term from
// vanishing.
struct Grid {
  std::vector<double> p, sw, sg, swOld, sgOld;
  Grid() : p(kCells), sw(kCells), sg(kCells), swOld(kCells), sgOld(kCells) {
    for (int c = 0; c < kCells; ++c) {
      p[c] = 100.0 + 5.0 * std::sin(0.37 * c);
      sw[c] = 0.3 + 0.1 * std::sin(0.11 * c);
      sg[c] = 0.2 + 0.1 * std::cos(0.07 * c);
      swOld[c] = sw[c] * 0.99;
      sgOld[c] = sg[c] * 1.01;
    }
  }
};

const Grid& grid() {
  static Grid g;
  return g;
}

// Writes the face neighbours of cell c into nb, which needs room for six, and returns how many
// there are, from three in a corner to six inside. Cell 555 has i 55, j 5 and k 0, so it gets 554,
// 556, 455, 655 and 10555.
inline int neighbours(int c, int* nb) {
  const int i = c % kN, j = (c / kN) % kN, k = c / (kN * kN);
  int n = 0;
  if (i > 0) nb[n++] = c - 1;
  if (i < kN - 1) nb[n++] = c + 1;
  if (j > 0) nb[n++] = c - kN;
  if (j < kN - 1) nb[n++] = c + kN;
  if (k > 0) nb[n++] = c - kN * kN;
  if (k < kN - 1) nb[n++] = c + kN * kN;
  return n;
}

// ---- AD version, as a formulation writes it ----
struct AdState {
  std::vector<ADScalar> p, sat[3], lam[3];
  ADScalar res[3];
  ADScalar dp;
  AdState() : p(kCells) {
    for (auto& s : sat) s.resize(kCells);
    for (auto& l : lam) l.resize(kCells);
  }
};

void adProperties(AdState& s, const Grid& g) {
  for (int c = 0; c < kCells; ++c) {
    s.p[c] = g.p[c];
    // Each cell owns column 4c for pressure, 4c + 1 for water and 4c + 2 for gas saturation; 4c +
    // 3 stays unused. checkAgreement looks the derivatives up by this numbering.
    s.p[c].makeIndependent(4 * c);
    s.sat[0][c] = g.sw[c];
    s.sat[0][c].makeIndependent(4 * c + 1);
    s.sat[2][c] = g.sg[c];
    s.sat[2][c].makeIndependent(4 * c + 2);
    s.sat[1][c] = 1.0 - s.sat[0][c] - s.sat[2][c];
    for (int a = 0; a < 3; ++a) s.lam[a][c] = s.sat[a][c] * s.sat[a][c] * (1.0 / kMu[a]);
  }
}

double adResidualCell(AdState& s, const Grid& g, int c) {
  const double oldSat[3] = {g.swOld[c], 1.0 - g.swOld[c] - g.sgOld[c], g.sgOld[c]};
  const ADScalar& p = s.p[c];
  for (int a = 0; a < 3; ++a) s.res[a] = kPvDt * (s.sat[a][c] - oldSat[a]) * (1.0 + kCr * (p - kP0));
  int nb[6];
  const int n = neighbours(c, nb);
  for (int q = 0; q < n; ++q) {
    const int o = nb[q];
    s.dp = p - s.p[o];
    // Mobility comes from the cell with the higher pressure, and from c itself on a tie.
    // handResidualCell must break ties the same way, or the two Jacobians would differ.
    const int up = s.dp.value() >= 0.0 ? c : o;
    for (int a = 0; a < 3; ++a) s.res[a] += kTrans * s.lam[a][up] * s.dp;
  }
  return s.res[0].value() + s.res[1].value() + s.res[2].value();
}

// ---- hand-written residual and Jacobian: 3 equations x 7 blocks x 3 columns ----
struct HandState {
  std::vector<double> lam[3], dlam[3][2];  // d/dsw, d/dsg
  double res[3];
  // Slot 0 is the cell itself and slot q + 1 its neighbour nb[q]; the middle index of jac uses the
  // same slots.
  int cols[7];
  double jac[3][7][3];
  HandState() {
    for (int a = 0; a < 3; ++a) {
      lam[a].resize(kCells);
      dlam[a][0].resize(kCells);
      dlam[a][1].resize(kCells);
    }
  }
};

void handProperties(HandState& h, const Grid& g) {
  for (int c = 0; c < kCells; ++c) {
    // Mobility is saturation squared over viscosity. Oil depends on both unknowns through 1 - sw -
    // sg: at sw 0.3 and sg 0.2, so is 0.5, the mobility 0.125 and both derivatives -0.5.
    const double sw = g.sw[c], sg = g.sg[c], so = 1.0 - sw - sg;
    h.lam[0][c] = sw * sw / kMu[0];
    h.dlam[0][0][c] = 2 * sw / kMu[0];
    h.dlam[0][1][c] = 0;
    h.lam[1][c] = so * so / kMu[1];
    h.dlam[1][0][c] = -2 * so / kMu[1];
    h.dlam[1][1][c] = -2 * so / kMu[1];
    h.lam[2][c] = sg * sg / kMu[2];
    h.dlam[2][0][c] = 0;
    h.dlam[2][1][c] = 2 * sg / kMu[2];
  }
}

double handResidualCell(HandState& h, const Grid& g, int c) {
  const double sat[3] = {g.sw[c], 1.0 - g.sw[c] - g.sg[c], g.sg[c]};
  const double oldSat[3] = {g.swOld[c], 1.0 - g.swOld[c] - g.sgOld[c], g.sgOld[c]};
  const double dsat[3][2] = {{1, 0}, {-1, -1}, {0, 1}};
  const double comp = 1.0 + kCr * (g.p[c] - kP0);
  int nb[6];
  const int n = neighbours(c, nb);
  h.cols[0] = c;
  for (int a = 0; a < 3; ++a) {
    h.res[a] = kPvDt * (sat[a] - oldSat[a]) * comp;
    double* d = h.jac[a][0];
    d[0] = kPvDt * (sat[a] - oldSat[a]) * kCr;
    d[1] = kPvDt * dsat[a][0] * comp;
    d[2] = kPvDt * dsat[a][1] * comp;
    // Only the slots in use are cleared, as the flux loop adds into them; slots past n keep values
    // of an earlier cell.
    for (int q = 1; q <= n; ++q) h.jac[a][q][0] = h.jac[a][q][1] = h.jac[a][q][2] = 0.0;
  }
  for (int q = 0; q < n; ++q) {
    const int o = nb[q];
    h.cols[q + 1] = o;
    const double dp = g.p[c] - g.p[o];
    const bool own = dp >= 0.0;
    const int up = own ? c : o;
    // Saturation derivatives of the mobility belong to the upstream cell: slot 0 if that is c,
    // else the neighbour's slot. The pressure derivatives of dp go to both cells, with opposite
    // signs.
    const int upSlot = own ? 0 : q + 1;
    for (int a = 0; a < 3; ++a) {
      const double l = h.lam[a][up];
      h.res[a] += kTrans * l * dp;
      h.jac[a][0][0] += kTrans * l;
      h.jac[a][q + 1][0] -= kTrans * l;
      h.jac[a][upSlot][1] += kTrans * dp * h.dlam[a][0][up];
      h.jac[a][upSlot][2] += kTrans * dp * h.dlam[a][1][up];
    }
  }
  return h.res[0] + h.res[1] + h.res[2];
}

// Both versions must agree before they are timed.
void checkAgreement(AdState& s, HandState& h, const Grid& g) {
  adProperties(s, g);
  handProperties(h, g);
  // These cells have 3, 4, 5, 6 and 3 neighbours, so corners, an edge, a face and the interior are
  // all covered. A NaN fails the comparison as well and ends the program.
  for (int c : {0, 1, 555, 50505, kCells - 1}) {
    adResidualCell(s, g, c);
    handResidualCell(h, g, c);
    int nb[6];
    const int n = neighbours(c, nb) + 1;
    for (int a = 0; a < 3; ++a) {
      bool ok = std::fabs(s.res[a].value() - h.res[a]) < 1e-9;
      for (int q = 0; q < n; ++q)
        for (int k = 0; k < 3; ++k) ok = ok && std::fabs(s.res[a].derivative(4 * h.cols[q] + k) - h.jac[a][q][k]) < 1e-9;
      if (!ok) {
        std::fprintf(stderr, "AD and hand-written residuals differ at cell %d\n", c);
        std::exit(1);
      }
    }
  }
}

void BM_ResidualAD(benchmark::State& st) {
  initScratchPools();
  const Grid& g = grid();
  static AdState s;
  static HandState h;
  checkAgreement(s, h, g);
  double sum = 0;
  uint64_t allocs = 0;
  for (auto _ : st) {
    const uint64_t before = derivAllocationCount();
    adProperties(s, g);
    for (int c = 0; c < kCells; ++c) sum += adResidualCell(s, g, c);
    allocs += derivAllocationCount() - before;
  }
  benchmark::DoNotOptimize(sum);
  // Cells per second, inverted to seconds per cell, which the console prints with an SI suffix:
  // 150 nanoseconds show as 150n.
  st.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(kCells) * st.iterations(),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["allocs_per_cell"] = static_cast<double>(allocs) / (static_cast<double>(kCells) * st.iterations());
}
BENCHMARK(BM_ResidualAD)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ResidualHand(benchmark::State& st) {
  const Grid& g = grid();
  static HandState h;
  double sum = 0;
  for (auto _ : st) {
    handProperties(h, g);
    for (int c = 0; c < kCells; ++c) {
      sum += handResidualCell(h, g, c);
      // sum reads only the residuals; without this the compiler could drop Jacobian writes that
      // the next cell overwrites.
      benchmark::DoNotOptimize(h.jac);
    }
  }
  benchmark::DoNotOptimize(sum);
  st.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(kCells) * st.iterations(),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResidualHand)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- merge paths ----
std::vector<ADScalar> operands(int k, int entries, int64_t stride) {
  std::vector<ADScalar> xs(k);
  std::vector<int64_t> cols;
  std::vector<double> vals;
  for (int j = 0; j < k; ++j) {
    cols.clear();
    vals.clear();
    for (int e = 0; e < entries; ++e) {
      // The operands' blocks interleave and never coincide, so no two entries of a sum fall
      // together. With k 2 and stride 1, operand 0 gets blocks 0, 2, 4 and operand 1 gets 1, 3, 5;
      // each block fills four consecutive columns.
      const int64_t b = (e * k + j) * stride;
      for (int q = 0; q < 4; ++q) {
        cols.push_back(4 * b + q);
        vals.push_back(1.0 + j + e);
      }
    }
    xs[j].derivs.fromSparseRow(cols.data(), vals.data(), cols.size());
  }
  return xs;
}

void BM_MergeTwoList(benchmark::State& st) {
  initScratchPools();
  auto xs = operands(2, 8, 1);
  ADScalar r;
  for (auto _ : st) {
    r = 2.0 * xs[0] + 3.0 * xs[1];
    benchmark::DoNotOptimize(r.derivs.begin);
  }
}
BENCHMARK(BM_MergeTwoList);

void mergeK(benchmark::State& st, int64_t stride) {
  initScratchPools();
  // Eight operands of four blocks give 128 result columns: 0 to 127 without a gap at stride 1, but
  // spread over 0 to 12403 at stride 100.
  auto xs = operands(8, 4, stride);
  ADScalar r;
  for (auto _ : st) {
    r = xs[0] + 2.0 * xs[1] + xs[2] + xs[3] + xs[4] + xs[5] + xs[6] + xs[7];
    benchmark::DoNotOptimize(r.derivs.begin);
  }
}
void BM_MergeDense(benchmark::State& st) { mergeK(st, 1); }
void BM_MergeTournament(benchmark::State& st) { mergeK(st, 100); }
BENCHMARK(BM_MergeDense);
BENCHMARK(BM_MergeTournament);

void BM_CompoundAdd(benchmark::State& st) {
  initScratchPools();
  auto xs = operands(3, 2, 1);
  ADScalar r;
  for (auto _ : st) {
    // Starting again from xs[0] keeps the sum from growing from one pass to the next.
    r = xs[0];
    r += 2.0 * xs[1] * xs[2];
    benchmark::DoNotOptimize(r.derivs.begin);
  }
}
BENCHMARK(BM_CompoundAdd);

}  // namespace

BENCHMARK_MAIN();
