// Constitutive model and return mapping at one Gauss point: yield values and
// flow directions against finite differences, the isotropic compliance, the
// trial stress, the local Newton solve and its consistent tangent.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Logger.h"
#include "geomechanics/model/SmallMatrix.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "geomechanics/solver/PlasticDerivatives.h"
#include "mechanics_fixture.h"
#include "model/PropertyLayout.h"

using mechfixture::Rock;

namespace {
const char* kUnitCube =
    "GMDIMS\n8 1 0 /\nGMNODE_COORDS\n0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1 1 1 1 0 1 1 /\n"
    "GMELEMENTS\n12 8 1 2 3 4 5 6 7 8 1 /\nGMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n";

struct OneCell : ::testing::Test {
  GlobalData g;
  GeomechanicalDataSet* ds = nullptr;
  std::unique_ptr<MechanicalModel> model;
  ADVector P{9, ADScalar(0.0)}, T{9, ADScalar(0.0)}, stress{9, ADScalar(0.0)};
  ADScalar dl{0.0}, F;

  void build(const Rock& r) {
    ds = &mechfixture::buildInto(g, kUnitCube);
    mechfixture::setRock(*ds, r);
    model = std::make_unique<MechanicalModel>(g);
  }
  MeshCell& cell() { return ds->cells[0]; }
  void setStress(const double* s, bool seeded) {
    for (int a = 0; a < 9; ++a) {
      stress[a] = s[a];
      if (seeded) stress[a].makeIndependent(a);
    }
  }
  double yieldAt(const double* s) {
    setStress(s, false);
    return model->yieldFunction(9, cell(), P, T, stress.begin, dl, nullptr, F);
  }

  // Return mapping of a strain (Voigt, tensor shear; strain v is unknown v)
  // with no earlier plastic state, retried once as the callers do. Its
  // stress, plastic strain and hardening derivatives must equal the central
  // differences of the value form. The code; sigma and lastYield kept.
  double lastYield = 0.0;
  int returnWithTangentChecked(const double e6[6], const ADScalar& p, double pRef, ADVector& sigma) {
    const int full[6] = {0, 4, 8, 5, 2, 1};
    const int transpose[6] = {0, 4, 8, 7, 6, 3};
    ADVector D;
    model->elasticMatrix(cell(), D);
    double Dv[36];
    model->elasticMatrixValues(cell(), Dv);
    auto values = [&](const double* strain6, double* sig, double* ep, double& kap) {
      double eps[9] = {}, epsP[9] = {};
      for (int v = 0; v < 6; ++v) eps[full[v]] = eps[transpose[v]] = strain6[v];
      computeTrialStressValues(Dv, eps, epsP, sig);
      kap = 0.0;
      double f;
      int r = model->returnMappingValues(0, p.val, 0.0, pRef, 0.0, eps, epsP, sig, kap, f, false);
      if (r < 0) r = model->returnMappingValues(0, p.val, 0.0, pRef, 0.0, eps, epsP, sig, kap, f, true);
      std::copy(epsP, epsP + 9, ep);
      return r;
    };
    ADVector eps(9, ADScalar(0.0)), epsP(9, ADScalar(0.0)), kappa(1, ADScalar(0.0));
    for (int v = 0; v < 6; ++v) {
      eps[full[v]] = e6[v];
      eps[full[v]].makeIndependent(v);
      eps[transpose[v]] = eps[full[v]];
    }
    computeTrialStress(D, eps, epsP, sigma);
    const ADVector trial = sigma;
    int code = model->returnMapping(0, p, ADScalar(0.0), pRef, 0.0, eps, epsP, sigma, kappa, lastYield, false);
    if (code < 0) {
      sigma = trial;
      code = model->returnMapping(0, p, ADScalar(0.0), pRef, 0.0, eps, epsP, sigma, kappa, lastYield, true);
    }
    if (code != 1) return code;
    double s0[9], e0[9], k0;
    EXPECT_EQ(values(e6, s0, e0, k0), 1);
    for (int a = 0; a < 9; ++a) EXPECT_NEAR(sigma[a].val, s0[a], 1e-12);
    for (int v = 0; v < 6; ++v) {
      const double h = 1e-7;
      double up[6], dn[6], sU[9], sD[9], eU[9], eD[9], kU, kD;
      std::copy(e6, e6 + 6, up);
      std::copy(e6, e6 + 6, dn);
      up[v] += h;
      dn[v] -= h;
      EXPECT_EQ(values(up, sU, eU, kU), 1);
      EXPECT_EQ(values(dn, sD, eD, kD), 1);
      for (int a = 0; a < 9; ++a) {
        const double fdS = (sU[a] - sD[a]) / (2 * h), fdE = (eU[a] - eD[a]) / (2 * h);
        EXPECT_NEAR(sigma[a].derivative(v), fdS, 1e-5 * (1 + std::fabs(fdS))) << "stress " << a << " var " << v;
        EXPECT_NEAR(epsP[a].derivative(v), fdE, 1e-5 * (1 + std::fabs(fdE))) << "strain " << a << " var " << v;
      }
      const double fdK = (kU - kD) / (2 * h);
      EXPECT_NEAR(kappa[0].derivative(v), fdK, 1e-5 * (1 + std::fabs(fdK)));
    }
    return code;
  }
};

const double kGeneral[9] = {-3.0, 0.4, -0.2, 0.3, -1.5, 0.25, -0.1, 0.2, -2.2};
}  // namespace

