// Connection flux stencils: the linear kind, the nonlinear two-point and
// multipoint kinds, their three entry points and their derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/ADWorkspace.h"
#include "reservoir/CellValueFunctors.h"
#include "reservoir/StencilEvaluation.h"

namespace {

// A record of the given kind over n cells 0 .. n-1: fixed coefficients, then
// lists of (local index, coefficient).
ConnectionFluxStencil record(int kind, int n, const std::vector<double>& fixed,
                             const std::vector<std::vector<std::pair<int, double>>>& lists) {
  ConnectionFluxStencil s;
  // A list the caller leaves out counts as length 0. The sizes are needed before anything is
  // written, because the resize calls below take them.
  const auto m = [&](size_t k) { return k < lists.size() ? static_cast<int>(lists[k].size()) : 0; };
  switch (kind) {
    case 1: s.resizeKind1(n, m(0), m(1), m(2), m(3)); break;
    case 2: s.resizeKind2(n, m(0), m(1)); break;
    case 3: s.resizeKind3(n, m(0), m(1)); break;
    case 4: s.resizeKind4(n, m(0), m(1)); break;
    case 5: s.resizeKind5(n, m(0), m(1)); break;
    default: s.resize(n); break;
  }
  for (int i = 0; i < n; ++i) s.indices[i] = i;
  // The indices hold the n cells, then one length per list, then the lists' local indices. The
  // coefficients hold the fixed ones, then the lists' own in the same order. A kind 2 record over
  // 3 cells with lists {{2, 1.0}} and {{0, -1.0}} gets indices 0 1 2, 1 1, 2 0.
  size_t at = n, coef = 0;
  // One length is written per list passed in, so a nonlinear kind needs its empty lists spelled
  // out as {} to get its zero lengths.
  for (size_t k = 0; k < lists.size(); ++k) s.indices[at++] = m(k);
  for (double e : fixed) s.coefficients[coef++] = e;
  for (const auto& list : lists)
    for (const auto& [j, a] : list) {
      s.indices[at++] = j;
      s.coefficients[coef++] = a;
    }
  return s;
}

double value(const ConnectionFluxStencil& s, const std::vector<double>& u) {
  // The evaluation adds to its argument, so the sum has to start from zero.
  double r = 0.0;
  s.evaluate(r, 1.0, [&](int c) { return u[c]; });
  return r;
}

// Cell i's value is the independent variable i.
ADScalar fluxAD(const ConnectionFluxStencil& s, const std::vector<double>& u) {
  std::vector<ADScalar> x(u.begin(), u.end());
  for (size_t i = 0; i < x.size(); ++i) x[i].makeIndependent(static_cast<int64_t>(i));
  ADScalar r = 0.0;
  s.computeFlux(r, 1.0, [&](int c) { return x[c].expr(); });
  return r;
}

double centralDifference(const std::function<double(const std::vector<double>&)>& f, std::vector<double> u,
                         size_t i) {
  // The step grows with the unknown but does not fall below 1e-6: 5.0 moves by 5e-6, 0.5 by 1e-6.
  // The vector is the function's own copy, so moving it in place leaves the caller's alone.
  const double h = 1e-6 * std::max(1.0, std::fabs(u[i]));
  u[i] += h;
  const double up = f(u);
  u[i] -= 2 * h;
  return (up - f(u)) / (2 * h);
}

class Stencils : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initScratchPools(); }
};

TEST_F(Stencils, LinearKindAddsToTheResult) {
  ConnectionFluxStencil s = record(0, 2, {}, {});
  s.coefficients[0] = -3.0;
  s.coefficients[1] = 3.0;
  EXPECT_DOUBLE_EQ(value(s, {1.0, 1.5}), 1.5);  // T (u1 - u0): positive when the second cell is higher
  double r = 2.5;
  s.evaluate(r, 1.0, [](int c) { return c == 0 ? 0.0 : 1.0 / 3.0; });
  // The 2.5 already there stays: 2.5 + 3 (1/3 - 0) = 3.5.
  EXPECT_DOUBLE_EQ(r, 3.5);
  // An empty record and an unknown kind leave the result alone.
  ConnectionFluxStencil empty;
  EXPECT_EQ(value(empty, {}), 0.0);
  // The coefficients are still -3 and 3, which as a linear record would give 3 here; the zero
  // comes from the kind alone.
  s.kind = 7;
  EXPECT_EQ(value(s, {1.0, 2.0}), 0.0);
}

