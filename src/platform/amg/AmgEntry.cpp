#include "platform/amg/AmgEntry.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace platform::amg {

namespace {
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
Options& cycleOnlyCallers() {
  static Options map;
  return map;
}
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

void releaseHierarchy(const void* key) {
  registry().erase(key);
  keepers().erase(key);
  systems().erase(key);
  cycleOnlyCallers().erase(key);
}

void setKeepCoarsening(const void* key, int keep) { setOption(keepers(), key, std::max(keep, 0), 0); }

int keepCoarsening(const void* key) { return option(keepers(), key, 0); }

void setSystemUnknowns(const void* key, int nsys) { setOption(systems(), key, std::max(nsys, 1), 1); }

int systemUnknowns(const void* key) { return option(systems(), key, 1); }

void setCyclesOnly(const void* key, bool on) { setOption(cycleOnlyCallers(), key, on ? 1 : 0, 0); }

bool cyclesOnly(const void* key) { return option(cycleOnlyCallers(), key, 0) != 0; }

size_t hierarchyCount() { return registry().size(); }

int importOneBased(int n, const int* ia, const int* ja, const double* a, long long maxNnz, Csr& out) {
  if (ia[0] != 1) return AMG_ERR_MATRIX;
  for (int i = 0; i < n; ++i)
    if (ia[i + 1] <= ia[i]) return AMG_ERR_MATRIX;  // every row holds at least its diagonal
  const long long nnz = static_cast<long long>(ia[n]) - 1;
  if (nnz > maxNnz) return AMG_ERR_STORAGE;
  out.nRows = out.nCols = n;
  out.rowPtr.resize(n + 1);
  for (int i = 0; i <= n; ++i) out.rowPtr[i] = ia[i] - 1;
  out.col.resize(nnz);
  out.val.assign(a, a + nnz);
  // The hierarchy's checks in the same pass: finite values and a positive
  // sum of each row's diagonal entries.
  int* const col = out.col.data();
  for (int i = 0; i < n; ++i) {
    double d = 0.0;
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      if (ja[k] < 1 || ja[k] > n || !std::isfinite(a[k])) return AMG_ERR_MATRIX;
      col[k] = ja[k] - 1;
      if (col[k] == i) d += a[k];
    }
    if (col[ia[i] - 1] != i || !(d > 0.0)) return AMG_ERR_MATRIX;
  }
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
  if (!h || !h->ready() || !samePatternOneBased(h->fineMatrix(), n, IA, JA)) return false;
  err = fineOnly ? h->resetFineValues(A) : h->resetValues(A);
  return true;
}

bool builtFrom(const Hierarchy* h, int n, const int* IA, const int* JA, const double* A, const Settings& s,
               int nsys) {
  if (!h || !h->ready() || !(h->settings() == s) || !samePatternOneBased(h->fineMatrix(), n, IA, JA)) return false;
  const std::vector<int>& labels = h->fineUnknowns();
  const bool labelled = nsys > 1 && n % nsys == 0;
  if (labels.empty() == labelled) return false;
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] != static_cast<int>(i) % nsys) return false;
  const std::vector<double>& kept = h->fineMatrix().val;
  if (static_cast<int>(kept.size()) < IA[n] - 1) return false;  // values given back
  return std::equal(kept.begin(), kept.begin() + (IA[n] - 1), A);
}

int readSmoothing(int code, int& sweeps, bool& cfOrder) {
  if (code == 0) {
    sweeps = 1;
    cfOrder = false;
    return AMG_OK;
  }
  if (code < 100 || code > 999) return AMG_ERR_ARGUMENT;
  const int order = code / 10 % 10, smoother = code % 10;
  sweeps = code / 100;
  if ((order != 2 && order != 3) || smoother != 1) return AMG_ERR_ARGUMENT;
  cfOrder = order == 3;
  return AMG_OK;
}

int readInterpolation(int nwt, int ntr, Settings& s) {
  if (nwt < 0 || nwt > 2 || ntr < 0 || ntr > 1) return AMG_ERR_ARGUMENT;
  s.standardInterp = nwt != 1;
  s.maxInterpPoints = ntr == 1 ? 4 : 0;
  return AMG_OK;
}

int readMatrixCode(int matrix, bool& symmetric, bool& zeroRowSums) {
  const int sym = matrix / 10, sums = matrix % 10;
  if (sym < 1 || sym > 2 || sums < 1 || sums > 2) return AMG_ERR_ARGUMENT;
  symmetric = sym == 1;
  zeroRowSums = sums == 1;
  return AMG_OK;
}

int readFirstApproximation(int ifirst, bool& zeroStart) {
  if (ifirst < 0 || ifirst % 10 > 1) return AMG_ERR_ARGUMENT;
  zeroStart = ifirst % 10 == 1;
  return AMG_OK;
}

void zeroFill(double* u, int n) {
  if (u && n > 0) std::fill(u, u + n, 0.0);
}

}  // namespace platform::amg
