/*
 * Evaluates determinants and inverses in closed form, taking the order of the matrix from its
 * number of entries, 4 or 9. Other sizes end the run through fatalError. The product routine works
 * on raw pointers and has no size to check.
 */
#include "geomechanics/model/SmallMatrix.h"

#include "core/Fatal.h"

namespace {
double determinant3(const double* m) {
  return m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] - m[0] * m[5] * m[7] - m[1] * m[3] * m[8] -
         m[2] * m[4] * m[6];
}
}  // namespace

double smallMatrixDeterminant(const std::vector<double>& m) {
  if (m.size() == 4) return m[0] * m[3] - m[1] * m[2];
  if (m.size() == 9) return determinant3(m.data());
  fatalError(-1, "Error! Illegal matrix size for matrix determinant (only size 2x2 and 3x3 are supported)\n");
}

void invertSmallMatrix(const std::vector<double>& m, std::vector<double>& inv) {
  // The result vector is not resized here: one that is too short falls through to the fatal error,
  // and entries beyond the matrix size stay untouched.
  if (m.size() == 4 && inv.size() >= 4) {
    const double det = m[0] * m[3] - m[1] * m[2];
    inv[0] = m[3] / det;
    inv[1] = -m[1] / det;
    inv[2] = -m[2] / det;
    inv[3] = m[0] / det;
    return;
  }
  if (m.size() == 9 && inv.size() >= 9) {
    const double det = determinant3(m.data());
    // Adjugate over the determinant: entry (r, c) is the cofactor of (c, r).
    inv[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    inv[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    inv[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    inv[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    inv[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    inv[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    inv[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    inv[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    inv[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return;
  }
  fatalError(-1, "Error! Illegal matrix size for matrix inverse (only size 2x2 and 3x3 are supported)\n");
}

// Entry (i, j) is row i of a times row j of b, which is what transposes b. out must not overlap a
// or b, since both are still read after the first entries are written.
void multiplyTransposed3(const double* a, const double* b, double* out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[3 * i + k] * b[3 * j + k];
      out[3 * i + j] = s;
    }
}
