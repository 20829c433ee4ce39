#include <gtest/gtest.h>

#include <vector>

#include "platform/KeptPattern.h"

// A matrix whose pattern fits the kept one reuses the analysis and lands at
// the right places; an entry outside it grows the pattern to the union; a
// new size, a union too large for the matrix, or growth switched off starts
// over.
TEST(KeptPattern, FitsReusesAndOutsideGrowsTheUnion) {
  KeptPattern k;
  // [x x .] [. x x] [x . x], 0-based
  const std::vector<int> rp{0, 2, 4, 6}, ci{0, 1, 1, 2, 0, 2};
  EXPECT_TRUE(k.absorb(3, rp.data(), ci.data(), 0));
  EXPECT_EQ(k.entries(), 6);

  // Same pattern, 1-based: fits.
  const std::vector<int> rp1{1, 3, 5, 7}, ci1{1, 2, 2, 3, 1, 3};
  EXPECT_FALSE(k.absorb(3, rp1.data(), ci1.data(), 1));

  // Entry (1, 1) dropped (an exact zero): fits, the values land around the gap.
  const std::vector<int> rpSub{0, 2, 3, 5}, ciSub{0, 1, 2, 0, 2};
  EXPECT_FALSE(k.absorb(3, rpSub.data(), ciSub.data(), 0));
  const std::vector<double> vSub{1, 2, 3, 4, 5};
  std::vector<double> out(6, -1.0);
  k.scatter(vSub.data(), out.data());
  EXPECT_EQ(out, (std::vector<double>{1, 2, 0, 3, 4, 5}));

  // Entry (0, 2) is new: re-analysis over the union of both patterns.
  const std::vector<int> rpNew{0, 2, 3, 5}, ciNew{0, 2, 2, 0, 2};
  EXPECT_TRUE(k.absorb(3, rpNew.data(), ciNew.data(), 0));
  EXPECT_EQ(k.rowPtr(), (std::vector<int>{0, 3, 5, 7}));
  EXPECT_EQ(k.colInd(), (std::vector<int>{0, 1, 2, 1, 2, 0, 2}));
  EXPECT_EQ(k.positions(), (std::vector<int>{0, 2, 4, 5, 6}));
  EXPECT_FALSE(k.absorb(3, rp.data(), ci.data(), 0));

  // A sparser matrix with an entry outside: the union (8 entries) would be
  // over 1.5 times its 3, so the pattern starts over from it.
  const std::vector<int> rpThin{0, 1, 2, 3}, ciThin{0, 1, 1};
  EXPECT_TRUE(k.absorb(3, rpThin.data(), ciThin.data(), 0));
  EXPECT_EQ(k.colInd(), ciThin);
  EXPECT_EQ(k.rowPtr(), rpThin);
  EXPECT_TRUE(k.absorb(3, rp.data(), ci.data(), 0));

  // Growth off: every matrix is analysed on its own pattern.
  EXPECT_TRUE(k.absorb(3, rpSub.data(), ciSub.data(), 0, false));
  EXPECT_EQ(k.entries(), 5);
  // Another size.
  const std::vector<int> rp2{0, 1, 2}, ci2{0, 1};
  EXPECT_TRUE(k.absorb(2, rp2.data(), ci2.data(), 0));
  EXPECT_EQ(k.entries(), 2);
}
