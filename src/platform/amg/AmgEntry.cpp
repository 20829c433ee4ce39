/*
 * Keeps one hierarchy per caller, found by an opaque pointer key, together with the options and
 * hand-over state that the same key owns. Matrices arrive as 1-based compressed rows and are
 * checked and shifted to 0-based, either copied from the caller's arrays or taken over from
 * storage the caller filled through rowsInPlace. A caller may instead write new values for an
 * unchanged pattern through valuesInPlace, which takeValuesInPlace then hands over once. Pattern
 * and value comparisons tell whether an existing hierarchy can be reset or reused, and the read
 * functions at the end split packed decimal codes into settings.
 */
#include "platform/amg/AmgEntry.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace platform::amg {

namespace {
// The map owns each hierarchy through a pointer, so a reference from hierarchyFor survives
// rehashing when other keys are added and ends only when its own key is released.
std::unordered_map<const void*, std::unique_ptr<Hierarchy>>& registry() {
  static std::unordered_map<const void*, std::unique_ptr<Hierarchy>> map;
  return map;
}
// Per-caller integer options: a value other than the default is stored.
using Options = std::unordered_map<const void*, int>;
Options& keepers() {
  static Options map;
  return map;
}
Options& systems() {
  static Options map;
  return map;
}
// Rows a caller writes in place (rowsInPlace) until its next set-up takes them.
std::unordered_map<const void*, Csr>& writtenRows() {
  static std::unordered_map<const void*, Csr> map;
  return map;
}
// Callers whose next set-up reads the values of their hierarchy's finest level.
Options& valueFormers() {
  static Options map;
  return map;
}
Options& cycleOnlyCallers() {
  static Options map;
  return map;
}
// Defaults are erased, not stored, so an absent key and a default value read the same and the maps
// hold only the callers that differ.
void setOption(Options& options, const void* key, int value, int fallback) {
  if (value != fallback)
    options[key] = value;
  else
    options.erase(key);
}
int option(const Options& options, const void* key, int fallback) {
  auto it = options.find(key);
  return it == options.end() ? fallback : it->second;
}
}  // namespace

Hierarchy& hierarchyFor(const void* key) {
  auto& slot = registry()[key];
  if (!slot) slot = std::make_unique<Hierarchy>();
  return *slot;
}

Hierarchy* findHierarchy(const void* key) {
  auto it = registry().find(key);
  return it == registry().end() ? nullptr : it->second.get();
}

// Every map keyed by caller has to be cleared here: an entry left behind would pass to a later
// caller whose key has the same address. Pointers got from rowsInPlace for this key end with it.
void releaseHierarchy(const void* key) {
  registry().erase(key);
  keepers().erase(key);
  systems().erase(key);
  cycleOnlyCallers().erase(key);
  writtenRows().erase(key);
  valueFormers().erase(key);
}

void setKeepCoarsening(const void* key, int keep) { setOption(keepers(), key, std::max(keep, 0), 0); }

int keepCoarsening(const void* key) { return option(keepers(), key, 0); }

void setSystemUnknowns(const void* key, int nsys) { setOption(systems(), key, std::max(nsys, 1), 1); }

int systemUnknowns(const void* key) { return option(systems(), key, 1); }

void setCyclesOnly(const void* key, bool on) { setOption(cycleOnlyCallers(), key, on ? 1 : 0, 0); }

bool cyclesOnly(const void* key) { return option(cycleOnlyCallers(), key, 0) != 0; }

size_t hierarchyCount() { return registry().size(); }

namespace {
// The checks of 1-based rows ia, ja, a of n rows (every row non-empty, at
// most maxNnz entries) that need no entry.
int checkRowStarts(int n, const int* ia, long long maxNnz, long long& nnz) {
  if (ia[0] != 1) return AMG_ERR_MATRIX;
  // Starting at 1 and strictly rising, the row starts stay positive, so the loops over entries
  // need no further test of them.
  for (int i = 0; i < n; ++i)
    if (ia[i + 1] <= ia[i]) return AMG_ERR_MATRIX;  // every row holds at least its diagonal
  nnz = static_cast<long long>(ia[n]) - 1;
  return nnz > maxNnz ? AMG_ERR_STORAGE : AMG_OK;
}
// The hierarchy's checks in the pass that writes the 0-based columns to col
// (ja itself for an import in place): finite values, columns in range and a
// positive sum of each row's diagonal entries, the diagonal first.
int shiftColumns(int n, const int* ia, const int* ja, const double* a, int* col) {
  for (int i = 0; i < n; ++i) {
    double d = 0.0;
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      // ja and col may be one array: each entry is tested and read before its own place is
      // overwritten, and no later step reads ja[k] again. A failure midway leaves the earlier
      // columns already shifted.
      if (ja[k] < 1 || ja[k] > n || !std::isfinite(a[k])) return AMG_ERR_MATRIX;
      col[k] = ja[k] - 1;
      if (col[k] == i) d += a[k];
    }
    // Repeated diagonal entries are summed before the sign test: 3 and -1 pass as 2, while -1 and
    // 1 fail.
    if (col[ia[i] - 1] != i || !(d > 0.0)) return AMG_ERR_MATRIX;
  }
  return AMG_OK;
}
}  // namespace

