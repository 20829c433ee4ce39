#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "core/ADScalar.h"
#include "core/ADUtils.h"
#include "core/ADVector.h"
#include "core/Logger.h"

namespace {

using Blocks = std::vector<std::pair<int64_t, std::array<double, 4>>>;

ADScalar makeAD(double v, const Blocks& blocks) {
  ADScalar x(v);
  std::vector<int64_t> cols;
  std::vector<double> vals;
  for (const auto& [b, d] : blocks)
    for (int k = 0; k < 4; ++k) {
      cols.push_back(4 * b + k);
      vals.push_back(d[k]);
    }
  x.derivs.fromSparseRow(cols.data(), vals.data(), cols.size());
  return x;
}

Blocks blocksOf(const DerivList& l) {
  Blocks out;
  for (const DerivEntry* e = l.begin; e != l.end(); ++e) out.push_back({e->block, {e->d[0], e->d[1], e->d[2], e->d[3]}});
  return out;
}

class AdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initScratchPools(); }
};

TEST_F(AdTest, ConstantsAndIndependentVariables) {
  ADScalar x;
  EXPECT_EQ(x.value(), 0.0);
  EXPECT_TRUE(x.isConstant());
  x.makeIndependent(6);
  EXPECT_EQ(blocksOf(x.derivs), (Blocks{{1, {0, 0, 1, 0}}}));
  x.makeIndependent(3);
  EXPECT_EQ(blocksOf(x.derivs), (Blocks{{0, {0, 0, 0, 1}}}));
  const size_t cap = x.derivs.capacity();
  ADScalar a(2.0), b(3.0);
  x = a * b + 1.0;  // all constants: empty list, storage kept
  EXPECT_EQ(x.value(), 7.0);
  EXPECT_TRUE(x.isConstant());
  EXPECT_EQ(x.derivs.capacity(), cap);
}

TEST_F(AdTest, ScalarOperatorsGiveOneTerm) {
  ADScalar x(2.0);
  x.makeIndependent(0);
  struct Case {
    ADExpr e;
    double value, coef;
  };
  std::vector<Case> cases;
  cases.push_back({x * 2.0, 4.0, 2.0});
  cases.push_back({2.0 * x, 4.0, 2.0});
  cases.push_back({3.0 - x, 1.0, -1.0});
  cases.push_back({x - 3.0, -1.0, 1.0});
  cases.push_back({3.0 + x, 5.0, 1.0});
  cases.push_back({x / 4.0, 0.5, 0.25});
  cases.push_back({divideConstantByAD(5.0, x), 2.5, -1.25});
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.e.value, c.value);
    const ExprNode* head = termChain(c.e);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_DOUBLE_EQ(head->coef, c.coef);
  }
  ADScalar r = divideConstantByAD(5.0, x);
  EXPECT_EQ(blocksOf(r.derivs), (Blocks{{0, {-1.25, 0, 0, 0}}}));
}

TEST_F(AdTest, ChainRuleOfProductsQuotientsAndFunctions) {
  ADScalar x(2.0), y(3.0);
  x.makeIndependent(0);
  y.makeIndependent(1);
  ADScalar f = x * y / (x + y) + exp(x) - pow(y, 3) + log(x * y) + sqrt(x) + pow(x, 2.5);
  const double X = 2, Y = 3;
  EXPECT_NEAR(f.value(), X * Y / (X + Y) + std::exp(X) - 27 + std::log(6.0) + std::sqrt(X) + std::pow(X, 2.5), 1e-12);
  EXPECT_NEAR(f.derivative(0), Y * Y / 25 + std::exp(X) + 1 / X + 0.5 / std::sqrt(X) + 2.5 * std::pow(X, 1.5), 1e-12);
  EXPECT_NEAR(f.derivative(1), X * X / 25 - 27 + 1 / Y, 1e-12);
  ADScalar zero(0.0);
  zero.makeIndependent(0);
  ADScalar p = pow(zero, 1);
  EXPECT_EQ(p.derivative(0), 1.0);  // n e^(n-1), not NaN
  ADScalar q = pow(y, -2);
  EXPECT_NEAR(q.derivative(1), -2.0 / 27, 1e-15);
}

