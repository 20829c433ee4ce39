// Sparse products for the coarse operators: a symbolic pass fixes the pattern,
// a numeric pass fills the values along it, so new values on the same pattern
// cost only the numeric pass.
#include <algorithm>
#include <cmath>

#include "platform/amg/AmgMultigrid.h"

namespace platform::amg {

namespace {
// Row i of A * B (A's entries kBegin .. kEnd - 1, B's row j at bPtr[j] -
// shift): its columns in order of first appearance into rowCols (their
// count returned), its sums at their columns in sum. seen holds, per
// column, the stamp of the row that last met it.
template <bool Values>
inline int productRow(const int* aCol, const double* aVal, int kBegin, int kEnd, const int* bPtr, const int* bCol,
                      const double* bVal, int shift, int stamp, int* seen, int* rowCols, double* sum) {
  int count = 0;
  for (int k = kBegin; k < kEnd; ++k) {
    const int j = aCol[k];
    const double a = Values ? aVal[k] : 0.0;
    // bounds held in locals: the stores to seen and rowCols could alias them
    const int qEnd = bPtr[j + 1] - shift;
    for (int q = bPtr[j] - shift; q < qEnd; ++q) {
      const int c = bCol[q];
      if (seen[c] != stamp) {
        seen[c] = stamp;
        rowCols[count++] = c;
      }
      if constexpr (Values) sum[c] += a * bVal[q];
    }
  }
  return count;
}

// The row's columns and sums appended to C (the sums cleared); C's entries
// after it returned. grows: C's storage, taken at a hint, grows by a
// quarter where it runs short.
template <bool Values>
inline size_t appendRow(Csr& C, const int* rowCols, int count, double* sum, bool grows) {
  const size_t begin = C.col.size();
  if (grows && begin + count > C.col.capacity()) {
    const size_t more = std::max(begin + count, C.col.capacity() + C.col.capacity() / 4);
    C.col.reserve(more);
    if constexpr (Values) C.val.reserve(more);
  }
  C.col.insert(C.col.end(), rowCols, rowCols + count);
  if constexpr (Values) {
    C.val.resize(begin + count);
    double* const out = C.val.data() + begin;
    for (int t = 0; t < count; ++t) {
      out[t] = sum[rowCols[t]];
      sum[rowCols[t]] = 0.0;
    }
  }
  return begin + count;
}

// C emptied to rows by cols, its storage kept.
void startProduct(Csr& C, int rows, int cols) {
  C.nRows = rows;
  C.nCols = cols;
  C.rowPtr.resize(rows + 1);
  C.rowPtr[0] = 0;
  C.col.clear();
}

// The pattern of C = A * B and, with Values, its values in the same pass
// (terms summed in the same order as multiplyValues does).
template <bool Values>
void multiplyRows(const Csr& A, const Csr& B, Csr& C, std::vector<int>& mark, std::vector<double>* acc,
                  bool exactSize = false, size_t hint = 0) {
  startProduct(C, A.nRows, B.nCols);
  // The sum of the row lengths met bounds the product's entries: reserved
  // once, the pattern never moves (a product kept past its set-up is then
  // fitted: the heap's reused pages make the unused room resident).
  // A's entries times B's longest row bound it too: storage kept from an
  // earlier product that holds that many needs no exact count.
  const int nzA = A.rowPtr[A.nRows];
  const size_t most = static_cast<size_t>(A.nRows) * B.nCols;
  int longest = 0;
  for (int j = 0; j < B.nRows; ++j) longest = std::max(longest, B.rowPtr[j + 1] - B.rowPtr[j]);
  size_t bound = std::min(static_cast<size_t>(nzA) * longest, most);
  if (C.col.capacity() < bound || (Values && C.val.capacity() < bound)) {
    // by columns of A: each B row's length once per entry of A in its column
    mark.assign(B.nRows, 0);
    int* const met = mark.data();
    for (int k = 0; k < nzA; ++k) ++met[A.col[k]];
    bound = 0;
    for (int j = 0; j < B.nRows; ++j)
      bound += static_cast<size_t>(met[j]) * static_cast<size_t>(B.rowPtr[j + 1] - B.rowPtr[j]);
    bound = std::min(bound, most);
  }
  bool grows = false;  // taken at the hint: grown by a quarter where it runs short
  if (exactSize && (C.col.capacity() < bound || (Values && C.val.capacity() < bound))) {
    // Still more than the storage holds: the storage is taken at the
    // product's size (a bound taken and then fitted held both at once, the
    // set-up's largest moment): the hint's size and an eighth, or, without
    // a hint, the exact count. Storage too small goes first.
    if (hint > 0 && hint + hint / 8 < bound) {
      bound = hint + hint / 8;
      grows = true;
    } else {
      mark.assign(static_cast<size_t>(B.nCols), -1);
      int* const seen = mark.data();
      size_t exact = 0;
      for (int i = 0; i < A.nRows; ++i)
        for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
          const int j = A.col[k];
          for (int q = B.rowPtr[j]; q < B.rowPtr[j + 1]; ++q)
            if (seen[B.col[q]] != i) {
              seen[B.col[q]] = i;
              ++exact;
            }
        }
      bound = exact;
    }
    if (C.col.capacity() < bound) std::vector<int>().swap(C.col);
    if (Values && C.val.capacity() < bound) std::vector<double>().swap(C.val);
  }
  C.col.reserve(bound);
  // mark: the row that last met each column, then the current row's columns
  // in order of first appearance (appended to C once per row, not entry by
  // entry).
  mark.assign(2 * static_cast<size_t>(B.nCols), -1);
  double* sum = nullptr;
  if constexpr (Values) {
    if (acc->size() < static_cast<size_t>(B.nCols)) acc->resize(B.nCols, 0.0);
    sum = acc->data();
    C.val.clear();
    C.val.reserve(bound);
  }
  // Plain pointers: the appends to C may not make the loop reload them.
  const int *aPtr = A.rowPtr.data(), *aCol = A.col.data(), *bPtr = B.rowPtr.data(), *bCol = B.col.data();
  const double *aVal = A.val.data(), *bVal = B.val.data();
  int* const seen = mark.data();
  int* const rowCols = seen + B.nCols;
  int* const cPtr = C.rowPtr.data();
  for (int i = 0; i < A.nRows; ++i) {
    const int count = productRow<Values>(aCol, aVal, aPtr[i], aPtr[i + 1], bPtr, bCol, bVal, 0, i, seen, rowCols, sum);
    cPtr[i + 1] = static_cast<int>(appendRow<Values>(C, rowCols, count, sum, grows));
  }
}

// Room in the window for count more entries past those it holds, the first
// dead of them no longer read: these are dropped, by moving the rest over
// when they are at least half as many as the rest, else while the window
// is taken at half as much again as it is to hold. Returns the entries
// dropped.
size_t makeRoom(Csr& window, size_t dead, size_t count) {
  std::vector<int>& col = window.col;
  std::vector<double>& val = window.val;
  const size_t live = col.size() - dead;
  if (2 * dead >= live && live + count <= col.capacity()) {
    std::copy(col.begin() + dead, col.end(), col.begin());
    std::copy(val.begin() + dead, val.end(), val.begin());
    col.resize(live);
    val.resize(live);
    return dead;
  }
  const size_t room = live + count + (live + count) / 2;
  std::vector<int> movedCol;
  movedCol.reserve(room);
  movedCol.assign(col.begin() + dead, col.end());
  col.swap(movedCol);
  std::vector<double> movedVal;
  movedVal.reserve(room);
  movedVal.assign(val.begin() + dead, val.end());
  val.swap(movedVal);
  return dead;
}
}  // namespace

