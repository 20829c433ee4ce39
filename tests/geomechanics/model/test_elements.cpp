// Reference elements and the small matrix kernels: nodal bases, partition of
// unity, Gauss rules exact for their degree, volumes from w det J.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geomechanics/model/SmallMatrix.h"
#include "geomechanics/model/StandardElements.h"
#include "support/test_support.h"

namespace {
StandardElements& library() {
  static StandardElements e;
  return e;
}

bool isWedge(int row) { return row == 10 || row == 11; }

// A few points inside every reference shape (triangle, square, tetrahedron, cube).
std::vector<std::vector<double>> samplePoints(const StandardElement& e) {
  if (e.dimension == 2) return {{0.1, 0.2}, {0.3, 0.25}, {0.05, 0.6}};
  return {{0.1, 0.2, 0.3}, {0.25, 0.15, 0.05}, {0.4, 0.1, 0.2}};
}

double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// Exact integral of x^a y^b (z^c) over the reference shape of a record.
double exactMonomialIntegral(const StandardElement& e, const int* exps) {
  if (e.simplex) {
    double num = 1.0;
    int total = 0;
    for (int j = 0; j < e.dimension; ++j) {
      num *= factorial(exps[j]);
      total += exps[j];
    }
    return num / factorial(total + e.dimension);
  }
  double v = 1.0;
  for (int j = 0; j < e.dimension; ++j) v *= exps[j] % 2 ? 0.0 : 2.0 / (exps[j] + 1);
  return v;
}

double ruleIntegral(const StandardElement& e, const int* exps) {
  double s = 0.0;
  for (int g = 0; g < e.gaussCount; ++g) {
    double f = 1.0;
    for (int j = 0; j < e.dimension; ++j) f *= std::pow(e.gaussPoints[g][j], exps[j]);
    s += e.gaussWeights[g] * e.weightScale * f;
  }
  return s;
}
}  // namespace

TEST(StandardElements, RecordsHaveTheirShapesAndRules) {
  struct Row {
    int vtk, dim, basis, nodes, gauss;
    double measure;
  };
  const Row rows[14] = {{5, 2, 3, 3, 1, 0.5},    {5, 2, 3, 3, 3, 0.5},   {5, 2, 3, 3, 4, 0.5},
                        {5, 2, 3, 3, 7, 0.5},    {22, 2, 6, 6, 4, 0.5},  {9, 2, 4, 4, 1, 4.0},
                        {9, 2, 4, 4, 4, 4.0},    {9, 2, 4, 4, 9, 4.0},   {10, 3, 4, 4, 4, 1.0 / 6},
                        {24, 3, 10, 10, 4, 1.0 / 6}, {13, 3, 8, 6, 6, 4.0}, {13, 3, 8, 6, 8, 4.0},
                        {12, 3, 8, 8, 8, 8.0},   {22, 2, 6, 6, 3, 0.5}};
  StandardElements& lib = library();
  ASSERT_EQ(lib.elements.size(), 14u);
  for (int r = 0; r < 14; ++r) {
    SCOPED_TRACE(r);
    const StandardElement& e = lib.elements[r];
    EXPECT_EQ(e.vtkCellType, rows[r].vtk);
    EXPECT_EQ(e.dimension, rows[r].dim);
    EXPECT_EQ(e.basisSize, rows[r].basis);
    EXPECT_EQ(e.nodeCount, rows[r].nodes);
    EXPECT_EQ(e.gaussCount, rows[r].gauss);
    EXPECT_DOUBLE_EQ(e.referenceMeasure, rows[r].measure);
    double weights = 0.0;
    for (double w : e.gaussWeights) weights += w * e.weightScale;
    // Record 3's decimals are truncated. The wedge rules weigh by the
    // collapsed hexahedron's Jacobian (their volumes are checked below).
    if (!isWedge(r)) {
      EXPECT_NEAR(weights, e.referenceMeasure, 1e-9);
    }
  }
  // The quadratic tetrahedron takes the linear one's points although its vertices differ.
  EXPECT_EQ(lib.elements[9].gaussPoints, lib.elements[8].gaussPoints);
  EXPECT_NEAR(lib.elements[8].gaussPoints[0][0], 0.5854102, 1e-15);
  EXPECT_NEAR(lib.elements[8].gaussPoints[2][2], 0.1381966, 1e-15);
}

