#pragma once
// Sparse derivatives stored in blocks of four consecutive variables, so that a
// cell's unknowns travel together and map onto one Jacobian block row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct ExprNode;
struct ADExpr;

struct DerivEntry {
  int64_t block;  // variable v lives in block v >> 2, slot v & 3
  double d[4];
};

// Long-lived rows (the cells' property rows) may have their lists laid out
// one after another in an arena (packDerivLists): storage there is never
// freed or reallocated list by list; a list that must grow moves to the heap.
// Arenas stay until the process ends, so no list can outlive its storage.
extern uintptr_t g_derivArenaLow, g_derivArenaHigh;  // bounds of all arenas
bool derivArenaHoldsExactly(const DerivEntry* p);
inline bool derivArenaHolds(const DerivEntry* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return a >= g_derivArenaLow && a < g_derivArenaHigh && derivArenaHoldsExactly(p);
}
// free() for list storage that may lie in an arena.
inline void freeDerivEntries(DerivEntry* p) {
  if (!derivArenaHolds(p)) std::free(p);
}

// Entries sorted by strictly ascending block, at most one per block.
// Storage comes from malloc/realloc (or an arena), only grows, and is freed
// on destruction.
class DerivList {
 public:
  // A 16-byte header: every slot of every cell's property row holds one.
  DerivEntry* begin = nullptr;
  uint32_t length = 0;  // entries in use
  uint32_t room = 0;    // entries of storage

  DerivList() = default;
  DerivList(const DerivList& other);
  // Moves, swaps and destruction stay inline: millions of constants (no
  // storage) are moved and destroyed with the grid's records.
  DerivList(DerivList&& o) noexcept : begin(o.begin), length(o.length), room(o.room) {
    o.begin = nullptr;
    o.length = o.room = 0;
  }
  // A list of a block or two into room enough (a value copied into a row's
  // slot, the usual case) is copied in line; other copies out of line.
  DerivList& operator=(const DerivList& other) {
    const uint32_t n = other.length;
    if (n > 2 || room < n) return assignFrom(other);
    const DerivEntry* s = other.begin;
    if (n > 0) begin[0] = s[0];
    if (n > 1) begin[1] = s[1];
    length = n;
    return *this;
  }
  DerivList& operator=(DerivList&& o) noexcept {
    swap(o);
    return *this;
  }
  ~DerivList() {
    if (begin) freeDerivEntries(begin);
  }

  DerivEntry* end() const { return begin + length; }
  // The entries in use end at e (within the storage).
  void setEnd(const DerivEntry* e) { length = static_cast<uint32_t>(e - begin); }
  size_t size() const { return length; }
  size_t capacity() const { return room; }
  bool empty() const { return length == 0; }
  DerivEntry& operator[](size_t i) { return begin[i]; }
  const DerivEntry& operator[](size_t i) const { return begin[i]; }
  // Empties the list; the storage is kept.
  void clear() { length = 0; }
  void swap(DerivList& o) noexcept {
    DerivEntry* b = begin;
    const uint32_t n = length, c = room;
    begin = o.begin;
    length = o.length;
    room = o.room;
    o.begin = b;
    o.length = n;
    o.room = c;
  }

  // Capacity below n: storage replaced by exactly n entries (contents lost); size := n.
  void resizeDiscard(size_t n) {
    if (capacity() < n) growDiscard(n);
    length = static_cast<uint32_t>(n);
  }
  // Capacity below n: storage replaced by exactly n entries; size untouched by design
  // (callers set end), but it is reset to 0 when the storage is replaced.
  void reserveDiscard(size_t n) {
    if (capacity() < n) growDiscard(n);
  }
  // Exactly n entries keeping contents and size (n = 0 frees).
  void reallocate(size_t n);
  // Frees the storage and allocates exactly n entries; size 0.
  void growDiscard(size_t n);
  // Moves the entries to `room` entries at `at` (arena storage; room is at
  // least the size), keeping the size; the old storage is freed.
  void relocate(DerivEntry* at, size_t room);
  // Makes room for one more entry when full.
  void growForAppend();
  void push(const DerivEntry& e) {
    if (length == room) growForAppend();
    begin[length++] = e;
  }

