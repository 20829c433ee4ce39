// One-dimensional consolidation (Terzaghi): a laterally confined column of
// water-saturated rock, drained and loaded at its top, impermeable and fixed
// at its base. The mechanics rows come from the solver, the single-phase
// water rows (incompressible water and grains, storage b d(eps_v)/dt) from a
// two-point flux over the cells; one Newton system, solved directly.
#include <gtest/gtest.h>

#include <cmath>

#include "geomechanics/model/GeomechanicalDataSet.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"
#include "solver_fixture.h"

namespace {
using meshdecks::kE, meshdecks::kNu;
constexpr double kPi = 3.14159265358979323846;

// Excess pore pressure of the series solution at distance zeta below the
// drained top of a layer of thickness H, time factor Tv = c t / H^2.
double terzaghi(double q, double zeta, double H, double Tv) {
  double p = 0.0;
  for (int m = 0; m < 200; ++m) {
    const double M = (2 * m + 1) * kPi / 2;
    p += 2.0 * q / M * std::sin(M * zeta / H) * std::exp(-M * M * Tv);
  }
  return p;
}
}  // namespace

TEST(GeomechanicsSolverCoupled, TerzaghiConsolidation) {
  const PropertyLayout saved = propertyLayout();
  const int nz = 20;
  computePropertyLayout(1, 1, nz, 0, 0, 0, 0, 0);
  const PropertyLayout& L = propertyLayout();

  solverfixture::MechanicsRun run;
  GeomechanicalDataSet& ds = run.build(meshdecks::hexMesh(1, 1, nz).deck(), nz);
  const double q = 1e4;  // Pa on the top face
  ds.dirichletRecords.clear();
  for (int n = 0; n < ds.nodeCount; ++n) {
    ds.dirichletRecords.push_back({n, 0, 0.0, false});
    ds.dirichletRecords.push_back({n, 1, 0.0, false});
    if (ds.nodeCoordinates[n][2] == 0.0) ds.dirichletRecords.push_back({n, 2, 0.0, false});
  }
  ds.normalTractionRecords = {{nz, 0, q, true}};
  run.start();
  GeomechanicsSolver& s = *run.solver;
  const int nc = 3 * s.nodeCount;
  const double unit = ds.unitScale;
  const double M = (kNu * kE / ((1 + kNu) * (1 - 2 * kNu)) + kE / (1 + kNu)) * unit;  // Pa
  const double mobility = 1e-7;                                                       // k / mu, m2 / (Pa s)
  const double c = mobility * M, H = nz;

  std::vector<ADScalar> pressure(nz), row(static_cast<size_t>(L.total));
  std::vector<double> p(nz, 0.0), strainOld(nz, 0.0), strain(nz, 0.0);
  ADVector strainAD(nz, ADScalar(0.0));
  auto assemble = [&](double dt) {
    for (int i = 0; i < nz; ++i) {
      pressure[i] = p[i];
      seedUnknown(pressure[i], nc + i);
      s.cellPorePressure[i] = pressure[i] * (1.0 / unit);
      s.cellPorePressureValue[i] = p[i] / unit;
    }
    s.assemble();
    run.residual.resize(0);
    run.scale.clear();
    s.fillGlobalSystem(nullptr, run.residual, run.scale, dt, nullptr);
    run.residual.resize(nc + nz);
    for (int i = 0; i < nz; ++i) {
      s.computeCouplingTerms(i, row.data());
      strainAD[i] = row[L.VSTRAIN];
      strain[i] = row[L.VSTRAIN].val;
    }
    // Cell i between z = i and i + 1; the top cell drains to p = 0 half a cell away.
    for (int i = 0; i < nz; ++i) {
      ADScalar& r = run.residual[nc + i];
      r = (strainAD[i] - strainOld[i]) * (1.0 / dt);
      if (i > 0) r -= (pressure[i - 1] - pressure[i]) * mobility;
      if (i + 1 < nz) r -= (pressure[i + 1] - pressure[i]) * mobility;
      else r += pressure[i] * (2.0 * mobility);
    }
  };
  double t = 0.0, dt = 0.5;
  size_t next = 0;
  const double checks[] = {0.05, 0.2, 0.5};
  while (next < 3) {
    const double target = checks[next] * H * H / c;
    const double step = std::min(dt, target - t);
    for (int it = 0; it < 2; ++it) {  // linear: the second pass only confirms
      assemble(step);
      ASSERT_TRUE(run.solveIncrement());
      s.applyNewtonUpdate(run.dx.data());
      for (int i = 0; i < nz; ++i) p[i] -= run.dx[nc + i];
    }
    assemble(step);
    t += step;
    strainOld = strain;
    dt = std::min(1.3 * dt, 0.005 * H * H / c);  // steps short against the diffusion time
    if (std::fabs(t - target) < 1e-9 * target) {
      // 20 cells and implicit steps: within 2 % of the load (the steep early front near the top).
      for (int i = 0; i < nz; ++i) {
        const double zeta = H - (i + 0.5);
        EXPECT_NEAR(p[i], terzaghi(q, zeta, H, checks[next]), 0.02 * q) << "Tv " << checks[next] << " cell " << i;
      }
      ++next;
    }
  }
  // Long after: the pressure has gone and the top has settled by q H / M.
  for (int k = 0; k < 40; ++k) {
    const double step = 0.1 * H * H / c;
    assemble(step);
    ASSERT_TRUE(run.solveIncrement());
    s.applyNewtonUpdate(run.dx.data());
    for (int i = 0; i < nz; ++i) p[i] -= run.dx[nc + i];
    assemble(step);
    strainOld = strain;
  }
  for (int n = 0; n < s.nodeCount; ++n) {
    if (ds.nodeCoordinates[n][2] == H) {
      EXPECT_NEAR(run.u(n, 2), -q * H / M, 1e-3 * q * H / M);
    }
  }
  for (int i = 0; i < nz; ++i) EXPECT_NEAR(p[i], 0.0, 1e-3 * q);
  propertyLayout() = saved;
}