void multiplyPattern(const Csr& A, const Csr& B, Csr& C, std::vector<int>& mark) {
  multiplyRows<false>(A, B, C, mark, nullptr);
}

void multiplyWithValues(const Csr& A, const Csr& B, Csr& C, std::vector<int>& mark, std::vector<double>& acc,
                        bool exactSize, size_t hint) {
  multiplyRows<true>(A, B, C, mark, &acc, exactSize, hint);
}

// acc must hold B.nCols zeros; it is left so. Columns of a row are summed in
// the order of the terms, so a pattern computed once gives the same values as
// the combined product.
void multiplyValues(const Csr& A, const Csr& B, Csr& C, std::vector<double>& acc) {
  if (acc.size() < static_cast<size_t>(B.nCols)) acc.resize(B.nCols, 0.0);
  C.val.resize(C.col.size());
  double* const sum = acc.data();
  const int *aPtr = A.rowPtr.data(), *aCol = A.col.data(), *bPtr = B.rowPtr.data(), *bCol = B.col.data();
  const int *cPtr = C.rowPtr.data(), *cCol = C.col.data();
  const double *aVal = A.val.data(), *bVal = B.val.data();
  double* const cVal = C.val.data();
  for (int i = 0; i < A.nRows; ++i) {
    for (int k = aPtr[i]; k < aPtr[i + 1]; ++k) {
      const double a = aVal[k];
      const int j = aCol[k];
      const int qEnd = bPtr[j + 1];
      for (int q = bPtr[j]; q < qEnd; ++q) sum[bCol[q]] += a * bVal[q];
    }
    for (int t = cPtr[i]; t < cPtr[i + 1]; ++t) {
      const int c = cCol[t];
      cVal[t] = sum[c];
      sum[c] = 0.0;
    }
  }
}