  // this := c * src; src may be this list (then scaled in place).
  void setScaled(double c, const DerivList& src) {
    const size_t n = src.size();
    resizeDiscard(n);
    const DerivEntry* s = src.begin;
    DerivEntry* d = begin;
    for (size_t i = 0; i < n; ++i) {
      d[i].block = s[i].block;
      d[i].d[0] = c * s[i].d[0];
      d[i].d[1] = c * s[i].d[1];
      d[i].d[2] = c * s[i].d[2];
      d[i].d[3] = c * s[i].d[3];
    }
  }
  // this := this + c * y (in place) and this := this + y.
  void addScaled(double c, const DerivList& y) {
    const DerivEntry *yb = y.begin, *ye = y.end();
    const std::ptrdiff_t sum = bytes(begin, end()) + bytes(yb, ye);
    if (&y != this && sum <= kShortSumBytes) {
      if (roomBytes() < sum) reserveMore(yb, ye, yb, yb);
      addShort(c, yb, ye);
    } else {
      addScaledLong(c, y);
    }
  }
  void add(const DerivList& y);
  // this := this + a x + b y (the compound assignment of two terms).
  void addTwoScaled(double a, const DerivList& x, double b, const DerivList& y) {
    const DerivEntry *xb = x.begin, *xe = x.end(), *yb = y.begin, *ye = y.end();
    const std::ptrdiff_t sum = bytes(begin, end()) + bytes(xb, xe) + bytes(yb, ye);
    if (&x != this && &y != this && sum <= kShortSumBytes) {
      if (roomBytes() < sum) reserveMore(xb, xe, yb, ye);
      addTwoShort(a, xb, xe, b, yb, ye);
    } else {
      addTwoScaledLong(a, x, b, y);
    }
  }

  // this := a * this + b * y, merged from the back into this list's own
  // storage (y may be this list). Each entry is the two-list merge's.
  void combineInPlace(double a, double b, const DerivList& y);
  // result := a * x + b * y (result may be x or y).
  static void mergeTwo(DerivList* result, double a, const DerivList& x, double b, const DerivList& y);
  static DerivList fromTerm(const ExprNode* node);
  static DerivList fromExpr(const ADExpr& expr);

 private:
  // Short lists (cell properties, fluxes, residual rows) take the inline paths:
  // a two-list merge of at most 16 entries, a compound addition whose target and
  // sources hold at most 48 entries together. Sizes are compared in bytes.
  static constexpr std::ptrdiff_t kShortSourceBytes = 16 * sizeof(DerivEntry);
  static constexpr std::ptrdiff_t kShortSumBytes = 48 * sizeof(DerivEntry);
  static std::ptrdiff_t bytes(const DerivEntry* b, const DerivEntry* e) {
    return reinterpret_cast<const char*>(e) - reinterpret_cast<const char*>(b);
  }
  std::ptrdiff_t roomBytes() const { return static_cast<std::ptrdiff_t>(room) * sizeof(DerivEntry); }
  // Grows the list, keeping its entries, to its size plus the sizes of the sources.
  void reserveMore(const DerivEntry* x, const DerivEntry* xe, const DerivEntry* y, const DerivEntry* ye);
  DerivList& assignFrom(const DerivList& other);
  // Makes room for the merge of x and y in a list that is not one of them.
  void fitMerge(const DerivList& x, const DerivList& y);
  static DerivEntry* addEntryAt(DerivEntry* t, DerivEntry*& e, int64_t blk, double v0, double v1, double v2, double v3);
  void addShort(double c, const DerivEntry* y, const DerivEntry* ye);
  void addTwoShort(double a, const DerivEntry* x, const DerivEntry* xe, double b, const DerivEntry* y, const DerivEntry* ye);
  void addScaledLong(double c, const DerivList& y);
  void addTwoScaledLong(double a, const DerivList& x, double b, const DerivList& y);
  static void mergeTwoLong(DerivList* result, double a, const DerivList& x, double b, const DerivList& y);
  // A short merge whose target is x or y, kept out of line: mergeTwo is inlined everywhere.
  static void combineOperand(DerivList* result, double a, const DerivList& x, double b, const DerivList& y);

