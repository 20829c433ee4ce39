// Linear combinations of derivative lists over the union of their blocks.
#include <gtest/gtest.h>

#include "core/ADScalar.h"
#include "core/DerivCombiner.h"

namespace {

// Inputs in disjoint and shared blocks, a unit column, a column of -1 and an
// empty list; the output may be one of the inputs (it is read at gather()).
TEST(DerivCombiner, CombinesOverTheUnionOfBlocks) {
  ADScalar a, b, empty;
  a.makeIndependent(1);
  ADScalar t;
  t.makeIndependent(13);
  b = 3.0 * t + a;  // variables 13 and 1: blocks 0 and 3
  DerivCombiner c;
  c.addList(a.derivs);
  c.addList(b.derivs);
  c.addColumn(6);
  c.addColumn(-1);
  c.addList(empty.derivs);
  c.gather();
  const double k[] = {1.0, 2.0, -1.0, 5.0, 7.0};
  c.combine(k, a.derivs);  // a := a + 2 b - e_6
  EXPECT_EQ(a.derivs.size(), 3u);  // blocks 0, 1, 3
  EXPECT_DOUBLE_EQ(a.derivative(1), 3.0);
  EXPECT_DOUBLE_EQ(a.derivative(13), 6.0);
  EXPECT_DOUBLE_EQ(a.derivative(6), -1.0);
  EXPECT_DOUBLE_EQ(a.derivative(0), 0.0);
  // Reused (the table keeps the last values) on blocks more than 64 apart,
  // the gap in one list's span holding another input's block.
  ADScalar far, u;
  far.makeIndependent(402);  // block 100
  u.makeIndependent(2);
  ADScalar wide = 2.0 * far + u;  // blocks 0 and 100
  c.clear();
  c.addColumn(281);  // block 70
  c.addList(far.derivs);
  c.addList(wide.derivs);  // its gap where the unit column 6 stood
  c.gather();
  const double w[] = {4.0, 0.5, 1.0};
  ADScalar out;
  c.combine(w, out.derivs);
  EXPECT_EQ(out.derivs.size(), 3u);
  EXPECT_EQ(out.derivative(2), 1.0);
  EXPECT_EQ(out.derivative(281), 4.0);
  EXPECT_EQ(out.derivative(402), 2.5);
  for (int v : {0, 1, 3, 280, 282, 283, 400, 401, 403}) EXPECT_EQ(out.derivative(v), 0.0) << v;
  DerivCombiner none;
  none.addList(empty.derivs);
  none.addColumn(-1);
  none.gather();
  none.combine(k, b.derivs);
  EXPECT_TRUE(b.derivs.empty());
}

}  // namespace
