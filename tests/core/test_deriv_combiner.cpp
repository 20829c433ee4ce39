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
  DerivCombiner none;
  none.addList(empty.derivs);
  none.addColumn(-1);
  none.gather();
  none.combine(k, b.derivs);
  EXPECT_TRUE(b.derivs.empty());
}

}  // namespace