TEST(StandardElements, BasisIsNodalAndAPartitionOfUnity) {
  StandardElements& lib = library();
  for (int r = 0; r < 14; ++r) {
    SCOPED_TRACE(r);
    const StandardElement& e = lib.elements[r];
    if (!isWedge(r)) {
      for (int i = 0; i < e.nodeCount; ++i)
        for (int j = 0; j < e.basisSize; ++j)
          EXPECT_NEAR(lib.basisValue(i, r, e.referenceNodes[j].data()), i == j ? 1.0 : 0.0, 1e-12);
    }
    for (const auto& p : samplePoints(e)) {
      double sum = 0.0;
      std::vector<double> gradSum(e.dimension, 0.0), mapped(e.dimension, 0.0);
      for (int i = 0; i < e.nodeCount; ++i) {
        const double n = lib.basisValue(i, r, p.data());
        sum += n;
        for (int d = 0; d < e.dimension; ++d) {
          gradSum[d] += lib.basisDerivative(i, r, d, p.data());
          mapped[d] += n * e.referenceNodes[i][d];
        }
      }
      EXPECT_NEAR(sum, 1.0, 1e-12);
      for (int d = 0; d < e.dimension; ++d) {
        EXPECT_NEAR(gradSum[d], 0.0, 1e-12);
        // The isoparametric map of the reference nodes is the identity.
        if (!isWedge(r)) {
          EXPECT_NEAR(mapped[d], p[d], 1e-12);
        }
      }
    }
  }
  // A wedge node on a collapsed edge is 1 at both hexahedron corners of the edge.
  for (int r : {10, 11}) {
    const double a[3] = {1, 1, -1}, b[3] = {-1, 1, -1}, c[3] = {1, -1, -1};
    EXPECT_NEAR(library().basisValue(2, r, a), 1.0, 1e-12);
    EXPECT_NEAR(library().basisValue(2, r, b), 1.0, 1e-12);
    EXPECT_NEAR(library().basisValue(2, r, c), 0.0, 1e-12);
  }
}

// Each rule integrates every monomial of its degree exactly over its shape.
TEST(StandardElements, GaussRulesAreExactForTheirDegree) {
  struct Rule {
    int row, degree;
    double tol;
  };
  const Rule rules[] = {{0, 1, 1e-14},  {1, 2, 1e-14},  {13, 2, 1e-14}, {2, 3, 1e-14}, {4, 3, 1e-14},
                        {3, 5, 1e-9},   {5, 1, 1e-14},  {6, 3, 1e-14},  {7, 5, 1e-14}, {8, 2, 1e-8},
                        {9, 2, 1e-8},   {12, 3, 1e-14}};
  StandardElements& lib = library();
  for (const Rule& rule : rules) {
    const StandardElement& e = lib.elements[rule.row];
    int exps[3] = {0, 0, 0};
    for (exps[0] = 0; exps[0] <= rule.degree; ++exps[0])
      for (exps[1] = 0; exps[0] + exps[1] <= rule.degree; ++exps[1])
        for (exps[2] = 0; exps[0] + exps[1] + exps[2] <= rule.degree && (exps[2] == 0 || e.dimension == 3);
             ++exps[2]) {
          SCOPED_TRACE(::testing::Message() << "record " << rule.row << " x^" << exps[0] << " y^" << exps[1]
                                            << " z^" << exps[2]);
          EXPECT_NEAR(ruleIntegral(e, exps), exactMonomialIntegral(e, exps), rule.tol);
        }
  }
}

