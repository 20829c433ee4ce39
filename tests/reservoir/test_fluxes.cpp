// Connection fluxes: gravity by phase presence and saturation, upwinding, the thermal and
// geomechanics terms, the trust-region feed and diffusion; derivatives
// against differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "model/FlowMechanicsCoupling.h"
#include "reservoir/StencilEvaluation.h"
#include "reservoir_fakes.h"

namespace {
constexpr int kCells = 3;
constexpr double kT = 2.0, kDt = 0.5;

struct Feed : TrustRegionFeed {
  void chopUpdate(const UnknownSet&, int a, int b, const double* g, double t) override {
    ++calls;
    cells = {a, b};
    gravity = {g[0], g[1]};
    total = t;
  }
  int calls = 0;
  std::vector<int> cells;
  std::vector<double> gravity;
  double total = 0.0;
};

struct Mechanics : FlowMechanicsCoupling {
  bool flowCouplingOn() const override { return true; }
  bool sequential() const override { return false; }
  int mechanicalCell(int) const override { return -1; }
  double unitFactor() const override { return 1.0; }
  const PoroelasticCell& cell(int) const override { return params; }
  void computeCouplingTerms(int, ADScalar*) override {}
  void scaledPressure(int, int, const ADScalar*, ADScalar&) override {}
  void temperatureChange(int, int, const ADScalar*, ADScalar&) override {}
  void harmonicConnectionValue(int, int, ADScalar& out) override { out = harmonic; }
  bool getUpdatedTransmissibility(int64_t, ADScalar& out) override {
    out = updated;
    return hasUpdated;
  }
  bool connectionsUnscaled() const override { return harmonic == 1.0 && !hasUpdated; }
  PoroelasticCell params;
  double harmonic = 0.5, updated = 3.0;
  bool hasUpdated = false;
};

// Cells whose unknowns are pressure and first-phase saturation (variables
// 4i and 4i+1) and whose properties are smooth functions of them.
class Fluxes : public ::testing::Test {
 protected:
  void SetUp() override { configure(false); }
  void configure(bool thermal) {
    setRun(2, 2, 0, thermal);
    formulation = std::make_unique<BaseFormulation>();
    formulation->buildStatuses();
    formulation->initPhaseMasks();
    const PropertyLayout& L = propertyLayout();
    unknowns = UnknownSet();
    StatusTable t;
    std::vector<int> none(static_cast<size_t>(L.statusCount) * L.totalWorking, -1);
    t.fill(kCells, L.statusCount, L.totalWorking, none.data());
    unknowns.addBlockKind(t);
    module.unknowns = &unknowns;
    module.buildStatusPhasePresence(getGlobalData().statusSet.statusPhases, 2, L.statusCount);
    connections.assign(1, ConnectionFluxStencil());
    connections[0].resize(2);
    connections[0].indices[0] = 0;
    connections[0].indices[1] = 1;
    connections[0].coefficients[0] = -kT;
    connections[0].coefficients[1] = kT;
    connections[0].conductionCoefficients[0] = -0.3;
    connections[0].conductionCoefficients[1] = 0.3;
    module.connections = &connections;
    module.connectionGravity.assign(1, ADScalar(0.0));
    flux.assign(L.conservationRowCount, ADScalar());
  }
  void setCell(int i, double p, double s, int status) {
    const PropertyLayout& L = propertyLayout();
    ADScalar* r = module.cellRow(i);
    unknowns.blocks[0].status[i] = status;
    r[L.PRES] = p;
    r[L.PRES].makeIndependent(4 * i);
    r[L.SAT] = s;
    r[L.SAT].makeIndependent(4 * i + 1);
    r[L.SAT + 1] = 1.0 - r[L.SAT];
    r[L.TEMP] = 350.0 + 0.05 * r[L.PRES];
    r[L.PC] = 0.0;
    r[L.PC + 1] = 0.5 * r[L.SAT];
    for (int ph = 0; ph < 2; ++ph) {
      r[L.MASS_DENSITY + ph] = (ph ? 1000.0 : 700.0) + 0.1 * r[L.PRES];
      r[L.DENSITY + ph] = (ph ? 50.0 : 10.0) + 0.01 * r[L.PRES];
      r[L.ENTHALPY + ph] = (ph ? 3.0 : 9.0) * r[L.TEMP];
    }
    r[L.MOBILITY] = r[L.SAT] * r[L.SAT] * 2.0;
    r[L.MOBILITY + 1] = r[L.SAT + 1] * r[L.SAT + 1] * 0.5;
    r[L.XCP] = 0.9 - 0.1 * r[L.SAT];
    r[L.XCP + 1] = 0.1 + 0.1 * r[L.SAT];
    r[L.XCP + 2] = 0.2;
    r[L.XCP + 3] = 0.8;
  }
  struct State {
    double p0, s0, p1, s1;
    int status0, status1;
  };
  void set(const State& s) {
    setCell(0, s.p0, s.s0, s.status0);
    setCell(1, s.p1, s.s1, s.status1);
    setCell(2, 100.0, 0.5, 2);
  }
  std::vector<double> fluxValues(const State& s) {
    set(s);
    if (diffusive)
      formulation->computeDiffusionFlux(module, flux.data(), 0, kDt);
    else
      formulation->computeAdvectiveFlux(module, flux.data(), 0, kDt, nullptr, nullptr);
    std::vector<double> v;
    for (const ADScalar& f : flux) v.push_back(f.val);
    return v;
  }
  // Derivatives of every flux entry w.r.t. p0, s0, p1, s1 against differences.
  void expectDerivatives(const State& s) {
    fluxValues(s);
    const std::vector<ADScalar> ad = flux;
    for (int v = 0; v < 4; ++v) {
      State up = s, down = s;
      double* x[4] = {&up.p0, &up.s0, &up.p1, &up.s1};
      double* y[4] = {&down.p0, &down.s0, &down.p1, &down.s1};
      const double h = v % 2 ? 1e-7 : 1e-5;
      *x[v] += h;
      *y[v] -= h;
      const std::vector<double> fu = fluxValues(up), fd = fluxValues(down);
      const int64_t var = 4 * (v / 2) + v % 2;
      for (size_t k = 0; k < ad.size(); ++k) {
        const double fdk = (fu[k] - fd[k]) / (2 * h);
        EXPECT_NEAR(ad[k].derivative(var), fdk, 1e-6 * std::max(1.0, std::fabs(fdk))) << "entry " << k << " var " << v;
      }
    }
  }