 public:
  // Dense row of rowLength doubles, column j = variable j; columns past rowLength dropped.
  void scatterToRow(double* row, size_t rowLength) const;
  // dst[v - first] := d/dv for first <= v < first + count, walking from cursor (an
  // index into the list) which it advances for the next window in ascending order.
  void gatherWindow(double* dst, int64_t first, int64_t count, size_t& cursor) const;
  // The same, adding into dst.
  void addWindow(double* dst, int64_t first, int64_t count, size_t& cursor) const;
  // Rebuilds the list from ascending (or block-grouped) columns; negative columns skipped.
  void fromSparseRow(const int64_t* columns, const double* values, size_t n);
};

inline __attribute__((always_inline)) void putScaled(DerivEntry*& out, const DerivEntry& e, double c) {
  out->block = e.block;
  out->d[0] = c * e.d[0];
  out->d[1] = c * e.d[1];
  out->d[2] = c * e.d[2];
  out->d[3] = c * e.d[3];
  ++out;
}

// Writes the merge of x (scaled a) and y (scaled b) at out; returns the new end.
// out must not overlap x or y.
inline __attribute__((always_inline)) DerivEntry* mergeInto(DerivEntry* out, double a, const DerivEntry* x, const DerivEntry* xe, double b,
                                                            const DerivEntry* y, const DerivEntry* ye) {
  if (x != xe && y != ye) {
    while (true) {
      const int64_t bx = x->block, by = y->block;
      if (bx < by) {
        putScaled(out, *x, a);
        if (++x == xe) break;
      } else if (by < bx) {
        putScaled(out, *y, b);
        if (++y == ye) break;
      } else {
        out->block = bx;
        out->d[0] = a * x->d[0] + b * y->d[0];
        out->d[1] = a * x->d[1] + b * y->d[1];
        out->d[2] = a * x->d[2] + b * y->d[2];
        out->d[3] = a * x->d[3] + b * y->d[3];
        ++out;
        ++y;
        if (++x == xe || y == ye) break;
      }
    }
  }
  for (; x != xe; ++x) putScaled(out, *x, a);
  for (; y != ye; ++y) putScaled(out, *y, b);
  return out;
}

// Adds the block (blk, v) to the sorted entries ending at e, at or after cursor
// t; returns the cursor past it. The caller has made room for an insertion. A
// block past the last one is appended without a scan; otherwise the last block
// stops the scan, so it needs no end test.
inline __attribute__((always_inline)) DerivEntry* DerivList::addEntryAt(DerivEntry* t, DerivEntry*& e, int64_t blk, double v0,
                                                                        double v1, double v2, double v3) {
  if (t != e && blk <= e[-1].block) {
    while (t->block < blk) ++t;
    if (t->block == blk) {
      t->d[0] += v0;
      t->d[1] += v1;
      t->d[2] += v2;
      t->d[3] += v3;
      return t + 1;
    }
    for (DerivEntry* p = e; p != t; --p) {  // shift the short tail up by one
      p->block = p[-1].block;
      p->d[0] = p[-1].d[0];
      p->d[1] = p[-1].d[1];
      p->d[2] = p[-1].d[2];
      p->d[3] = p[-1].d[3];
      __asm__("" ::: "memory");  // a few entries: no memmove call
    }
  } else {
    t = e;
  }
  ++e;
  t->block = blk;
  t->d[0] = v0;
  t->d[1] = v1;
  t->d[2] = v2;
  t->d[3] = v3;
  return t + 1;
}

// Each block of y (sorted, not this list's storage) is found by a cursor that
// only moves forward, scaled and added in place; a missing block is inserted.
inline void DerivList::addShort(double c, const DerivEntry* y, const DerivEntry* ye) {
  DerivEntry *t = begin, *e = end();
  for (; y != ye; ++y) t = addEntryAt(t, e, y->block, c * y->d[0], c * y->d[1], c * y->d[2], c * y->d[3]);
  setEnd(e);
}

