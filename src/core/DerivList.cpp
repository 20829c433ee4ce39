#include "core/DerivList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ADScalar.h"
#include "core/ADWorkspace.h"
#include "core/Fatal.h"

namespace {
uint64_t g_derivAllocations = 0;
// A list's header counts its entries in 32 bits.
constexpr size_t kMaxListEntries = UINT32_MAX;

[[noreturn]] void derivStorageFailure(size_t n) {
  fatalError(1, "Cannot allocate derivative storage of " + std::to_string(n) + " entries. Exit...\n");
}
}  // namespace

uint64_t derivAllocationCount() { return g_derivAllocations; }

uintptr_t g_derivArenaLow = UINTPTR_MAX, g_derivArenaHigh = 0;

namespace {
// Plain storage, no destructor: lists destroyed at exit may still ask.
struct ArenaRange {
  uintptr_t low, high;
};
constexpr size_t kMaxArenas = 64;
ArenaRange g_arenas[kMaxArenas];
size_t g_arenaCount = 0;
}  // namespace

bool derivArenaHoldsExactly(const DerivEntry* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  for (size_t i = 0; i < g_arenaCount; ++i)
    if (a >= g_arenas[i].low && a < g_arenas[i].high) return true;
  return false;
}

DerivEntry* allocDerivArena(size_t n) {
  if (n == 0 || g_arenaCount == kMaxArenas) return nullptr;
  auto* arena = static_cast<DerivEntry*>(std::malloc(n * sizeof(DerivEntry)));
  if (!arena) derivStorageFailure(n);
  const uintptr_t low = reinterpret_cast<uintptr_t>(arena), high = low + n * sizeof(DerivEntry);
  g_arenas[g_arenaCount++] = {low, high};
  g_derivArenaLow = std::min(g_derivArenaLow, low);
  g_derivArenaHigh = std::max(g_derivArenaHigh, high);
  return arena;
}

void DerivList::relocate(DerivEntry* at, size_t n) {
  copyDerivEntries(at, begin, size());
  if (begin) freeDerivEntries(begin);
  begin = at;
  room = static_cast<uint32_t>(n);
}

DerivEntry* allocDerivEntries(size_t n) {
  if (n == 0) return nullptr;
  if (n > kMaxListEntries) derivStorageFailure(n);
  ++g_derivAllocations;
  auto* p = static_cast<DerivEntry*>(std::malloc(n * sizeof(DerivEntry)));
  if (!p) derivStorageFailure(n);
  return p;
}

DerivEntry* reallocDerivEntries(DerivEntry* p, size_t n) {
  if (n == 0) {
    freeDerivEntries(p);
    return nullptr;
  }
  if (n > kMaxListEntries) derivStorageFailure(n);
  ++g_derivAllocations;
  auto* q = static_cast<DerivEntry*>(std::realloc(p, n * sizeof(DerivEntry)));
  if (!q) derivStorageFailure(n);
  return q;
}

void copyDerivEntries(DerivEntry* dst, const DerivEntry* src, size_t n) {
  // A cell's lists hold a block or two: copied entry by entry, without the
  // library call and its size dispatch.
  if (n <= 4) {
    for (size_t i = 0; i < n; ++i) {
      dst[i] = src[i];
      __asm__("" ::: "memory");  // a loop still, not a memcpy call
    }
    return;
  }
  std::memcpy(dst, src, n * sizeof(DerivEntry));
}

DerivList::DerivList(const DerivList& o) {
  const size_t cap = o.capacity(), n = o.size();
  begin = allocDerivEntries(cap);
  length = o.length;
  room = o.room;
  copyDerivEntries(begin, o.begin, n);
}

DerivList& DerivList::assignFrom(const DerivList& o) {
  if (begin == o.begin) return *this;
  const size_t n = o.size();
  if (capacity() < n) {
    freeDerivEntries(begin);
    begin = allocDerivEntries(n);
    room = static_cast<uint32_t>(n);
  }
  copyDerivEntries(begin, o.begin, n);
  length = static_cast<uint32_t>(n);
  return *this;
}

