/*
 * Stops a run at set-up when a property assigned to a correlation has no input data behind it.
 * selectPropertyModels branches on the flash type and on whether a selection was given, and hands
 * explicit selections to checkRows, which tests the phases present in the model. Selection codes
 * are indexed by phase row and by property: column 0 density, 1 viscosity, 2 enthalpy. Runs with
 * neither flash pass unchecked.
 */
#include "fluid/PropertyModelSelection.h"

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"

namespace {

constexpr int kCorrelation = 1;
using FluidModel::kGammaFlash;

const char* const kEnthalpyMessage = "Correlation-based enthalpy was chosen; but the table was not provided. Exit...\n";
const char* const kGasDensityMessage =
    "Correlation-based density was chosen; but the table for gas was not provided. Exit...\n";

// No keyword gives a gas density table or the enthalpy table.
constexpr bool kGasDensityTable = false;
// While this is false, code 1 in column 2 ends the run for whichever row checkEnthalpy is given.
constexpr bool kEnthalpyTable = false;

void checkEnthalpy(const FluidInputData& f, int row) {
  if (f.selectionCode(row, 2) == kCorrelation && !kEnthalpyTable) fatalError(1, kEnthalpyMessage);
}

// Either source is enough; the density counts as missing only when both vectors are empty.
bool oilDensityTableMissing(const FluidInputData& f) {
  return f.molarDensityFirst.empty() && f.correlationData1.empty();
}

void checkRows(const FluidInputData& f, bool ghc) {
  // Rows: 0 gas, 1 oil, 2 water.
  if (waterPhaseIndex >= 0 && (ghc || !f.waterPvtGiven)) checkEnthalpy(f, 2);
  // Outside GHC, PVT data for either gas or oil skips both rows, not just its own.
  const bool checkGasOil = ghc || (!f.gasPvtGiven && !f.oilPvtGiven);
  if (gasPhaseIndex >= 0 && checkGasOil) {
    if (f.selectionCode(0, 0) == kCorrelation && !kGasDensityTable) fatalError(1, kGasDensityMessage);
    // The CMG gas viscosity flag counts as a table only in GHC runs.
    const bool gasViscosityTable = !f.gasViscTemperatures.empty() || (ghc && f.gasViscosityCmg);
    if (f.selectionCode(0, 1) == kCorrelation && !gasViscosityTable) fatalError(1, kViscosityMessage);
    checkEnthalpy(f, 0);
  }
  if (oilPhaseIndex >= 0 && checkGasOil) {
    if (f.selectionCode(1, 0) == kCorrelation && oilDensityTableMissing(f))
      fatalError(1, ghc ? "Correlation-based density was chosen; but the table for oil was not provided in GHC. Exit...\n"
                        : "Correlation-based density was chosen; but the table for oil was not provided. Exit...\n");
    if (f.selectionCode(1, 1) == kCorrelation && f.oilViscTemperatures.empty()) fatalError(1, kViscosityMessage);
    checkEnthalpy(f, 1);
  }
}

}  // namespace

void selectPropertyModels(GlobalData& g) {
  const FluidInputData& f = g.fluid;
  // The gas density code stands for the whole selection: negative means that none was given.
  const bool defaultSelection = f.selectionCode(0, 0) < 0;
  if (g.control.threePhaseFlash) {
    logMsg(0) << "GHC Fluid is chosen\n";
    if (defaultSelection) {
      logMsg(2) << "Default properties selection\n";
      // GHC defaults still need oil viscosity and density data, whereas the two-phase defaults
      // below return without a check.
      if (f.oilViscTemperatures.empty()) fatalError(1, kViscosityMessage);
      if (oilDensityTableMissing(f))
        fatalError(1, "Correlation-based density was chosen; but the table was not provided in GHC. Exit...\n");
      return;
    }
    logMsg(2) << "Non-default properties selection\n";
    checkRows(f, true);
  } else if (g.control.twoPhaseFlash) {
    logMsg(2) << (g.control.fluidModel == kGammaFlash ? "Gamma Fluid is chosen\n" : "Multiphase Fluid is chosen\n");
    if (defaultSelection) {
      logMsg(2) << "Default properties selection\n";
      return;
    }
    logMsg(2) << "Non-default properties selection\n";
    checkRows(f, false);
  }
}
