#include "LinearSolvers/FlexibleGmres.h"

#include <cmath>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/LinearSolver.h"

void GmresWorkspace::reserve(int m) {
  if (m <= restart) return;
  restart = m;
  H.assign(static_cast<size_t>(m + 1) * m, 0.0);
  g.assign(m + 1, 0.0);
  cs.assign(m + 1, 0.0);
  sn.assign(m + 1, 0.0);
  v.resize(m + 1);
  z.resize(m + 1);
}

namespace {
double dot(const MV_Vector_double& a, const MV_Vector_double& b) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  const int n = a.size;
  int i = 0;
  for (; i + 3 < n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

double norm(const MV_Vector_double& a) { return std::sqrt(dot(a, a)); }

// dst := alpha src, sizing dst to src.
void scaledCopy(MV_Vector_double& dst, const MV_Vector_double& src, double alpha) {
  dst.newsize(src.size);
  for (int i = 0; i < src.size; ++i) dst[i] = alpha * src[i];
}

// y += alpha x over the length of x.
void axpy(MV_Vector_double& y, const MV_Vector_double& x, double alpha) {
  for (int i = 0; i < x.size; ++i) y[i] += alpha * x[i];
}

// w := A x.
void product(BlockMatrix& A, const MV_Vector_double& x, MV_Vector_double& w) {
  w.newsize(x.size);
  for (int i = 0; i < w.size; ++i) w[i] = 0.0;
  A.multiply(x, w);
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

// x += sum y_l z_l with H y = g solved in place over the leading k x k triangle.
void update(MV_Vector_double& x, GmresWorkspace& ws, int k) {
  const int ld = ws.restart + 1;
  for (int i = k - 1; i >= 0; --i) {
    ws.g[i] /= ws.H[i + i * ld];
    for (int l = 0; l < i; ++l) ws.g[l] -= ws.H[l + i * ld] * ws.g[i];
  }
  for (int l = 0; l < k; ++l) axpy(x, ws.z[l], ws.g[l]);
}
}  // namespace

int flexibleGmres(BlockMatrix& A, MV_Vector_double& x, const MV_Vector_double& b, LinearSolver& M,
                  GmresWorkspace& ws, int m, int& maxIt, double& tol) {
  ws.reserve(m);
  const int ld = ws.restart + 1;
  auto H = [&](int r, int c) -> double& { return ws.H[r + c * ld]; };
  for (int i = 0; i < x.size; ++i) x[i] = 0.0;
  double normb = norm(b);
  if (normb == 0.0) normb = 1.0;
  ws.r = b;
  double beta = norm(ws.r);
  double resid = beta / normb;
  if (!std::isfinite(resid)) return GMRES_NOT_FINITE;
  if (tol >= resid) {
    tol = resid;
    maxIt = 0;
    return GMRES_CONVERGED;
  }
  int j = 1;
  while (j <= maxIt) {
    scaledCopy(ws.v[0], ws.r, 1.0 / beta);
    ws.g[0] = beta;
    int i = 0;
    for (; i < m && j <= maxIt; ++i, ++j) {
      M.apply(ws.v[i], ws.z[i]);
      product(A, ws.z[i], ws.w);
      for (int k = 0; k <= i; ++k) {
        H(k, i) = dot(ws.w, ws.v[k]);
        axpy(ws.w, ws.v[k], -H(k, i));
      }
      H(i + 1, i) = norm(ws.w);
      const bool breakdown = H(i + 1, i) == 0.0;
      if (!breakdown) scaledCopy(ws.v[i + 1], ws.w, 1.0 / H(i + 1, i));
      for (int k = 0; k < i; ++k) rotate(H(k, i), H(k + 1, i), ws.cs[k], ws.sn[k]);
      makeRotation(H(i, i), H(i + 1, i), ws.cs[i], ws.sn[i]);
      rotate(H(i, i), H(i + 1, i), ws.cs[i], ws.sn[i]);
      ws.g[i + 1] = -ws.sn[i] * ws.g[i];
      ws.g[i] = ws.cs[i] * ws.g[i];
      const double estimate = std::fabs(ws.g[i + 1]) / normb;
      if (!std::isfinite(estimate)) return GMRES_NOT_FINITE;
      // An exact breakdown leaves nothing to reduce: the system is solved.
      if (tol > estimate || breakdown) {
        update(x, ws, i + 1);
        tol = estimate;
        maxIt = j;
        return GMRES_CONVERGED;
      }
    }
    update(x, ws, i);
    ws.r = b;
    product(A, x, ws.w);
    ws.r -= ws.w;
    beta = norm(ws.r);
    resid = beta / normb;
    if (!std::isfinite(resid)) return GMRES_NOT_FINITE;
    if (tol > resid) {
      tol = resid;
      maxIt = j - 1;
      return GMRES_CONVERGED;
    }
  }
  tol = resid;
  return GMRES_NOT_CONVERGED;
}
