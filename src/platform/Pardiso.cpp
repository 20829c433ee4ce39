#include "platform/Pardiso.h"

#include "platform/NestedDissection.h"
#include <slu_ddefs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// One numeric factorisation. The matrix handed in (compressed rows of A) is
// read by SuperLU as compressed columns of A^T, so the factors are those of
// the scaled transpose M = (Dr A Dc)^T.
struct Factor {
  bool done = false;
  bool reusedRowPerm = false;  // last factorisation kept the pivots of the one before
  SuperMatrix L{};
  SuperMatrix U{};
  GlobalLU_t glu{};  // sizes of L and U, read back when their storage is reused
  std::vector<int> permR;
  std::vector<double> values;
  std::vector<double> rowScale;  // Dr, one per row of A
  std::vector<double> colScale;  // Dc, one per column of A
};

struct Handle {
  int n = 0;
  int nnz = 0;
  int ordering = -1;
  bool symmetricMode = false;
  double pivotThreshold = 1.0;
  double lastBerr = 0.0;  // backward error left by the last solve
  bool analysed = false;
  std::vector<int> rowPtr;  // 0-based copy of the analysed pattern
  std::vector<int> colInd;
  std::vector<int> permC;
  std::vector<int> etree;
  std::vector<double> dummy;  // values seen by the analysis (never read)
  SuperMatrix A{};            // compressed columns of A^T over rowPtr/colInd
  SuperMatrix AC{};           // A with the column permutation applied
  bool haveAC = false;
  std::vector<Factor> factors;
  SuperLUStat_t stat{};
  std::vector<double> work, resid;  // refinement work, n * nrhs
  int solver = 0;
};

Handle* handleOf(void* pt[64]) { return static_cast<Handle*>(pt[0]); }

void releaseFactor(Factor& f) {
  if (!f.done) return;
  Destroy_SuperNode_Matrix(&f.L);
  Destroy_CompCol_Matrix(&f.U);
  f.done = false;
}

void releaseAnalysis(Handle& h) {
  if (h.haveAC) {
    Destroy_CompCol_Permuted(&h.AC);
    Destroy_SuperMatrix_Store(&h.A);
    h.haveAC = false;
  }
  h.analysed = false;
}

bool supportedType(int mtype) { return mtype == 1 || mtype == 11; }

// PARDISO requires ascending column numbers within each row.
bool patternValid(int n, const int* ia, const int* ja) {
  if (n <= 0 || ia[0] != 1) return false;
  for (int i = 0; i < n; ++i) {
    if (ia[i + 1] < ia[i]) return false;
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      if (ja[k] < 1 || ja[k] > n) return false;
      if (k > ia[i] - 1 && ja[k] <= ja[k - 1]) return false;
    }
  }
  return true;
}

bool samePattern(const Handle& h, int n, const int* ia, const int* ja) {
  if (!h.analysed || h.n != n || h.nnz != ia[n] - 1) return false;
  for (int i = 0; i <= n; ++i)
    if (h.rowPtr[i] != ia[i] - 1) return false;
  for (int k = 0; k < h.nnz; ++k)
    if (h.colInd[k] != ja[k] - 1) return false;
  return true;
}

// Ordering control: 0 minimum degree on A + A^T with partial pivoting,
// 1 column AMD with partial pivoting, anything else (2, the default)
// nested dissection of A + A^T with the diagonal preferred as pivot:
// reservoir Jacobians are structurally symmetric and this keeps the fill
// near that of a symmetric factorisation.
void orderingOptions(const Handle& h, superlu_options_t& options) {
  set_default_options(&options);
  options.ColPerm = static_cast<colperm_t>(h.ordering);
  options.SymmetricMode = h.symmetricMode ? YES : NO;
  options.DiagPivotThresh = h.pivotThreshold;
}

