#include "core/DerivList.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ADScalar.h"
#include "core/ADWorkspace.h"
#include "core/Fatal.h"

namespace {
uint64_t g_derivAllocations = 0;

[[noreturn]] void derivStorageFailure(size_t n) {
  fatalError(1, "Cannot allocate derivative storage of " + std::to_string(n) + " entries. Exit...\n");
}
}  // namespace

uint64_t derivAllocationCount() { return g_derivAllocations; }

DerivEntry* allocDerivEntries(size_t n) {
  if (n == 0) return nullptr;
  ++g_derivAllocations;
  auto* p = static_cast<DerivEntry*>(std::malloc(n * sizeof(DerivEntry)));
  if (!p) derivStorageFailure(n);
  return p;
}

DerivEntry* reallocDerivEntries(DerivEntry* p, size_t n) {
  if (n == 0) {
    std::free(p);
    return nullptr;
  }
  ++g_derivAllocations;
  auto* q = static_cast<DerivEntry*>(std::realloc(p, n * sizeof(DerivEntry)));
  if (!q) derivStorageFailure(n);
  return q;
}

void copyDerivEntries(DerivEntry* dst, const DerivEntry* src, size_t n) {
  if (n) std::memcpy(dst, src, n * sizeof(DerivEntry));
}

DerivList::DerivList(const DerivList& o) {
  const size_t cap = o.capacity(), n = o.size();
  begin = allocDerivEntries(cap);
  end = begin + n;
  capEnd = begin + cap;
  copyDerivEntries(begin, o.begin, n);
}

DerivList& DerivList::operator=(const DerivList& o) {
  if (begin == o.begin) return *this;
  const size_t n = o.size();
  if (capacity() < n) {
    std::free(begin);
    begin = allocDerivEntries(n);
    capEnd = begin + n;
  }
  copyDerivEntries(begin, o.begin, n);
  end = begin + n;
  return *this;
}

void DerivList::resizeDiscard(size_t n) {
  if (capacity() < n) {
    std::free(begin);
    begin = allocDerivEntries(n);
    capEnd = begin + n;
  }
  end = begin + n;
}

void DerivList::reserveDiscard(size_t n) {
  if (capacity() < n) {
    std::free(begin);
    begin = end = allocDerivEntries(n);
    capEnd = begin + n;
  }
}

void DerivList::reallocate(size_t n) {
  size_t sz = size();
  if (sz > n) sz = n;
  begin = reallocDerivEntries(begin, n);
  end = begin + sz;
  capEnd = begin + n;
}

void DerivList::growForAppend() {
  const size_t sz = size(), cap = capacity();
  if (sz < cap) return;
  size_t request = cap + (cap > 32 ? cap : 32);
  ++g_derivAllocations;
  while (true) {
    void* q = std::realloc(begin, request * sizeof(DerivEntry));
    if (q) {
      begin = static_cast<DerivEntry*>(q);
      end = begin + sz;
      capEnd = begin + request;
      return;
    }
    const size_t smaller = (request + sz + 1) / 2 - 1;
    if (smaller < sz + 1 || smaller >= request) derivStorageFailure(request);
    request = smaller;
  }
}

