#include "platform/Pardiso.h"
#include "platform/KeptPattern.h"

#include <dmumps_c.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr int kUseCommWorld = -987654;  // the sequential library's only communicator
constexpr int kDissectionSize = 20000;   // unknowns from which the default orders by nested dissection

// One numeric factorisation: its own multifrontal instance, analysed on the
// handle's pattern (version) and factorised on the scaled values Dr A Dc.
struct Factor {
  bool live = false;        // instance initialised
  bool done = false;        // factors present
  unsigned analysedFor = 0;  // pattern version of the instance's analysis
  DMUMPS_STRUC_C id{};
  std::vector<double> values;
  std::vector<double> rowScale;  // Dr, one per row of A
  std::vector<double> colScale;  // Dc, one per column of A
};

struct Handle {
  int n = 0;
  int nnz = 0;
  int ordering = -1;
  double lastBerr = 0.0;  // backward error left by the last solve
  bool analysed = false;
  unsigned version = 0;     // bumped by every new analysis
  KeptPattern pattern;              // the analysed pattern (0-based)
  std::vector<MUMPS_INT> irn, jcn;  // 1-based coordinates of the pattern
  std::vector<Factor> factors;
  std::vector<double> work, resid;  // refinement work, n
  int solver = 0;
};

Handle* handleOf(void* pt[64]) { return static_cast<Handle*>(pt[0]); }

void quiet(DMUMPS_STRUC_C& id) {
  id.icntl[0] = -1;  // error stream
  id.icntl[1] = -1;  // diagnostics
  id.icntl[2] = -1;  // global information
  id.icntl[3] = 0;   // print level
}

void releaseFactor(Factor& f) {
  if (f.live) {
    f.id.job = -2;
    dmumps_c(&f.id);
  }
  f.live = false;
  f.done = false;
  f.analysedFor = 0;
}

