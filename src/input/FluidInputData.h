#pragma once
// Fluid and rock-fluid record of an input section: counts, surface
// conditions, saturation tables, phase PVT records, the component data of the
// equation of state, K-value and viscosity tables, tabulation settings and
// property-model choices.
#include <string>
#include <vector>

#include "fluid/PVTPhase.h"
#include "fluid/SaturationTable.h"
#include "phase_equilibrium/CubicEos.h"

// Tie-simplex tabulation settings, filled from csatValues by CSAT and GENKVALUE.
struct CsatSettings {
  int csatNp = 0;
  int csatNc = 0;
  int csatPressureCount = 0;
  int csatTemperatureCount = 0;
  double csatTolerance = 0.0;
  double csatPressureMin = 0.0;
  double csatPressureMax = 0.0;
  double csatTemperatureMin = 0.0;
  double csatTemperatureMax = 0.0;
  double csatTolerance2 = 0.0;
  double csatFactor = 0.0;
  double csatPressureShift = 0.0;
  int csatGridCount = 0;
  int csatOption = 0;
  double csatParameter = 0.0;
  int csatOddCount = 0;
};

// K-value axes and tables, indexed [pressure][temperature][entry].
struct KValueData {
  std::vector<double> temperatureAxis;
  std::vector<double> pressureAxis;
  std::vector<std::vector<std::vector<double>>> combinedTable;  // nc * (np - 1) entries
  std::vector<std::vector<std::vector<double>>> gasLiquidTable;
  std::vector<std::vector<std::vector<double>>> liquidLiquidTable;
};

struct PhaseCorrelationData {
  std::vector<double> first;
  std::vector<double> second;
  std::vector<std::vector<double>> rows;
};

class FluidInputData {
 public:
  FluidInputData();

  void clearKValueData();
  void clearViscosityData();
  void clearPropertySelection();
  void clearPhaseTables();
  // Exchanges components a and b wherever the record is indexed by component.
  void swapComponents(int a, int b);

  int nc;
  int np;
  double grav;
  double pres_sc;
  double temp_sc;
  bool isCSAT;
  CsatSettings csatSettings;
  std::vector<double> kValueGenerationComposition;
  bool kValueTablesGiven;
  bool kValueGeneration;
  bool flashBypass;
  // Pressure rise above which a cell's K-values are recomputed (no keyword sets it).
  double kValueResetThreshold = 50.0;
  bool rfFlash;
  int rfFlashOption;
  SaturationTable gasOilTable;
  SaturationTable waterOilTable;
  bool jfuncOn;
  bool defaultOilKrRule;
  std::string jfuncFlag;
  std::vector<double> jfuncWaterOil;
  std::vector<double> jfuncGasOil;
  double jfuncPorosityPower;
  double jfuncPermeabilityPower;
  std::string jfuncDirection;
  PVTPhase waterPvt;
  PVTPhase oilPvt;
  PVTPhase gasPvt;
  KValueData kValueData;
  double referenceTemperature;
  bool water_flag;
  std::vector<std::string> componentNames;
  CubicEos eos;
  std::vector<std::vector<int>> acspSimplexes;
  std::vector<double> coreyValues;
  std::vector<double> csatValues;
  std::vector<double> diffusionCoefficients;  // np rows of nc values
  double ssiTolerance;
  double eosTolerance;
  int eosMaxIterations;
  double flashParameter;
  double minTpd;
  std::vector<double> oilViscTemperatures, gasViscTemperatures, waterViscTemperatures;
  std::vector<std::vector<double>> oilViscTable, gasViscTable, waterViscTable;
  bool gasViscosityCmg = false;
  std::vector<double> correlationData1, correlationData2;
  std::vector<double> molarDensitySecond;
  std::vector<double> correlationData3, correlationData4, correlationData5;
  std::vector<double> molarDensityFirst;
  std::vector<double> correlationData6;
  PhaseCorrelationData phaseCorrelationData;
  bool pvtSelected;
  bool gasPvtGiven;
  bool oilPvtGiven;
  bool waterPvtGiven;
  // Surface densities DENSITY gave (oil, water, gas): the defaults are only placeholders.
  bool densityGiven[3] = {false, false, false};
  std::vector<std::vector<int>> propertySelection;  // per phase (gas, oil, water): density, viscosity, enthalpy
  // PROPERTIESDVE's code at (row, column), -1 where it gave none.
  int selectionCode(int row, int column) const {
    if (row < 0 || static_cast<std::size_t>(row) >= propertySelection.size()) return -1;
    const std::vector<int>& r = propertySelection[static_cast<std::size_t>(row)];
    return column >= 0 && static_cast<std::size_t>(column) < r.size() ? r[static_cast<std::size_t>(column)] : -1;
  }
};

void setFluidDefaults(FluidInputData& f);

// Echo of the counts (level 1) and of the flags and constants (level 2).
void printFluidSummary(const FluidInputData& f);
