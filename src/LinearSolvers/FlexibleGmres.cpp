#include "LinearSolvers/FlexibleGmres.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/HeldBytes.h"
#include "LinearSolvers/LinearSolver.h"
#include "platform/KernelTarget.h"

void GmresWorkspace::reserve(int m) {
  if (m <= restart) return;
  restart = m;
  H.assign(static_cast<size_t>(m + 1) * m, 0.0);
  g.assign(m + 1, 0.0);
  cs.assign(m + 1, 0.0);
  sn.assign(m + 1, 0.0);
  v.resize(m + 1);
  z.resize(m + 1);
  compactV.resize(m + 1);
  compactZ.resize(m + 1);
}

void GmresWorkspace::releaseBasis() {
  for (size_t l = 0; l < v.size(); ++l) {
    v[l].newsize(0);
    z[l].newsize(0);
    CompactVector().swap(compactV[l]);
    CompactVector().swap(compactZ[l]);
  }
  w.newsize(0);
  r.newsize(0);
}

size_t GmresWorkspace::bytes() const {
  size_t b = sumHeldBytes(H, g, cs, sn, v, z, compactV, compactZ, w, r);
  for (size_t l = 0; l < v.size(); ++l)
    b += heldBytes(v[l]) + heldBytes(z[l]) + heldBytes(compactV[l]) + heldBytes(compactZ[l]);
  return b;
}

namespace {
// Tolerances from which a large system's basis is kept in single precision.
constexpr double kCompactBasisTolerance = 1e-5;

// The sum of f(i) over [0, n) in four interleaved partial sums, the tail in
// the first: every vector sum of the solver is added up in this order.
template <class F>
inline double sumFour(int n, F f) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int i = 0;
  for (; i + 3 < n; i += 4) {
    s0 += f(i);
    s1 += f(i + 1);
    s2 += f(i + 2);
    s3 += f(i + 3);
  }
  for (; i < n; ++i) s0 += f(i);
  return (s0 + s1) + (s2 + s3);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The AVX2 build of the two sums below: four entries a step, lane l the
// partial sum sumFour keeps in s_l, the tail in lane 0 after the steps: the
// same operations in the same order, one register in place of two.
__attribute__((target("avx2"))) inline __m256d fourOf(const double* p) { return _mm256_loadu_pd(p); }
__attribute__((target("avx2"))) inline __m256d fourOf(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

__attribute__((target("avx2"))) inline double laneSum(__m256d s, double s0) {
  alignas(32) double l[4];
  _mm256_store_pd(l, s);
  return (s0 + l[1]) + (l[2] + l[3]);
}

template <class T>
__attribute__((target("avx2"))) double dotAvx2(const double* pa, const T* pb, int n) {
  __m256d s = _mm256_setzero_pd();
  int i = 0;
  for (; i + 3 < n; i += 4) s = _mm256_add_pd(s, _mm256_mul_pd(fourOf(pa + i), fourOf(pb + i)));
  double s0 = _mm256_cvtsd_f64(s);
  for (; i < n; ++i) s0 += pa[i] * pb[i];
  return laneSum(s, s0);
}

// u is read after w is stored: it may be w itself.
template <class V, class U>
__attribute__((target("avx2"))) double axpyDotAvx2(double* pw, const V* pv, double alpha, const U* pu, int n) {
  const __m256d a = _mm256_set1_pd(alpha);
  __m256d s = _mm256_setzero_pd();
  int i = 0;
  for (; i + 3 < n; i += 4) {
    _mm256_storeu_pd(pw + i, _mm256_add_pd(_mm256_loadu_pd(pw + i), _mm256_mul_pd(a, fourOf(pv + i))));
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_loadu_pd(pw + i), fourOf(pu + i)));
  }
  double s0 = _mm256_cvtsd_f64(s);
  for (; i < n; ++i) {
    pw[i] += alpha * pv[i];
    s0 += pw[i] * pu[i];
  }
  return laneSum(s, s0);
}
#endif

// b in double or single precision (its entries widen exactly).
template <class T>
double dotWith(const MV_Vector_double& a, const T* pb) {
  const double* pa = a.data;
#if defined(__x86_64__) && defined(__GNUC__)
  if (kernelTarget::avx2()) return dotAvx2(pa, pb, a.size);
#endif
  return sumFour(a.size, [pa, pb](int i) { return pa[i] * pb[i]; });
}
double dot(const MV_Vector_double& a, const MV_Vector_double& b) { return dotWith(a, b.data); }

// w += alpha v, then w . u, in one pass (u may be w itself).
template <class V, class U>
double axpyDotWith(MV_Vector_double& w, const V* pv, double alpha, const U* pu) {
  double* pw = w.data;
#if defined(__x86_64__) && defined(__GNUC__)
  if (kernelTarget::avx2()) return axpyDotAvx2(pw, pv, alpha, pu, w.size);
#endif
  return sumFour(w.size, [=](int i) {
    pw[i] += alpha * pv[i];
    return pw[i] * pu[i];
  });
}
double axpyDot(MV_Vector_double& w, const MV_Vector_double& v, double alpha, const MV_Vector_double& u) {
  return axpyDotWith(w, v.data, alpha, u.data);
}