void releaseAnalysis(Handle& h) {
  h.analysed = false;
  h.pattern.clear();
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

// Ordering control: 0 approximate minimum fill, 1 approximate minimum degree,
// anything else (2, the default) nested dissection of A + A^T by the
// library's graph partitioner: reservoir Jacobians are structurally
// symmetric and a separator ordering keeps the fill of a 3-D grid low.
// Below kDissectionSize unknowns the default takes approximate minimum
// fill: there the partitioner costs several times the factorisation, and
// status changes make the system's size (so its pattern) change at most
// Newton iterations of a compositional or black-oil run. The
// analysis is kept for every later matrix whose pattern fits the analysed
// one (see KeptPattern); the kept factorisations are dropped when it is
// redone.
int analyse(Handle& h, int n, const int* ia, const int* ja, const int* iparm) {
  if (!patternValid(n, ia, ja)) return -1;
  const int ordering = iparm[1] == 0 ? 2 : iparm[1] == 1 ? 0 : n < kDissectionSize ? 2 : 3;
  if (ordering != h.ordering) h.pattern.clear();
  if (!h.pattern.absorb(n, ia, ja, 1)) return 0;
  for (Factor& f : h.factors) releaseFactor(f);
  h.n = n;
  h.nnz = h.pattern.entries();
  h.ordering = ordering;
  h.irn.resize(h.nnz);
  h.jcn.resize(h.nnz);
  const std::vector<int>& rp = h.pattern.rowPtr();
  const std::vector<int>& ci = h.pattern.colInd();
  for (int i = 0; i < n; ++i)
    for (int k = rp[i]; k < rp[i + 1]; ++k) {
      h.irn[k] = i + 1;
      h.jcn[k] = ci[k] + 1;
    }
  ++h.version;
  h.analysed = true;
  return 0;
}

// Maps the library's error codes onto the layer's.
int mapError(int infog1) {
  if (infog1 >= 0) return 0;
  switch (infog1) {
    case -5: case -7: case -13: case -19: return -2;  // memory
    case -6: case -10: return -4;                     // singular
    default: return -1;
  }
}

// Runs job on the instance; a workspace estimate that proves too small is
// raised and the job repeated.
int runJob(DMUMPS_STRUC_C& id, int job) {
  id.job = job;
  dmumps_c(&id);
  for (int tries = 0; tries < 4 && (id.infog[0] == -8 || id.infog[0] == -9 || id.infog[0] == -14 ||
                                    id.infog[0] == -15 || id.infog[0] == -17 || id.infog[0] == -20);
       ++tries) {
    id.icntl[13] = std::max(id.icntl[13], 20) * 2;  // workspace relaxation (%)
    id.job = job;
    dmumps_c(&id);
  }
  return mapError(id.infog[0]);
}

// The instance of f analysed on the current pattern.
int prepareInstance(Handle& h, Factor& f) {
  if (f.live && f.analysedFor == h.version) return 0;
  releaseFactor(f);
  f.id = DMUMPS_STRUC_C{};
  f.id.job = -1;
  f.id.par = 1;
  f.id.sym = 0;
  f.id.comm_fortran = kUseCommWorld;
  dmumps_c(&f.id);
  if (f.id.infog[0] < 0) return mapError(f.id.infog[0]);
  f.live = true;
  quiet(f.id);
  f.id.icntl[6] = h.ordering;  // ordering
  f.id.icntl[9] = 0;           // refinement is done here
  f.id.n = h.n;
  f.id.nz = h.nnz;
  f.id.irn = h.irn.data();
  f.id.jcn = h.jcn.data();
  const int err = runJob(f.id, 1);
  if (err) {
    releaseFactor(f);
    return err;
  }
  f.analysedFor = h.version;
  return 0;
}

int factorise(Handle& h, Factor& f, int n, const double* a, const int* ia, const int* ja, const int* iparm) {
  if (!h.analysed) return -1;
  // A matrix outside the analysed pattern is analysed first.
  if (const int err = analyse(h, n, ia, ja, iparm)) return err;
  f.done = false;
  for (int k = 0; k < ia[n] - 1; ++k)
    if (!std::isfinite(a[k])) return -4;
  f.values.resize(static_cast<size_t>(h.nnz));
  h.pattern.scatter(a, f.values.data());
  const std::vector<int>& rowPtr = h.pattern.rowPtr();
  const std::vector<int>& colInd = h.pattern.colInd();
  f.rowScale.assign(n, 1.0);
  f.colScale.assign(n, 1.0);
  if (iparm[10] != 0 || iparm[12] != 0) {
    std::vector<double>& dr = f.rowScale;
    std::vector<double>& dc = f.colScale;
    std::fill(dc.begin(), dc.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      double m = 0.0;
      for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k) m = std::max(m, std::fabs(f.values[k]));
      dr[i] = m > 0.0 ? 1.0 / m : 1.0;
      for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k)
        dc[colInd[k]] = std::max(dc[colInd[k]], dr[i] * std::fabs(f.values[k]));
    }
    for (double& c : dc) c = c > 0.0 ? 1.0 / c : 1.0;
    for (int i = 0; i < n; ++i)
      for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k) f.values[k] *= dr[i] * dc[colInd[k]];
  }
  int err = prepareInstance(h, f);
  if (err) return err;
  f.id.a = f.values.data();
  // Null-pivot detection: a singular matrix whose elimination meets a
  // round-off pivot in place of an exact zero is reported, not factorised.
  f.id.icntl[23] = 1;
  err = runJob(f.id, 2);
  if (err == 0 && f.id.infog[27] > 0) err = -4;
  f.done = err == 0;
  return err;
}

// Entries of the factors as the library reports them (negative: millions).
int factorEntries(const Factor& f) {
  const long long e = f.id.infog[28];
  const long long entries = e < 0 ? -e * 1000000LL : e;
  return static_cast<int>(std::min<long long>(entries, std::numeric_limits<int>::max()));
}

// x := op(A)^-1 x for nrhs columns, through the factors of Dr A Dc.
int luSolve(Handle& h, Factor& f, bool transposed, double* x, int nrhs) {
  const int n = h.n;
  const std::vector<double>& pre = transposed ? f.colScale : f.rowScale;
  const std::vector<double>& post = transposed ? f.rowScale : f.colScale;
  for (int r = 0; r < nrhs; ++r)
    for (int i = 0; i < n; ++i) x[r * n + i] *= pre[i];
  f.id.rhs = x;
  f.id.nrhs = nrhs;
  f.id.lrhs = n;
  f.id.icntl[8] = transposed ? 0 : 1;  // 1: A x = b, otherwise A^T x = b
  const int err = runJob(f.id, 3);
  for (int r = 0; r < nrhs; ++r)
    for (int i = 0; i < n; ++i) x[r * n + i] *= post[i];
  return err;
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
  if (const int err = luSolve(h, f, transposed, x, nrhs)) return err;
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
      if (const int err = luSolve(h, f, transposed, h.resid.data(), 1)) return err;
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
    *error = factorise(*h, f, *n, a, ia, ja, iparm);
    if (*error) return;
    if (iparm[17] < 0) iparm[17] = factorEntries(f);
  }
  if (last >= 3) {
    if (!b || !x || !nrhs) {
      *error = -1;
      return;
    }
    *error = solve(*h, f, *n, a, ia, ja, *nrhs, iparm, dparm, b, x);
  }
}