int importOneBased(int n, const int* ia, const int* ja, const double* a, long long maxNnz, Csr& out) {
  long long nnz = 0;
  if (int e = checkRowStarts(n, ia, maxNnz, nnz)) return e;
  out.nRows = out.nCols = n;
  out.rowPtr.resize(n + 1);
  for (int i = 0; i <= n; ++i) out.rowPtr[i] = ia[i] - 1;
  out.col.resize(nnz);
  // Assigning a vector from its own elements is not allowed, so values already in out.val are only
  // cut to length.
  if (a != out.val.data()) {
    out.val.assign(a, a + nnz);
  } else {  // values formed where the import keeps them
    if (static_cast<long long>(out.val.size()) < nnz) return AMG_ERR_STORAGE;
    out.val.resize(nnz);
  }
  return shiftColumns(n, ia, ja, a, out.col.data());
}

void rowsInPlace(const void* key, int n, long long nnz, int** ia, int** ja, double** a) {
  auto it = writtenRows().find(key);
  // A size of zero or less withdraws the rows and leaves the three output pointers as they were.
  if (n <= 0 || nnz <= 0) {
    if (it != writtenRows().end()) writtenRows().erase(it);
    return;
  }
  Csr& rows = it != writtenRows().end() ? it->second : writtenRows()[key];
  // Only empty rows take over the hierarchy's storage; a repeated call keeps what it holds and
  // resizes it, which may move the arrays and end the earlier pointers.
  if (rows.rowPtr.empty()) rows = hierarchyFor(key).takeFineStorage();
  rows.rowPtr.resize(n + 1);
  rows.col.resize(nnz);
  rows.val.resize(nnz);
  *ia = rows.rowPtr.data();
  *ja = rows.col.data();
  *a = rows.val.data();
}

bool hasRowsInPlace(const void* key) { return writtenRows().count(key) != 0; }

double* valuesInPlace(const void* key, long long nnz) {
  // The entry count must match the finest level's exactly. A refusal also clears an earlier mark,
  // so the next set-up does not read values that were never formed.
  Hierarchy* h = findHierarchy(key);
  if (nnz <= 0 || !h || !h->ready() || !h->holdsFineMatrix() || h->fineNnz() != nnz) {
    valueFormers().erase(key);
    return nullptr;
  }
  valueFormers()[key] = 1;
  return h->fineValues();
}

const double* takeValuesInPlace(const void* key) {
  // The mark is used up by the erase, so a second call without a new valuesInPlace returns null.
  if (!valueFormers().erase(key)) return nullptr;
  Hierarchy* h = findHierarchy(key);
  return h && h->holdsFineMatrix() ? h->fineMatrix().val.data() : nullptr;
}

int importInPlace(const void* key, int n, long long maxNnz, Csr& out) {
  auto it = writtenRows().find(key);
  if (it == writtenRows().end()) return AMG_ERR_MATRIX;
  // The rows leave the map before any check, so a failed import uses them up too and the caller
  // has to write them again.
  out = std::move(it->second);
  writtenRows().erase(it);
  long long nnz = 0;
  if (static_cast<long long>(out.rowPtr.size()) < n + 1) return AMG_ERR_STORAGE;
  int* const ia = out.rowPtr.data();
  if (int e = checkRowStarts(n, ia, maxNnz, nnz)) return e;
  if (static_cast<long long>(out.col.size()) < nnz) return AMG_ERR_STORAGE;
  // The row starts must still be 1-based here, since shiftColumns subtracts the 1 itself; they are
  // shifted only afterwards.
  if (int e = shiftColumns(n, ia, out.col.data(), out.val.data(), out.col.data())) return e;
  for (int i = 0; i <= n; ++i) ia[i] -= 1;
  out.nRows = out.nCols = n;
  out.rowPtr.resize(n + 1);
  out.col.resize(nnz);
  out.val.resize(nnz);
  return AMG_OK;
}

