#include "fluid/PhasePropertyCalculator.h"

#include <algorithm>

#include "core/Fatal.h"
#include "input/GlobalData.h"
#include "phase_equilibrium/CubicEos.h"

PhasePropertyCalculator::PhasePropertyCalculator(CubicEos* e) : nc(e->nc), np(getGlobalData().fluid.np), eos(e) {
  const FluidInputData& f = getGlobalData().fluid;
  oilViscosityTemperatures = f.oilViscTemperatures;
  gasViscosityTemperatures = f.gasViscTemperatures;
  waterViscosityTemperatures = f.waterViscTemperatures;
  oilViscosityRows = f.oilViscTable;
  gasViscosityRows = f.gasViscTable;
  waterViscosityRows = f.waterViscTable;
  gasViscosityCmg = f.gasViscosityCmg;
  correlations = {f.correlationData1, f.correlationData2, f.molarDensitySecond, f.correlationData3,
                  f.correlationData4, f.correlationData5, f.molarDensityFirst,  f.correlationData6};
  gasDensityTable = f.phaseCorrelationData;
  waterComponent = nonWaterCount = nc - 1;
  kValueTablesGiven = f.kValueTablesGiven;
  if (kValueTablesGiven) {
    kvTemperatures = f.kValueData.temperatureAxis;
    kvPressures = f.kValueData.pressureAxis;
    kvTable = f.kValueData.combinedTable;
    tableKValues.assign(static_cast<std::size_t>(std::max(np, 0)) * std::max(nc, 0), ADScalar(0.0));
  }
}

void PhasePropertyCalculator::viscosityAt(double, double, const std::vector<double>&, const std::vector<double>&, int,
                                          double*) {
  fatalErrorStdout(1, "Should bot be used here -- VISCOSITY\n");
}

void PhasePropertyCalculator::viscosityOf(const ADScalar*, int, double*) {
  fatalErrorStdout(1, "Should bot be used here -- VISCOSITY\n");
}

void PhasePropertyCalculator::densityAt(double, double, const std::vector<double>&, int, double*) {
  fatalErrorStdout(1, "Should bot be used here -- DENSITY\n");
}

void PhasePropertyCalculator::bracket(const std::vector<double>& a, double v, int& lo, int& hi) {
  const int n = static_cast<int>(a.size());
  if (n == 0 || v <= a[0]) {
    lo = hi = 0;
    return;
  }
  if (v >= a[n - 1]) {
    lo = hi = n - 1;
    return;
  }
  const int k = static_cast<int>(std::lower_bound(a.begin(), a.end(), v) - a.begin());
  lo = k - 1;
  hi = k;
}