int analyse(Handle& h, int n, const int* ia, const int* ja, const int* iparm) {
  if (!patternValid(n, ia, ja)) return -1;
  const bool symmetric = iparm[1] != 0 && iparm[1] != 1;
  const int ordering = iparm[1] == 1 ? COLAMD : symmetric ? MY_PERMC : MMD_AT_PLUS_A;
  if (samePattern(h, n, ia, ja) && ordering == h.ordering && symmetric == h.symmetricMode) return 0;
  for (Factor& f : h.factors) releaseFactor(f);
  releaseAnalysis(h);
  h.n = n;
  h.nnz = ia[n] - 1;
  h.ordering = ordering;
  h.symmetricMode = symmetric;
  h.pivotThreshold = symmetric ? 0.01 : 1.0;
  h.rowPtr.resize(n + 1);
  h.colInd.resize(h.nnz);
  for (int i = 0; i <= n; ++i) h.rowPtr[i] = ia[i] - 1;
  for (int k = 0; k < h.nnz; ++k) h.colInd[k] = ja[k] - 1;
  h.dummy.assign(std::max(h.nnz, 1), 0.0);
  h.permC.resize(n);
  h.etree.resize(n);
  dCreate_CompCol_Matrix(&h.A, n, n, h.nnz, h.dummy.data(), h.colInd.data(), h.rowPtr.data(),
                         SLU_NC, SLU_D, SLU_GE);
  if (symmetric) {
    const std::vector<int> order = nestedDissectionOrder(n, h.rowPtr.data(), h.colInd.data());
    for (int k = 0; k < n; ++k) h.permC[order[k]] = k;
  } else {
    get_perm_c(ordering, &h.A, h.permC.data());
  }
  superlu_options_t options;
  orderingOptions(h, options);
  options.Fact = DOFACT;
  sp_preorder(&options, &h.A, h.permC.data(), h.etree.data(), &h.AC);
  h.haveAC = true;
  h.analysed = true;
  return 0;
}

// A factorisation after the first on the same analysis keeps the row
// permutation and the storage of L and U (same pattern, same pivots: same
// fill); a zero pivot there, or a poor solve (see PARDISO), repeats it with
// fresh pivoting. fresh forces that.
int factorise(Handle& h, Factor& f, int n, const double* a, const int* ia, const int* iparm,
              bool fresh) {
  if (!h.analysed || n != h.n || ia[n] - 1 != h.nnz) return -1;
  const bool reuse = f.done && !fresh && static_cast<int>(f.permR.size()) == n;
  if (!reuse) releaseFactor(f);
  const int nnz = h.nnz;
  f.values.assign(a, a + nnz);
  for (double v : f.values)
    if (!std::isfinite(v)) {
      releaseFactor(f);
      return -4;
    }
  f.rowScale.assign(n, 1.0);
  f.colScale.assign(n, 1.0);
  if (iparm[10] != 0 || iparm[12] != 0) {
    std::vector<double>& dr = f.rowScale;
    std::vector<double>& dc = f.colScale;
    std::fill(dc.begin(), dc.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      double m = 0.0;
      for (int k = h.rowPtr[i]; k < h.rowPtr[i + 1]; ++k) m = std::max(m, std::fabs(f.values[k]));
      dr[i] = m > 0.0 ? 1.0 / m : 1.0;
      for (int k = h.rowPtr[i]; k < h.rowPtr[i + 1]; ++k)
        dc[h.colInd[k]] = std::max(dc[h.colInd[k]], dr[i] * std::fabs(f.values[k]));
    }
    for (double& c : dc) c = c > 0.0 ? 1.0 / c : 1.0;
    for (int i = 0; i < n; ++i)
      for (int k = h.rowPtr[i]; k < h.rowPtr[i + 1]; ++k) f.values[k] *= dr[i] * dc[h.colInd[k]];
  }
  static_cast<NCPformat*>(h.AC.Store)->nzval = f.values.data();
  superlu_options_t options;
  orderingOptions(h, options);
  options.Fact = reuse ? SamePattern_SameRowPerm : DOFACT;
  f.permR.resize(n);
  int info = 0;
  dgstrf(&options, &h.AC, sp_ienv(2), sp_ienv(1), h.etree.data(), nullptr, 0, h.permC.data(),
         f.permR.data(), &f.L, &f.U, &f.glu, &h.stat, &info);
  f.done = info >= 0 && info <= n;
  f.reusedRowPerm = reuse;
  if (info < 0) return -1;
  if (info > n) return -2;
  if (info > 0) {
    if (reuse) return factorise(h, f, n, a, ia, iparm, true);
    releaseFactor(f);
    return -4;
  }
  return 0;
}

