// Contact mechanics on two stacked unit cubes split by one fractured face:
// penalties, the status rule and its history lock, projections, the penalty
// and Coulomb laws, the tabulated shear law, the passes' forces against finite
// differences, and the traction-change check.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "mechanics_fixture.h"

namespace {
struct Fracture : ::testing::Test {
  GlobalData g;
  GeomechanicalDataSet* ds = nullptr;
  std::unique_ptr<MechanicalModel> model;
  std::unique_ptr<ContactMechanics> contact;
  std::vector<std::vector<ADScalar>> rows;
  std::vector<ADScalar*> rowPtr;
  std::vector<std::vector<double>> values;
  std::vector<double*> valuePtr;
  // Per cell and per point inputs of the passes (all zero).
  std::vector<ADScalar> cellAD, pointAD;
  std::vector<double> cellZero, pointZero, referenceForce;
  ADVector force;
  std::vector<double> forceValues;

  void SetUp() override { Statistics::instance().newtonIterations = 3; }
  void TearDown() override { Statistics::instance().newtonIterations = 0; }

  void build(double penaltyModel = 0.0, const std::string& extra = "") {
    ds = &mechfixture::buildInto(g, meshdecks::hexMesh(1, 1, 2, 1).deck() + "GMBCFRACTURE\n2 1 /\n" + extra);
    ds->penaltyModel = penaltyModel;
    mechfixture::setRock(*ds, {.modelType = 0, .shear = 0.8, .lambda = 0.8});
    model = std::make_unique<MechanicalModel>(g);
    contact = std::make_unique<ContactMechanics>(*model, g);
    const int nodes = ds->nodeCount;
    rows.assign(nodes, std::vector<ADScalar>(3));
    values.assign(nodes, std::vector<double>(3, 0.0));
    rowPtr.clear();
    valuePtr.clear();
    for (int n = 0; n < nodes; ++n) {
      rowPtr.push_back(rows[n].data());
      valuePtr.push_back(values[n].data());
    }
    seed();
    cellAD.assign(ds->cellCount, ADScalar(0.0));
    cellZero.assign(ds->cellCount, 0.0);
    pointAD.assign(contact->contactPointCount, ADScalar(0.0));
    pointZero.assign(contact->contactPointCount, 0.0);
  }
  // Unknown 3 node + component for every displacement; values from `values`.
  void seed() {
    for (std::size_t n = 0; n < rows.size(); ++n)
      for (int c = 0; c < 3; ++c) {
        rows[n][c] = values[n][c];
        rows[n][c].makeIndependent(3 * n + c);
      }
  }
  const FractureFace& face() const { return ds->fractureFaces[0]; }
  void moveSideB(double dx, double dy, double dz) {
    for (int n : face().nodesB) values[n] = {dx, dy, dz};
    seed();
  }
  void derivativePass() {
    force.assign(3 * ds->nodeCount, ADScalar(0.0));
    referenceForce.assign(3 * ds->nodeCount, 0.0);
    contact->projectContactPoints(rowPtr.data());
    contact->updateStatuses(pointAD.data(), cellAD.data(), cellAD.data(), cellZero.data(), cellZero.data(),
                            rowPtr.data(), force.begin, referenceForce.data());
  }
  void valuePass() {
    forceValues.assign(3 * ds->nodeCount, 0.0);
    referenceForce.assign(3 * ds->nodeCount, 0.0);
    contact->projectContactPointsValues(valuePtr.data());
    contact->updateStatusesValues(pointZero.data(), cellZero.data(), cellZero.data(), cellZero.data(),
                                  cellZero.data(), valuePtr.data(), forceValues.data(), referenceForce.data());
  }
  // Sum over the second side of the z forces, and its derivative with respect
  // to a uniform z motion of that side.
  std::pair<double, double> sideBForceZ() const {
    double sum = 0.0, slope = 0.0;
    for (int n : face().nodesB) {
      sum += force[3 * n + 2].val;
      for (int m : face().nodesB) slope += force[3 * n + 2].derivative(3 * m + 2);
    }
    return {sum, slope};
  }
};
}  // namespace