  std::unique_ptr<BaseFormulation> formulation;
  UnknownSet unknowns;
  PlainReservoir module;
  std::vector<ConnectionFluxStencil> connections;
  std::vector<ADScalar> flux;
  bool diffusive = false;  // fluxValues computes the diffusion flux
};

TEST_F(Fluxes, UpwindFromTheHigherPotentialAndDerivativesMatch) {
  module.connectionGravity[0] = -9.81 * 1e-3 * kT;  // second cell a little deeper
  const State s = {120.0, 0.6, 110.0, 0.3, 2, 2};
  const std::vector<double> f = fluxValues(s);
  // Phase 0: potential = G * the saturation-weighted mass density + T (p1 - p0) < 0:
  // first cell upstream.
  const double G = module.connectionGravity[0].val;
  const double rho0 = (0.6 * 712.0 + 0.3 * 711.0) / 0.9, rho1 = (0.4 * 1012.0 + 0.7 * 1011.0) / 1.1;
  const double phi0 = G * rho0 + kT * (110.0 - 120.0);
  const double F0 = kDt * (0.6 * 0.6 * 2.0) * phi0 * (10.0 + 1.2);
  const double phi1 = G * rho1 + kT * ((110.0 - 0.15) - (120.0 - 0.3));
  const double F1 = kDt * (0.4 * 0.4 * 0.5) * phi1 * (50.0 + 1.2);
  EXPECT_NEAR(f[0], F0 * (0.9 - 0.06) + F1 * 0.2, 1e-9);
  EXPECT_NEAR(f[1], F0 * (0.1 + 0.06) + F1 * 0.8, 1e-9);
  EXPECT_NEAR(formulation->gravityPart[1], G * rho1, 1e-12);
  expectDerivatives(s);
  // Reversed pressures: the second cell is upstream and the flux positive.
  const std::vector<double> r = fluxValues({110.0, 0.6, 120.0, 0.3, 2, 2});
  EXPECT_GT(r[0], 0.0);
  expectDerivatives({110.0, 0.6, 120.0, 0.3, 2, 2});
}

// A phase appearing in a cell moves the gravity part continuously from the
// neighbour's density alone: no jump of half the density difference that
// could reverse the flux the moment the phase appears.
TEST_F(Fluxes, GravityPartIsContinuousWherePhaseAppears) {
  module.connectionGravity[0] = -0.5;
  fluxValues({100.0, 0.4, 101.0, 1.0, 2, 0});  // phase 1 only in the first cell
  const double alone = formulation->gravityPart[1];
  EXPECT_NEAR(alone, -0.5 * 1010.0, 1e-12);
  fluxValues({100.0, 0.4, 101.0, 1.0 - 1e-9, 2, 2});  // a trace of it in the second
  EXPECT_NEAR(formulation->gravityPart[1], alone, 1e-6);
  fluxValues({100.0, 0.4, 101.0, 1.0, 2, 2});  // present at zero saturation
  EXPECT_EQ(formulation->gravityPart[1], alone);
  expectDerivatives({100.0, 0.4, 101.0, 0.999, 2, 2});
}

TEST_F(Fluxes, ZeroPotentialTakesTheFirstCell) {
  fluxValues({100.0, 0.6, 100.0, 0.6, 2, 2});
  // d flux / d p1 carries the first cell's mobility.
  const double dF = kDt * (0.6 * 0.6 * 2.0) * kT * (10.0 + 1.0);
  EXPECT_NEAR(flux[0].derivative(4), dF * (0.9 - 0.06) + kDt * (0.4 * 0.4 * 0.5) * kT * 51.0 * 0.2, 1e-12);
}

TEST_F(Fluxes, PhasePresenceDecidesGravityAndContributions) {
  module.connectionGravity[0] = -0.5;
  Feed feed;
  module.trustRegionFeed = &feed;
  // Phase 1 (status 1 = {1}) only in the first cell, phase 0 only in the
  // second: one-sided densities.
  fluxValues({100.0, 0.0, 100.0, 1.0, 1, 0});
  EXPECT_NEAR(formulation->gravityPart[0], -0.5 * 710.0, 1e-12);
  EXPECT_NEAR(formulation->gravityPart[1], -0.5 * 1010.0, 1e-12);
  // Both potentials are negative: the first cell is upstream, which lacks
  // phase 0, so only phase 1 flows.
  const double phi1 = -0.5 * 1010.0 + kT * (-0.5);  // Pc of phase 1: 0.5 in the second cell
  const double F1 = kDt * 0.5 * phi1 * 51.0;
  EXPECT_NEAR(flux[0].val, F1 * 0.2, 1e-9);
  EXPECT_NEAR(flux[1].val, F1 * 0.8, 1e-9);
  EXPECT_EQ(feed.calls, 1);
  EXPECT_EQ(feed.cells, (std::vector<int>{0, 1}));
  EXPECT_NEAR(feed.total, 0.5 * phi1, 1e-9);  // phase 0 has no mobility upstream
  // A phase in neither cell: no gravity part. A horizontal connection feeds
  // no trust region.
  module.connectionGravity[0] = 0.0;
  fluxValues({100.0, 0.0, 100.0, 0.0, 1, 1});
  EXPECT_EQ(formulation->gravityPart[0], 0.0);
  EXPECT_EQ(feed.calls, 1);
  module.trustRegionFeed = nullptr;
}

TEST_F(Fluxes, ThermalAdvectionAndConduction) {
  configure(true);
  const State s = {120.0, 0.6, 110.0, 0.3, 2, 2};
  const std::vector<double> advectiveOnly = fluxValues(s);
  EXPECT_NE(advectiveOnly[2], 0.0);
  getGlobalData().grid.effectiveConductivity = {4.0, 7.0, 1.0};
  const std::vector<double> f = fluxValues(s);
  // Q = 0.3 (T1 - T0) < 0: the first cell's conductivity.
  const double Q = 0.3 * ((350 + 5.5) - (350 + 6.0)) * 4.0;
  EXPECT_NEAR(f[2] - advectiveOnly[2], kDt * Q, 1e-9);
  expectDerivatives(s);
  getGlobalData().grid.effectiveConductivity.clear();
}

TEST_F(Fluxes, GeomechanicsScalesOrReplacesTheCoefficients) {
  Mechanics mech;
  module.mechanics = &mech;
  connections[0].multiplier = 0.8;
  const State s = {120.0, 0.6, 110.0, 0.3, 2, 2};
  fluxValues(s);
  const double F0 = kDt * (0.6 * 0.6 * 2.0) * (0.8 * 0.5 * kT * -10.0) * 11.2;
  const double phi1 = 0.8 * 0.5 * kT * ((110.0 - 0.15) - (120.0 - 0.3));
  const double F1 = kDt * (0.4 * 0.4 * 0.5) * phi1 * 51.2;
  EXPECT_NEAR(flux[0].val, F0 * 0.84 + F1 * 0.2, 1e-9);
  mech.hasUpdated = true;  // each coefficient becomes +-3 by its sign
  fluxValues(s);
  EXPECT_NEAR(flux[0].val, (F0 * 0.84 + F1 * 0.2) * 3.0 / (0.5 * kT), 1e-9);
  expectDerivatives(s);
  // The gravity term already holds the multiplier: it is not applied again.
  module.connectionGravity[0] = -0.01;
  fluxValues(s);
  const double rho0 = (0.6 * 712.0 + 0.3 * 711.0) / 0.9, rho1 = (0.4 * 1012.0 + 0.7 * 1011.0) / 1.1;
  const double phi0 = -0.01 * rho0 + 0.8 * 3.0 * -10.0;
  EXPECT_NEAR(formulation->gravityPart[0], -0.01 * rho0, 1e-12);
  EXPECT_NEAR(formulation->total, (0.6 * 0.6 * 2.0) * phi0 + (0.4 * 0.4 * 0.5) * (-0.01 * rho1 + 0.8 * 3.0 * -9.85),
              1e-9);
  module.mechanics = nullptr;
}

TEST_F(Fluxes, DiffusionOverPhasesJoiningTheCellsIsContinuous) {
  getGlobalData().fluid.diffusionCoefficients = {0.1, 0.2, 0.3, 0.4};  // phase-major
  diffusive = true;
  // Both phases in both cells: the saturation-weighted molar densities
  // averaged harmonically, times the composition difference.
  std::vector<double> f = fluxValues({120.0, 0.6, 110.0, 0.3, 2, 2});
  const auto harmonic = [](double a, double b) { return 2.0 * a * b / (a + b); };
  const double w0 = harmonic(11.2 * 0.6, 11.1 * 0.3);
  const double x0c0 = -0.3 * 0.84 + 0.3 * 0.87, x0c1 = -0.3 * 0.16 + 0.3 * 0.13;
  // (phase 1's composition is the same in both cells: only phase 0 diffuses)
  EXPECT_NEAR(f[0], kDt * 0.1 * x0c0 * w0, 1e-12);
  EXPECT_NEAR(f[1], kDt * 0.2 * x0c1 * w0, 1e-12);
  expectDerivatives({120.0, 0.6, 110.0, 0.3, 2, 2});
  // Phase 1 only in the first cell: it joins nothing, no term; and the term of
  // a phase present in both fades to that as its saturation in one cell goes
  // to 0 (no jump when the phase appears).
  const std::vector<double> absent = fluxValues({120.0, 0.6, 110.0, 0.3, 2, 0});
  EXPECT_NEAR(absent[0], kDt * 0.1 * x0c0 * w0, 1e-12);
  const std::vector<double> absentS = fluxValues({120.0, 0.6, 110.0, 1.0, 2, 0});
  f = fluxValues({120.0, 0.6, 110.0, 1.0 - 1e-9, 2, 2});
  for (size_t k = 0; k < f.size(); ++k) EXPECT_NEAR(f[k], absentS[k], 1e-8) << k;
  // A phase absent from every stencil cell gives no term.
  f = fluxValues({120.0, 0.6, 110.0, 0.3, 0, 0});
  EXPECT_NEAR(f[0], kDt * 0.1 * x0c0 * w0, 1e-12);
  diffusive = false;
  getGlobalData().fluid.diffusionCoefficients.clear();
}
}  // namespace

