// Transmissibilities of the fracture connections from the apertures of the
// fractured faces tied to their flow cells, with the freeze rule late in a
// step.
#include <gtest/gtest.h>

#include "core/Statistics.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "mesh_decks.h"

namespace {
constexpr double kDarcy = 0.00852702;

struct FractureConnections : ::testing::Test {
  GlobalData g;
  GeomechanicalDataSet* ds = nullptr;
  std::unique_ptr<MechanicalModel> model;
  std::unique_ptr<ContactMechanics> contact;
  double x[3] = {2.0, 4.0, 7.0};  // normal traction of each face's points

  void SetUp() override {
    const auto mesh = meshdecks::hexMesh(3, 1, 2, 1);
    std::string deck = mesh.deck() + "GMBCFRACTURE\n";
    for (int k = 0; k < 3; ++k) deck += std::to_string(mesh.fracturedFaces[k]) + " " + std::to_string(k + 1) + " ";
    g.geomechanicalDataSet = meshdecks::buildDataSet(g, deck + "/\n").release();
    ds = g.geomechanicalDataSet;
    // Connection 0: (f1, f2) over (f1, f2, f3); 1: only two entries; 2: type 2;
    // 3: a flow cell without a fractured face.
    ds->transUpdateIndices = {{0, 3, 0, 1, 0, 1, 2}, {1, 3, 0, 1}, {2, 2, 0, 1, 2}, {3, 3, 0, 1, 9}};
    ds->transUpdateWeights = {{1, 1, 1, 1, 1}, {1, 1}, {1, 1, 1}, {1, 1, 1}};
    model = std::make_unique<MechanicalModel>(g);
    contact = std::make_unique<ContactMechanics>(*model, g);
    TabulatedValues& t = *ds->tabulatedValues;
    t.columns[1] = {0.0, 10.0};
    t.columns[3] = {1.0, 2.0};  // aperture 1 + x / 10 while sticking
    t.columns[4] = {3.0, 5.0};  // 3 + x / 5 once moved
    for (int k = 0; k < 3; ++k)
      for (int p : ds->fractureFaces[k].gaussPoints) {
        contact->pointTractions[p] = x[k];
        contact->pointTractions[p].makeIndependent(k);
      }
    Statistics::instance().newtonIterations = 1;
  }
  void TearDown() override { Statistics::instance().newtonIterations = 0; }
  double expected(const double* a) const { return kDarcy * a[0] * a[1] / (a[0] + a[1] + a[2]); }
};
}  // namespace

TEST_F(FractureConnections, ProductOverSumOfMeanApertures) {
  ASSERT_EQ(contact->flowCellFractureFace[0], 0);
  ASSERT_EQ(contact->flowCellFractureFace[2], 2);
  contact->updateTransmissibilities();
  ADScalar T;
  ASSERT_TRUE(contact->heldTransmissibility(0, T));
  const double a[3] = {1 + x[0] / 10, 1 + x[1] / 10, 1 + x[2] / 10};
  const double S = a[0] + a[1] + a[2];
  EXPECT_NEAR(T.val, expected(a), 1e-15);
  // dT/dx_k through the column-3 slope 0.1.
  EXPECT_NEAR(T.derivative(0), kDarcy * 0.1 * (a[1] / S - a[0] * a[1] / (S * S)), 1e-15);
  EXPECT_NEAR(T.derivative(2), -kDarcy * 0.1 * a[0] * a[1] / (S * S), 1e-15);
  for (int i : {1, 2, 3}) EXPECT_FALSE(contact->heldTransmissibility(i, T)) << i;
  // A point that has slipped or opened takes column 4, even sticking again.
  for (int p : ds->fractureFaces[0].gaussPoints) contact->slipState[p] = 3;
  for (int p : ds->fractureFaces[1].gaussPoints) contact->status[p] = CONTACT_GAP;
  contact->updateTransmissibilities();
  contact->heldTransmissibility(0, T);
  const double moved[3] = {3 + x[0] / 5, 3 + x[1] / 5, 1 + x[2] / 10};
  EXPECT_NEAR(T.val, expected(moved), 1e-15);
  // A constant aperture table gives a constant transmissibility.
  ds->tabulatedValues->columns[3] = {2.0, 2.0};
  ds->tabulatedValues->columns[4] = {2.0, 2.0};
  contact->updateTransmissibilities();
  contact->heldTransmissibility(0, T);
  EXPECT_NEAR(T.val, kDarcy * 4.0 / 6.0, 1e-15);
  EXPECT_TRUE(T.derivs.empty());
  // A negative interpolated aperture is cut to 0.
  ds->tabulatedValues->columns[3] = {-1.0, -1.0};
  ADScalar aperture;
  contact->pointAperture(2, 0, aperture);
  EXPECT_EQ(aperture.val, 0.0);
}

// From the sixth iteration a connection keeps its previous value unless the
// new one fell below about half of it; from the eleventh it always does.
TEST_F(FractureConnections, FreezeRuleLateInTheStep) {
  const double a[3] = {1 + x[0] / 10, 1 + x[1] / 10, 1 + x[2] / 10};
  const double t = expected(a);
  struct Case {
    int newton;
    double previous;
    bool frozen;
  };
  const Case cases[] = {{5, 1.5 * t, false}, {6, 1.5 * t, true}, {6, 0.5 * t, true},
                        {6, 3.0 * t, false}, {11, 3.0 * t, true}, {0, 3.0 * t, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.newton * 10 + k.previous / t);
    Statistics::instance().newtonIterations = k.newton;
    contact->transmissibilityValues[0] = k.previous;
    contact->updateTransmissibilities();
    ADScalar T;
    ASSERT_TRUE(contact->heldTransmissibility(0, T));
    if (k.frozen) {
      EXPECT_EQ(T.val, k.previous);
      EXPECT_TRUE(T.derivs.empty());
    } else {
      EXPECT_NEAR(T.val, t, 1e-15);
      EXPECT_FALSE(T.derivs.empty());
    }
    EXPECT_EQ(contact->transmissibilityValues[0], T.val);
  }
}