void DerivList::reallocate(size_t n) {
  size_t sz = size();
  if (sz > n) sz = n;
  if (begin && n && derivArenaHolds(begin)) {
    // Arena storage is not the heap's: the list moves out of it.
    DerivEntry* q = allocDerivEntries(n);
    copyDerivEntries(q, begin, sz);
    begin = q;
  } else {
    begin = reallocDerivEntries(begin, n);
  }
  length = static_cast<uint32_t>(sz);
  room = static_cast<uint32_t>(n);
}

void DerivList::growForAppend() {
  const size_t sz = size(), cap = capacity();
  if (sz < cap) return;
  size_t request = std::min(cap + (cap > 32 ? cap : 32), kMaxListEntries);
  if (request <= sz) derivStorageFailure(sz + 1);
  if (begin && derivArenaHolds(begin)) {
    reallocate(request);
    return;
  }
  ++g_derivAllocations;
  while (true) {
    void* q = std::realloc(begin, request * sizeof(DerivEntry));
    if (q) {
      begin = static_cast<DerivEntry*>(q);
      room = static_cast<uint32_t>(request);
      return;
    }
    const size_t smaller = (request + sz + 1) / 2 - 1;
    if (smaller < sz + 1 || smaller >= request) derivStorageFailure(request);
    request = smaller;
  }
}

namespace {
#define POROSIM_HOT inline __attribute__((always_inline))

// Number of distinct blocks in the union of two sorted lists.
size_t unionSize(const DerivEntry* x, const DerivEntry* xe, const DerivEntry* y, const DerivEntry* ye) {
  size_t n = static_cast<size_t>(xe - x) + static_cast<size_t>(ye - y);
  while (x != xe && y != ye) {
    if (x->block < y->block) {
      ++x;
    } else if (y->block < x->block) {
      ++y;
    } else {
      --n;
      ++x;
      ++y;
    }
  }
  return n;
}

// First entry of [p, e) whose block is not below b.
POROSIM_HOT DerivEntry* lowerBlock(DerivEntry* p, DerivEntry* e, int64_t b) {
  while (p != e && p->block < b) ++p;
  return p;
}

// x := x + c y in place, y sorted and not x's own storage; x must have room for
// the blocks of y it lacks. Matching blocks are added where they stand; the
// missing ones are then inserted by one merge from the back, so nothing before
// y's first block moves and nothing passes through a buffer.
POROSIM_HOT void addInPlace(DerivList& x, double c, const DerivEntry* y, const DerivEntry* ye) {
  DerivEntry* const xe = x.end();
  DerivEntry* const pos = lowerBlock(x.begin, xe, y->block);
  size_t fresh = 0;
  DerivEntry* p = pos;
  for (const DerivEntry* q = y; q != ye; ++q) {
    p = lowerBlock(p, xe, q->block);
    if (p != xe && p->block == q->block) {
      p->d[0] += c * q->d[0];
      p->d[1] += c * q->d[1];
      p->d[2] += c * q->d[2];
      p->d[3] += c * q->d[3];
      ++p;
    } else {
      ++fresh;
    }
  }
  if (!fresh) return;
  DerivEntry* w = xe + fresh;
  x.setEnd(w);
  DerivEntry* r = xe;
  const DerivEntry* q = ye;
  while (fresh) {
    const int64_t bq = q[-1].block;
    if (r != pos && r[-1].block >= bq) {
      if (r[-1].block == bq) --q;  // already added in place
      *--w = *--r;
    } else {
      --q;
      --w;
      DerivEntry* o = w;
      putScaled(o, *q, c);
      --fresh;
    }
  }
}

void addScaledImpl(DerivList& x, double c, const DerivList& y) {
  if (y.empty()) return;
  if (&x == &y) {
    for (DerivEntry* e = x.begin; e != x.end(); ++e)
      for (double& v : e->d) v += c * v;
    return;
  }
  const size_t nx = x.size(), ny = y.size();
  if (x.capacity() < nx + ny) x.reallocate(nx + ny);
  addInPlace(x, c, y.begin, y.end());
}

inline void scaleInPlace(DerivList& x, double c) {
  for (DerivEntry* e = x.begin; e != x.end(); ++e) {
    e->d[0] *= c;
    e->d[1] *= c;
    e->d[2] *= c;
    e->d[3] *= c;
  }
}
}  // namespace

