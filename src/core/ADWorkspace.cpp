/*
 * Sums scaled derivative lists, each in ascending block order, into one list in the same order.
 * Two terms merge directly; for longer expressions combinationStatistics measures the span of
 * blocks, and assignLinearCombination then adds into dense rows when the span is narrow enough, or
 * else merges through a tournament tree of list cursors. The work arrays in g_adWorkspace are
 * shared and reused, so one merge must finish before the next starts.
 */
#include "core/ADWorkspace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Fatal.h"

ADWorkspace g_adWorkspace;

void copyMergeBuffer(DerivList* result, size_t n);

namespace {
template <class T>
T* allocWork(size_t n, const char* what) {
  auto* p = static_cast<T*>(std::malloc(n * sizeof(T)));
  if (!p) fatalError(1, std::string("Cannot allocate the ") + what + " of " + std::to_string(n) + " elements. Exit...\n");
  return p;
}

void reserveBuffer(DerivList& list, size_t n) {
  list.reserveDiscard(n);
  list.clear();
}

// Contents discarded: these arrays are refilled by every merge.
template <class T>
void growWorkArray(T*& array, size_t& count, size_t n, const char* what) {
  // The old array is freed first, so both are not held at once; pointers into it are dead after a
  // growth.
  if (count < n) {
    std::free(array);
    array = allocWork<T>(n, what);
    count = n;
  }
}
}  // namespace

// Reached from takeNode when nodeTop equals nodeEnd, which also holds while both are null, so the
// first term requested sets up the pools.
ExprNode* ADWorkspace::nextPoolChunk() {
  if (!nodePool) {
    initScratchPools();
    return nodeTop++;
  }
  ++poolChunkInUse;
  // Chunks outlive resetPool, so the next one may already exist. Only the table of chunk pointers
  // is reallocated; the terms themselves do not move. Term 1001 opens chunk 1.
  if (poolChunkInUse == poolChunkCount) {
    auto** chunks = static_cast<ExprNode**>(std::realloc(poolChunks, (poolChunkCount + 1) * sizeof(ExprNode*)));
    if (!chunks) fatalError(1, "Cannot grow the expression term pool. Exit...\n");
    poolChunks = chunks;
    poolChunks[poolChunkCount++] = allocWork<ExprNode>(kPoolChunk, "expression term pool");
  }
  nodeTop = poolChunks[poolChunkInUse];
  nodeEnd = nodeTop + kPoolChunk;
  return nodeTop++;
}

void resizeCompoundScratch(size_t n) {
  DerivList& l = g_adWorkspace.compoundScratch;
  if (l.capacity() < n) reserveBuffer(l, n);
}

void resizeMergeCursors(size_t n) {
  growWorkArray(g_adWorkspace.mergeCursors, g_adWorkspace.mergeCursorCount, n, "merge cursors");
}

void resizeTournamentTree(size_t n) {
  growWorkArray(g_adWorkspace.tournamentTree, g_adWorkspace.tournamentCapacity, n, "tournament tree");
}

void initMergeWorkspace() {
  ADWorkspace& w = g_adWorkspace;
  // Cursor slots 0 to 3 stay unused, hence 504 slots for 500 terms; the tree takes two nodes per
  // term.
  resizeMergeCursors(504);
  w.leafOffset = 500;
  w.treeSize = 1000;
  resizeTournamentTree(1000);
  if (w.mergeBuffer.capacity() < 100) reserveBuffer(w.mergeBuffer, 100);
}

void initScratchPools() {
  ADWorkspace& w = g_adWorkspace;
  if (!w.nodePool) {
    w.poolChunks = allocWork<ExprNode*>(1, "expression term pool");
    w.poolChunks[0] = w.nodePool = allocWork<ExprNode>(ADWorkspace::kPoolChunk, "expression term pool");
    w.poolChunkCount = 1;
  }
  // A repeated call keeps the chunks but rewinds to the first, so terms handed out earlier will be
  // overwritten.
  w.poolChunkInUse = 0;
  w.nodeTop = w.nodePool;
  w.nodeEnd = w.nodePool + ADWorkspace::kPoolChunk;
  resizeCompoundScratch(100);
  growWorkArray(w.denseScratch, w.denseCapacity, ADWorkspace::kDenseRows, "dense derivative scratch");
  initMergeWorkspace();
}