TEST_F(AdTest, TwoTermMergeAndCancellation) {
  ADScalar X = makeAD(1, {{0, {1, 0, 0, 0}}});
  ADScalar Y = makeAD(1, {{0, {0, 1, 0, 0}}, {5, {1, 1, 1, 1}}});
  ADScalar r = 2.0 * X + 3.0 * Y;
  EXPECT_EQ(blocksOf(r.derivs), (Blocks{{0, {2, 3, 0, 0}}, {5, {3, 3, 3, 3}}}));
  ADScalar z = Y - Y;  // two terms: zero entries kept
  EXPECT_EQ(blocksOf(z.derivs), (Blocks{{0, {0, 0, 0, 0}}, {5, {0, 0, 0, 0}}}));
  ADScalar z3 = Y - 0.5 * Y - 0.5 * Y;  // dense path drops zero rows
  EXPECT_TRUE(z3.derivs.empty());
  ADScalar t = makeAD(1, {{0, {1, 2, 3, 4}}});
  ADScalar sep = 2.0 * t + Y;
  t = 2.0 * t + Y;  // target among the operands
  EXPECT_EQ(blocksOf(t.derivs), blocksOf(sep.derivs));
}

TEST_F(AdTest, DenseTournamentSwitchAndNaN) {
  // Three terms of two entries: E = 6, the dense limit is a range of 78 blocks.
  for (int64_t last : {77, 78}) {
    ADScalar a = makeAD(1, {{0, {1, 0, 0, 0}}, {last, {1, 0, 0, 0}}});
    ADScalar b = makeAD(1, {{0, {0, 1, 0, 0}}, {2, {0, 1, 0, 0}}});
    ADScalar c = makeAD(1, {{2, {0, 0, 1, 0}}, {last, {-1, 0, 0, 0}}});
    ADScalar r = a + b + c;
    combinationStatistics(termChain(a + b + c));
    g_adWorkspace.resetPool();
    EXPECT_EQ(g_adWorkspace.blockRange, static_cast<uint64_t>(last + 1));
    Blocks want = {{0, {1, 1, 0, 0}}, {2, {0, 1, 1, 0}}};
    if (last == 78) want.push_back({last, {0, 0, 0, 0}});  // tournament keeps zero sums
    EXPECT_EQ(blocksOf(r.derivs), want) << last;
  }
  ADScalar n = makeAD(1, {{1, {NAN, 0, 0, 0}}});
  ADScalar m = makeAD(1, {{0, {1, 0, 0, 0}}, {1, {0, 0, 0, 0}}});
  ADScalar r = n + m + m;
  ASSERT_EQ(r.derivs.size(), 2u);
  EXPECT_TRUE(std::isnan(r.derivs[1].d[0]));
}

// All merge paths against a plain reference sum, on random expressions.
TEST_F(AdTest, RandomExpressionsMatchReference) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int k = 1 + trial % 12;
    const int64_t spread = trial % 3 == 0 ? 5 : (trial % 3 == 1 ? 400 : 100000);
    std::vector<ADScalar> xs;
    std::vector<double> coefs;
    std::map<int64_t, double> want;
    for (int j = 0; j < k; ++j) {
      std::vector<int64_t> cols;
      for (int q = 0; q < 1 + static_cast<int>(rng() % 6); ++q) cols.push_back(rng() % (4 * spread));
      std::sort(cols.begin(), cols.end());
      cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
      std::vector<double> vals(cols.size());
      const double c = 1.0 + rng() % 5;
      for (size_t q = 0; q < cols.size(); ++q) {
        vals[q] = 1.0 + rng() % 9;
        want[cols[q]] += c * vals[q];
      }
      ADScalar x(1.0);
      x.derivs.fromSparseRow(cols.data(), vals.data(), cols.size());
      xs.push_back(x);
      coefs.push_back(c);
    }
    ADExpr e = coefs[0] * xs[0];
    for (int j = 1; j < k; ++j) e = e + coefs[j] * xs[j];
    ADScalar plain = e;
    ADScalar compound(0.0);
    compound.makeIndependent(0);
    compound -= compound.expr();  // zero entry at block 0 (kept by the single-term path)
    for (int j = 0; j < k; j += 3) {
      ADExpr part = coefs[j] * xs[j];
      for (int q = j + 1; q < std::min(k, j + 3); ++q) part = part + coefs[q] * xs[q];
      compound += part;
    }
    for (const ADScalar* r : {&plain, &compound}) {
      for (size_t i = 1; i < r->derivs.size(); ++i) ASSERT_LT(r->derivs[i - 1].block, r->derivs[i].block);
      for (const auto& [col, v] : want) ASSERT_EQ(r->derivative(col), v) << trial;
    }
  }
}