void DerivList::growDiscard(size_t n) {
  freeDerivEntries(begin);
  begin = allocDerivEntries(n);
  length = 0;
  room = static_cast<uint32_t>(n);
}

void DerivList::reserveMore(const DerivEntry* x, const DerivEntry* xe, const DerivEntry* y, const DerivEntry* ye) {
  reallocate(size() + static_cast<size_t>(xe - x) + static_cast<size_t>(ye - y));
}

void DerivList::fitMerge(const DerivList& x, const DerivList& y) {
  const size_t n = &x == &y ? x.size() : unionSize(x.begin, x.end(), y.begin, y.end());
  if (capacity() < n) reserveDiscard(n);
}

void DerivList::addTwoScaledLong(double a, const DerivList& x, double b, const DerivList& y) {
  const size_t nx = x.size(), ny = y.size();
  if (nx + ny == 0) return;
  constexpr size_t kSmall = 16;
  if (nx + ny > kSmall) {
    DerivList& scratch = g_adWorkspace.compoundScratch;
    mergeTwo(&scratch, a, x, b, y);
    add(scratch);
    return;
  }
  // x or y is this list: merge them on the stack first, then add where the
  // target stands.
  DerivEntry merged[kSmall];
  DerivEntry* me = mergeInto(merged, a, x.begin, x.end(), b, y.begin, y.end());
  const size_t n = size(), m = static_cast<size_t>(me - merged);
  if (capacity() < n + m) reallocate(n + m);
  addInPlace(*this, 1.0, merged, me);
}

void DerivList::addScaledLong(double c, const DerivList& y) { addScaledImpl(*this, c, y); }
void DerivList::add(const DerivList& y) { addScaled(1.0, y); }

void DerivList::mergeTwoLong(DerivList* result, double a, const DerivList& x, double b, const DerivList& y) {
  if (result == &x || result == &y) {
    // The target is an operand: scale it where it stands, then add the other.
    if (&x == &y) {
      for (DerivEntry* e = result->begin; e != result->end(); ++e)
        for (double& v : e->d) v = a * v + b * v;
      return;
    }
    const DerivList& other = result == &x ? y : x;
    const double own = result == &x ? a : b, factor = result == &x ? b : a;
    const size_t n = result->size();
    if (result->capacity() < n + other.size()) {
      const size_t m = unionSize(result->begin, result->end(), other.begin, other.end());
      if (result->capacity() < m) result->reallocate(m);
    }
    scaleInPlace(*result, own);
    if (!other.empty()) addInPlace(*result, factor, other.begin, other.end());
    return;
  }
  const size_t need = x.size() + y.size();
  // Merged straight into the target; its storage grows to the exact merged count.
  if (result->capacity() < need) result->reserveDiscard(unionSize(x.begin, x.end(), y.begin, y.end()));
  result->setEnd(mergeInto(result->begin, a, x.begin, x.end(), b, y.begin, y.end()));
}

void DerivList::combineOperand(DerivList* result, double a, const DerivList& x, double b, const DerivList& y) {
  if (result == &x)
    result->combineInPlace(a, b, y);
  else
    result->combineInPlace(b, a, x);  // b y + a x: the same sums, added the other way round
}

DerivList DerivList::fromTerm(const ExprNode* node) {
  DerivList out;
  if (!node) return out;
  const DerivList& src = *node->list;
  out.resizeDiscard(src.size());
  DerivEntry* o = out.begin;
  for (const DerivEntry* e = src.begin; e != src.end(); ++e) putScaled(o, *e, node->coef);
  return out;
}

DerivList DerivList::fromExpr(const ADExpr& expr) {
  const ExprNode* head = termChain(expr);
  if (!head || !head->next) return fromTerm(head);
  DerivList out;
  assignLinearCombination(&out, head);
  return out;
}

// Shared by the tournament merge (declared in ADWorkspace.cpp).
void copyMergeBuffer(DerivList* result, size_t n) {
  const DerivList& buf = g_adWorkspace.mergeBuffer;
  if (result == &buf) return;
  result->resizeDiscard(n);
  copyDerivEntries(result->begin, buf.begin, n);
}