namespace {
// The dense local path over the two cells gives the sparse path's values to
// the last bit and the same derivatives; where mechanics are present but
// leave the connections unscaled (the path they then take), the same to
// round-off (their sparse path sums the potential in another order).
TEST_F(Fluxes, DenseLocalPathMatchesTheSparseRows) {
  Mechanics unscaled;
  unscaled.harmonic = 1.0;
  ASSERT_TRUE(unscaled.connectionsUnscaled());
  for (auto [thermal, mechanics] : {std::pair{false, false}, {true, false}, {false, true}}) {
    configure(thermal);
    module.mechanics = mechanics ? &unscaled : nullptr;
    getGlobalData().grid.effectiveConductivity = {4.0, 7.0, 1.0};
    module.connectionGravity[0] = -9.81 * 1e-3 * kT;
    for (const State& s : {State{120.0, 0.6, 110.0, 0.3, 2, 2}, State{110.0, 0.6, 120.0, 0.3, 2, 1}}) {
      fluxValues(s);
      const PropertyLayout& L = propertyLayout();
      // Whole rows, the face's entries first in their order.
      std::vector<LocalAD<4>> rows[2];
      std::vector<int> slots = faceSlots(), places(static_cast<size_t>(L.totalWorking), -1);
      for (size_t j = 0; j < slots.size(); ++j) places[slots[j]] = static_cast<int>(j);
      for (int k = 0; k < L.totalWorking; ++k)
        if (places[k] < 0) places[k] = static_cast<int>(slots.size()), slots.push_back(k);
      DenseTwoPointFace<4> face;
      face.slotMap = places.data();
      face.layout = &L;
      for (int side = 0; side < 2; ++side) {
        const ADScalar* r = module.cellRow(side);
        for (int k : slots) rows[side].push_back(localOf<4>(r[k], 4 * side));
        face.row[side] = &rows[side].data()->val;  // a LocalAD<4> is its value and 4 derivatives, packed
        for (int p = 0; p < 2; ++p) face.presence[side][p] = module.phasePresent(module.cellStatus(side), p);
        face.coefficient[side] = connections[0].coefficients[side].val;
        face.conductionCoefficient[side] = connections[0].conductionCoefficients[side];
        face.conductivityOf[side] = getGlobalData().grid.effectiveConductivity[side];
      }
      face.withConductivity = true;
      std::vector<LocalAD<8>> dense(L.conservationRowCount);
      FluxWork<LocalAD<8>> work;
      double gravity[2], total = 0.0;
      advectiveFluxTerms(face, module.connectionGravity[0].val, kDt, thermal, dense.data(), work, gravity, total);
      auto same = [&](double a, double b) {
        if (mechanics)
          EXPECT_NEAR(a, b, 1e-14 * std::fabs(b));
        else
          EXPECT_EQ(a, b);
      };
      same(total, formulation->total);
      for (size_t k = 0; k < dense.size(); ++k) {
        same(dense[k].val, flux[k].val);
        for (int v = 0; v < 8; ++v)
          EXPECT_NEAR(dense[k].d[v], flux[k].derivative(v), 1e-12 * std::max(1.0, std::fabs(dense[k].d[v])));
      }
      // Scattered into sparse rows once: the first cell gains the flux, the second loses it.
      ADScalar first = 1.0, second = 1.0;
      scatterAdd(first, dense[0], 0);
      scatterAdd(second, dense[0], 0, -1.0);
      same(first.val, 1.0 + flux[0].val);
      EXPECT_NEAR(second.derivative(4), -flux[0].derivative(4), 1e-12 * std::fabs(flux[0].derivative(4)));
    }
    getGlobalData().grid.effectiveConductivity.clear();
  }
  module.mechanics = nullptr;
}
}  // namespace