void combinationStatistics(const ExprNode* head) {
  ADWorkspace& w = g_adWorkspace;
  size_t k = 0, entries = 0;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const ExprNode* n = head; n; n = n->next) {
    ++k;
    const DerivList& l = *n->list;
    if (l.empty()) continue;
    entries += l.size();
    // Block order lets the first and last entries bound a list. Blocks 3 to 7 and 5 to 12 give lo
    // 3, hi 12 and a range of 10.
    if (l.begin->block < lo) lo = l.begin->block;
    if ((l.end() - 1)->block > hi) hi = (l.end() - 1)->block;
  }
  w.termCount = k;
  w.entryCount = entries;
  w.minBlock = entries ? lo : 0;
  // When all lists are empty, range 0 takes the dense path with no rows and leaves an empty
  // result.
  w.blockRange = entries ? static_cast<uint64_t>(hi - lo) + 1 : 0;
}

void assignLinearCombination(DerivList* result, const ExprNode* head) {
  const ExprNode* second = head->next;
  if (!second->next) {
    DerivList::mergeTwo(result, head->coef, *head->list, second->coef, *second->list);
    return;
  }
  ADWorkspace& w = g_adWorkspace;
  combinationStatistics(head);
  // Dense work grows with the range however few entries there are: 20 entries allow at most 260
  // rows.
  const uint64_t range = w.blockRange;
  // The dense scratch stays at its set-up size: wider ranges merge by tournament.
  if (range > 13 * static_cast<uint64_t>(w.entryCount) || range > w.denseCapacity) {
    tournamentMerge(result, head, w.termCount, w.entryCount);
    return;
  }
  const int64_t lo = w.minBlock;
  prepareDenseScratch(range);
  // The operands are read completely before denseCompress touches result, which may therefore be
  // one of them.
  denseAccumulate(head, lo);
  denseCompress(result, lo, range, w.entryCount);
}

void prepareDenseScratch(uint64_t rows) {
  ADWorkspace& w = g_adWorkspace;
  growWorkArray(w.denseScratch, w.denseCapacity, rows, "dense derivative scratch");
  // denseAccumulate only adds, so rows left from an earlier merge would leak into the sums.
  std::memset(static_cast<void*>(w.denseScratch), 0, rows * sizeof(DenseRow));
  w.denseUsed = rows;
}

void denseAccumulate(const ExprNode* head, int64_t minBlock) {
  DenseRow* rows = g_adWorkspace.denseScratch;
  for (const ExprNode* n = head; n; n = n->next) {
    const double c = n->coef;
    for (const DerivEntry* e = n->list->begin; e != n->list->end(); ++e) {
      // There is no bounds check: each block must lie within the prepared rows, counted from
      // minBlock.
      double* r = rows[e->block - minBlock].d;
      r[0] += c * e->d[0];
      r[1] += c * e->d[1];
      r[2] += c * e->d[2];
      r[3] += c * e->d[3];
    }
  }
}

void denseCompress(DerivList* result, int64_t minBlock, uint64_t rows, size_t entries) {
  // The result has at most one entry per input entry: a range spanning far
  // apart unknowns (a cell's strain over its corner nodes) would otherwise
  // leave each list holding the whole range.
  result->reserveDiscard(std::min<uint64_t>(rows, entries));
  const DenseRow* src = g_adWorkspace.denseScratch;
  DerivEntry* out = result->begin;
  // Rising row order keeps the result sorted; rows that cancel to exactly zero are dropped.
  for (uint64_t i = 0; i < rows; ++i) {
    const double* r = src[i].d;
    // a NaN compares unequal to 0 and so keeps its row
    if (r[0] != 0.0 || r[1] != 0.0 || r[2] != 0.0 || r[3] != 0.0) {
      out->block = minBlock + static_cast<int64_t>(i);
      out->d[0] = r[0];
      out->d[1] = r[1];
      out->d[2] = r[2];
      out->d[3] = r[3];
      ++out;
    }
  }
  result->setEnd(out);
}

// ---- tournament (k-way) merge ----

void setupMergeCursors(const ExprNode* head, size_t k) {
  resizeMergeCursors(k + 4);
  // A cursor's index doubles as the state of its leaf, and states 0 to 3 are taken by the other
  // node kinds.
  MergeCursor* c = g_adWorkspace.mergeCursors + 4;
  for (const ExprNode* n = head; n; n = n->next, ++c) *c = {n->coef, n->list->begin, n->list->end()};
}