// Over a prism (a triangle times a height) both wedge rules integrate
// exactly what the linear wedge's stiffness holds: polynomials of degree 2 in
// x and y times degree 2 in z. The prism's triangle has legs 1 and 1.5 and a
// skewed third vertex; its height is 2.
TEST(StandardElements, WedgeRulesAreExactOverAPrism) {
  const double x[6][3] = {{0, 0, 0}, {1, 0, 0}, {0.3, 1.5, 0}, {0, 0, 2}, {1, 0, 2}, {0.3, 1.5, 2}};
  // Exact integrals of x^a y^b over the triangle (0,0), (1,0), (0.3,1.5) by
  // its affine map from the unit triangle: x = s + 0.3 t, y = 1.5 t.
  const auto triangle = [](int a, int b) {
    double sum = 0.0;  // expand (s + 0.3 t)^a (1.5 t)^b; int s^i t^j = i! j! / (i + j + 2)!
    for (int i = 0; i <= a; ++i) {
      const double binomial = factorial(a) / (factorial(i) * factorial(a - i));
      const int j = a - i + b;
      sum += binomial * std::pow(0.3, a - i) * std::pow(1.5, b) * factorial(i) * factorial(j) / factorial(i + j + 2);
    }
    return 1.5 * sum;  // the map's determinant
  };
  StandardElements& lib = library();
  for (int r : {10, 11}) {
    const StandardElement& e = lib.elements[r];
    for (int a = 0; a <= 2; ++a)
      for (int b = 0; a + b <= 2; ++b)
        for (int c = 0; c <= 2; ++c) {
          SCOPED_TRACE(::testing::Message() << "record " << r << " x^" << a << " y^" << b << " z^" << c);
          double sum = 0.0;
          for (int g = 0; g < e.gaussCount; ++g) {
            std::vector<double> J(9, 0.0);
            double p[3] = {0, 0, 0};
            for (int k = 0; k < 6; ++k)
              for (int i = 0; i < 3; ++i) {
                p[i] += lib.basisValue(k, r, e.gaussPoints[g].data()) * x[k][i];
                for (int j = 0; j < 3; ++j)
                  J[i * 3 + j] += lib.basisDerivative(k, r, i, e.gaussPoints[g].data()) * x[k][j];
              }
            sum += e.gaussWeights[g] * e.weightScale * smallMatrixDeterminant(J) * std::pow(p[0], a) *
                   std::pow(p[1], b) * std::pow(p[2], c);
          }
          EXPECT_NEAR(sum, triangle(a, b) * std::pow(2.0, c + 1) / (c + 1), 1e-12);
        }
  }
}

// Physical gradients through the inverse Jacobian; the kernel adds to its output.
TEST(StandardElements, BasisGradientMapsAndAccumulates) {
  StandardElements& lib = library();
  const std::vector<double> inverse = {2, 0, 0, 0, 2, 0, 0, 0, 2};  // the unit cube's hexahedron
  const double p[3] = {0.2, -0.3, 0.5};
  std::vector<double> grad(3 * 8, 0.0);
  lib.basisGradient(12, p, inverse, grad);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(grad[c * 8 + i], 2.0 * lib.basisDerivative(i, 12, c, p), 1e-14);
  const std::vector<double> once = grad;
  lib.basisGradient(12, p, inverse, grad);
  for (std::size_t k = 0; k < grad.size(); ++k) EXPECT_NEAR(grad[k], 2.0 * once[k], 1e-14);
}

TEST(SmallMatrix, InverseAndDeterminant) {
  std::vector<double> inv2(4), inv3(9);
  invertSmallMatrix({1, 0, 0, 1}, inv2);
  EXPECT_EQ(inv2, (std::vector<double>{1, 0, 0, 1}));
  invertSmallMatrix({0, -1, 1, 0}, inv2);  // a right-angle rotation
  EXPECT_EQ(inv2, (std::vector<double>{0, 1, -1, 0}));
  EXPECT_DOUBLE_EQ(smallMatrixDeterminant({0, -1, 1, 0}), 1.0);
  const std::vector<double> a = {2, 1, 0, 1, 3, 1, 0, 1, 4};
  invertSmallMatrix(a, inv3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[i * 3 + k] * inv3[k * 3 + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
  EXPECT_DOUBLE_EQ(smallMatrixDeterminant(a), 18.0);
  EXPECT_DOUBLE_EQ(smallMatrixDeterminant({1, 2, 3, 4, 5, 6, 7, 8, 9}), 0.0);  // singular: no error
  double out[9];
  const double b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  multiplyTransposed3(id, b, out);
  EXPECT_EQ(out[1], 4.0);
  EXPECT_EQ(out[5], 8.0);
}

TEST(SmallMatrix, OtherSizesEndTheRun) {
  for (std::size_t n : {0u, 1u, 16u}) {
    SCOPED_TRACE(n);
    std::vector<double> m(n, 1.0), inv(n);
    EXPECT_FATAL(invertSmallMatrix(m, inv), -1, "Illegal matrix size for matrix inverse \\(only size 2x2 and 3x3");
    EXPECT_FATAL(smallMatrixDeterminant(m), -1, "Illegal matrix size for matrix determinant");
  }
}