namespace {
// The face's fused product gives the bits of forming the one-sided value and
// multiplying, on either side of a face of unequal widths, with signed zeros
// in the factor and in the sum.
TEST(DenseFace, AddProductSameBitsAsFormedValue) {
  DenseTwoPointFace<3, 2, 3> face;
  const int places[] = {0, 1};
  face.slotMap = places;
  const double side0[] = {1.5, -0.0, 2.0, -3.0, 0.5, 0.25};  // two slots of value + 2 derivatives
  const double side1[] = {-2.0, 1.0, 0.0, -1.0, 4.0, -0.5, 3.0, 2.0};  // two slots of value + 3
  face.row[0] = side0;
  face.row[1] = side1;
  LocalAD<5> f(-0.75);
  const double fd[] = {0.0, -0.0, 1.25, -2.0, 0.5};
  for (int i = 0; i < 5; ++i) f.d[i] = fd[i];
  for (const LocalAD<5>& factor : {f, -1.0 * f})
    for (int side = 0; side < 2; ++side)
      for (int slot = 0; slot < 2; ++slot) {
        LocalAD<5> fused = 0.0, formed = 0.0;
        for (int repeat = 0; repeat < 2; ++repeat) {
          face.addProduct(fused, factor, side, face.entries(side, slot));
          formed += factor * face.value(side, slot);
        }
        EXPECT_EQ(std::memcmp(&fused, &formed, sizeof fused), 0) << side << " " << slot;
      }
}
}  // namespace