void multiply(const Csr& A, const Csr& B, Csr& C) {
  std::vector<int> mark;
  std::vector<double> acc;
  multiplyWithValues(A, B, C, mark, acc);
}

namespace {
// Row i's entries begin .. end - 1 less its round-off, moved to out on;
// returns the end of those kept.
int dropRowRoundOff(int* col, double* val, int begin, int end, int out, int i, double tolerance) {
  // Four running maxima: one chain of dependent comparisons per entry
  // held the pass back (the largest of the magnitudes in any order).
  double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
  int k = begin;
  for (; k + 4 <= end; k += 4) {
    m0 = std::max(m0, std::fabs(val[k]));
    m1 = std::max(m1, std::fabs(val[k + 1]));
    m2 = std::max(m2, std::fabs(val[k + 2]));
    m3 = std::max(m3, std::fabs(val[k + 3]));
  }
  for (; k < end; ++k) m0 = std::max(m0, std::fabs(val[k]));
  const double bound = tolerance * std::max(std::max(m0, m1), std::max(m2, m3));
  for (int k = begin; k < end; ++k)
    if (col[k] == i || std::fabs(val[k]) > bound) {
      col[out] = col[k];
      val[out] = val[k];
      ++out;
    }
  return out;
}
}  // namespace

void dropRoundOff(Csr& A, double tolerance) {
  int* const rowPtr = A.rowPtr.data();
  int out = 0, begin = rowPtr[0];
  for (int i = 0; i < A.nRows; ++i) {
    const int end = rowPtr[i + 1];
    out = dropRowRoundOff(A.col.data(), A.val.data(), begin, end, out, i, tolerance);
    rowPtr[i + 1] = out;
    begin = end;
  }
  A.col.resize(out);
  A.val.resize(out);
}

void fitCapacity(Csr& A) {
  // Room of up to an eighth is kept: the copy that gives it back would hold
  // the matrix twice for that moment.
  auto fit = [](auto& v) {
    if (v.capacity() - v.size() > v.size() / 8) v.shrink_to_fit();
  };
  fit(A.col);
  fit(A.val);
}