// Model 0: 4 (V1 mu1 + V0 mu0) / (V0 + V1) / h with V = 1 and h = 1, times
// the unit scale; the tangential penalty is a tenth; the bounds clip both.
TEST_F(Fracture, PenaltiesByModelAndBounds) {
  build(0.0);
  ASSERT_EQ(contact->contactPointCount, 4);
  for (int p = 0; p < 4; ++p) {
    EXPECT_NEAR(contact->normalPenalty[p], 4 * 0.8 * 1e5, 1e-6);
    EXPECT_NEAR(contact->tangentialPenalty[p], 4 * 0.8 * 1e4, 1e-7);
  }
  ds->penaltyModel = 2.0;
  contact->setupPenalties();
  EXPECT_NEAR(contact->normalPenalty[0], 4 * 0.8 * 1e5 / 100, 1e-8);
  EXPECT_EQ(contact->tangentialPenalty[0], contact->normalPenalty[0]);
  ds->penaltyModel = 1.0;
  for (MeshCell& c : ds->cells) c.penaltyModulus = 2.0;
  contact->setupPenalties();
  // w0 = w1 = 1/2: (K/4 + K/4) * 4 (reference area) * 0.25 (area scale), K = 2e5.
  EXPECT_NEAR(contact->normalPenalty[0], 1e5, 1e-6);
  ds->penaltyMaximum = 5e4;
  ds->penaltyMinimum = 2e4;
  contact->setupPenalties();
  EXPECT_EQ(contact->normalPenalty[0], 5e4);
  EXPECT_EQ(contact->tangentialPenalty[0], 5e3 > 2e3 ? 5e3 : 2e3);
  ds->penaltyMultiplier = 1e-6;
  contact->setupPenalties();
  EXPECT_EQ(contact->normalPenalty[0], 2e4);
  EXPECT_EQ(contact->tangentialPenalty[0], 2e3);
}

// The status rule in its order: gap first, then the face mode, then a lock,
// then the Coulomb comparison (NaN falls to stick).
TEST_F(Fracture, StatusRule) {
  build();
  struct Case {
    int mode;
    double a, b, c;
    int stored, expect;
  };
  const Case cases[] = {{0, -1e-9, 0, 1, -999, 2}, {1, -1.0, 5, 1, -999, 2}, {0, 0.0, 0, 1, -999, 0},
                        {0, -0.0, 2, 1, -999, 1},  {1, 1.0, 0, 1, -999, 1},  {2, 1.0, 5, 1, 1, 0},
                        {0, 1.0, 0.5, 1, 1, 1},    {0, 1.0, 5, 1, 0, 0},     {0, 1.0, 5, 1, 2, 2},
                        {0, 1.0, NAN, 1, -999, 0}, {0, 1.0, 2, 1, 7, 1}};
  for (const Case& k : cases) {
    ds->fractureFaces[0].mode = k.mode;
    EXPECT_EQ(contact->fractureStatus(0, k.a, k.b, k.c, k.stored), k.expect)
        << k.mode << " " << k.a << " " << k.b << " " << k.stored;
  }
}

// The history fills at Newton iteration 1 and locks a mostly-open point only
// after more than 100 counted passes; a gap snapshot frees it again.
TEST_F(Fracture, StatusHistoryLocksAfterHundredPasses) {
  build();
  Statistics::instance().newtonIterations = 1;
  std::vector<int> snapshot(4, 2);
  contact->status.assign(4, 2);
  int counter = 50;
  contact->updateStatusHistory(0, snapshot, counter);
  EXPECT_EQ(counter, 0);
  Statistics::instance().newtonIterations = 2;
  snapshot.assign(4, 0);
  for (counter = 1; counter <= 100; ++counter) contact->updateStatusHistory(0, snapshot, counter);
  EXPECT_EQ(contact->storedStatus[0], -999.0);
  counter = 101;
  contact->updateStatusHistory(0, snapshot, counter);
  EXPECT_EQ(contact->storedStatus[0], 2.0);
  EXPECT_EQ(std::vector<double>(contact->statusHistory.begin(), contact->statusHistory.begin() + 5),
            (std::vector<double>{2, 2, 2, 2, 2}));
  snapshot.assign(4, 2);
  contact->updateStatusHistory(0, snapshot, counter);
  EXPECT_EQ(contact->storedStatus[0], -999.0);
  // Accepting a step with open points marks them as having moved.
  contact->acceptStep();
  EXPECT_EQ(contact->slipState[0], 3);
}

