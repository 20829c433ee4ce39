#pragma once
// Three phases (water 0, gas 1, oil 2) of methane, n-decane and water (the
// last component, steam in the gas formulas) on a library CubicEos, for the
// correlation property model; the fluid input is restored after each test.
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "fluid/PhasePropertyCalculator.h"
#include "fluid_fixture.h"
#include "phase_equilibrium/CubicEos.h"

namespace fluidtest {

// The phase order the fixture installs.
inline constexpr int kWater = 0, kGas = 1, kOil = 2;

class CorrelationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = getGlobalData().fluid;
    FluidInputData& f = getGlobalData().fluid;
    f.np = f.nc = 3;
    f.pres_sc = 1.0;
    f.temp_sc = 288.0;
    waterPhaseIndex = kWater, gasPhaseIndex = kGas, oilPhaseIndex = kOil;
    computePropertyLayout(3, 3, 1, 0, 0, 0, 0, 0);
    eos = CubicEos(3);
    eos.eosType = 2;
    eos.lookupComponentLibrary({"C1", "NC10", "H2O"});
    eos.setEosConstants();
  }
  void TearDown() override {
    getGlobalData().fluid = saved_;
    gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1;
  }
  const PropertyLayout& L() const { return propertyLayout(); }
  // PRES, TEMP and the phase's three mole fractions as unknowns 0 to 4.
  Seed cellSeed(int phase) const { return {{L().PRES, L().TEMP, L().xcp(phase, 0), L().xcp(phase, 1), L().xcp(phase, 2)}}; }

  CubicEos eos;
  FluidInputData saved_;
};

// Runs statement with the console at the given level and returns what it wrote.
template <class F>
std::string consoleOutput(int level, F statement) {
  Logger& log = getLogger();
  const int console = log.consoleLevel;
  log.consoleLevel = level;
  testing::internal::CaptureStdout();
  statement();
  const std::string out = testing::internal::GetCapturedStdout();
  log.consoleLevel = console;
  return out;
}

}  // namespace fluidtest