double norm(const MV_Vector_double& a) { return std::sqrt(dot(a, a)); }

// dst := alpha src, sizing dst to src.
void scaledCopy(MV_Vector_double& dst, const MV_Vector_double& src, double alpha) {
  dst.newsize(src.size);
  double* pd = dst.data;
  const double* ps = src.data;
  const int n = src.size;
  kernelTarget::run([=] {
    for (int i = 0; i < n; ++i) pd[i] = alpha * ps[i];
  });
}

// w := A x.
void product(BlockMatrix& A, const MV_Vector_double& x, MV_Vector_double& w) {
  w.newsize(x.size);
  A.multiplyAssign(x, w);
}

void rotate(double& dx, double& dy, double c, double s) {
  const double t = c * dx + s * dy;
  dy = -s * dx + c * dy;
  dx = t;
}

void makeRotation(double dx, double dy, double& c, double& s) {
  if (dy == 0.0) {
    c = 1.0;
    s = 0.0;
  } else if (std::fabs(dy) > std::fabs(dx)) {
    const double t = dx / dy;
    s = 1.0 / std::sqrt(1.0 + t * t);
    c = t * s;
  } else {
    const double t = dy / dx;
    c = 1.0 / std::sqrt(1.0 + t * t);
    s = t * c;
  }
}

// z := d rounded to single precision, and d := z.
void keepDirection(MV_Vector_double& d, CompactVector& z) {
  z.resize(d.size);
  float* pz = z.data();
  double* pd = d.data;
  const int n = d.size;
  kernelTarget::run([=] {
    for (int i = 0; i < n; ++i) {
      pz[i] = static_cast<float>(pd[i]);
      pd[i] = pz[i];
    }
  });
}

// basis := alpha src rounded to single precision, and v := basis in double
// (the vector the preconditioner is given).
void keepBasisVector(const MV_Vector_double& src, double alpha, CompactVector& basis, MV_Vector_double& v) {
  basis.resize(src.size);
  v.newsize(src.size);
  float* pb = basis.data();
  double* pv = v.data;
  const double* ps = src.data;
  const int n = src.size;
  kernelTarget::run([=] {
    for (int i = 0; i < n; ++i) {
      pb[i] = static_cast<float>(alpha * ps[i]);
      pv[i] = pb[i];
    }
  });
}

// The data and length of direction l, in the precision kept.
inline const double* directionData(const GmresWorkspace& ws, int l, int& size, const double*) {
  size = ws.z[l].size;
  return ws.z[l].data;
}
inline const float* directionData(const GmresWorkspace& ws, int l, int& size, const float*) {
  size = static_cast<int>(ws.compactZ[l].size());
  return ws.compactZ[l].data();
}