size_t galerkin(const Csr& R, const Csr& A, const Csr& P, Csr& C, Csr& window, std::vector<int>& mark,
                std::vector<double>& acc, size_t hint, double roundOff) {
  const int fine = A.nRows, nc = P.nCols, rows = R.nRows;
  startProduct(C, rows, nc);
  C.val.clear();
  const bool grows = hint > 0;
  size_t bound = hint + hint / 8;
  if (!grows) {
    // per fine row, the restriction's entries in its column times a bound
    // of its row of A * P: the lengths of the rows of P its row of A meets
    mark.assign(2 * static_cast<size_t>(fine), 0);
    int* const uses = mark.data();
    int* const length = uses + fine;  // of each row of P
    for (int k = 0; k < R.rowPtr[rows]; ++k) ++uses[R.col[k]];
    for (int k = 0; k < fine; ++k) length[k] = P.rowPtr[k + 1] - P.rowPtr[k];
    const int* const aCol = A.col.data();
    for (int j = 0; j < fine; ++j) {
      if (uses[j] == 0) continue;
      int met = 0;
      for (int k = A.rowPtr[j]; k < A.rowPtr[j + 1]; ++k) met += length[aCol[k]];
      bound += static_cast<size_t>(uses[j]) * static_cast<size_t>(std::min(met, nc));
    }
    bound = std::min(bound, static_cast<size_t>(rows) * nc);
  }
  // storage too small goes first (no copy of it and the new at once)
  if (C.col.capacity() < bound) std::vector<int>().swap(C.col);
  if (C.val.capacity() < bound) std::vector<double>().swap(C.val);
  C.col.reserve(bound);
  C.val.reserve(bound);
  // mark: the stamp of the row that last met each column (a row of A * P
  // its index, a row of C less than -1), a row's columns in order of first
  // appearance, and per row of C the first fine row it or a later row reads
  mark.assign(2 * static_cast<size_t>(nc) + rows, -1);
  int* const seen = mark.data();
  int* const rowCols = seen + nc;
  int* const firstRead = rowCols + nc;
  int first = fine;
  for (int I = rows - 1; I >= 0; --I) {
    for (int k = R.rowPtr[I]; k < R.rowPtr[I + 1]; ++k) first = std::min(first, R.col[k]);
    firstRead[I] = first;
  }
  if (acc.size() < static_cast<size_t>(nc)) acc.resize(nc, 0.0);
  double* const sum = acc.data();
  startProduct(window, fine, nc);
  window.val.clear();
  int* const offset = window.rowPtr.data();  // of each row of A * P in the whole
  int base = 0;                              // the whole's offset of the window's first entry
  int formed = 0;                            // rows of A * P formed
  const int *aPtr = A.rowPtr.data(), *aCol = A.col.data(), *pPtr = P.rowPtr.data(), *pCol = P.col.data();
  const double *aVal = A.val.data(), *pVal = P.val.data();
  for (int I = 0; I < rows; ++I) {
    int last = -1;
    for (int k = R.rowPtr[I]; k < R.rowPtr[I + 1]; ++k) last = std::max(last, R.col[k]);
    for (; formed <= last; ++formed) {
      const int count =
          productRow<true>(aCol, aVal, aPtr[formed], aPtr[formed + 1], pPtr, pCol, pVal, 0, formed, seen, rowCols, sum);
      if (window.col.size() + count > window.col.capacity())
        base += static_cast<int>(makeRoom(window, offset[std::min(firstRead[I], formed)] - base, count));
      offset[formed + 1] = offset[formed] + count;
      appendRow<true>(window, rowCols, count, sum, false);
    }
    const int count = productRow<true>(R.col.data(), R.val.data(), R.rowPtr[I], R.rowPtr[I + 1], offset,
                                       window.col.data(), window.val.data(), base, -2 - I, seen, rowCols, sum);
    int end = static_cast<int>(appendRow<true>(C, rowCols, count, sum, grows));
    if (roundOff > 0.0) {
      // dropped as each row is formed: C never holds them
      end = dropRowRoundOff(C.col.data(), C.val.data(), C.rowPtr[I], end, C.rowPtr[I], I, roundOff);
      C.col.resize(end);
      C.val.resize(end);
    }
    C.rowPtr[I + 1] = end;
  }
  return offset[formed];
}

}  // namespace platform::amg