// The two-list and compound paths merge in place or on the stack: the target may
// be an operand, lists may be empty or hold zero blocks, and insertions land at
// the front, the middle or the end of the target.
TEST_F(AdTest, AliasedAndShortMergesMatchReference) {
  using Ref = std::map<int64_t, std::array<double, 4>>;
  std::mt19937 rng(11);
  auto randomList = [&](size_t maxEntries) {
    Blocks b;
    const size_t n = rng() % (maxEntries + 1);
    std::vector<int64_t> ids;
    for (size_t i = 0; i < n; ++i) ids.push_back(rng() % std::max<size_t>(12, 2 * maxEntries));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int64_t id : ids) {
      std::array<double, 4> d{};
      if (rng() % 4) d = {double(rng() % 7) - 3, double(rng() % 5), 0, double(rng() % 3)};
      b.push_back({id, d});  // some blocks are all zero
    }
    return b;
  };
  auto ref = [](const Blocks& b) { return Ref(b.begin(), b.end()); };
  auto sum = [](Ref r, double c, const Ref& y) {  // r + c y, zero sums kept
    for (const auto& [blk, d] : y) {
      auto it = r.emplace(blk, std::array<double, 4>{}).first;
      for (int k = 0; k < 4; ++k) it->second[k] += c * d[k];
    }
    return r;
  };
  auto scaled = [&](double c, const Ref& y) { return sum(Ref{}, c, y); };
  auto asBlocks = [](const Ref& r) { return Blocks(r.begin(), r.end()); };
  for (int trial = 0; trial < 400; ++trial) {
    // Now and then past the inline paths (16 merged entries, 48 entries in a
    // compound addition) and past the stack merge.
    const size_t big = trial % 10 == 0 ? 12 : (trial % 10 == 1 ? 30 : 3);
    const Blocks bx = randomList(big), by = randomList(big), bt = randomList(big);
    const Ref X = ref(bx), Y = ref(by), T = ref(bt);
    const double a = double(rng() % 5) - 2, b = double(rng() % 3) + 1;
    const Ref aXbY = sum(scaled(a, X), b, Y);
    {  // separate target of any capacity
      ADScalar x = makeAD(1, bx), y = makeAD(1, by), t = makeAD(1, bt);
      t = a * x + b * y;
      ASSERT_EQ(blocksOf(t.derivs), asBlocks(aXbY)) << trial;
      t = makeAD(1, bt);
      t += a * x + b * y;
      ASSERT_EQ(blocksOf(t.derivs), asBlocks(sum(T, 1.0, aXbY))) << trial;
      t = makeAD(1, bt);
      t += a * x;
      ASSERT_EQ(blocksOf(t.derivs), asBlocks(sum(T, a, X))) << trial;
    }
    {  // target among the operands
      ADScalar x = makeAD(1, bx), y = makeAD(1, by);
      x = a * x + b * y;
      ASSERT_EQ(blocksOf(x.derivs), asBlocks(aXbY)) << trial;
      x = makeAD(1, bx);
      y = a * x + b * y;
      ASSERT_EQ(blocksOf(y.derivs), asBlocks(aXbY)) << trial;
      y = makeAD(1, by);
      x += a * x + b * y;
      ASSERT_EQ(blocksOf(x.derivs), asBlocks(sum(X, 1.0, aXbY))) << trial;
      x = makeAD(1, bx);
      x = a * x + b * x;
      ASSERT_EQ(blocksOf(x.derivs), asBlocks(sum(scaled(a, X), b, X))) << trial;
      // Inexact coefficients: merged in place, each entry is rounded as the
      // merge into a separate target rounds it.
      const double p = a / 3.0, q = b / 7.0;
      x = makeAD(1, bx);
      ADScalar apart;
      apart = p * x + q * y;
      x = p * x + q * y;
      ASSERT_EQ(blocksOf(x.derivs), blocksOf(apart.derivs)) << trial;
      x = makeAD(1, bx);
      y = p * x + q * y;
      ASSERT_EQ(blocksOf(y.derivs), blocksOf(apart.derivs)) << trial;
    }
  }
  // Targets whose capacity equals their size: the in-place compound path grows
  // them while inserting.
  for (int trial = 0; trial < 200; ++trial) {
    const size_t big = trial % 4 == 0 ? 20 : 4;
    const Blocks bx = randomList(big), by = randomList(big), bt = randomList(big + 2);
    const ADScalar x = makeAD(1, bx), y = makeAD(1, by), src = makeAD(1, bt);
    ADScalar t;
    t = src;  // copy assignment: exactly size() entries
    ASSERT_EQ(t.derivs.capacity(), t.derivs.size());
    t += 2.0 * x + 3.0 * y;
    ASSERT_EQ(blocksOf(t.derivs), asBlocks(sum(sum(ref(bt), 2.0, ref(bx)), 3.0, ref(by)))) << trial;
    ADScalar u;
    u = src;
    u -= x;
    ASSERT_EQ(blocksOf(u.derivs), asBlocks(sum(ref(bt), -1.0, ref(bx)))) << trial;
  }
  // A two-list merge reallocates only when the merged blocks do not fit, and then
  // to exactly their count.
  struct Fit {
    Blocks x, y;
    size_t capacity;
    bool keepsStorage;
    size_t wantCapacity;
  };
  const std::array<double, 4> one{1, 0, 0, 0};
  const Fit fits[] = {
      {{{1, one}}, {{1, one}}, 1, true, 1},                        // shared block
      {{{1, one}}, {{2, one}}, 1, false, 2},                       // one new block
      {{{1, one}, {3, one}}, {{1, one}, {3, one}}, 2, true, 2},    // x*x-like
      {{{1, one}, {3, one}}, {{0, one}, {3, one}}, 2, false, 3},   // union 3
      {{{1, one}, {3, one}}, {{0, one}, {3, one}}, 3, true, 3},    // union fits
  };
  for (size_t i = 0; i < std::size(fits); ++i) {
    const Fit& f = fits[i];
    const ADScalar fx = makeAD(1, f.x), fy = makeAD(1, f.y);
    ADScalar t;
    t.derivs.resizeDiscard(f.capacity);
    const DerivEntry* storage = t.derivs.begin;
    t = 2.0 * fx + 3.0 * fy;
    EXPECT_EQ(blocksOf(t.derivs), asBlocks(sum(scaled(2.0, ref(f.x)), 3.0, ref(f.y)))) << i;
    EXPECT_EQ(t.derivs.begin == storage, f.keepsStorage) << i;
    EXPECT_EQ(t.derivs.capacity(), f.wantCapacity) << i;
    t = fx * fx;  // the same list twice: no room beyond its size is needed
    EXPECT_EQ(t.derivs.capacity(), f.wantCapacity) << i;
  }
  // The target as an operand (mobility = mobility / mu): merged in place, it
  // keeps storage that holds the merged blocks, else grows to their count.
  for (size_t i = 0; i < std::size(fits); ++i) {
    const Fit& f = fits[i];
    ADScalar tx = makeAD(1, f.x);
    const ADScalar fy = makeAD(1, f.y);
    const Ref want = sum(scaled(2.0, ref(f.x)), 3.0, ref(f.y));
    const size_t capacity = std::max(tx.derivs.capacity(), want.size());
    tx = 2.0 * tx + 3.0 * fy;
    EXPECT_EQ(blocksOf(tx.derivs), asBlocks(want)) << i;
    EXPECT_EQ(tx.derivs.capacity(), capacity) << i;
    ADScalar ty = makeAD(1, f.y);
    const ADScalar fx = makeAD(1, f.x);
    ty = 2.0 * fx + 3.0 * ty;
    EXPECT_EQ(blocksOf(ty.derivs), asBlocks(want)) << i;
  }
  // x = x*y + x: the target appears twice among the terms.
  ADScalar x = makeAD(2, {{1, {1, 0, 0, 0}}});
  ADScalar y = makeAD(3, {{0, {0, 1, 0, 0}}, {1, {0, 0, 1, 0}}});
  x = x * y + x;
  EXPECT_EQ(x.value(), 8.0);
  EXPECT_EQ(blocksOf(x.derivs), (Blocks{{0, {0, 2, 0, 0}}, {1, {4, 0, 2, 0}}}));
}

