#include "platform/SmallBlas.h"

#include <dlfcn.h>

#include <cstring>

// SuperLU's column updates call the BLAS triangular solve and matrix-vector
// product on blocks of a few rows and columns (a flow system's supernodes
// are a cell or two wide): hundreds of thousands of calls per run, each
// paying the serial OpenBLAS's argument checks, buffer allocation and kernel
// dispatch for a few dozen products. The calls of the shapes SuperLU makes
// are done here, in the OpenBLAS Haswell kernels' order of operations
// (fused where those fuse, the same blocks of columns and rows), so the
// results keep their bits; every other call, and every call when the loaded
// BLAS is not the OpenBLAS running those kernels, goes to the BLAS itself.
// Defined in the program, these names come before the BLAS's for the
// shared libraries that call them.

namespace {
using Gemv = void (*)(const char*, const int*, const int*, const double*, const double*, const int*, const double*,
                      const int*, const double*, double*, const int*);
using Trsv = void (*)(const char*, const char*, const char*, const int*, const double*, const int*, double*,
                      const int*);

struct Next {
  Gemv gemv = nullptr;
  Trsv trsv = nullptr;
  bool own = false;  // the loaded BLAS runs the kernels whose order is kept here
};

// The OpenBLAS triangular solve takes its columns in blocks of at least
// this many (the rest of the rows below a block go to its matrix-vector
// product): solves up to this size are one block, done here.
constexpr int kTriangleOwn = 64;
// Rows that the matrix-vector product takes in one block.
constexpr int kGemvRowBlock = 2048;

const Next& next() {
  static const Next found = [] {
    Next n;
    n.gemv = reinterpret_cast<Gemv>(dlsym(RTLD_NEXT, "dgemv_"));
    n.trsv = reinterpret_cast<Trsv>(dlsym(RTLD_NEXT, "dtrsv_"));
    using CoreName = const char* (*)();
    auto core = reinterpret_cast<CoreName>(dlsym(RTLD_DEFAULT, "openblas_get_corename"));
    n.own = n.gemv && n.trsv && core && platform::smallBlasCpu() && std::strcmp(core(), "Haswell") == 0;
    return n;
  }();
  return found;
}

bool is(const char* c, char upper) { return (*c & ~0x20) == upper; }

// y := alpha A x (beta 0) over m rows (a multiple of 4) and n columns, as
// the Haswell kernels do on a y set to zero: four columns at a time (two
// products, two fused, summed, then fused into y), then two (summed products
// fused into y), then one (alpha x first, then added). The first block reads
// 0.0 for y, in place of a y zeroed beforehand.
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void gemvRows(int m, int n, double alpha,
                                                                                const double* __restrict__ a, int lda,
                                                                                const double* __restrict__ x,
                                                                                double* __restrict__ y) {
  int c = 0;
  bool set = true;  // y not yet written
  for (; c + 4 <= n; c += 4, set = false) {
    const double* a0 = a + static_cast<long>(c) * lda;
    const double *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
    const double x0 = x[c], x1 = x[c + 1], x2 = x[c + 2], x3 = x[c + 3];
    if (set)
      for (int i = 0; i < m; ++i)
        y[i] = __builtin_fma(__builtin_fma(a2[i], x2, a0[i] * x0) + __builtin_fma(a3[i], x3, a1[i] * x1), alpha, 0.0);
    else
      for (int i = 0; i < m; ++i) {
        const double t = __builtin_fma(a2[i], x2, a0[i] * x0) + __builtin_fma(a3[i], x3, a1[i] * x1);
        y[i] = __builtin_fma(t, alpha, y[i]);
      }
  }
  if (n & 2) {
    const double* a0 = a + static_cast<long>(c) * lda;
    const double* a1 = a0 + lda;
    const double x0 = x[c], x1 = x[c + 1];
    if (set)
      for (int i = 0; i < m; ++i) y[i] = __builtin_fma(a0[i] * x0 + a1[i] * x1, alpha, 0.0);
    else
      for (int i = 0; i < m; ++i) y[i] = __builtin_fma(a0[i] * x0 + a1[i] * x1, alpha, y[i]);
    c += 2, set = false;
  }
  if (n & 1) {
    const double* a0 = a + static_cast<long>(c) * lda;
    const double xa = x[c] * alpha;
    if (set)
      for (int i = 0; i < m; ++i) y[i] = 0.0 + a0[i] * xa;
    else
      for (int i = 0; i < m; ++i) y[i] = y[i] + a0[i] * xa;
  }
}

// The last m % 4 rows (one to three): each row's sum of products in column
// order, then alpha times it added to y's zero.
__attribute__((optimize("fp-contract=off"))) void gemvTail(int from, int m, int n, double alpha, const double* a,
                                                            int lda, const double* x, double* y) {
  const int rows = m - from;
  if (rows <= 0) return;
  double t[3] = {0.0, 0.0, 0.0};
  const double* column = a + from;
  for (int i = 0; i < n; ++i, column += lda) {
    const double xi = x[i];
    t[0] = t[0] + column[0] * xi;
    if (rows > 1) t[1] = t[1] + column[1] * xi;
    if (rows > 2) t[2] = t[2] + column[2] * xi;
  }
  for (int r = 0; r < rows; ++r) y[from + r] = alpha * t[r] + 0.0;  // y set to zero before
}

// The unit lower triangle's solve of n <= kTriangleOwn, as the BLAS's axpy
// updates column by column: runs of 16 of a column fused, the rest
// multiplied then added.
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void trsvLowerUnit(int n,
                                                                                    const double* __restrict__ a,
                                                                                    int lda, double* __restrict__ b) {
  for (int i = 0; i + 1 < n; ++i) {
    const double alpha = -b[i];
    const double* col = a + i + 1 + static_cast<long>(i) * lda;
    double* y = b + i + 1;
    const int len = n - i - 1, fused = len & -16;
    for (int j = 0; j < fused; ++j) y[j] = __builtin_fma(alpha, col[j], y[j]);
    for (int j = fused; j < len; ++j) y[j] = y[j] + alpha * col[j];
  }
}

// The same below 17 rows, where no column has a run of 16, taken row by
// row: each row meets the same updates in the same order, without the
// column loops' set-up.
__attribute__((optimize("fp-contract=off"))) void trsvLowerUnitShort(int n, const double* a, int lda, double* b) {
  for (int j = 1; j < n; ++j) {
    double t = b[j];
    const double* row = a + j;
    for (int i = 0; i < j; ++i) t = t + -b[i] * row[static_cast<long>(i) * lda];
    b[j] = t;
  }
}

// The transposed solves of n <= 16 (the BLAS's dot products of fewer than
// 16 terms are summed in order from 0, each product then added): U^T with
// U's diagonal, and L^T of a unit diagonal from the last row up.
__attribute__((optimize("fp-contract=off"))) void trsvUpperTransposed(int n, const double* a, int lda, double* b) {
  for (int i = 0; i < n; ++i) {
    const double* col = a + static_cast<long>(i) * lda;
    if (i > 0) {
      double dot = 0.0;
      for (int k = 0; k < i; ++k) dot = dot + b[k] * col[k];
      b[i] -= dot;
    }
    b[i] /= col[i];
  }
}

__attribute__((optimize("fp-contract=off"))) void trsvLowerUnitTransposed(int n, const double* a, int lda,
                                                                          double* b) {
  for (int i = n - 2; i >= 0; --i) {
    const double* col = a + i + static_cast<long>(i) * lda;
    double dot = 0.0;
    for (int k = 1; k < n - i; ++k) dot = dot + b[i + k] * col[k];
    b[i] -= dot;
  }
}
}  // namespace