namespace {
inline void loadLeaf(TournamentNode& leaf, const MergeCursor& c, int32_t state) {
  if (c.cur == c.end) {
    leaf.state = 0;
    return;
  }
  leaf.state = state;
  leaf.block = c.cur->block;
  // The coefficient is applied here once; the nodes above add values already scaled.
  for (int q = 0; q < 4; ++q) leaf.d[q] = c.coef * c.cur->d[q];
}
}  // namespace

void fillTournamentLeaves() {
  ADWorkspace& w = g_adWorkspace;
  for (size_t j = 0; j < w.leafOffset; ++j)
    loadLeaf(w.tournamentTree[w.leafOffset + j], w.mergeCursors[4 + j], static_cast<int32_t>(4 + j));
}

// The smaller block moves up and equal blocks are summed. Children at blocks 5 and 8 give state 1
// with block 5; two at block 5 give state 3. The state tells advanceTournament which children to
// move on.
void combineTournamentNodes(size_t parent, size_t left, size_t right) {
  TournamentNode* t = g_adWorkspace.tournamentTree;
  TournamentNode& p = t[parent];
  const TournamentNode& l = t[left];
  const TournamentNode& r = t[right];
  if (l.state == 0 && r.state == 0) {
    p.state = 0;
    return;
  }
  const TournamentNode* pick;
  int32_t state;
  if (r.state == 0 || (l.state != 0 && l.block < r.block)) {
    pick = &l;
    state = 1;
  } else if (l.state == 0 || r.block < l.block) {
    pick = &r;
    state = 2;
  } else {
    p.state = 3;
    p.block = l.block;
    for (int q = 0; q < 4; ++q) p.d[q] = l.d[q] + r.d[q];
    return;
  }
  p.state = state;
  p.block = pick->block;
  for (int q = 0; q < 4; ++q) p.d[q] = pick->d[q];
}

void buildTournamentTree(size_t k) {
  ADWorkspace& w = g_adWorkspace;
  w.leafOffset = k;
  w.treeSize = 2 * k;
  resizeTournamentTree(2 * k);
  fillTournamentLeaves();
  // Descending order has both children ready before their parent. For k = 3 the leaves are nodes 3
  // to 5; node 2 combines 4 and 5, then node 1 combines 2 and 3.
  for (size_t i = k - 1; i >= 1; --i) combineTournamentNodes(i, 2 * i, 2 * i + 1);
}

// Steps past the block node i now shows by descending only into the children that supplied it,
// then recombines on the way back up. Other subtrees still hold their next block.
void advanceTournament(size_t i) {
  ADWorkspace& w = g_adWorkspace;
  TournamentNode& n = w.tournamentTree[i];
  switch (n.state) {
    case 0:
      return;
    case 1:
      advanceTournament(2 * i);
      break;
    case 2:
      advanceTournament(2 * i + 1);
      break;
    case 3:
      advanceTournament(2 * i);
      advanceTournament(2 * i + 1);
      break;
    default: {
      MergeCursor& c = w.mergeCursors[n.state];
      ++c.cur;
      loadLeaf(n, c, n.state);
      return;
    }
  }
  combineTournamentNodes(i, 2 * i, 2 * i + 1);
}

void drainTournament() {
  ADWorkspace& w = g_adWorkspace;
  const TournamentNode& root = w.tournamentTree[1];
  DerivList& buf = w.mergeBuffer;
  while (root.state != 0) {
    // Each output uses up at least one input entry, so the buffer reserved for all entries cannot
    // overrun.
    DerivEntry* e = buf.begin + buf.length++;
    e->block = root.block;
    for (int q = 0; q < 4; ++q) e->d[q] = root.d[q];
    // Overwrites the root, so its block and sums must be copied out first.
    advanceTournament(1);
  }
}

void tournamentMerge(DerivList* result, const ExprNode* head, size_t k, size_t entries) {
  ADWorkspace& w = g_adWorkspace;
  // Also sets the length to 0, where drainTournament starts appending.
  reserveBuffer(w.mergeBuffer, entries);
  setupMergeCursors(head, k);
  buildTournamentTree(k);
  drainTournament();
  copyMergeBuffer(result, w.mergeBuffer.size());
}