TEST_F(Stencils, GravityTermIsMinusGTimesTheStencilOfTheDepths) {
  ConnectionFluxStencil s = record(0, 2, {}, {});
  s.coefficients[0] = -2.0;
  s.coefficients[1] = 2.0;
  s.multiplier = 0.5;
  s.multiplier.makeIndependent(9);
  const std::vector<double> depth = {100.0, 103.0};
  ADScalar g = 0.0;
  s.evaluateAD(g, -9.81, CellArrayValueFunctor(depth));
  // The depths differ by 3, so the stencil gives 2 x 3 = 6 and the term is -9.81 x 0.5 x 6 =
  // -29.43. Its slope along the multiplier, unknown 9, drops the 0.5: -58.86.
  EXPECT_NEAR(g.val, -9.81 * 0.5 * 2.0 * 3.0, 1e-12);
  EXPECT_NEAR(g.derivative(9), -9.81 * 2.0 * 3.0, 1e-12);
  // Constant coefficients and multiplier add no derivatives.
  s.multiplier = 1.0;
  ADScalar h = 0.0;
  h.makeIndependent(4);
  s.evaluateAD(h, 1.0, CellArrayValueFunctor(depth));
  EXPECT_EQ(h.derivs.size(), 1u);
  EXPECT_EQ(h.derivative(4), 1.0);
}

struct KindCase {
  const char* what;
  ConnectionFluxStencil st;
  std::vector<double> u;
  double expected;
};

TEST_F(Stencils, WorkedValuesOfTheNonlinearKinds) {
  const double u0 = 2.0, u1 = 5.0, du = u1 - u0;
  const std::vector<double> e8 = {1, 2, 3, 4, 5, 6, 7, 8};
  // With empty lists the weights are one half each, so the pairs of e8 enter as their means: (1 +
  // 2) / 2 = 1.5, then 3.5, 5.5 and 7.5.
  const double A0 = 1.5, A1 = 3.5, B0 = 5.5, B1 = 7.5;
  // In the "opposite remainders" cases cell 2 holds 3.5, midway between 2 and 5. The remainders
  // are then 1.5 and -1.5, equal in size, so they get equal weights and cancel, leaving the
  // two-point part.
  const KindCase cases[] = {
      {"kind 1, empty lists: halved coefficients", record(1, 2, e8, {{}, {}, {}, {}}), {u0, u1},
       (u1 * B0 * A1 - u0 * A0 * B1) / (B1 + A1)},
      {"kind 1, equal blends: series transmissibility", record(1, 3, {2, 2, 2, 2, 6, 6, 6, 6},
                                                                {{{2, 1.0}}, {{0, 3.0}}, {{1, 0.5}}, {{2, 2.0}}}),
       {u0, u1, 4.0}, 2.0 * 6.0 / 8.0 * du},
      {"kind 2, empty lists", record(2, 2, {1, 2, 3, 4}, {{}, {}}), {u0, u1}, ((3 + 4) * u1 - (1 + 2) * u0) / 2},
      {"kind 2, t1 = e0 = e3, t2 = e1 = e2", record(2, 3, {2, 6, 6, 2}, {{{2, 1.0}}, {{0, -1.0}}}), {u0, u1, 3.0},
       // S1 = 1e-9 + 3, S2 = 1e-9 + 2: weights 3/5, 2/5
       ((3 + 1e-9) / (5 + 2e-9) * 2 + (2 + 1e-9) / (5 + 2e-9) * 6) * du},
      {"kind 3, empty lists", record(3, 2, {0.5, 1, 2, 3, 4}, {{}, {}}), {u0, u1},
       ((3 + 4) * u1 - (1 + 2) * u0) / 2 + 0.5 * du},
      {"kind 4, empty lists", record(4, 2, {2, 4}, {{}, {}}), {u0, u1}, 3.0 * du},
      {"kind 4, opposite remainders cancel", record(4, 3, {2, 4}, {{{2, 1.0}}, {{2, 1.0}}}), {u0, u1, 3.5},
       3.0 * du},
      {"kind 5, empty lists", record(5, 2, {2}, {{}, {}}), {u0, u1}, 2.0 * du},
      {"kind 5, opposite remainders cancel", record(5, 3, {2}, {{{2, 1.0}}, {{2, 1.0}}}), {u0, u1, 3.5}, 2.0 * du},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(value(c.st, c.u), c.expected, 1e-9 * std::fabs(c.expected));
  }
}