// The constants of the cone for 30 degrees: A = 2 s / (3 - s) / sqrt 3, B = 1.2.
TEST_F(OneCell, DruckerPragerConstantsAndHydrostaticValues) {
  build({.modelType = 1, .friction = 30.0, .cohesion = 0.5});
  const double hydro[9] = {-10, 0, 0, 0, -10, 0, 0, 0, -10};
  const double A = 2.0 * 0.5 / 2.5 / std::sqrt(3.0);
  EXPECT_NEAR(A, 0.2309, 1e-4);
  EXPECT_NEAR(yieldAt(hydro), A * -30.0 - 1.2 * 0.5, 1e-13);
  // Without deviator and rounding R = 0: the flow direction is the cone axis.
  ADVector out(9, ADScalar(0.0));
  setStress(hydro, true);
  model->yieldDerivatives(9, cell(), P, T, stress.begin, dl, nullptr, out.begin);
  for (int a = 0; a < 9; ++a) EXPECT_DOUBLE_EQ(out[a].val, (a % 4 == 0) ? A : 0.0) << a;
  // With a > 0 (a hardened state) the apex is rounded: A I1 + A a - B c - H kappa.
  cell().isoHardeningModulus = 2.0;
  model->hardeningState[0] = 0.5;
  EXPECT_NEAR(yieldAt(hydro), A * -30.0 + A * 1.0 - 1.2 * 0.5 - 2.0 * 0.5, 1e-13);
  // Model type 2 is type 1.
  const double f1 = yieldAt(kGeneral);
  cell().modelType = 2;
  EXPECT_EQ(yieldAt(kGeneral), f1);
}

// The invariants at a hydrostatic state satisfy I1 I2 = 9 I3: the yield value
// is (9 - m) q^3 < 0, elastic inside the cone; hydrostatic tension is plastic.
TEST_F(OneCell, MatsuokaNakaiInsideTheConeIsElastic) {
  build({.modelType = 3, .friction = 30.0});
  const double q = 2.0, s2 = 0.25, m = (9.0 - s2) / (1.0 - s2);
  const double hydro[9] = {-q, 0, 0, 0, -q, 0, 0, 0, -q};
  EXPECT_NEAR(yieldAt(hydro), (9.0 - m) * q * q * q, 1e-12);
  const double tension[9] = {q, 0, 0, 0, q, 0, 0, 0, q};
  EXPECT_GT(yieldAt(tension), 0.0);
  // 90 degrees: finite, still elastic under compression.
  cell().frictionAngle = 90.0;
  const double f = yieldAt(hydro);
  EXPECT_TRUE(std::isfinite(f));
  EXPECT_LT(f, 0.0);
}

