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

// Entries sorted by strictly ascending block, at most one per block.
// Storage comes from malloc/realloc, only grows, and is freed on destruction.
class DerivList {
 public:
  DerivEntry* begin = nullptr;
  DerivEntry* end = nullptr;
  DerivEntry* capEnd = nullptr;

  DerivList() = default;
  DerivList(const DerivList& other);
  // Moves, swaps and destruction stay inline: millions of constants (no
  // storage) are moved and destroyed with the grid's records.
  DerivList(DerivList&& o) noexcept : begin(o.begin), end(o.end), capEnd(o.capEnd) {
    o.begin = o.end = o.capEnd = nullptr;
  }
  DerivList& operator=(const DerivList& other);
  DerivList& operator=(DerivList&& o) noexcept {
    swap(o);
    return *this;
  }
  ~DerivList() {
    if (begin) std::free(begin);
  }

  size_t size() const { return static_cast<size_t>(end - begin); }
  size_t capacity() const { return static_cast<size_t>(capEnd - begin); }
  bool empty() const { return end == begin; }
  DerivEntry& operator[](size_t i) { return begin[i]; }
  const DerivEntry& operator[](size_t i) const { return begin[i]; }
  // Empties the list; the storage is kept.
  void clear() { end = begin; }
  void swap(DerivList& o) noexcept {
    DerivEntry* b = begin;
    DerivEntry* e = end;
    DerivEntry* c = capEnd;
    begin = o.begin;
    end = o.end;
    capEnd = o.capEnd;
    o.begin = b;
    o.end = e;
    o.capEnd = c;
  }

  // Capacity below n: storage replaced by exactly n entries (contents lost); size := n.
  void resizeDiscard(size_t n) {
    if (capacity() < n) growDiscard(n);
    end = begin + n;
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
  // Makes room for one more entry when full.
  void growForAppend();
  void push(const DerivEntry& e) {
    if (end == capEnd) growForAppend();
    *end++ = e;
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
    if (&y != this && shortSource(y) && shortTarget()) {
      addShort(c, y.begin, y.end);
    } else {
      addScaledLong(c, y);
    }
  }
  void add(const DerivList& y);
  // this := this + a x + b y (the compound assignment of two terms), term by term
  // as a hand-written residual accumulates.
  void addTwoScaled(double a, const DerivList& x, double b, const DerivList& y) {
    if (&x != this && &y != this && shortSource(x) && shortSource(y) && shortTarget()) {
      addShort(a, x.begin, x.end);
      addShort(b, y.begin, y.end);
    } else {
      addTwoScaledLong(a, x, b, y);
    }
  }

  // result := a * x + b * y (result may be x or y).
  static void mergeTwo(DerivList* result, double a, const DerivList& x, double b, const DerivList& y);
  static DerivList fromTerm(const ExprNode* node);
  static DerivList fromExpr(const ADExpr& expr);

 private:
  static bool shortSource(const DerivList& y);
  bool shortTarget() const;
  void addShort(double c, const DerivEntry* y, const DerivEntry* ye);
  // Grows a full list to its size plus still (the entries that may yet arrive);
  // returns where at is now.
  DerivEntry* growAt(DerivEntry* at, size_t still);
  void addScaledLong(double c, const DerivList& y);
  void addTwoScaledLong(double a, const DerivList& x, double b, const DerivList& y);
  static void mergeTwoLong(DerivList* result, double a, const DerivList& x, double b, const DerivList& y);

 public:
  // Dense row of rowLength doubles, column j = variable j; columns past rowLength dropped.
  void scatterToRow(double* row, size_t rowLength) const;
  // dst[v - first] := d/dv for first <= v < first + count, walking from cursor (an
  // index into the list) which it advances for the next window in ascending order.
  void gatherWindow(double* dst, int64_t first, int64_t count, size_t& cursor) const;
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

// Short operands (cell properties, fluxes, accumulation terms) are added where
// the target's blocks stand; longer ones merge from the back so nothing moves twice.
inline bool DerivList::shortSource(const DerivList& y) {
  return reinterpret_cast<const char*>(y.end) - reinterpret_cast<const char*>(y.begin) <= static_cast<std::ptrdiff_t>(8 * sizeof(DerivEntry));
}
inline bool DerivList::shortTarget() const {
  return reinterpret_cast<const char*>(end) - reinterpret_cast<const char*>(begin) <= static_cast<std::ptrdiff_t>(32 * sizeof(DerivEntry));
}

// Each block of y (sorted, not this list's storage) is found by a cursor that
// only moves forward, scaled and added in place; a missing block is inserted.
inline void DerivList::addShort(double c, const DerivEntry* y, const DerivEntry* ye) {
  DerivEntry* t = begin;
  for (; y != ye; ++y) {
    const int64_t blk = y->block;
    while (t != end && t->block < blk) ++t;
    if (t != end && t->block == blk) {
      for (int k = 0; k < 4; ++k) t->d[k] += c * y->d[k];
    } else {
      if (end == capEnd) t = growAt(t, static_cast<size_t>(ye - y));
      if (t != end) {  // shift the tail up by one; a few entries at most, no library call
        DerivEntry carry = *t;
        for (DerivEntry* p = t + 1; p != end; ++p) {
          const DerivEntry next = *p;
          *p = carry;
          carry = next;
        }
        *end = carry;
      }
      ++end;
      t->block = blk;
      for (int k = 0; k < 4; ++k) t->d[k] = c * y->d[k];
    }
    ++t;
  }
}

inline void DerivList::mergeTwo(DerivList* result, double a, const DerivList& x, double b, const DerivList& y) {
  if (result != &x && result != &y && shortSource(x) && shortSource(y) &&
      (reinterpret_cast<const char*>(x.end) - reinterpret_cast<const char*>(x.begin)) +
              (reinterpret_cast<const char*>(y.end) - reinterpret_cast<const char*>(y.begin)) <=
          reinterpret_cast<const char*>(result->capEnd) - reinterpret_cast<const char*>(result->begin)) {
    result->end = mergeInto(result->begin, a, x.begin, x.end, b, y.begin, y.end);
  } else {
    mergeTwoLong(result, a, x, b, y);
  }
}

void copyDerivEntries(DerivEntry* dst, const DerivEntry* src, size_t n);
// malloc/realloc of derivative storage; a failure ends the run with a message.
DerivEntry* allocDerivEntries(size_t n);
DerivEntry* reallocDerivEntries(DerivEntry* p, size_t n);
