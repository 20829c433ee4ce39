#pragma once
// Process-wide work areas of the derivative merge: the expression term pool,
// the merge buffer, the tournament tree and the dense scratch. Main thread only.
#include <cstddef>
#include <cstdint>

#include "core/DerivList.h"

struct ExprNode {
  double coef;
  const DerivList* list;  // the operand's own list, not a copy
  ExprNode* next;
};

struct MergeCursor {
  double coef;
  const DerivEntry* cur;
  const DerivEntry* end;
};

struct TournamentNode {
  int32_t state;  // 0 empty, 1 left, 2 right, 3 sum of both, 4 + j leaf of term j
  int64_t block;
  double d[4];
};

struct DenseRow {
  double d[4];
};

struct ADWorkspace {
  static constexpr size_t kPoolChunk = 1000;
  static constexpr size_t kDenseRows = 32000;

  // Term pool: chunks of kPoolChunk terms; a full chunk moves on to the next so
  // that terms already handed out stay valid however long the expression grows.
  ExprNode* nodeTop = nullptr;
  ExprNode* nodeEnd = nullptr;
  ExprNode** poolChunks = nullptr;
  size_t poolChunkCount = 0;
  size_t poolChunkInUse = 0;
  ExprNode* nodePool = nullptr;  // first chunk

  DerivList compoundScratch;
  DerivList mergeBuffer;

  MergeCursor* mergeCursors = nullptr;
  size_t mergeCursorCount = 0;
  TournamentNode* tournamentTree = nullptr;
  size_t tournamentCapacity = 0;
  size_t leafOffset = 0;
  size_t treeSize = 0;

  DenseRow* denseScratch = nullptr;
  size_t denseCapacity = 0;
  size_t denseUsed = 0;

  size_t termCount = 0;
  size_t entryCount = 0;
  int64_t minBlock = 0;
  uint64_t blockRange = 0;

  ExprNode* takeNode() {
    if (nodeTop != nodeEnd) return nodeTop++;
    return nextPoolChunk();
  }
  void resetPool() {
    if (poolChunkInUse != 0) {
      poolChunkInUse = 0;
      nodeEnd = nodePool + kPoolChunk;
    }
    nodeTop = nodePool;
  }
  ExprNode* nextPoolChunk();
};

extern ADWorkspace g_adWorkspace;
inline ADWorkspace& adWorkspace() { return g_adWorkspace; }

void initScratchPools();
void initMergeWorkspace();
void resizeCompoundScratch(size_t n);
void resizeMergeCursors(size_t n);
void resizeTournamentTree(size_t n);

// result := sum of coef * list over an expression of at least two terms.
void assignLinearCombination(DerivList* result, const ExprNode* head);
void combinationStatistics(const ExprNode* head);
void tournamentMerge(DerivList* result, const ExprNode* head, size_t k, size_t entries);
void setupMergeCursors(const ExprNode* head, size_t k);
void buildTournamentTree(size_t k);
void fillTournamentLeaves();
void combineTournamentNodes(size_t parent, size_t left, size_t right);
void advanceTournament(size_t i);
void drainTournament();
// Dense path, also for property code that prepares the scratch itself:
// prepareDenseScratch(R) zeroes R rows (growing the scratch when R exceeds it).
void prepareDenseScratch(uint64_t rows);
void denseAccumulate(const ExprNode* head, int64_t minBlock);
// entries: of the combined lists, a bound on the result's length.
void denseCompress(DerivList* result, int64_t minBlock, uint64_t rows, size_t entries);

// Number of derivative-storage allocations so far (malloc or realloc), for
// checking that warm loops do not allocate.
uint64_t derivAllocationCount();