// The flow direction is the stress derivative of the yield value, and the
// yield value's own derivatives agree with it: both against central differences.
TEST_F(OneCell, FlowDirectionMatchesFiniteDifferences) {
  for (int type : {1, 3}) {
    SCOPED_TRACE(type);
    build({.modelType = type, .friction = 25.0, .cohesion = 0.3, .biot = 0.8, .thermal = 1e-3});
    P[0] = 0.7;
    T[0] = -2.0;
    ADVector out(9, ADScalar(0.0));
    setStress(kGeneral, true);
    model->yieldDerivatives(9, cell(), P, T, stress.begin, dl, nullptr, out.begin);
    setStress(kGeneral, true);
    model->yieldFunction(9, cell(), P, T, stress.begin, dl, nullptr, F);
    const ADScalar seeded = F;
    for (int a = 0; a < 9; ++a) {
      double s[9];
      std::copy(kGeneral, kGeneral + 9, s);
      const double h = 1e-6;
      s[a] += h;
      const double up = yieldAt(s);
      s[a] -= 2 * h;
      const double fd = (up - yieldAt(s)) / (2 * h);
      EXPECT_NEAR(out[a].val, fd, 1e-7 * (1 + std::fabs(fd))) << a;
      EXPECT_NEAR(seeded.derivative(a), fd, 1e-7 * (1 + std::fabs(fd))) << a;
    }
  }
}

// A type outside 0 to 3 passes the yield value and stops in the flow
// direction, with a failure status.
TEST_F(OneCell, WrongModelTypeStopsInTheFlowDirection) {
  build({.modelType = 4});
  EXPECT_TRUE(std::isfinite(yieldAt(kGeneral)));  // the Drucker-Prager value
  ADVector out(9, ADScalar(0.0));
  EXPECT_FATAL(model->yieldDerivatives(9, cell(), P, T, stress.begin, dl, nullptr, out.begin), 1,
               "Wrong model type : 4\n");
}

// invert9x9 on the isotropic tensor gives the closed-form compliance; on a
// general matrix that needs row and column exchanges, the true inverse
// (transposed: right-hand side c fills row c).
TEST(Invert9x9, IsotropicComplianceAndPivoting) {
  const double G = 1.5, L = 0.7;
  double C[81] = {}, inv[81], rhs[81] = {};
  int order[9];
  for (int a = 0; a < 9; ++a) C[10 * a] = 2 * G, rhs[10 * a] = 1.0;
  for (int a : {0, 4, 8})
    for (int b : {0, 4, 8}) C[9 * a + b] += L;
  EXPECT_EQ(invert9x9(C, inv, rhs, order), 0);
  for (int a = 0; a < 9; ++a)
    for (int b = 0; b < 9; ++b) {
      const bool da = a % 4 == 0, db = b % 4 == 0;
      double expect = 0.0;
      if (a == b) expect = da ? (G + L) / (G * (3 * L + 2 * G)) : 1.0 / (2 * G);
      else if (da && db) expect = -L / (2 * G * (3 * L + 2 * G));
      EXPECT_NEAR(inv[9 * a + b], expect, 1e-14) << a << "," << b;
    }
  double M[81], W[81], I[81] = {};
  for (int e = 0; e < 81; ++e) M[e] = W[e] = std::sin(1.0 + 7.0 * e) + (e % 10 == 3 ? 4.0 : 0.0);
  for (int a = 0; a < 9; ++a) I[10 * a] = 1.0;
  EXPECT_EQ(invert9x9(W, inv, I, order), 0);
  for (int a = 0; a < 9; ++a)
    for (int b = 0; b < 9; ++b) {
      double s = 0.0;
      for (int k = 0; k < 9; ++k) s += M[9 * a + k] * inv[9 * b + k];
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-12);
    }
}

// Isotropic Voigt matrix: shear acts on twice the tensor strain; a region
// table replaces it.
TEST_F(OneCell, TrialStressIsotropicAndRegionTable) {
  build({.shear = 2.0, .lambda = 3.0});
  ADVector D, eps(9, ADScalar(0.0)), epsP(9, ADScalar(0.0)), sigma;
  model->elasticMatrix(cell(), D);
  eps[1] = eps[3] = 0.01;
  eps[0] = 0.02;
  epsP[0] = 0.005;
  computeTrialStress(D, eps, epsP, sigma);
  EXPECT_DOUBLE_EQ(sigma[1].val, 2 * 2.0 * 0.01);
  EXPECT_DOUBLE_EQ(sigma[3].val, sigma[1].val);
  EXPECT_DOUBLE_EQ(sigma[0].val, (2 * 2.0 + 3.0) * 0.015);
  EXPECT_DOUBLE_EQ(sigma[4].val, 3.0 * 0.015);
  ds->cijDefined = true;
  ds->cij.assign(36, 0.0);
  ds->cij[6 * 5 + 5] = 10.0;  // xy row and column only
  model->elasticMatrix(cell(), D);
  computeTrialStress(D, eps, epsP, sigma);
  EXPECT_DOUBLE_EQ(sigma[1].val, 10.0 * 0.02);
  EXPECT_EQ(sigma[0].val, 0.0);
}