namespace {
// A fraction its phase cannot hold is never read: left as NaN, the held
// ones give the bits of reading every fraction with constant zeros there,
// on either side of a face of unequal widths.
TEST(DenseFace, UnheldFractionsAreNotRead) {
  DenseTwoPointFace<3, 2, 3> face;
  PropertyLayout L = propertyLayout();
  L.np = 2;
  L.nc = 3;
  face.layout = &L;
  const uint64_t held[] = {0b011, 0b110};
  const int places = faceFractionPlace(L.np, L.np * L.nc);
  std::vector<double> rows[2][2];  // [unheld as NaN, as zero][side]
  for (int kind = 0; kind < 2; ++kind)
    for (int side = 0; side < 2; ++side) {
      const int width = side == 0 ? 3 : 4;
      std::vector<double>& r = rows[kind][side];
      r.resize(static_cast<size_t>(places * width));
      for (size_t i = 0; i < r.size(); ++i) r[i] = (side ? -0.5 : 0.25) * static_cast<double>(i % 7 + 1);
      for (int p = 0; p < L.np; ++p)
        for (int c = 0; c < L.nc; ++c)
          if (!(held[p] >> c & 1))
            std::fill_n(r.data() + faceFractionPlace(L.np, p * L.nc + c) * width, width, kind ? 0.0 : std::nan(""));
    }
  LocalAD<5> f(-0.75);
  const double fd[] = {0.0, -0.0, 1.25, -2.0, 0.5};
  for (int i = 0; i < 5; ++i) f.d[i] = fd[i];
  for (int side = 0; side < 2; ++side)
    for (int p = 0; p < L.np; ++p) {
      LocalAD<5> skipped[3] = {0.0, 0.0, 0.0}, read[3] = {0.0, 0.0, 0.0};
      face.heldFractions = held;
      face.row[0] = rows[0][0].data();
      face.row[1] = rows[0][1].data();
      face.addFractionProducts(skipped, f, side, p);
      face.heldFractions = nullptr;
      face.row[0] = rows[1][0].data();
      face.row[1] = rows[1][1].data();
      face.addFractionProducts(read, f, side, p);
      EXPECT_EQ(std::memcmp(skipped, read, sizeof read), 0) << side << " " << p;
    }
}
}  // namespace