TEST_F(Stencils, SmoothedMagnitude) {
  const double cases[][2] = {{0.01, 0.007071067811865475}, {0.1, 0.09950371902099893}, {1.0, 0.9999500037496877}};
  for (const auto& c : cases) {
    double h = 0.0;
    // The magnitude is D^2 / sqrt(D^2 + 1e-4): close to |D| for large D and smooth through zero.
    // At D = 0.01 both terms under the root are 1e-4, which gives 0.01 / sqrt(2).
    stencil_detail::smoothedMagnitude(h, c[0]);
    EXPECT_DOUBLE_EQ(h, c[1]);
  }
  // Kind 4 follows the side with the smaller remainder.
  const ConnectionFluxStencil s = record(4, 3, {2, 4}, {{{2, 1.0}}, {{2, 1e-6}}});
  const std::vector<double> u = {0.0, 1.0, 1000.0};
  const double D2 = 1e-6 * (1000.0 - 1.0);
  // The remainders are 1000 and about 0.001. Each is weighted by the other's magnitude, so the
  // large one gets a weight near 1e-7 and adds about 1e-4, which the tolerance covers.
  EXPECT_NEAR(value(s, u), 4.0 * 1.0 + D2, 1e-3);
}

TEST_F(Stencils, CancellingSumsKeepHalfWeights) {
  // S1 + S2 = 0 exactly: the weights of empty lists.
  const ConnectionFluxStencil s = record(2, 3, {1, 2, 3, 4}, {{{2, 1.0}}, {{2, -1.0}}});
  // The value -1e-9 cancels the 1e-9 in both sums: S1 = 1e-9 - 1e-9 and S2 = 1e-9 - (-1)(-1e-9).
  // Dividing by their sum would be 0 / 0.
  const std::vector<double> u = {2.0, 5.0, -1e-9};
  EXPECT_DOUBLE_EQ(value(s, u), ((3 + 4) * 5.0 - (1 + 2) * 2.0) / 2);
  EXPECT_DOUBLE_EQ(fluxAD(s, u).val, value(s, u));
}

// Every kind: the three entry points agree, and the derivatives match central
// differences (kinds 4 and 5 with the weight part at half size).
TEST_F(Stencils, EntryPointsAgreeAndDerivativesMatchDifferences) {
  // Records over fewer than five cells ignore the last values, and their derivatives there must
  // come out zero.
  const std::vector<double> u = {2.0, 5.0, 3.5, 4.2, 1.1};
  const std::vector<ConnectionFluxStencil> records = {
      [] {
        ConnectionFluxStencil s = record(0, 3, {}, {});
        s.coefficients[0] = -1.0;
        s.coefficients[1] = 0.7;
        s.coefficients[2] = 0.3;
        s.multiplier = 0.8;
        return s;
      }(),
      // The plain values of a linear record whose coefficient carries a
      // derivative: the same products as the frame with derivatives forms.
      [] {
        ConnectionFluxStencil s = record(0, 2, {}, {});
        s.coefficients[0] = -1.3;
        // Unknown 7 lies outside the cells' 0 to 4, so it does not mix with the derivatives
        // compared below.
        s.coefficients[0].makeIndependent(7);
        s.coefficients[1] = 1.3;
        s.multiplier = 0.9;
        return s;
      }(),
      record(1, 5, {1, 2, 3, 4, 5, 6, 7, 8}, {{{2, 1.0}, {3, 0.5}}, {{4, 2.0}}, {{0, 0.3}}, {{1, 0.2}, {2, 0.1}}}),
      record(2, 4, {1, 2, 3, 4}, {{{2, 1.0}, {3, 0.5}}, {{3, -2.0}}}),
      record(3, 4, {0.5, 1, 2, 3, 4}, {{{2, 1.0}}, {{3, -2.0}, {0, -0.1}}}),
      record(4, 5, {2, 4}, {{{2, 0.3}, {3, 0.2}}, {{4, 0.5}}}),
      record(5, 5, {2}, {{{2, 0.3}, {3, 0.2}}, {{4, 0.5}}}),
  };
  for (const ConnectionFluxStencil& s : records) {
    SCOPED_TRACE("kind " + std::to_string(s.kind));
    const ADScalar ad = fluxAD(s, u);
    ADScalar withConstants = 0.0;
    s.evaluateAD(withConstants, 1.0, [&](int c) { return u[c]; });
    // Exact equality, not a tolerance: the entry points must form the same products in the same
    // order.
    EXPECT_EQ(ad.val, value(s, u));
    EXPECT_EQ(withConstants.val, value(s, u));
    // The list of derivatives need not be empty, since a coefficient may carry its own, as the one
    // along unknown 7 does.
    EXPECT_TRUE(withConstants.derivs.empty() || withConstants.derivative(0) == 0.0);
    const auto f = [&](const std::vector<double>& x) { return value(s, x); };
    for (size_t i = 0; i < u.size(); ++i) {
      double expected = centralDifference(f, u, i);
      if (s.kind >= 4) {
        // The weights' part at half size: F with the weights held at their
        // values differs from F only through them.
        auto frozen = [&](const std::vector<double>& x) {
          // D is taken at the moved values x, while h further down is taken at the unmoved u,
          // which is what holds the weights still.
          double D[2] = {0, 0}, h[2];
          const int n = s.cellCount;
          // The list lengths follow the n cells, so the entries start at n + 2 and their
          // coefficients at F. In the kind 4 record D[0] = 0.3 (3.5 - 2) + 0.2 (4.2 - 2) = 0.89
          // and D[1] = 0.5 (1.1 - 5) = -1.95.
          const int m1 = s.indices[n], m2 = s.indices[n + 1];
          const int F = ConnectionFluxStencil::fixedCoefficientCount(s.kind);
          for (int e = 0; e < m1 + m2; ++e) {
            const int side = e < m1 ? 0 : 1;
            D[side] += s.coefficients[F + e].val * (x[s.indices[n + 2 + e]] - x[side]);
          }
          for (int k = 0; k < 2; ++k) {
            const double Dk = [&] {
              double d = 0;
              for (int e = 0; e < m1 + m2; ++e) {
                const int side = e < m1 ? 0 : 1;
                if (side == k) d += s.coefficients[F + e].val * (u[s.indices[n + 2 + e]] - u[side]);
              }
              return d;
            }();
            h[k] = Dk * Dk / std::sqrt(Dk * Dk + 1e-4);
          }
          // The shift makes the kind 4 weights sum to 1, one half each when both remainders
          // vanish. Kind 5 has no shift, so its weights fall to 0 there.
          const double shift = s.kind == 4 ? 1e-5 : 0.0, o = h[0] + h[1] + 2e-5;
          // The weights are crossed: each side takes the other's magnitude, so the side with the
          // smaller remainder counts more.
          const double w1 = (h[1] + shift) / o, w2 = (h[0] + shift) / o;
          const double d = x[1] - x[0];
          if (s.kind == 4) return w2 * D[1] + w1 * D[0] + (s.coefficients[0].val * w1 + s.coefficients[1].val * w2) * d;
          return s.coefficients[0].val * d + w2 * D[1] + w1 * D[0];
        };
        const double fixedPart = centralDifference(frozen, u, i);
        // If the full slope were 3 and the slope with held weights 2, the expected one would be
        // 2.5.
        expected = fixedPart + 0.5 * (expected - fixedPart);
      }
      EXPECT_NEAR(ad.derivative(static_cast<int64_t>(i)), expected, 1e-6 * std::max(1.0, std::fabs(expected)))
          << "cell " << i;
    }
  }
}