// Elastic states and elastic cells return 0 and leave the state alone.
TEST_F(OneCell, ElasticStatesAreLeftAlone) {
  build({.modelType = 1, .cohesion = 1.0});
  double eps[9] = {-1e-3, 0, 0, 0, -1e-3, 0, 0, 0, -1e-3}, epsP[9] = {}, sigma[9], kappa = 0.25, f = 0;
  for (int a = 0; a < 9; ++a) sigma[a] = 5 * eps[a];
  EXPECT_EQ(model->returnMappingValues(0, 0.0, 0.0, 0.0, 0.0, eps, epsP, sigma, kappa, f, false), 0);
  EXPECT_LT(f, 0.0);
  EXPECT_EQ(kappa, 0.25);
  EXPECT_EQ(sigma[0], -5e-3);
  cell().modelType = 0;
  sigma[0] = 100.0;  // far outside the cone, but the cell is elastic
  EXPECT_EQ(model->returnMappingValues(0, 0.0, 0.0, 0.0, 0.0, eps, epsP, sigma, kappa, f, false), 0);
  EXPECT_GT(f, 0.0);
  EXPECT_EQ(sigma[0], 100.0);
}

// A homogeneous triaxial test on one hexahedron: confining stress -p0 on the
// sides, axial stress -p0 - q. The nodal displacements are the elastic
// strain of that stress; the strain at the centre, the trial stress and the
// return mapping stay elastic just below the deviator q_y where the cone is
// reached, and return onto the surface just above it.
TEST_F(OneCell, TriaxialYieldWhereTheYieldFunctionSays) {
  const double G = 1.0, L = 1.0, c = 0.01, p0 = 0.02;
  build({.modelType = 1, .shear = G, .lambda = L, .friction = 30.0, .cohesion = c});
  const double A = 2 * 0.5 / 2.5 / std::sqrt(3.0), B = 1.2;
  // I1 = -3 p0 - q, sqrt J2 = q / sqrt 3: F = 0 at q_y.
  const double qYield = (B * c + 3 * A * p0) / (1 / std::sqrt(3.0) - A);
  std::vector<double> J, Jinv, grad(24, 0.0);
  const double centre[3] = {0, 0, 0};
  model->elementJacobian(cell(), centre, J, Jinv);
  ds->elements->basisGradient(cell().elementType, centre, Jinv, grad);
  for (double factor : {0.99, 1.02}) {
    SCOPED_TRACE(factor);
    const double q = factor * qYield;
    const double sigma0[3] = {-p0, -p0, -p0 - q}, trace = -3 * p0 - q;
    double strain[3];
    for (int i = 0; i < 3; ++i) strain[i] = sigma0[i] / (2 * G) - L * trace / (2 * G * (3 * L + 2 * G));
    std::vector<std::vector<ADScalar>> rows(8, std::vector<ADScalar>(3));
    std::vector<ADScalar*> rowPtr(8);
    for (int n = 0; n < 8; ++n) {
      for (int i = 0; i < 3; ++i) {
        rows[n][i] = strain[i] * ds->nodeCoordinates[n][i];
        rows[n][i].makeIndependent(3 * n + i);
      }
      rowPtr[n] = rows[n].data();
    }
    ADVector H, eps, D, sigma, epsP(9, ADScalar(0.0)), kappa(1, ADScalar(0.0));
    model->displacementGradient(cell(), grad.data(), rowPtr.data(), H);
    model->symmetricStrain(H, eps);
    model->elasticMatrix(cell(), D);
    computeTrialStress(D, eps, epsP, sigma);
    EXPECT_NEAR(sigma[0].val, -p0, 1e-14);
    EXPECT_NEAR(sigma[8].val, -p0 - q, 1e-14);
    double f = 0.0;
    const int r = model->returnMapping(0, ADScalar(0.0), ADScalar(0.0), 0.0, 0.0, eps, epsP, sigma, kappa, f, false);
    if (factor < 1.0) {
      EXPECT_EQ(r, 0);
      EXPECT_LT(f, 0.0);
    } else {
      ASSERT_EQ(r, 1);
      EXPECT_NEAR(f, 0.0, 1e-10);  // perfect plasticity: back on the surface
      EXPECT_GT(kappa[0].val, 0.0);
      EXPECT_FALSE(sigma[8].derivs.empty());  // the tangent reaches the nodal unknowns
    }
  }
}

