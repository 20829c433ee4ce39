// Set-up check of the per-phase property choice: which correlation needs which
// table in the GHC and the multiphase families.
#include <gtest/gtest.h>

#include <functional>

#include "fluid/PropertyModelSelection.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "support/test_support.h"
#include "wells/Well.h"

namespace {
// The phase indexes are globals. The member initialisers record them when the guard is built, and
// the destructor puts them back on any exit from the test, so the guard must be declared before
// the indexes are assigned.
struct PhaseIndexGuard {
  int g = gasPhaseIndex, o = oilPhaseIndex, w = waterPhaseIndex;
  ~PhaseIndexGuard() {
    gasPhaseIndex = g;
    oilPhaseIndex = o;
    waterPhaseIndex = w;
  }
};
}  // namespace

TEST(PropertySelection, CorrelationsNeedTheirTables) {
  PhaseIndexGuard guard;
  gasPhaseIndex = 0;
  oilPhaseIndex = 1;
  waterPhaseIndex = 2;
  struct Case {
    const char* name;
    // True sets threePhaseFlash, false sets twoPhaseFlash; the two flags are opposite in each
    // case.
    bool ghc;
    std::function<void(FluidInputData&)> input;
    const char* failure;  // null: passes
  };
  const Case cases[] = {
      {"GHC, correlation gas viscosity with GASVISCCMG only", true,
       [](FluidInputData& f) {
         // Rows are gas, oil, water, matching the indexes set above; columns are density,
         // viscosity, enthalpy; 1 picks the correlation. Here only gas viscosity uses one.
         f.propertySelection = {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}};
         f.gasViscosityCmg = true;
       },
       nullptr},
      {"multiphase, the same: GASVISCCMG does not count", false,
       [](FluidInputData& f) {
         f.propertySelection = {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}};
         f.gasViscosityCmg = true;
       },
       "Correlation-based viscosity was chosen; but the table was not provided. Exit"},
      {"GHC, correlation oil density without MOLDENCMG", true,
       [](FluidInputData& f) { f.propertySelection = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}; },
       "Correlation-based density was chosen; but the table for oil was not provided in GHC. Exit"},
      {"multiphase, correlation oil density without MOLDENCMG", false,
       [](FluidInputData& f) { f.propertySelection = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}; },
       "Correlation-based density was chosen; but the table for oil was not provided. Exit"},
      {"correlation water enthalpy", false,
       [](FluidInputData& f) { f.propertySelection = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}; },
       "Correlation-based enthalpy was chosen; but the table was not provided. Exit"},
      {"multiphase with PVDO: gas and oil rows unchecked", false,
       [](FluidInputData& f) {
         f.propertySelection = {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}};
         // The same gas viscosity choice ends the run in the second case; the oil PVT flag is what
         // lets it pass here.
         f.oilPvtGiven = true;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh data for each case, so a table flag set by one cannot satisfy the next.
    GlobalData g;
    g.control.threePhaseFlash = c.ghc;
    g.control.twoPhaseFlash = !c.ghc;
    c.input(g.fluid);
    // A case with a message must stop with status 1 and that text; a null one only has to return.
    if (c.failure) EXPECT_FATAL(selectPropertyModels(g), 1, c.failure);
    else selectPropertyModels(g);
  }
}

// Black-oil and dead-oil runs take their tables: nothing is checked or logged.
TEST(PropertySelection, BlackOilRunsAreNotChecked) {
  GlobalData g;
  g.control.threePhaseFlash = g.control.twoPhaseFlash = false;
  // Every property asks for a correlation and no table is given, which would end a run in either
  // flash family. With both flags off the call must return silently.
  g.fluid.propertySelection = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  testing::internal::CaptureStdout();
  selectPropertyModels(g);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