// Coincident sides project onto the Gauss point itself; a first side shifted
// in its plane projects to the place where it meets the second side's point.
TEST_F(Fracture, ProjectionFindsTheNearestFirstSidePoint) {
  build();
  contact->projectContactPointsValues(valuePtr.data());
  const StandardElement& e = ds->elements->elements[face().elementType];
  for (int q = 0; q < 4; ++q) {
    EXPECT_NEAR(contact->projectedPoints[2 * q], e.gaussPoints[q][0], 1e-14);
    EXPECT_NEAR(contact->projectedPoints[2 * q + 1], e.gaussPoints[q][1], 1e-14);
  }
  for (int n : face().nodesA) values[n] = {0.1, -0.05, 0.02};
  contact->projectContactPointsValues(valuePtr.data());
  for (int q = 0; q < 4; ++q) {
    const double xp[2] = {contact->projectedPoints[2 * q], contact->projectedPoints[2 * q + 1]};
    double a[3] = {}, b[3] = {};
    for (int k = 0; k < 4; ++k) {
      const double Na = ds->elements->basisValue(k, face().elementType, xp);
      const double Nb = ds->elements->basisValue(k, face().elementType, e.gaussPoints[q].data());
      for (int j = 0; j < 3; ++j) {
        a[j] += Na * (ds->nodeCoordinates[face().nodesA[k]][j] + values[face().nodesA[k]][j]);
        b[j] += Nb * ds->nodeCoordinates[face().nodesB[k]][j];
      }
    }
    EXPECT_NEAR(a[0], b[0], 1e-12);
    EXPECT_NEAR(a[1], b[1], 1e-12);
  }
  EXPECT_EQ(contact->maxOpeningChange(), 0.0);
}

// A compressive load t on the second side: one Newton step on the contact
// force closes the interface to g_N = t / penalty, in stick; pulling the
// sides apart opens a gap with no force at all.
TEST_F(Fracture, PenaltyClosureUnderCompression) {
  build(0.0);
  getLogger().consoleLevel = 3;
  testing::internal::CaptureStdout();
  derivativePass();
  const std::string report = testing::internal::GetCapturedStdout();
  getLogger().consoleLevel = 1;
  EXPECT_NE(report.find("-- Statuses(total, gap, slip, stick) :4\t0\t0\t4\n"), std::string::npos);
  const double penalty = contact->normalPenalty[0], scale = ds->unitScale, area = 1.0;
  const double load = -3e3 * area / scale;  // downward on the upper block
  auto [f0, slope] = sideBForceZ();
  const double dz = -(f0 + load) / slope;
  moveSideB(0, 0, dz);
  derivativePass();
  auto [f1, slope1] = sideBForceZ();
  EXPECT_NEAR(f1 + load, 0.0, 1e-12);
  for (int p = 0; p < 4; ++p) {
    EXPECT_NEAR(contact->jump[p], 3e3 / penalty, 1e-15);  // g_N = t_N / penalty
    EXPECT_NEAR(contact->traction[p], 3e3, 1e-9);
    EXPECT_EQ(contact->status[p], CONTACT_STICK);
  }
  // Under compression the nodes of the first side are pushed the other way.
  double sideA = 0.0;
  for (int n : face().nodesA) sideA += force[3 * n + 2].val;
  EXPECT_NEAR(sideA, -f1, 1e-12);
  moveSideB(0, 0, 1e-3);
  derivativePass();
  for (int p = 0; p < 4; ++p) EXPECT_EQ(contact->status[p], CONTACT_GAP);
  for (std::size_t e = 0; e < force.size(); ++e) EXPECT_EQ(force[e].val, 0.0);
  EXPECT_EQ(contact->gapCount, 4);
  // An open point still carries the fluid pressure, normal to the face only.
  for (ADScalar& p : pointAD) p = 0.5;
  derivativePass();
  double sideBz = 0.0;
  for (int n : face().nodesB) {
    sideBz += force[3 * n + 2].val;
    EXPECT_NEAR(force[3 * n].val, 0.0, 1e-15);
    EXPECT_NEAR(force[3 * n + 1].val, 0.0, 1e-15);
  }
  EXPECT_NEAR(sideBz, 0.5 * area, 1e-14);
}

