/*
 * Checks how global unknown numbers follow from block statuses and ranges, and how they and the
 * values survive status changes, snapshots and resizing. The helpers build a set of two block
 * kinds with two values per block; most tests change its statuses or save and restore it, then
 * read the numbers back from the derivatives of the values. The last test stands apart and checks
 * the offsets a module takes from a running counter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/StateSnapshot.h"
#include "model/SystemModule.h"
#include "model/UnknownSet.h"

namespace {
// Status 0: both variables unknown; status 1: only the second.
StatusTable twoStatusTable(size_t blocks) {
  StatusTable t;
  t.blockCount = blocks;
  t.statusCount = 2;
  t.width = 2;
  // One row of two slots per status: the slot's offset among its block's unknowns, or -1 for a
  // slot that is not an unknown. The entries that are not -1 in a row must agree with
  // unknownCount.
  t.table = {0, 1, -1, 0};
  t.unknownCount = {2, 1};
  return t;
}

// An unknown has derivative 1 with respect to itself and no other entry. Derivatives are stored in
// groups of four global numbers, so g = 11 is group 2, place 3; these groups are not the blocks of
// the set.
void expectUnit(const ADScalar& x, int64_t g) {
  ASSERT_EQ(x.derivs.size(), 1u);
  EXPECT_EQ(x.derivs[0].block, g / 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(x.derivs[0].d[k], k == g % 4 ? 1.0 : 0.0);
}

UnknownSet makeSet(size_t n) {
  UnknownSet s;
  s.addBlockKind(twoStatusTable(n));
  s.addBlockKind(twoStatusTable(2));
  // The empty range must vanish and the next two, which meet at n - 1, must merge, so one range
  // per kind is left.
  s.addRange(0, 0, 0);
  s.addRange(0, 0, n - 1);
  s.addRange(0, n - 1, n);
  s.addRange(1, 0, 2);
  s.finalizeLayout({std::vector<int>(n, 0), {0, 0}});
  return s;
}
}  // namespace

TEST(UnknownSet, LayoutMergesRangesAndNumbersEveryUnknown) {
  UnknownSet s = makeSet(4);
  ASSERT_EQ(s.ranges.size(), 2u);
  EXPECT_EQ(s.ranges[0].last, 4u);
  EXPECT_TRUE(s.layoutFinished);
  expectUnit(s.blocks[0].values[7], 7);  // global 7: block 1, slot 3
  expectUnit(s.blocks[1].values[3], 11);
  EXPECT_EQ(s.renumber(), 12u);
}

TEST(UnknownSet, StatusChangeShiftsLaterBlocksAcrossRanges) {
  UnknownSet s = makeSet(4);
  std::vector<std::vector<int>> st = {{0, 1, 0, 0}, {0, 0}};
  s.applyStatusChanges(st);
  EXPECT_TRUE(s.blocks[0].values[2].derivs.empty());  // removed unknown
  // Block 1 now holds one unknown, so its second slot takes number 2 and all later numbers drop by
  // one: kind 1 starts at 7 instead of 8.
  expectUnit(s.blocks[0].values[3], 2);
  expectUnit(s.blocks[0].values[4], 3);
  expectUnit(s.blocks[1].values[0], 7);
  // The incremental result equals a full renumbering.
  UnknownSet full = makeSet(4);
  full.blocks[0].status = st[0];
  EXPECT_EQ(full.renumber(), 11u);
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_EQ(full.blocks[0].values[i].derivs.size(), s.blocks[0].values[i].derivs.size());
    if (!full.blocks[0].values[i].derivs.empty()) {
      EXPECT_EQ(full.blocks[0].values[i].derivs[0].block, s.blocks[0].values[i].derivs[0].block);
    }
  }
  // Back to the first status: the unknown comes back in place.
  s.applyStatusChanges({{0, 0, 0, 0}, {0, 0}});
  expectUnit(s.blocks[0].values[2], 2);
  expectUnit(s.blocks[1].values[3], 11);
}

TEST(UnknownSet, SnapshotRestoreBringsBackStatusesValuesAndNumbering) {
  UnknownSet s = makeSet(3);
  for (size_t i = 0; i < 6; ++i) s.blocks[0].values[i].val = double(i);
  StateSnapshot snap;
  snap.allocate(s);
  snap.save(s);
  s.applyStatusChanges({{1, 1, 1}, {0, 0}});
  s.blocks[0].values[4].val = 99;
  snap.restore(s);
  EXPECT_EQ(s.blocks[0].status, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(s.blocks[0].values[4].val, 4.0);
  expectUnit(s.blocks[0].values[4], 4);
}

// The first two blocks of kind 0 keep their second slot only; block 2 (a
// well node's place) and kind 1 keep whole rows.
TEST(UnknownSet, NarrowedSnapshotKeepsItsSlotsAndWholeRowsAfterThem) {
  UnknownSet s = makeSet(3);
  for (size_t i = 0; i < 6; ++i) s.blocks[0].values[i].val = double(i);
  for (size_t i = 0; i < 4; ++i) s.blocks[1].values[i].val = 10.0 + double(i);
  StateSnapshot whole;
  whole.allocate(s);
  StateSnapshot snap;
  snap.keepSlots({1}, 2);
  snap.allocate(s);
  snap.save(s);
  EXPECT_TRUE(snap.narrowed());
  EXPECT_LT(snap.bytes(), whole.bytes());
  EXPECT_TRUE(std::isnan(snap.row(1)[0]));
  EXPECT_EQ(snap.row(1)[1], 3.0);
  EXPECT_EQ(snap.row(2)[0], 4.0);
  EXPECT_EQ(snap.row(2)[1], 5.0);
  // In place: the narrowed blocks' kept slot at its place, whole rows after.
  EXPECT_EQ(snap.narrowRows(), 2);
  // Slot 0 was not kept and slot 7 lies beyond the width of 2. Both give -1, so the result must be
  // checked before it is used as an index.
  EXPECT_EQ(snap.keptPlace(0), -1);
  EXPECT_EQ(snap.keptPlace(7), -1);
  EXPECT_EQ(snap.rowAddress(1)[snap.keptPlace(1)], 3.0);
  EXPECT_EQ(snap.rowAddress(2)[1], 5.0);
  s.applyStatusChanges({{1, 1, 1}, {1, 1}});
  // The -1 values show what restore writes: slot 0 of the two narrowed blocks stays -1, since the
  // snapshot holds no value for it.
  for (size_t i = 0; i < 6; ++i) s.blocks[0].values[i].val = -1.0;
  for (size_t i = 0; i < 4; ++i) s.blocks[1].values[i].val = -1.0;
  snap.restore(s);
  EXPECT_EQ(s.blocks[0].status, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(s.blocks[1].status, (std::vector<int>{0, 0}));
  std::vector<double> v;
  for (size_t i = 0; i < 6; ++i) v.push_back(s.blocks[0].values[i].val);
  EXPECT_EQ(v, (std::vector<double>{-1, 1, -1, 3, 4, 5}));
  EXPECT_EQ(s.blocks[1].values[3].val, 13.0);
  expectUnit(s.blocks[0].values[4], 4);
}

TEST(UnknownSet, BlockResizeKeepsValues) {
  UnknownSet s;
  s.addBlockKind(twoStatusTable(2));
  // Value 3 belongs to block 1, which the resize to one block drops from the count; its 5 must
  // still be there when the count grows again.
  s.blocks[0].values[3].val = 5;
  s.blocks[0].resize(1);
  EXPECT_EQ(s.blocks[0].blockCount, 1u);
  s.blocks[0].resize(3);
  EXPECT_EQ(s.blocks[0].values[3].val, 5.0);
  EXPECT_EQ(s.blocks[0].status.size(), 3u);
}

TEST(SystemModule, AssignUnknownOffsets) {
  struct M : SystemModule {
    using SystemModule::SystemModule;
    int applyNewtonUpdate(const double*) override { return 0; }
  } m(10, 5);
  m.primaryPerBlock = 3;
  m.valuesPerBlock = 8;
  m.valuesPerLink = 2;
  int counter = 100;
  EXPECT_EQ(m.assignUnknownOffsets(counter), 100);
  // 10 x 8 + 5 x 2 = 90 values and 10 x 3 + 5 x 2 = 40 primary ones. The counter advances by the
  // 90, not the 40.
  EXPECT_EQ(m.valueCount, 90);
  EXPECT_EQ(m.primaryCount, 40);
  EXPECT_EQ(m.firstUnknown, 100);
  EXPECT_EQ(counter, 190);
}