TEST_F(Stencils, CoefficientAndMultiplierDerivativesEnterByTheProductRule) {
  ConnectionFluxStencil s = record(2, 3, {1, 2, 3, 4}, {{{2, 1.0}}, {{2, -0.5}}});
  s.coefficients[0].makeIndependent(10);
  s.multiplier = 0.5;
  s.multiplier.makeIndependent(11);
  const std::vector<double> u = {2.0, 5.0, 3.0};
  const ADScalar r = fluxAD(s, u);
  // The flux is proportional to the multiplier, so dividing by its value 0.5 gives the slope along
  // it.
  const double F = value(s, u) / 0.5;
  EXPECT_NEAR(r.derivative(11), F, 1e-12);
  ConnectionFluxStencil t = s;
  const double h = 1e-6;
  t.coefficients[0].val += h;
  const double up = value(t, u);
  t.coefficients[0].val -= 2 * h;
  // Here S1 is about 3 and S2 about 1.5, so coefficient 0 enters with weight 2/3 and the slope is
  // near -0.5 x 2/3 x 2 = -2/3. The multiplier is part of both sides.
  EXPECT_NEAR(r.derivative(10), (up - value(t, u)) / (2 * h), 1e-6);
}

TEST_F(Stencils, WorkingStorageTakesTheLargestStencil) {
  std::vector<ConnectionFluxStencil> list = {record(0, 2, {}, {}), record(2, 14, {1, 2, 3, 4}, {{{13, 1.0}}, {}})};
  EXPECT_EQ(largestStencil(list), 14);
  // The storage is sized from the list's own largest record before the 14-cell one is evaluated.
  reserveStencilWork(largestStencil(list));
  std::vector<double> u(14, 1.0);
  u[1] = 3.0;
  // Cell 13 holds 1, so S1 takes nearly all the weight and the flux is close to 4 x 3 - 1 x 1 =
  // 11.
  const double S1 = 1e-9 + 1.0, S2 = 1e-9;
  const double expected = ((4 * S1 + 3 * S2) * 3.0 - (2 * S2 + 1 * S1) * 1.0) / (S1 + S2);
  EXPECT_NEAR(value(list[1], u), expected, 1e-12);
  EXPECT_EQ(fluxAD(list[1], u).val, value(list[1], u));
}
}  // namespace