// Coulomb threshold mu t_N from the table: below it the block sticks with
// the penalty shear traction, above it slips with |t_T| = mu t_N along the
// slip; fixed-mode faces ignore the law.
TEST_F(Fracture, CoulombBlockSlipsAboveItsThreshold) {
  build(0.0);
  const double mu = 0.6;
  TabulatedValues& t = *ds->tabulatedValues;
  t.columns[1] = {0.0, 1e9};
  t.columns[2] = {0.0, mu * 1e9};
  const double pN = contact->normalPenalty[0], pT = contact->tangentialPenalty[0];
  const double dN = 1e-4;                         // interpenetration
  const double slipAt = mu * pN * dN / pT;        // tangential jump at the threshold
  for (double factor : {0.9, 1.5}) {
    SCOPED_TRACE(factor);
    moveSideB(factor * slipAt, 0.0, -dN);
    derivativePass();
    for (int p = 0; p < 4; ++p) {
      const double tT = std::hypot(contact->traction[4 + p], contact->traction[8 + p]);
      const double gT = std::hypot(contact->jump[4 + p], contact->jump[8 + p]);
      EXPECT_NEAR(gT, factor * slipAt, 1e-15);
      if (factor < 1.0) {
        EXPECT_EQ(contact->status[p], CONTACT_STICK);
        EXPECT_NEAR(tT, pT * gT, 1e-9);
      } else {
        EXPECT_EQ(contact->status[p], CONTACT_SLIP);
        EXPECT_NEAR(tT, mu * pN * dN, 1e-9);
        EXPECT_NEAR(std::hypot(contact->slipIncrement[4 + p], contact->slipIncrement[8 + p]),
                    (pT * gT - mu * pN * dN) / pT, 1e-15);
      }
    }
  }
  ds->fractureFaces[0].mode = 2;
  derivativePass();
  EXPECT_EQ(contact->stickCount, 4);
  ds->fractureFaces[0].mode = 1;
  moveSideB(0.0, 0.0, -dN);  // no tangential jump: slip with zero shear
  derivativePass();
  EXPECT_EQ(contact->slipCount, 4);
  EXPECT_EQ(contact->traction[4], 0.0);
  EXPECT_EQ(contact->slipIncrement[4], 0.0);
}

// Mode 3: the shear traction follows the curve of the level below the normal
// traction and the one above it, interpolated linearly between the levels.
TEST_F(Fracture, TabulatedShearBetweenLevels) {
  build(0.0);
  TabulatedValues& t = *ds->tabulatedValues;
  t.tangentialLevels[0] = {10.0, 20.0};
  t.columns[10] = {0.0, 1.0};
  t.columns[11] = {0.0, 4.0};  // level 10: 4 g_T
  t.columns[13] = {0.0, 8.0};  // level 20: 8 g_T
  double Y[4] = {15.0, 0.0, 7.0, 0.0};
  const double g[3] = {0.0, 0.3, 0.4};  // |g_T| = 0.5
  contact->tabulatedShearTractionValues(0, CONTACT_STICK, g, Y);
  EXPECT_DOUBLE_EQ(Y[1], 3.0);  // halfway between 2 and 4
  EXPECT_EQ(Y[2], 7.0);
  Y[0] = 10.0;
  contact->tabulatedShearTractionValues(0, CONTACT_STICK, g, Y);
  EXPECT_DOUBLE_EQ(Y[1], 2.0);  // on the first level: its curve alone
  Y[0] = 50.0;
  contact->tabulatedShearTractionValues(0, CONTACT_STICK, g, Y);
  EXPECT_DOUBLE_EQ(Y[1], 4.0);
  // With derivatives: d Y1 / d h = (tau_m - tau_l) / (L_m - L_l).
  ADScalar Ya[4] = {15.0, 0.0, 0.0, 0.0}, ga[3] = {0.0, 0.3, 0.4};
  Ya[0].makeIndependent(0);
  ga[1].makeIndependent(1);
  ga[2].makeIndependent(2);
  contact->tabulatedShearTraction(0, CONTACT_STICK, ga, Ya);
  EXPECT_DOUBLE_EQ(Ya[1].derivative(0), 0.2);
  EXPECT_DOUBLE_EQ(Ya[1].derivative(1), 6.0 * 0.6);  // 6 |g_T| at h = 15, times g1/|g_T|
}

