/*
 * Converts derivative lists, sorted by blocks of four variables, to dense rows or windows of a
 * row, builds them from column-value pairs, and prints AD values. The window routines continue
 * from a cursor held by the caller that only moves forward, so the windows of one list must be
 * requested in ascending order, starting with a cursor of zero.
 */
#include "core/ADUtils.h"

#include <bit>
#include <cstdint>
#include <iomanip>

#include "core/DoublePair.h"
#include "core/Logger.h"

// Writes only the columns of blocks present, so the caller must have zeroed the row. A block
// crossing the end is cut: with rowLength 10, block 2 (columns 8 to 11) writes two values.
void DerivList::scatterToRow(double* row, size_t rowLength) const {
  const int64_t len = static_cast<int64_t>(rowLength);
  for (const DerivEntry* e = begin; e != end(); ++e) {
    const int64_t col = 4 * e->block;
    int64_t m = len - col;
    if (m <= 0) continue;
    if (m > 4) m = 4;
    for (int64_t k = 0; k < m; ++k) row[col + k] = e->d[k];
  }
}

namespace {
// The window first .. first + count - 1 of a sorted list into dst (or added to
// it), walking from cursor, which stops at the last entry the window reaches.
template <bool Add>
void windowOf(const DerivEntry* begin, size_t n, double* dst, int64_t first, int64_t count, size_t& cursor) {
  const int64_t firstBlock = first / 4;
  while (cursor < n && begin[cursor].block < firstBlock) ++cursor;
  while (cursor < n) {
    const DerivEntry& e = begin[cursor];
    // o is where the block starts within the window, negative if it starts before it. For first =
    // 6 and count = 4, block 1 has o = -2 and fills dst[0] and dst[1] from its slots 2 and 3;
    // block 2 has o = 2 and rest = 2 and fills dst[2] and dst[3]. A block wholly past the window
    // gets to <= 0 and writes nothing.
    const int64_t o = 4 * e.block - first;
    const int64_t rest = first + count - 4 * e.block;
    const int64_t from = o < 0 ? -o : 0;
    const int64_t to = rest < 4 ? rest : 4;
    if (from == 0 && to == 4) {  // the whole block, two pairs
      for (int i = 0; i < 4; i += 2)
        storePair(dst + o + i, Add ? loadPair(dst + o + i) + loadPair(e.d + i) : loadPair(e.d + i));
    } else {
      for (int64_t i = from; i < to; ++i) {
        if constexpr (Add)
          dst[o + i] += e.d[i];
        else
          dst[o + i] = e.d[i];
      }
    }
    if (rest <= 4) return;  // the next window may still need this entry
    ++cursor;
  }
}
}  // namespace

void DerivList::gatherWindow(double* dst, int64_t first, int64_t count, size_t& cursor) const {
  windowOf<false>(begin, size(), dst, first, count, cursor);
}

void DerivList::addWindow(double* dst, int64_t first, int64_t count, size_t& cursor) const {
  windowOf<true>(begin, size(), dst, first, count, cursor);
}

// Columns of one block must be adjacent and the blocks ascending, or the list would not be sorted.
// Negative columns are skipped and a repeated column keeps its last value: columns 4, 6, 9 give
// blocks 1 and 2.
void DerivList::fromSparseRow(const int64_t* columns, const double* values, size_t n) {
  clear();
  int64_t lastBlock = -1;
  for (size_t i = 0; i < n; ++i) {
    const int64_t c = columns[i];
    if (c < 0) continue;
    const int64_t b = c >> 2;
    if (empty() || b != lastBlock) {
      push(DerivEntry{b, {0.0, 0.0, 0.0, 0.0}});
      lastBlock = b;
    }
    (end() - 1)->d[c & 3] = values[i];
  }
}

void printScientific(std::ostream& os, double v) {
  os << std::scientific << std::showpoint << std::setprecision(8) << std::right << std::setw(16) << v;
  os << std::noshowpoint << std::fixed << std::setprecision(8);
}

void printDerivList(std::ostream& os, const DerivList& list) {
  os << "[ ";
  if (!list.empty()) {
    const DerivEntry* e = list.begin;
    const int64_t last = (list.end() - 1)->block;
    // Blocks missing from the list print as zeros, so a list holding block 2 alone prints twelve
    // numbers.
    for (int64_t b = 0; b <= last; ++b) {
      while (e != list.end() && e->block < b) ++e;
      const bool has = e != list.end() && e->block == b;
      for (int k = 0; k < 4; ++k) {
        printScientific(os, has ? e->d[k] : 0.0);
        os << ' ';
      }
    }
  }
  os << "]";
}

namespace {
void printAD(std::ostream& os, const ADScalar& x) {
  os << "[ ";
  printScientific(os, x.val);
  os << " ]   ";
  printDerivList(os, x.derivs);
}
}  // namespace

LogTee& operator<<(LogTee& tee, const ADScalar& x) {
  if (tee.toFile && tee.fileOpen) printAD(tee.file, x);
  if (tee.toConsole) printAD(std::cout, x);
  return tee;
}