// x := op(A)^-1 x for nrhs columns, through the factors of the scaled transpose.
void luSolve(Handle& h, Factor& f, bool transposed, double* x, int nrhs) {
  const int n = h.n;
  const std::vector<double>& pre = transposed ? f.colScale : f.rowScale;
  const std::vector<double>& post = transposed ? f.rowScale : f.colScale;
  for (int r = 0; r < nrhs; ++r)
    for (int i = 0; i < n; ++i) x[r * n + i] *= pre[i];
  SuperMatrix B;
  dCreate_Dense_Matrix(&B, n, nrhs, x, n, SLU_DN, SLU_D, SLU_GE);
  int info = 0;
  dgstrs(transposed ? NOTRANS : TRANS, &f.L, &f.U, h.permC.data(), f.permR.data(), &B, &h.stat,
         &info);
  Destroy_SuperMatrix_Store(&B);
  for (int r = 0; r < nrhs; ++r)
    for (int i = 0; i < n; ++i) x[r * n + i] *= post[i];
}

// resid := b - op(A) x for one column; returns the componentwise backward error.
double residual(int n, const double* a, const int* ia, const int* ja, bool transposed,
                const double* b, const double* x, double* resid, double* scale) {
  std::copy(b, b + n, resid);
  for (int i = 0; i < n; ++i) scale[i] = std::fabs(b[i]);
  for (int i = 0; i < n; ++i) {
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      const int j = ja[k] - 1;
      if (transposed) {
        resid[j] -= a[k] * x[i];
        scale[j] += std::fabs(a[k] * x[i]);
      } else {
        resid[i] -= a[k] * x[j];
        scale[i] += std::fabs(a[k] * x[j]);
      }
    }
  }
  double berr = 0.0;
  for (int i = 0; i < n; ++i)
    if (scale[i] > 0.0) berr = std::max(berr, std::fabs(resid[i]) / scale[i]);
    else if (resid[i] != 0.0) berr = std::numeric_limits<double>::infinity();
  return berr;
}

double norm2(int n, const double* v) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

int solve(Handle& h, Factor& f, int n, const double* a, const int* ia, const int* ja, int nrhs,
          int* iparm, double* dparm, const double* b, double* x) {
  if (!f.done || n != h.n || nrhs < 1) return -1;
  const bool transposed = iparm[11] != 0;
  const bool iterative = iparm[31] == 1;
  const size_t total = static_cast<size_t>(n) * nrhs;
  std::copy(b, b + total, x);
  luSolve(h, f, transposed, x, nrhs);
  h.work.resize(n);
  h.resid.resize(n);
  const double eps = std::numeric_limits<double>::epsilon();
  const int maxSteps = iterative ? std::max(1, static_cast<int>(dparm[0])) - 1
                                 : (iparm[7] > 0 ? iparm[7] : 2);
  int steps = 0;
  int status = 0;
  double relResidual = 0.0;
  h.lastBerr = 0.0;
  for (int r = 0; r < nrhs; ++r) {
    const double* br = b + static_cast<size_t>(r) * n;
    double* xr = x + static_cast<size_t>(r) * n;
    const double bnorm = norm2(n, br);
    double lastBerr = std::numeric_limits<double>::infinity();
    int s = 0;
    for (;; ++s) {
      const double berr = residual(n, a, ia, ja, transposed, br, xr, h.resid.data(), h.work.data());
      const double rel = bnorm > 0.0 ? norm2(n, h.resid.data()) / bnorm : norm2(n, h.resid.data());
      if (!std::isfinite(berr) && !std::isfinite(rel)) {
        h.lastBerr = std::numeric_limits<double>::infinity();
        break;
      }
      const bool converged = iterative ? rel <= dparm[1] : berr <= 2 * eps;
      if (converged || s >= maxSteps || (!iterative && berr > 0.5 * lastBerr)) {
        relResidual = std::max(relResidual, rel);
        h.lastBerr = std::max(h.lastBerr, berr);
        if (iterative && !converged) status = -100;
        break;
      }
      lastBerr = berr;
      luSolve(h, f, transposed, h.resid.data(), 1);
      for (int i = 0; i < n; ++i) xr[i] += h.resid[i];
    }
    steps = std::max(steps, s);
  }
  for (size_t i = 0; i < total; ++i)
    if (!std::isfinite(x[i])) return -4;
  iparm[6] = steps;
  if (iterative) {
    dparm[33] = relResidual;
    dparm[34] = steps + 1;
  }
  return status;
}

}  // namespace