namespace platform {
bool smallBlasCpu() {
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool smallBlasOwn() { return next().own; }
}  // namespace platform

extern "C" {
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy) {
  const Next& blas = next();
  const int rows = *m, cols = *n, ld = *lda;
  // SuperLU's shape: no transpose, unit strides, y set (beta 0), columns
  // more than the 1 to 3 rows apart for which the BLAS has loops of its own.
  if (!blas.own || !is(trans, 'N') || *incx != 1 || *incy != 1 || *beta != 0.0 || *alpha == 0.0 || rows <= 0 ||
      cols <= 0 || rows >= kGemvRowBlock || ld <= 3 || ld < rows) {
    blas.gemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
    return;
  }
  const int blocked = rows & -4;
  if (blocked > 0) gemvRows(blocked, cols, *alpha, a, ld, x, y);
  gemvTail(blocked, rows, cols, *alpha, a, ld, x, y);
}

void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx) {
  const Next& blas = next();
  const int size = *n;
  if (blas.own && *incx == 1 && size > 0 && *lda >= size) {
    // SuperLU's: L x = b in the factorisation, L^T and U^T in a transposed solve.
    const bool lower = is(uplo, 'L'), plain = is(trans, 'N'), unit = is(diag, 'U');
    if (lower && plain && unit && size <= kTriangleOwn) {
      if (size <= 16)
        trsvLowerUnitShort(size, a, *lda, x);
      else
        trsvLowerUnit(size, a, *lda, x);
      return;
    }
    if (!plain && is(trans, 'T') && size <= 16) {
      if (lower && unit) return trsvLowerUnitTransposed(size, a, *lda, x);
      if (!lower && is(uplo, 'U') && !unit && is(diag, 'N')) return trsvUpperTransposed(size, a, *lda, x);
    }
  }
  blas.trsv(uplo, trans, diag, n, a, lda, x, incx);
}
}