// this += a x + b y in one forward pass over the target, x and y merged on the
// fly; a block both hold is added once as a x + b y.
inline void DerivList::addTwoShort(double a, const DerivEntry* x, const DerivEntry* xe, double b, const DerivEntry* y,
                                   const DerivEntry* ye) {
  DerivEntry *t = begin, *e = end();
  while (true) {
    int64_t blk;
    double v0, v1, v2, v3;
    if (x != xe && (y == ye || x->block < y->block)) {
      blk = x->block;
      v0 = a * x->d[0];
      v1 = a * x->d[1];
      v2 = a * x->d[2];
      v3 = a * x->d[3];
      ++x;
    } else if (y != ye) {
      blk = y->block;
      v0 = b * y->d[0];
      v1 = b * y->d[1];
      v2 = b * y->d[2];
      v3 = b * y->d[3];
      if (x != xe && x->block == blk) {
        v0 += a * x->d[0];
        v1 += a * x->d[1];
        v2 += a * x->d[2];
        v3 += a * x->d[3];
        ++x;
      }
      ++y;
    } else {
      break;
    }
    t = addEntryAt(t, e, blk, v0, v1, v2, v3);
  }
  setEnd(e);
}

// Counts the merged entries, grows the storage to them if short, then merges
// from the back: no entry of this list is overwritten before it is read, so
// nothing is staged or copied.
inline void DerivList::combineInPlace(double a, double b, const DerivList& y) {
  const DerivEntry *const yb = y.begin, *const ye = y.end();
  size_t n = size();
  for (const DerivEntry *t = begin, *const e = end(), *c = yb; c != ye; ++c) {
    while (t != e && t->block < c->block) ++t;
    if (t == e || t->block != c->block) ++n;
  }
  if (capacity() < n) reallocate(n);
  DerivEntry *const xb = begin, *xp = end(), *out = xb + n;
  const DerivEntry* yp = ye;
  while (out != xb) {
    --out;
    if (yp != yb && (xp == xb || yp[-1].block >= xp[-1].block)) {
      --yp;
      if (xp != xb && xp[-1].block == yp->block) {
        --xp;
        out->block = xp->block;
        out->d[0] = a * xp->d[0] + b * yp->d[0];
        out->d[1] = a * xp->d[1] + b * yp->d[1];
        out->d[2] = a * xp->d[2] + b * yp->d[2];
        out->d[3] = a * xp->d[3] + b * yp->d[3];
      } else {
        out->block = yp->block;
        out->d[0] = b * yp->d[0];
        out->d[1] = b * yp->d[1];
        out->d[2] = b * yp->d[2];
        out->d[3] = b * yp->d[3];
      }
    } else {
      --xp;
      out->block = xp->block;
      out->d[0] = a * xp->d[0];
      out->d[1] = a * xp->d[1];
      out->d[2] = a * xp->d[2];
      out->d[3] = a * xp->d[3];
    }
  }
  setEnd(xb + n);
}

inline void DerivList::mergeTwo(DerivList* result, double a, const DerivList& x, double b, const DerivList& y) {
  const DerivEntry *xb = x.begin, *xe = x.end(), *yb = y.begin, *ye = y.end();
  const std::ptrdiff_t sx = bytes(xb, xe), sxy = sx + bytes(yb, ye);
  if (sxy > kShortSourceBytes) {
    mergeTwoLong(result, a, x, b, y);
  } else if (result != &x && result != &y) {
    // x * x and the like merge a list with itself: no new blocks.
    if (result->roomBytes() < (&x == &y ? sx : sxy)) result->fitMerge(x, y);
    result->setEnd(mergeInto(result->begin, a, xb, xe, b, yb, ye));
  } else {
    combineOperand(result, a, x, b, y);
  }
}

void copyDerivEntries(DerivEntry* dst, const DerivEntry* src, size_t n);
// A new arena of n entries (see derivArenaHolds), null when n is 0 or a run
// has made its last arena; lists move into it by DerivList::relocate.
DerivEntry* allocDerivArena(size_t n);
// malloc/realloc of derivative storage (never arena storage, which
// DerivList::reallocate moves out); a failure ends the run with a message.
DerivEntry* allocDerivEntries(size_t n);
DerivEntry* reallocDerivEntries(DerivEntry* p, size_t n);