// The consistent tangent of the returned stress, plastic strain and hardening
// equals the finite-difference derivative of the value form, for both
// criteria and with hardening. Pressure carries a derivative on one of the
// local variable numbers: it must not leak into the local Jacobian.
TEST_F(OneCell, ConsistentTangentMatchesFiniteDifferences) {
  struct Case {
    int type;
    double hardening;
    double eps[6];  // Voigt xx yy zz yz xz xy (tensor shear)
  };
  const Case cases[] = {{1, 0.0, {-2e-3, 5e-3, -2e-2, 5e-4, -3e-4, 8e-4}},
                        {1, 0.5, {-2e-3, 5e-3, -2e-2, 5e-4, -3e-4, 8e-4}},
                        {3, 0.0, {-1e-3, -2e-3, -3e-2, 1e-4, 2e-4, -3e-4}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type * 10 + k.hardening);
    build({.modelType = k.type, .shear = 1.0, .lambda = 0.5, .friction = 30.0, .cohesion = 1e-4,
           .hardening = k.hardening, .biot = 0.9});
    ADScalar p(-0.05);
    p.makeIndependent(7);
    ADVector sigma;
    ASSERT_EQ(returnWithTangentChecked(k.eps, p, -0.05, sigma), 1);
    // The pressure's own derivative reaches only the diagonal shift (1 - b).
    EXPECT_NEAR(sigma[0].derivative(7), 0.1, 1e-12);
    EXPECT_EQ(sigma[1].derivative(7), 0.0);
  }
}