namespace {
// The face's own gravity part and phase flux give the bits of the shared
// rule and of the products over formed face values: the gravity part in each
// of its branches (the phase on one side only, saturations above zero on
// both, on one, on neither), the flux upstream on either side of a face of
// unequal widths, with signed zeros and a potential of either sign.
TEST(DenseFace, FusedTermsSameBitsAsFormedValues) {
  DenseTwoPointFace<3, 2, 3> face;
  // One phase's face entries at the places the face reads them, each slot
  // at its own place: the first pair below goes in as the density of the
  // gravity part and the mobility of the flux, the second as the saturation
  // and the density of the flux.
  PropertyLayout L = propertyLayout();
  L.MASS_DENSITY = facePhasePlace(0, kFaceMassDensity);
  L.MOBILITY = facePhasePlace(0, kFaceMobility);
  L.DENSITY = facePhasePlace(0, kFaceDensity);
  L.SAT = facePhasePlace(0, kFaceSat);
  const int places[] = {0, 1, 2, 3, 4, 5};
  face.slotMap = places;
  face.layout = &L;
  // A side's entries of two slots spread over the six places.
  auto spread = [&](const double* pair, int width, double* out) {
    std::fill_n(out, 6 * width, 0.0);
    for (int slot : {L.MASS_DENSITY, L.MOBILITY}) std::copy_n(pair, width, out + slot * width);
    for (int slot : {L.SAT, L.DENSITY}) std::copy_n(pair + width, width, out + slot * width);
  };
  double row0[18], row1[24];
  LocalAD<5> potential(-0.75);
  const double pd[] = {0.0, -0.0, 1.25, -2.0, 0.5};
  for (int i = 0; i < 5; ++i) potential.d[i] = pd[i];
  for (double sa : {0.3, 0.0})
    for (double sb : {0.6, -0.0}) {
      const double side0[] = {850.0, -0.0, 2.5, sa, 0.5, -0.25};  // two slots of value + 2 derivatives
      const double side1[] = {640.0, 1.0, 0.0, -3.0, sb, -0.5, 0.75, -0.0};  // value + 3
      spread(side0, 3, row0);
      spread(side1, 4, row1);
      face.row[0] = row0;
      face.row[1] = row1;
      for (bool inA : {true, false})
        for (bool inB : {true, false}) {
          if (!inA && !inB) continue;
          for (double G : {-9.81e-3, 9.81e-3}) {
            LocalAD<5> fused, formed;
            face.gravityPotential(fused, G, 0, inA, inB);
            gravityPotential(formed, G, face.value(0, L.MASS_DENSITY), face.value(1, L.MASS_DENSITY),
                             face.value(0, L.SAT), face.value(1, L.SAT), inA, inB);
            EXPECT_EQ(std::memcmp(&fused, &formed, sizeof fused), 0) << sa << " " << sb << " " << inA << inB << G;
          }
        }
      for (const LocalAD<5>& q : {potential, -1.0 * potential})
        for (int up = 0; up < 2; ++up) {
          LocalAD<5> fused;
          face.phaseFlux(fused, up, 0, q, 86400.0);
          const LocalAD<5> formed = ((face.value(up, L.MOBILITY) * q) * face.value(up, L.DENSITY)) * 86400.0;
          EXPECT_EQ(std::memcmp(&fused, &formed, sizeof fused), 0) << up << " " << q.val;
        }
    }
}
}  // namespace

namespace {
// A cell's window of a sparse list, at every offset within the blocks of
// four: blocks wholly inside, cut at either end, outside it and missing.
TEST(DenseFace, LocalWindowOfASparseList) {
  ADScalar x = 2.5;
  for (int64_t b : {0, 1, 3, 4, 6})
    x.derivs.push(DerivEntry{b, {b + 0.125, -(b + 0.25), b + 0.5, b + 0.75}});
  auto check = [&]<int N>() {
    for (int64_t first = 0; first + N <= 32; ++first) {
      const LocalAD<N> w = localOf<N>(x, first);
      EXPECT_EQ(w.val, 2.5);
      for (int i = 0; i < N; ++i) EXPECT_EQ(w.d[i], x.derivative(first + i)) << N << " " << first << " " << i;
    }
  };
  check.template operator()<1>();
  check.template operator()<3>();
  check.template operator()<5>();
  check.template operator()<12>();
}
}  // namespace
