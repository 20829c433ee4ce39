/*
 * Gives the fluid record its starting values, empties groups of its tables, exchanges two
 * components and logs the main counts and constants. The constructor runs setFluidDefaults, which
 * can also be called on a record in use: it resets what it assigns and leaves the K-value,
 * viscosity and correlation tables alone. Those are emptied by the clear methods, which in turn
 * leave the flags that say what was given.
 */
#include "input/FluidInputData.h"

#include <utility>

#include "core/Logger.h"

FluidInputData::FluidInputData() { setFluidDefaults(*this); }

void setFluidDefaults(FluidInputData& f) {
  f.isCSAT = false;
  f.water_flag = false;
  f.pres_sc = 1.0;
  f.temp_sc = 288.0;
  f.grav = 9.80665e-5;
  f.referenceTemperature = 273.15;
  f.np = 3;
  f.nc = 3;
  f.coreyValues = {0, 0, 0, 0, 1.0, 11.0, 0, 0, 0, 0, 1.0, 11.0};
  f.oilPvt.setConstant("SurfaceDensity", 600.0);
  f.gasPvt.setConstant("SurfaceDensity", 999.014);
  f.waterPvt.setConstant("SurfaceDensity", 1.0);
  f.oilPvt.setConstant("MolarWeight", 1.0);
  f.gasPvt.setConstant("MolarWeight", 1.0);
  f.waterPvt.setConstant("MolarWeight", 1.0);
  // Items 5 and 6 (the temperature range) are set by CSAT itself.
  f.csatValues = {0, 0, 0, 1.0, 0, 0, 0.02, 0.02, 1.0, 20.0, 10.0, 0, 0.1};
  f.flashBypass = false;
  f.rfFlash = false;
  f.rfFlashOption = -1;
  // One name per component of the default nc = 3; the two defaults have to change together.
  f.componentNames = {"GAS", "OIL", "WATER"};
  f.jfuncOn = false;
  f.defaultOilKrRule = true;
  f.jfuncFlag = "BOTH";
  f.jfuncPorosityPower = 0.5;
  f.jfuncPermeabilityPower = 0.5;
  f.jfuncDirection = "XY";
  f.ssiTolerance = 1e-4;
  f.eosTolerance = 1e-6;
  f.minTpd = 1e-5;
  f.eosMaxIterations = 100;
  f.flashParameter = 50.0;
  f.kValueTablesGiven = false;
  f.kValueGeneration = false;
  f.pvtSelected = false;
  f.gasPvtGiven = false;
  f.oilPvtGiven = false;
  f.waterPvtGiven = false;
  for (bool& given : f.densityGiven) given = false;
  // -1 means no code was given; selectionCode returns the same -1 outside this 3 by 3 table.
  f.propertySelection.assign(3, std::vector<int>(3, -1));
}

void FluidInputData::clearKValueData() { kValueData = KValueData(); }

void FluidInputData::clearViscosityData() {
  // Swapping with an empty temporary gives the memory back, while clear() would keep the capacity.
  for (auto* v : {&oilViscTemperatures, &gasViscTemperatures, &waterViscTemperatures}) std::vector<double>().swap(*v);
  for (auto* t : {&oilViscTable, &gasViscTable, &waterViscTable}) std::vector<std::vector<double>>().swap(*t);
}

void FluidInputData::clearPropertySelection() {
  for (auto* v : {&correlationData1, &correlationData2, &correlationData3, &correlationData4, &correlationData5,
                  &correlationData6, &molarDensityFirst, &molarDensitySecond})
    std::vector<double>().swap(*v);
}

void FluidInputData::clearPhaseTables() { phaseCorrelationData = PhaseCorrelationData(); }

namespace {
// Out-of-range indices leave the vector as it is, so swapComponents can pass tables that are empty
// or too short.
template <class T>
void swapIn(std::vector<T>& v, int a, int b) {
  const auto n = static_cast<int>(v.size());
  if (a >= 0 && b >= 0 && a < n && b < n) std::swap(v[a], v[b]);
}
}  // namespace

void FluidInputData::swapComponents(int a, int b) {
  swapIn(componentNames, a, b);
  eos.swapComponents(a, b);
  if (!diffusionCoefficients.empty() && nc > 0) {
    for (int p = 0; p < np; ++p) {
      // Coefficients lie phase by phase: with nc = 3, swapping components 0 and 2 exchanges
      // entries 3 and 5 for phase 1. The test against nc is needed besides the one against the
      // size, since an index of nc or more would land in another phase's row.
      const std::size_t ia = static_cast<std::size_t>(p) * nc + a, ib = static_cast<std::size_t>(p) * nc + b;
      if (a >= 0 && b >= 0 && a < nc && b < nc && ia < diffusionCoefficients.size() &&
          ib < diffusionCoefficients.size())
        std::swap(diffusionCoefficients[ia], diffusionCoefficients[ib]);
    }
  }
  for (auto* table : {&kValueData.combinedTable, &kValueData.gasLiquidTable, &kValueData.liquidLiquidTable})
    for (auto& byTemperature : *table)
      for (auto& entries : byTemperature) swapIn(entries, a, b);
  for (auto* table : {&oilViscTable, &gasViscTable, &waterViscTable})
    for (auto& row : *table) swapIn(row, a, b);
  swapIn(molarDensityFirst, a, b);
  swapIn(molarDensitySecond, a, b);
}

void printFluidSummary(const FluidInputData& f) {
  logMsg(2) << "isCSAT = " << (f.isCSAT ? 1 : 0) << "\n";
  logMsg(1) << "nc = " << f.nc << "\n";
  logMsg(1) << "np = " << f.np << "\n";
  logMsg(2) << "water_flag = " << (f.water_flag ? 1 : 0) << "\n";
  logMsg(2) << "grav = " << f.grav << "\n";
  logMsg(2) << "pres_sc = " << f.pres_sc << "\n";
  logMsg(2) << "temp_sc = " << f.temp_sc << std::endl;
}