// Drucker-Prager states in tension, at the cone's apex and near it, through
// the return mapping: each converges onto the yield surface, with the
// tangent of the value form. The trial states beyond the sharp apex ran the
// local Newton into its pass limit twice (a cohesionless column in effective
// tension stopped with "Geomechanics update error!"); at the apex the stress
// is hydrostatic and stiffens only by hardening.
TEST_F(OneCell, ReturnsAtAndNearTheApexConvergeWithTheirTangent) {
  struct Case {
    const char* what;
    Rock rock;
    double eps[6];  // Voigt xx yy zz yz xz xy (tensor shear)
    bool apex;
  };
  const Case cases[] = {
      {"cohesionless, hydrostatic tension", {.friction = 10.0, .cohesion = 0.0}, {1e-3, 1e-3, 1e-3, 0, 0, 0}, true},
      {"cohesionless, uniaxial strain", {.friction = 10.0, .cohesion = 0.0}, {0, 0, 1e-3, 0, 0, 0}, true},
      {"cohesionless with hardening", {.friction = 10.0, .cohesion = 0.0, .hardening = 0.05},
       {0, 0, 1e-3, 2e-5, 0, -1e-5}, true},
      {"low cohesion, steep cone", {.friction = 30.0, .cohesion = 1e-4}, {2e-3, 1e-3, 1.5e-3, 1e-4, 0, 2e-4}, true},
      {"just beyond the apex", {.friction = 30.0, .cohesion = 1e-4, .hardening = 0.1},
       {1e-4, 1e-4, 1e-4, 0, 0, 8e-5}, true},
      {"just before the apex, on the cone", {.friction = 30.0, .cohesion = 1e-4, .hardening = 0.1},
       {1e-4, 1e-4, 1e-4, 0, 0, 1.2e-4}, false},
      {"rounded apex (Biot 0.9)", {.friction = 30.0, .cohesion = 1e-4, .hardening = 0.1, .biot = 0.9},
       {1e-3, 1e-3, 1e-3, 0, 0, 1e-5}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rock r = k.rock;
    r.shear = 1.0;
    r.lambda = 0.5;
    build(r);
    ADVector sigma;
    const double pRef = r.biot < 1.0 ? -0.05 : 0.0;
    ASSERT_EQ(returnWithTangentChecked(k.eps, ADScalar(pRef), pRef, sigma), 1);
    double J2 = 0.0;
    for (int a : {1, 2, 5}) J2 += sigma[a].val * sigma[a].val;
    const double d[3] = {sigma[0].val - sigma[4].val, sigma[4].val - sigma[8].val, sigma[8].val - sigma[0].val};
    J2 += (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 6.0;
    if (k.apex) EXPECT_LT(J2, 1e-24);  // hydrostatic
    else EXPECT_GT(J2, 1e-12);
    EXPECT_NEAR(lastYield, 0.0, 1e-12);
  }
}

// Strain without derivatives: the derivative step fails, the caller's state stays.
TEST_F(OneCell, PlasticPointWithoutGlobalDerivativesFails) {
  build({.modelType = 1, .friction = 30.0, .cohesion = 1e-4});
  ADVector D, eps(9, ADScalar(0.0)), epsP(9, ADScalar(0.0)), sigma, kappa(1, ADScalar(0.0));
  eps[8] = -1e-2;
  eps[0] = 1e-3;
  model->elasticMatrix(cell(), D);
  computeTrialStress(D, eps, epsP, sigma);
  const ADVector before = sigma;
  double f = 0.0;
  testing::internal::CaptureStdout();
  getLogger().consoleLevel = 3;
  EXPECT_EQ(model->returnMapping(0, ADScalar(0.0), ADScalar(0.0), 0, 0, eps, epsP, sigma, kappa, f, true), -1);
  getLogger().consoleLevel = 1;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Problem at cell : 0\nChange solution strategy (apex treatment and etc.)\n\n"), std::string::npos);
  EXPECT_NE(out.find("Nonlinear plasticity problem. Inverse theorem failed.\n\nProblem at cell 0 has NOT been resolved\n"),
            std::string::npos);
  for (int a = 0; a < 9; ++a) EXPECT_EQ(sigma[a].val, before[a].val);
  EXPECT_EQ(kappa[0].val, 0.0);
}

// The flow-cell quantities: pressure in the mechanics' unit, temperature
// change from the cell's reference, and the saturated bulk density, each
// with the derivatives of the property row.
TEST_F(OneCell, FlowCellQuantities) {
  build({});
  const PropertyLayout saved = propertyLayout();
  computePropertyLayout(2, 2, 1, 0, 0, 0, 0, 0);
  const PropertyLayout& L = propertyLayout();
  std::vector<ADScalar> row(L.total, ADScalar(0.0));
  row[L.PRES] = 2e5;
  row[L.PRES].makeIndependent(0);
  row[L.TEMP] = 373.0;
  row[L.TEMP].makeIndependent(1);
  row[L.SAT] = 0.25;
  row[L.SAT].makeIndependent(2);
  row[L.SAT + 1] = 0.75;
  row[L.DENSITY] = 800.0;
  row[L.DENSITY].makeIndependent(3);
  row[L.DENSITY + 1] = 1000.0;
  ADScalar out;
  model->porePressure(0, 0, row.data(), out);
  EXPECT_DOUBLE_EQ(out.val, 2.0);
  EXPECT_DOUBLE_EQ(out.derivative(0), 1e-5);
  model->temperatureChange(0, 0, row.data(), out);
  EXPECT_EQ(out.val, 0.0);
  EXPECT_EQ(out.derivative(1), 1.0);
  cell().density = 2500.0;
  g.grid.porosity = {0.0};
  model->bulkDensity(0, 0, row.data(), out);
  EXPECT_EQ(out.val, 2500.0);
  EXPECT_TRUE(out.derivs.empty() || out.derivative(2) == 0.0);
  g.grid.porosity = {1.0};
  model->bulkDensity(0, 0, row.data(), out);
  EXPECT_DOUBLE_EQ(out.val, 0.25 * 800 + 0.75 * 1000);
  EXPECT_DOUBLE_EQ(out.derivative(2), 800.0);
  EXPECT_DOUBLE_EQ(out.derivative(3), 0.25);
  propertyLayout() = saved;
}

// The local solve's failures: a residual that is not a number never
// converges (pass limit; it passed the tolerance before), a rock without
// stiffness has a singular local Jacobian. Both return -1 with their messages and leave the state;
// the retry announces itself first.
TEST_F(OneCell, LocalSolveFailures) {
  struct Case {
    Rock rock;
    double strain, shear;
    const char* message;
  };
  const Case cases[] = {
      // A shear strain that is not a number: the residual never meets the tolerance.
      {{.modelType = 1, .friction = 30.0, .cohesion = 1e-4}, 1e-3, NAN,
       "Nonlinear solution failed. Local newton plasticity solver exceeded maximum number of iterations..\n\n"},
      {{.modelType = 1, .shear = 0.0, .lambda = 0.0, .cohesion = 0.0}, 1e-3, 0.0,
       "Linear Solver FAILED... a zero pivot\nProblem at cell : 0\nNonlinear plasticity problem. Linear solver failed.\n\n"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    build(k.rock);
    double eps[9] = {k.strain, k.shear, 0, k.shear, k.strain, 0, 0, 0, k.strain}, epsP[9] = {}, sigma[9], D[36];
    double kappa = 0.5, f;
    model->elasticMatrixValues(cell(), D);
    computeTrialStressValues(D, eps, epsP, sigma);
    const double before = sigma[0];
    getLogger().consoleLevel = 3;
    testing::internal::CaptureStdout();
    const int r = model->returnMappingValues(0, 0.0, 0.0, 0.0, 0.0, eps, epsP, sigma, kappa, f, true);
    const std::string out = testing::internal::GetCapturedStdout();
    getLogger().consoleLevel = 1;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out.rfind("Problem at cell : 0\nChange solution strategy (apex treatment and etc.)\n\n", 0), 0u) << out;
    EXPECT_NE(out.find(k.message), std::string::npos) << out;
    EXPECT_EQ(out.find("resolved"), std::string::npos);
    EXPECT_EQ(sigma[0], before);
    EXPECT_EQ(kappa, 0.5);
    EXPECT_EQ(epsP[0], 0.0);
  }
  // A retry that succeeds says so.
  build({.modelType = 1, .friction = 30.0, .cohesion = 1e-4});
  double eps[9] = {-2e-3, 0, 0, 0, 5e-3, 0, 0, 0, -2e-2}, epsP[9] = {}, sigma[9], D[36], kappa = 0.0, f;
  model->elasticMatrixValues(cell(), D);
  computeTrialStressValues(D, eps, epsP, sigma);
  getLogger().consoleLevel = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(model->returnMappingValues(0, -0.05, 0.0, -0.05, 0.0, eps, epsP, sigma, kappa, f, true), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  getLogger().consoleLevel = 1;
  EXPECT_NE(out.find("Problem at cell 0 has been resolved\n"), std::string::npos) << out;
}

// The derivative step collects the strain's global variables: a NaN entry
// counts (and spreads), an explicit zero does not, and every output gets an
// entry for every collected variable.
TEST_F(OneCell, ImplicitDerivativesCollectTheStrainVariables) {
  build({.modelType = 1, .friction = 30.0, .cohesion = 1e-4});
  double eps[9] = {-2e-3, 0, 0, 0, 5e-3, 0, 0, 0, -2e-2}, epsP[9] = {}, sigma[9], D[36], kappa = 0.0, f;
  model->elasticMatrixValues(cell(), D);
  computeTrialStressValues(D, eps, epsP, sigma);
  ASSERT_EQ(model->returnMappingValues(0, -0.05, 0.0, -0.05, 0.0, eps, epsP, sigma, kappa, f, false), 1);
  ADVector solution(10, ADScalar(0.0)), strain(9, ADScalar(0.0));
  for (int a = 0; a < 9; ++a) {
    solution[a] = model->localStress[a].val;
    strain[a] = eps[a];
  }
  solution[9] = model->plasticMultiplier[0].val;
  strain[8].makeIndependent(48);
  strain[4].derivs.push(DerivEntry{10, {NAN, 0.0, 0.0, 0.0}});  // variable 40
  strain[0].derivs.push(DerivEntry{20, {0.0, 0.0, 0.0, 0.0}});  // an explicit zero: not collected
  const double pt[2] = {-0.05, 0.0};
  ASSERT_EQ(implicitGeomechDerivatives(*model, solution, strain, model->complianceTensor, epsP, pt, 0), 0);
  bool nan = false;
  for (int j = 0; j < 10; ++j) {
    ASSERT_EQ(solution[j].derivs.size(), 2u) << j;
    EXPECT_EQ(solution[j].derivs[0].block, 10);
    EXPECT_EQ(solution[j].derivs[1].block, 12);
    nan = nan || std::isnan(solution[j].derivative(40));
  }
  EXPECT_TRUE(nan);
  // No variable at all: failure, values untouched.
  ADVector constant(9, ADScalar(0.0)), untouched = solution;
  EXPECT_EQ(implicitGeomechDerivatives(*model, solution, constant, model->complianceTensor, epsP, pt, 0), -1);
  EXPECT_EQ(solution[0].derivs.size(), 2u);
  EXPECT_EQ(solution[3].val, untouched[3].val);
}