void PARDISOINIT(void* pt[64], const int* mtype, const int* solver, int* iparm, double* dparm,
                 int* error) {
  for (int i = 0; i < 64; ++i) {
    pt[i] = nullptr;
    iparm[i] = 0;
    dparm[i] = 0.0;
  }
  iparm[0] = 1;    // controls are set
  iparm[1] = 2;    // column ordering
  iparm[2] = 1;    // processors
  iparm[7] = 2;    // refinement steps
  iparm[9] = 13;   // pivot perturbation exponent (accepted, unused)
  iparm[10] = 1;   // scaling
  iparm[20] = 1;
  iparm[31] = *solver == 1 ? 1 : 0;
  dparm[0] = 300;   // iteration limit of the iterative strategy
  dparm[1] = 1e-6;  // its relative residual target
  *error = 0;
  if (!supportedType(*mtype) || (*solver != 0 && *solver != 1)) {
    *error = -1;
    return;
  }
  Handle* h = new (std::nothrow) Handle;
  if (!h) {
    *error = -2;
    return;
  }
  h->solver = *solver;
  StatInit(&h->stat);
  pt[0] = h;
}

void PARDISO(void* pt[64], const int* maxfct, const int* mnum, const int* mtype, const int* phase,
             const int* n, const double* a, const int* ia, const int* ja, int* /*perm*/,
             const int* nrhs, int* iparm, const int* /*msglvl*/, double* b, double* x, int* error,
             double* dparm) {
  *error = 0;
  Handle* h = handleOf(pt);
  if (!h) {
    *error = -1;
    return;
  }
  if (*phase == -1) {
    for (Factor& f : h->factors) releaseFactor(f);
    releaseAnalysis(*h);
    StatFree(&h->stat);
    delete h;
    pt[0] = nullptr;
    return;
  }
  if (*maxfct < 1 || *mnum < 1 || *mnum > *maxfct || !supportedType(*mtype)) {
    *error = -1;
    return;
  }
  if (static_cast<int>(h->factors.size()) < *maxfct) h->factors.resize(*maxfct);
  Factor& f = h->factors[*mnum - 1];
  if (*phase == 0) {
    releaseFactor(f);
    return;
  }
  const int p = *phase;
  if (p != 11 && p != 12 && p != 13 && p != 22 && p != 23 && p != 33) {
    *error = -1;
    return;
  }
  if (!n || !ia || (p != 11 && (!a || !ja)) || !ja) {
    *error = -1;
    return;
  }
  const int first = p / 10;
  const int last = p % 10;
  if (first <= 1) {
    *error = analyse(*h, *n, ia, ja, iparm);
    if (*error) return;
  }
  if (first <= 2 && last >= 2) {
    *error = factorise(*h, f, *n, a, ia, iparm, false);
    if (*error) return;
    if (iparm[17] < 0) {
      const SCformat* l = static_cast<const SCformat*>(f.L.Store);
      const NCformat* u = static_cast<const NCformat*>(f.U.Store);
      iparm[17] = l->nnz + u->nnz;
    }
  }
  if (last >= 3) {
    if (!b || !x || !nrhs) {
      *error = -1;
      return;
    }
    *error = solve(*h, f, *n, a, ia, ja, *nrhs, iparm, dparm, b, x);
    // Pivots kept from an earlier factorisation may not suit these values:
    // a solve that refinement cannot bring near round-off is repeated on a
    // factorisation with fresh pivoting.
    if (f.reusedRowPerm && iparm[31] != 1 && (*error == -4 || !(h->lastBerr <= 1e-10))) {
      const int again = factorise(*h, f, *n, a, ia, iparm, true);
      if (again) {
        *error = again;
        return;
      }
      *error = solve(*h, f, *n, a, ia, ja, *nrhs, iparm, dparm, b, x);
    }
  }
}