// The derivative pass's forces carry their Jacobian: against central
// differences of the value pass, with the cells' tractions in (formulation 1)
// and without. The value pass gives the derivative pass's values.
TEST_F(Fracture, ForcesMatchFiniteDifferencesOfTheValuePass) {
  for (double formulation : {0.0, 1.0, 2.0}) {
    SCOPED_TRACE(formulation);
    build(formulation);
    for (MeshCell& c : ds->cells) c.penaltyModulus = 1.0;
    contact->setupPenalties();
    ds->tabulatedValues->columns[1] = {-1e9, 1e9};  // slip threshold t_N + 1e9: stick
    ds->tabulatedValues->columns[2] = {0.0, 2e9};
    ds->stateRestored = true;
    // Compress and shear the interface a little, in stick: the upper block
    // (its fracture side and its top nodes 8 to 11) moves nearly rigidly.
    for (int n : face().nodesB) values[n] = {2e-7, -1e-7, -3e-6};
    for (int n = 8; n < 12; ++n) values[n] = {2e-7, -1e-7, -3e-6};
    values[face().nodesB[0]][2] -= 1e-6;
    values[face().nodesA[1]][2] += 5e-7;
    seed();
    derivativePass();
    valuePass();
    EXPECT_EQ(contact->stickCount, 4);
    // (Formulation 2 starts the value pass from the tractions the derivative pass kept.)
    if (formulation != 2.0) {
      for (int e = 0; e < 3 * ds->nodeCount; ++e) EXPECT_NEAR(forceValues[e], force[e].val, 1e-12);
    }
    // Normal motions of every node and in-plane motions of the second side keep
    // the frame's neglected derivatives at zero.
    std::vector<std::pair<int, int>> unknowns;
    for (int n = 0; n < ds->nodeCount; ++n) unknowns.push_back({n, 2});
    for (int n : face().nodesB) unknowns.push_back({n, 0}), unknowns.push_back({n, 1});
    for (auto [node, comp] : unknowns) {
      const double h = 1e-9, keep = values[node][comp];
      values[node][comp] = keep + h;
      valuePass();
      const std::vector<double> up = forceValues;
      values[node][comp] = keep - h;
      valuePass();
      values[node][comp] = keep;
      for (int e = 0; e < 3 * ds->nodeCount; ++e) {
        const double fd = (up[e] - forceValues[e]) / (2 * h);
        EXPECT_NEAR(force[e].derivative(3 * node + comp), fd, 1e-5 * (1 + std::fabs(fd)))
            << "force " << e << " unknown " << node << "," << comp;
      }
    }
  }
}

// A node both sides share gets no contact force; the trial check stops at the
// first point whose normal traction changed by more than the bound.
TEST_F(Fracture, SharedNodesAndTheTractionCheck) {
  build(0.0);
  moveSideB(0, 0, -1e-4);
  ds->fractureFaces[0].nodesB[2] = face().nodesA[2];
  derivativePass();
  const int shared = face().nodesA[2];
  for (int j = 0; j < 3; ++j) EXPECT_EQ(force[3 * shared + j].val, 0.0);
  EXPECT_NE(force[3 * face().nodesA[0] + 2].val, 0.0);
  const std::vector<int> statuses = contact->status;
  EXPECT_TRUE(contact->checkTractionChange(pointZero.data(), cellZero.data(), cellZero.data(), cellZero.data(),
                                           cellZero.data(), valuePtr.data(), 1e-6));
  EXPECT_EQ(contact->stickCount, 4);
  for (int n : face().nodesB)
    if (n != shared) values[n][2] -= 1e-5;  // more compression at every point
  contact->projectContactPointsValues(valuePtr.data());
  EXPECT_FALSE(contact->checkTractionChange(pointZero.data(), cellZero.data(), cellZero.data(), cellZero.data(),
                                            cellZero.data(), valuePtr.data(), 0.0));
  EXPECT_EQ(contact->stickCount, 1);  // stopped at the first point
  EXPECT_LT(contact->normalTractionChange[0], 0.0);
}

TEST_F(Fracture, UnknownFormulationStops) {
  build(3.0);
  EXPECT_FATAL(derivativePass(), -1, "--ERROR--\nIncorrect contact formulation\n");
}

// The seeds of the first-side nodes are k/100 * 1e-12 with no derivatives,
// the same sequence for every new contact object.
TEST_F(Fracture, SeedDisplacementsRepeat) {
  build();
  contact->seedFractureDisplacements(rowPtr.data());
  std::vector<double> first;
  for (int n : face().nodesA)
    for (int j = 0; j < 3; ++j) {
      const ADScalar& u = rows[n][j];
      EXPECT_TRUE(u.derivs.empty());
      const double k = u.val / 1e-14;
      EXPECT_NEAR(k, std::round(k), 1e-9);
      EXPECT_LT(k, 99.5);
      first.push_back(u.val);
    }
  ContactMechanics again(*model, g);
  again.seedFractureDisplacements(rowPtr.data());
  std::size_t i = 0;
  for (int n : face().nodesA)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(rows[n][j].val, first[i++]);
}