bool samePatternOneBased(const Csr& A, int n, const int* ia, const int* ja) {
  if (A.nRows != n || static_cast<int>(A.rowPtr.size()) != n + 1) return false;
  for (int i = 0; i <= n; ++i)
    if (ia[i] - 1 != A.rowPtr[i]) return false;
  const int nnz = A.rowPtr[n];
  if (static_cast<int>(A.col.size()) < nnz) return false;  // columns given back
  for (int k = 0; k < nnz; ++k)
    if (ja[k] - 1 != A.col[k]) return false;
  return true;
}

bool resetOnSamePattern(Hierarchy* h, int n, const int* IA, const int* JA, const double* A, int& err,
                        bool fineOnly) {
  // False leaves err untouched and means that no reset was tried. True means only that one was,
  // and err then tells whether it succeeded.
  if (!h || !h->ready() || h->coordinatesChanged() || !samePatternOneBased(h->fineMatrix(), n, IA, JA)) return false;
  err = fineOnly ? h->resetFineValues(A) : h->resetValues(A);
  return true;
}

bool builtFrom(const Hierarchy* h, int n, const int* IA, const int* JA, const double* A, const Settings& s,
               int nsys) {
  if (!h || !h->ready() || h->coordinatesChanged() || !(h->settings() == s) ||
      !samePatternOneBased(h->fineMatrix(), n, IA, JA))
    return false;
  const std::vector<int>& labels = h->fineUnknowns();
  const bool labelled = nsys > 1 && n % nsys == 0;
  // Labels must be present exactly when the system is labelled. The loop below then expects them
  // to cycle through the unknowns: 0, 1, 2, 0, 1, 2 for nsys = 3 and n = 6.
  if (labels.empty() == labelled) return false;
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] != static_cast<int>(i) % nsys) return false;
  const std::vector<double>& kept = h->fineMatrix().val;
  if (static_cast<int>(kept.size()) < IA[n] - 1) return false;  // values given back
  // Values must compare equal one by one, with no tolerance: the smallest change means the
  // hierarchy was not built from them.
  return std::equal(kept.begin(), kept.begin() + (IA[n] - 1), A);
}

int readSmoothing(int code, int& sweeps, bool& cfOrder) {
  if (code == 0) {
    sweeps = 1;
    cfOrder = false;
    return AMG_OK;
  }
  if (code < 100 || code > 999) return AMG_ERR_ARGUMENT;
  // The digits are sweeps, order and smoother: 231 gives two sweeps with cfOrder set, 121 one
  // sweep without it, and 141 is refused. sweeps is already written when a bad order or smoother
  // is refused.
  const int order = code / 10 % 10, smoother = code % 10;
  sweeps = code / 100;
  if ((order != 2 && order != 3) || smoother != 1) return AMG_ERR_ARGUMENT;
  cfOrder = order == 3;
  return AMG_OK;
}

int readInterpolation(int nwt, int ntr, Settings& s) {
  if (nwt < 0 || nwt > 2 || ntr < 0 || ntr > 1) return AMG_ERR_ARGUMENT;
  // Codes 0 and 2 both choose standard interpolation; ntr = 1 keeps at most four points a row, and
  // 0 sets no limit.
  s.standardInterp = nwt != 1;
  s.maxInterpPoints = ntr == 1 ? 4 : 0;
  return AMG_OK;
}

int readMatrixCode(int matrix, bool& symmetric, bool& zeroRowSums) {
  // 12 reads as symmetric without zero row sums, 21 as the reverse. Both outputs stay untouched on
  // an error.
  const int sym = matrix / 10, sums = matrix % 10;
  if (sym < 1 || sym > 2 || sums < 1 || sums > 2) return AMG_ERR_ARGUMENT;
  symmetric = sym == 1;
  zeroRowSums = sums == 1;
  return AMG_OK;
}

int readFirstApproximation(int ifirst, bool& zeroStart) {
  // Only the last digit counts: 10 keeps the given start, 11 asks for zeros and 12 is refused.
  if (ifirst < 0 || ifirst % 10 > 1) return AMG_ERR_ARGUMENT;
  zeroStart = ifirst % 10 == 1;
  return AMG_OK;
}

void zeroFill(double* u, int n) {
  if (u && n > 0) std::fill(u, u + n, 0.0);
}

}  // namespace platform::amg