// Short expressions keep their terms inline, constants' terms included; the path
// is still chosen by the terms that carry derivatives, so two live terms keep
// their zero sums and three or more drop them (dense path), however many
// constants, inline or spilled into the pool, come with them.
TEST_F(AdTest, ConstantOperandsDoNotChangeThePath) {
  const ADScalar x = makeAD(2, {{1, {1, 2, 0, 0}}}), c(3.0);
  const Blocks zero = {{1, {0, 0, 0, 0}}};
  // Built at use: an assignment recycles the pool terms of expressions built before it.
  struct Case {
    ADExpr (*e)(const ADScalar& x, const ADScalar& c);
    double value;
    Blocks want;
  };
  const Case cases[] = {
      {[](const ADScalar&, const ADScalar& c) { return c * c; }, 9.0, {}},
      {[](const ADScalar& x, const ADScalar& c) { return x - x + c; }, 3.0, zero},
      {[](const ADScalar& x, const ADScalar& c) { return c * x - 3.0 * x; }, 0.0, zero},
      // five terms: spilled to the pool, constants dropped
      {[](const ADScalar& x, const ADScalar& c) { return c + x - x + c + c + c; }, 12.0, zero},
      // three live terms: dense path
      {[](const ADScalar& x, const ADScalar& c) { return x - 0.5 * x - 0.5 * x + c; }, 3.0, {}},
      // one live term among many
      {[](const ADScalar& x, const ADScalar& c) { return c + c + c + c + c + x * c; }, 21.0, {{1, {3, 6, 0, 0}}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ADScalar r = makeAD(7, {{0, {1, 1, 1, 1}}});
    r = cases[i].e(x, c);
    EXPECT_DOUBLE_EQ(r.value(), cases[i].value) << i;
    EXPECT_EQ(blocksOf(r.derivs), cases[i].want) << i;
    ADScalar s = makeAD(0, {{1, {0, 0, 1, 1}}});
    s += cases[i].e(x, c);
    Blocks plus = {{1, {0, 0, 1, 1}}};
    for (const auto& [blk, d] : cases[i].want)
      for (int k = 0; k < 4; ++k) plus[0].second[k] += d[k];
    EXPECT_EQ(blocksOf(s.derivs), plus) << i;
  }
  ADScalar k = makeAD(1, {{1, {1, 0, 0, 0}}});
  k += c * 2.0;  // constants only: the value changes, the list does not
  EXPECT_EQ(k.value(), 7.0);
  EXPECT_EQ(blocksOf(k.derivs), (Blocks{{1, {1, 0, 0, 0}}}));
}

TEST_F(AdTest, PoolAndDenseScratchLimitsAreSafe) {
  // 2,500 terms: past the 1,000-term pool chunk.
  std::vector<ADScalar> xs(2500);
  for (size_t i = 0; i < xs.size(); ++i) xs[i].makeIndependent(static_cast<int64_t>(i));
  ADExpr e;
  for (const ADScalar& x : xs) e = e + 2.0 * x;
  ADScalar s = e;
  ASSERT_EQ(s.derivs.size(), 625u);
  for (size_t i = 0; i < xs.size(); ++i) ASSERT_EQ(s.derivative(static_cast<int64_t>(i)), 2.0);
  // A range of 35,000 blocks that is dense enough for the dense path but past its scratch.
  std::vector<int64_t> cols;
  std::vector<double> vals;
  for (int64_t b = 0; b < 35000; b += 12) {
    cols.push_back(4 * b);
    vals.push_back(1.0);
  }
  ADScalar a, b2, c;
  a.derivs.fromSparseRow(cols.data(), vals.data(), cols.size());
  b2 = a;
  c = a;
  ADScalar r = a + b2 + c;
  ASSERT_EQ(r.derivs.size(), cols.size());
  EXPECT_EQ(r.derivative(4 * 34992), 3.0);
  EXPECT_EQ(g_adWorkspace.denseCapacity, ADWorkspace::kDenseRows);
}

TEST_F(AdTest, CompoundAssignment) {
  ADScalar x = makeAD(1, {{3, {1, 1, 1, 1}}});
  ADScalar y = makeAD(2, {{1, {1, 0, 0, 0}}, {3, {0, 1, 0, 0}}, {7, {0, 0, 1, 0}}});
  x += 2.0 * y;
  EXPECT_EQ(x.value(), 5.0);
  EXPECT_EQ(blocksOf(x.derivs), (Blocks{{1, {2, 0, 0, 0}}, {3, {1, 3, 1, 1}}, {7, {0, 0, 2, 0}}}));
  ADScalar w = makeAD(1, {{0, {1, 0, 0, 0}}, {9, {1, 0, 0, 0}}});
  w += 2.0 * y;  // entries before y's first block stay
  EXPECT_EQ(blocksOf(w.derivs)[0], (Blocks{{0, {1, 0, 0, 0}}})[0]);
  ADScalar before = x;
  x += ADScalar(4.0) * 2.0;
  EXPECT_EQ(x.value(), 13.0);
  EXPECT_EQ(blocksOf(x.derivs), blocksOf(before.derivs));
  x += x;
  EXPECT_EQ(x.derivative(4 * 3 + 1), 6.0);
  x *= 0.5;
  x /= 0.5;
  EXPECT_EQ(x.derivative(4 * 3 + 1), 6.0);
}

TEST_F(AdTest, CopiesReuseStorage) {
  ADScalar three = makeAD(1, {{0, {1, 0, 0, 0}}, {1, {1, 0, 0, 0}}, {2, {1, 0, 0, 0}}});
  ADScalar small = makeAD(1, {{0, {1, 0, 0, 0}}});
  small.derivs.reallocate(2);
  small = three;
  EXPECT_EQ(small.derivs.capacity(), 3u);
  ADScalar big;
  big.derivs.reserveDiscard(8);
  const DerivEntry* arr = big.derivs.begin;
  big = three;
  EXPECT_EQ(big.derivs.begin, arr);
  EXPECT_EQ(blocksOf(big.derivs), blocksOf(three.derivs));

  ADVector v(5, ADScalar(1.0));
  v[0] = three;
  v.resize(2);
  ADVector c = v;
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(c.capacity(), 5u);
  for (size_t i = 2; i < 5; ++i) EXPECT_TRUE(c.begin[i].isConstant() && c.begin[i].value() == 0.0);
  v[1] = 7.0;
  v.resize(1);
  v.resize(2);
  EXPECT_EQ(v[1].value(), 7.0);
  v.resize(9);
  EXPECT_EQ(v[1].value(), 7.0);
  EXPECT_EQ(v[8].value(), 0.0);
  v.assign(12, v[0]);
  EXPECT_EQ(blocksOf(v[11].derivs), blocksOf(three.derivs));
  c = v;
  EXPECT_EQ(c.size(), 12u);
}

// Which cells' unknowns straddle a block of four moves when an unknown is
// added before them: a packed list gets the room of its slot's longest list
// in any row, so that it stays in the arena; a constant stays without storage.
TEST_F(AdTest, PackedListsGetTheirSlotsLongestLength) {
  const Blocks one = {{3, {1, 2, 3, 4}}}, two = {{3, {1, 2, 3, 4}}, {4, {5, 6, 7, 8}}};
  ADVector rows(6, ADScalar(0.0));  // two rows of three slots; slot 2 constant
  rows[0] = makeAD(1, one);
  rows[1] = makeAD(2, one);
  rows[3] = makeAD(3, two);
  rows[4] = makeAD(4, one);
  for (size_t k = 0; k < 6; ++k) rows[k].derivs.reallocate(rows[k].derivs.size());
  packDerivatives(rows.begin, rows.end, 3);
  const size_t room[] = {2, 1, 0, 2, 1, 0};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(rows[k].derivs.capacity(), room[k]) << k;
  EXPECT_EQ(blocksOf(rows[0].derivs), one);
  EXPECT_EQ(blocksOf(rows[3].derivs), two);
  rows[0] = rows[3];  // the longer list fits where it lies
  EXPECT_TRUE(derivArenaHolds(rows[0].derivs.begin));
  EXPECT_EQ(blocksOf(rows[0].derivs), two);
  EXPECT_EQ(rows[0].derivs.begin + 2, rows[1].derivs.begin);
}

// Packed rows keep their values and capacities in one arena; every way a
// list can leave its place there (growth, a longer copy, a larger discard, a
// swap into a temporary, an appended entry) must leave the arena unfreed
// (the sanitizer build reports a bad free) and the numbers right.
TEST_F(AdTest, PackedListsLeaveTheirArenaSafely) {
  const Blocks one = {{3, {1, 2, 3, 4}}}, two = {{3, {1, 2, 3, 4}}, {4, {5, 6, 7, 8}}};
  ADVector row(7, ADScalar(0.0));
  for (size_t k = 0; k < 6; ++k) {
    row[k] = makeAD(double(k), k % 2 ? two : one);
    row[k].derivs.reallocate(row[k].derivs.size());
  }
  row[1].derivs.reallocate(4);  // spare capacity is kept
  packDerivatives(row.begin, row.end, row.size());
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_TRUE(derivArenaHolds(row[k].derivs.begin)) << k;
    EXPECT_EQ(blocksOf(row[k].derivs), k % 2 ? two : one) << k;
  }
  EXPECT_FALSE(derivArenaHolds(row[6].derivs.begin));  // a constant has no storage
  EXPECT_EQ(row[1].derivs.capacity(), 4u);
  EXPECT_EQ(row[1].derivs.begin + 4, row[2].derivs.begin);  // laid out in order
  const ADScalar three = makeAD(1, {{0, {1, 0, 0, 0}}, {1, {1, 0, 0, 0}}, {2, {1, 0, 0, 0}}});
  row[0] += three;  // growth moves the list to the heap
  EXPECT_FALSE(derivArenaHolds(row[0].derivs.begin));
  EXPECT_EQ(blocksOf(row[0].derivs).size(), 4u);
  row[2] = three;  // a longer copy
  EXPECT_EQ(blocksOf(row[2].derivs), blocksOf(three.derivs));
  row[3].derivs.resizeDiscard(9);
  EXPECT_EQ(row[3].derivs.size(), 9u);
  {
    ADScalar temporary = makeAD(2, one);
    temporary = std::move(row[4]);  // the arena storage goes to the temporary
    EXPECT_EQ(blocksOf(temporary.derivs), one);
  }
  EXPECT_EQ(blocksOf(row[4].derivs), one);
  for (int k = 0; k < 3; ++k) row[5].derivs.push(DerivEntry{10 + k, {1, 1, 1, 1}});
  EXPECT_EQ(row[5].derivs.size(), 5u);
  EXPECT_EQ(row[5].derivs[1].block, 4);
  row[1].derivs.reallocate(0);  // emptied: nothing is freed, no storage kept
  EXPECT_EQ(row[1].derivs.capacity(), 0u);
  ADVector copy = row;  // copies are heap lists
  EXPECT_FALSE(derivArenaHolds(copy[5].derivs.begin));
  EXPECT_EQ(blocksOf(copy[5].derivs), blocksOf(row[5].derivs));
}

TEST_F(AdTest, RowsWindowsAndSparseRows) {
  ADScalar x = makeAD(1, {{0, {1, 2, 3, 4}}, {1, {5, 6, 7, 8}}});
  double row[6] = {0, 0, 0, 0, 0, 0};
  x.derivs.scatterToRow(row, 6);
  EXPECT_EQ(std::vector<double>(row, row + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  double w1[3] = {-1, -1, -1}, w2[3] = {-1, -1, -1};
  size_t cursor = 0;
  x.derivs.gatherWindow(w1, 0, 3, cursor);
  EXPECT_EQ(cursor, 0u);
  x.derivs.gatherWindow(w2, 3, 3, cursor);
  EXPECT_EQ(std::vector<double>(w1, w1 + 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<double>(w2, w2 + 3), (std::vector<double>{4, 5, 6}));
  const int64_t cols[] = {5, 6, -1, 9};
  const double vals[] = {1, 2, 3, 4};
  x.derivs.fromSparseRow(cols, vals, 4);
  EXPECT_EQ(blocksOf(x.derivs), (Blocks{{1, {0, 1, 2, 0}}, {2, {0, 4, 0, 0}}}));
  ADVector v(2, ADScalar(0.0));
  v[1] = x;
  double values[2], rows[2 * 12] = {};
  v.extractJacobianRows(values, rows, 2, 12);
  EXPECT_EQ(values[1], 1.0);
  EXPECT_EQ(rows[12 + 9], 4.0);
}

TEST_F(AdTest, ClampAndRescale) {
  struct Case {
    std::vector<double> in, out;
    double lo, hi;
    bool kept;  // every bit left as it was
  };
  const double eps = 1e-10, top = 0.9999999999;
  for (const Case& c : std::vector<Case>{{{0.05, 0.95, 0.5}, {0.1, 0.9, 0.5}, 0.1, 0.9, false},
                                         {{0.0, 1.0}, {eps, top}, eps, top, false},
                                         {{0.1, 0.9}, {0.1, 0.9}, 0.1, 0.9, true},
                                         {{0.3, 0.6}, {0.3, 0.6}, 0.0, 1.0, true}}) {
    std::vector<ADScalar> x(c.in.begin(), c.in.end());
    EXPECT_EQ(clampAndRescale(c.lo, c.hi, c.lo, c.hi, x.data(), x.size()), c.kept);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i].value(), c.out[i], 1e-15);
    if (c.kept) {
      for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x[i].value(), c.in[i]);
    }
  }
}

TEST_F(AdTest, PrintsValueAndDenseRow) {
  std::ostringstream os;
  printDerivList(os, DerivList());
  EXPECT_EQ(os.str(), "[ ]");
  ADScalar x = makeAD(1, {{1, {1, 2, 3, 4}}});
  LogTee tee;
  tee.toConsole = true;
  testing::internal::CaptureStdout();
  tee << x;
  const std::string out = testing::internal::GetCapturedStdout();
  std::string want = "[   1.00000000e+00 ]   [ ";
  for (const char* v : {"0", "0", "0", "0", "1", "2", "3", "4"}) want += std::string("  ") + v + ".00000000e+00 ";
  EXPECT_EQ(out, want + "]");
}

}  // namespace