namespace {
inline void putScaled(DerivEntry*& out, const DerivEntry& e, double c) {
  out->block = e.block;
  out->d[0] = c * e.d[0];
  out->d[1] = c * e.d[1];
  out->d[2] = c * e.d[2];
  out->d[3] = c * e.d[3];
  ++out;
}

// Appends merge of x (scaled a) and y (scaled b) at out; returns the new end.
DerivEntry* mergeInto(DerivEntry* out, double a, const DerivEntry* x, const DerivEntry* xe, double b,
                      const DerivEntry* y, const DerivEntry* ye) {
  while (x != xe && y != ye) {
    if (x->block < y->block) {
      putScaled(out, *x++, a);
    } else if (y->block < x->block) {
      putScaled(out, *y++, b);
    } else {
      out->block = x->block;
      for (int k = 0; k < 4; ++k) out->d[k] = a * x->d[k] + b * y->d[k];
      ++out;
      ++x;
      ++y;
    }
  }
  while (x != xe) putScaled(out, *x++, a);
  while (y != ye) putScaled(out, *y++, b);
  return out;
}

void addScaledImpl(DerivList& x, double c, const DerivList& y) {
  if (y.empty()) return;
  if (&x == &y) {
    for (DerivEntry* e = x.begin; e != x.end; ++e)
      for (double& v : e->d) v += c * v;
    return;
  }
  const size_t nx = x.size(), ny = y.size();
  if (x.capacity() < nx + ny) x.reallocate(nx + ny);
  const int64_t firstY = y.begin->block;
  DerivEntry* pos = x.begin;
  while (pos != x.end && pos->block < firstY) ++pos;
  if (pos == x.end) {
    DerivEntry* out = x.end;
    for (const DerivEntry* e = y.begin; e != y.end; ++e) putScaled(out, *e, c);
    x.end = out;
    return;
  }
  const size_t t = static_cast<size_t>(x.end - pos);
  DerivList& buf = g_adWorkspace.mergeBuffer;
  buf.reserveDiscard(t);
  copyDerivEntries(buf.begin, pos, t);
  x.end = mergeInto(pos, 1.0, buf.begin, buf.begin + t, c, y.begin, y.end);
}

// Copies the merge buffer into result, growing result to exactly n when needed.
void copyFromBuffer(DerivList* result, const DerivList& buf, size_t n) {
  if (result == &buf) return;
  result->resizeDiscard(n);
  copyDerivEntries(result->begin, buf.begin, n);
}
}  // namespace

void DerivList::addTwoScaled(double a, const DerivList& x, double b, const DerivList& y) {
  if (&x == this || &y == this) {
    DerivList& scratch = g_adWorkspace.compoundScratch;
    mergeTwo(&scratch, a, x, b, y);
    add(scratch);
    return;
  }
  DerivList& buf = g_adWorkspace.mergeBuffer;
  const size_t need = size() + x.size() + y.size();
  buf.reserveDiscard(need);
  // Three-way merge in one pass: this + a x + b y.
  DerivEntry* out = buf.begin;
  const DerivEntry *t = begin, *te = end, *p = x.begin, *pe = x.end, *q = y.begin, *qe = y.end;
  constexpr int64_t kNone = INT64_MAX;
  while (t != te || p != pe || q != qe) {
    const int64_t bt = t != te ? t->block : kNone, bp = p != pe ? p->block : kNone, bq = q != qe ? q->block : kNone;
    int64_t m = bt < bp ? bt : bp;
    if (bq < m) m = bq;
    double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
    if (bt == m) {
      d0 = t->d[0], d1 = t->d[1], d2 = t->d[2], d3 = t->d[3];
      ++t;
    }
    if (bp == m) {
      d0 += a * p->d[0], d1 += a * p->d[1], d2 += a * p->d[2], d3 += a * p->d[3];
      ++p;
    }
    if (bq == m) {
      d0 += b * q->d[0], d1 += b * q->d[1], d2 += b * q->d[2], d3 += b * q->d[3];
      ++q;
    }
    *out++ = DerivEntry{m, {d0, d1, d2, d3}};
  }
  buf.end = out;
  copyFromBuffer(this, buf, buf.size());
}

void DerivList::addScaled(double c, const DerivList& y) { addScaledImpl(*this, c, y); }
void DerivList::add(const DerivList& y) { addScaledImpl(*this, 1.0, y); }

void DerivList::mergeTwo(DerivList* result, double a, const DerivList& x, double b, const DerivList& y) {
  DerivList& buf = g_adWorkspace.mergeBuffer;
  const size_t need = x.size() + y.size();
  buf.reserveDiscard(need);
  buf.end = mergeInto(buf.begin, a, x.begin, x.end, b, y.begin, y.end);
  if (result == &buf) return;
  copyFromBuffer(result, buf, buf.size());
}

DerivList DerivList::fromTerm(const ExprNode* node) {
  DerivList out;
  if (!node) return out;
  const DerivList& src = *node->list;
  out.resizeDiscard(src.size());
  DerivEntry* o = out.begin;
  for (const DerivEntry* e = src.begin; e != src.end; ++e) putScaled(o, *e, node->coef);
  return out;
}

DerivList DerivList::fromExpr(const ADExpr& expr) {
  if (!expr.head || !expr.head->next) return fromTerm(expr.head);
  DerivList out;
  assignLinearCombination(&out, expr.head);
  return out;
}

// Shared by the tournament merge (declared in ADWorkspace.cpp).
void copyMergeBuffer(DerivList* result, size_t n) { copyFromBuffer(result, g_adWorkspace.mergeBuffer, n); }