// x += sum y_l z_l with H y = g solved in place over the leading k x k triangle.
// An x not yet set (unset, cleared on the way out) is taken as zero: its
// first term is stored as 0 + y_0 z_0, the sum its clearing would have made.
template <class Real>
void update(MV_Vector_double& x, GmresWorkspace& ws, int k, bool& unset) {
  const int ld = ws.restart + 1;
  for (int i = k - 1; i >= 0; --i) {
    ws.g[i] /= ws.H[i + i * ld];
    for (int l = 0; l < i; ++l) ws.g[l] -= ws.H[l + i * ld] * ws.g[i];
  }
  int size = 0;
  if (unset && k > 0) directionData(ws, 0, size, static_cast<const Real*>(nullptr));
  // Stored only where the first direction spans x (it does, at the system's length).
  const bool store = unset && size >= x.size;
  if (unset && !store) std::fill(x.data, x.data + x.size, 0.0);
  unset = false;
  // x += y_l z_l for every l in turn, a stretch of x at a time: each entry
  // takes its terms in the order of l, x is read and written once.
  constexpr int kStretch = 1024;
  double* px = x.data;
  kernelTarget::run([&] {
    for (int start = 0; start < x.size; start += kStretch)
      for (int l = 0; l < k; ++l) {
        const double y = ws.g[l];
        const Real* zl = directionData(ws, l, size, static_cast<const Real*>(nullptr));
        const int end = std::min(x.size, std::min(start + kStretch, size));
        if (store && l == 0) {
          for (int i = start; i < end; ++i) px[i] = 0.0 + y * zl[i];
        } else {
          for (int i = start; i < end; ++i) px[i] += y * zl[i];
        }
      }
  });
}
template <class Real>
int gmresIn(BlockMatrix& A, MV_Vector_double& x, const MV_Vector_double& b, LinearSolver& M, GmresWorkspace& ws,
            int m, int& maxIt, double& tol) {
  constexpr bool compact = std::is_same_v<Real, float>;
  ws.reserve(m);
  const int ld = ws.restart + 1;
  auto H = [&](int r, int c) -> double& { return ws.H[r + c * ld]; };
  // x is stored by the first update; a return before it clears x.
  bool unset = true;
  auto done = [&](int status) {
    if (unset) std::fill(x.data, x.data + x.size, 0.0);
    return status;
  };
  // The first residual is b itself: it is read in place, r taking only its
  // length for the cycles' use.
  double beta = norm(b);
  const double normb = beta == 0.0 ? 1.0 : beta;
  ws.r.newsize(b.size);
  const MV_Vector_double* residual = &b;
  double resid = beta / normb;
  if (!std::isfinite(resid)) return done(GMRES_NOT_FINITE);
  if (tol >= resid) {
    tol = resid;
    maxIt = 0;
    return done(GMRES_CONVERGED);
  }
  // A basis in single precision holds the estimate true to about 1e-7 of
  // |b| and slows the solve below that: only for loose tolerances.
  const bool compactBasis = compact && tol >= kCompactBasisTolerance;
  int j = 1;
  while (j <= maxIt) {
    if (compactBasis) {
      keepBasisVector(*residual, 1.0 / beta, ws.compactV[0], ws.v[0]);
    } else {
      scaledCopy(ws.v[0], *residual, 1.0 / beta);
    }
    ws.g[0] = beta;
    int i = 0;
    for (; i < m && j <= maxIt; ++i, ++j) {
      if constexpr (compact) {
        // r is free within a cycle (v_0 holds it): the direction in double.
        // A compact basis has basis vector i in double in v_0.
        M.apply(ws.v[compactBasis ? 0 : i], ws.r);
        keepDirection(ws.r, ws.compactZ[i]);
        product(A, ws.r, ws.w);
      } else {
        M.apply(ws.v[i], ws.z[i]);
        product(A, ws.z[i], ws.w);
      }
      // Modified Gram-Schmidt, each subtraction fused with the next product
      // (with w itself after the last).
      double h;
      if (compactBasis) {
        h = dotWith(ws.w, ws.compactV[0].data());
        for (int k = 0; k <= i; ++k) {
          H(k, i) = h;
          h = k < i ? axpyDotWith(ws.w, ws.compactV[k].data(), -H(k, i), ws.compactV[k + 1].data())
                    : axpyDotWith(ws.w, ws.compactV[k].data(), -H(k, i), ws.w.data);
        }
      } else {
        h = dot(ws.w, ws.v[0]);
        for (int k = 0; k <= i; ++k) {
          H(k, i) = h;
          h = axpyDot(ws.w, ws.v[k], -H(k, i), k < i ? ws.v[k + 1] : ws.w);
        }
      }
      H(i + 1, i) = std::sqrt(h);
      const bool breakdown = H(i + 1, i) == 0.0;
      if (!breakdown) {
        if (compactBasis) {
          keepBasisVector(ws.w, 1.0 / H(i + 1, i), ws.compactV[i + 1], ws.v[0]);
        } else {
          scaledCopy(ws.v[i + 1], ws.w, 1.0 / H(i + 1, i));
        }
      }
      for (int k = 0; k < i; ++k) rotate(H(k, i), H(k + 1, i), ws.cs[k], ws.sn[k]);
      makeRotation(H(i, i), H(i + 1, i), ws.cs[i], ws.sn[i]);
      rotate(H(i, i), H(i + 1, i), ws.cs[i], ws.sn[i]);
      ws.g[i + 1] = -ws.sn[i] * ws.g[i];
      ws.g[i] = ws.cs[i] * ws.g[i];
      const double estimate = std::fabs(ws.g[i + 1]) / normb;
      if (!std::isfinite(estimate)) return done(GMRES_NOT_FINITE);
      // An exact breakdown leaves nothing to reduce: the system is solved.
      if (tol > estimate || breakdown) {
        if (compactBasis) {
          // The rounded basis is orthonormal only to single precision: the
          // estimate may stray from the true residual, so the true residual
          // below decides, and a miss goes on with a new cycle.
          ++i;
          ++j;
          break;
        } else {
          update<Real>(x, ws, i + 1, unset);
          tol = estimate;
          maxIt = j;
          return done(GMRES_CONVERGED);
        }
      }
    }
    update<Real>(x, ws, i, unset);
    product(A, x, ws.w);
    {
      double* pr = ws.r.data;
      const double *pb = b.data, *pw = ws.w.data;
      const int n = ws.r.size;
      kernelTarget::run([=] {
        for (int k = 0; k < n; ++k) pr[k] = pb[k] - pw[k];
      });
    }
    residual = &ws.r;
    beta = norm(ws.r);
    resid = beta / normb;
    if (!std::isfinite(resid)) return done(GMRES_NOT_FINITE);
    if (tol > resid) {
      tol = resid;
      maxIt = j - 1;
      return done(GMRES_CONVERGED);
    }
  }
  tol = resid;
  return done(GMRES_NOT_CONVERGED);
}
}  // namespace

int flexibleGmres(BlockMatrix& A, MV_Vector_double& x, const MV_Vector_double& b, LinearSolver& M,
                  GmresWorkspace& ws, int m, int& maxIt, double& tol) {
  if (b.size >= kLargeSystemRows) return gmresIn<float>(A, x, b, M, ws, m, maxIt, tol);
  return gmresIn<double>(A, x, b, M, ws, m, maxIt, tol);
}
