/*
 * Drives a vector with inline room for two elements across the border between inline and heap
 * storage. The main element type carries derivatives, so a shallow copy or a stale element shows
 * up as a wrong derivative. filled() builds a vector whose element i has value i and derivative i
 * + 1, and expectFilled() checks that pattern after an operation. Loop sizes lie on both sides of
 * the capacity of 2, so inline and heap storage meet as source and target.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/ADScalar.h"
#include "core/SmallVector.h"

namespace {

using ADs = SmallVector<ADScalar, 2>;

// Value v with derivative v + 1 in variable v: each element owns its buffer.
ADScalar withDerivative(int v) {
  ADScalar x(v);
  x.makeIndependent(v);
  // Scales value and derivative alike, so the value is put back next: for v = 3 they go from 3 and
  // 1 to 12 and 4, then to 3 and 4.
  x *= v + 1.0;
  x.setValue(v);
  return x;
}

ADs filled(int n) {
  ADs a;
  for (int i = 0; i < n; ++i) a.push_back(withDerivative(i));
  return a;
}

// Every element i still holds value i and its own derivative.
void expectFilled(const ADs& a, int n, const char* what) {
  // Stops this helper before it indexes past the end; the calling test goes on.
  ASSERT_EQ(a.size(), static_cast<std::size_t>(n)) << what;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(a[i].value(), i) << what << " at " << i;
    EXPECT_EQ(a[i].derivative(i), i + 1.0) << what << " at " << i;
  }
}

TEST(SmallVector, StaysInlineUpToItsCapacityThenMovesToTheHeapKeepingElements) {
  SmallVector<int, 2> v;
  EXPECT_EQ(sizeof(v), 16u);
  v.push_back(4);
  v.push_back(5);
  EXPECT_TRUE(v.isInline());
  EXPECT_EQ(v.capacity(), 2u);
  v.push_back(v[0]);  // the argument lives in the storage being replaced
  EXPECT_FALSE(v.isInline());
  EXPECT_EQ(v, (std::vector<int>{4, 5, 4}));
  v.resize(1);
  EXPECT_FALSE(v.isInline());  // storage only grows
  v.resize(4, 9);
  EXPECT_EQ(v, (std::vector<int>{4, 9, 9, 9}));
  v = {1, 2};
  EXPECT_EQ(v, (std::vector<int>{1, 2}));
  EXPECT_EQ(v.back(), 2);
  v.clear();
  EXPECT_TRUE(v.empty());

  ADs a = filled(5);
  EXPECT_FALSE(a.isInline());
  expectFilled(a, 5, "grown by push_back");
}

TEST(SmallVector, ResizeShrinksAndGrowsWithZeroConstants) {
  for (int start : {1, 2, 4}) {
    ADs a = filled(start);
    a.resize(1);
    expectFilled(a, 1, "shrunk");
    a.resize(6);  // crosses from inline to heap when start is small
    EXPECT_EQ(a[0].derivative(0), 1.0);
    for (int i = 1; i < 6; ++i) {
      EXPECT_EQ(a[i].value(), 0.0);
      EXPECT_TRUE(a[i].isConstant());
    }
    // Shrinks from 6, so the fill value goes unused and a[2] stays a zero constant.
    a.resize(3, withDerivative(7));
    a.resize(4, a[1]);  // a zero constant copied from inside
    EXPECT_TRUE(a[3].isConstant());
    EXPECT_EQ(a[2].value(), 0.0);
  }
}

TEST(SmallVector, CopiesAreDeepInEveryStorageCombination) {
  for (int from : {0, 2, 3, 6})
    for (int to : {0, 1, 2, 5}) {
      const ADs source = filled(from);
      ADs target = filled(to);
      target = source;
      expectFilled(target, from, "copy-assigned");
      ADs constructed(source);
      expectFilled(constructed, from, "copy-constructed");
      if (from > 0) {
        target[0] = 42.0;  // drops target's derivatives only
        constructed[0].makeIndependent(3);
      }
      expectFilled(source, from, "source after copies changed");
    }
}

TEST(SmallVector, MovesLeaveAnEmptyUsableSource) {
  for (int from : {1, 2, 3})
    for (int to : {0, 2, 4}) {
      ADs source = filled(from);
      ADs target = filled(to);
      target = std::move(source);
      expectFilled(target, from, "move-assigned");
      EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
      source.push_back(withDerivative(0));
      expectFilled(source, 1, "moved-from reused");

      ADs constructed(std::move(target));
      expectFilled(constructed, from, "move-constructed");
      EXPECT_TRUE(target.empty());  // NOLINT(bugprone-use-after-move)
      // Three moves through a temporary, with one element on one side and from elements on the
      // other.
      std::swap(constructed, source);
      expectFilled(source, from, "swapped");
      expectFilled(constructed, 1, "swapped back");
    }
}

TEST(SmallVector, SelfAssignmentKeepsTheContents) {
  // 2 elements are still inline, 3 are on the heap.
  for (int n : {2, 3}) {
    ADs a = filled(n);
    ADs& same = a;
    a = same;
    expectFilled(a, n, "copy to itself");
    a = std::move(same);
    expectFilled(a, n, "move to itself");
    // The range points into the storage being rewritten, so elements must not be destroyed before
    // they are read.
    a.assign(a.begin(), a.end());
    expectFilled(a, n, "assigned its own range");
  }
}

}  // namespace
