/*
 * Gives a wells record and its declared wells their starting values, and clears per-section marks
 * while the wells themselves stay in the map.
 */
#include "input/WellInputData.h"

#include "core/Logger.h"

// Sets scalar controls and limits alone, so the name, perforations and segment lists of an
// existing well survive a call.
void setWellSpecDefaults(WellSpec& w) {
  w.bhp = 100.0;
  w.controlsGiven = false;
  w.perforationsGiven = false;
  w.oilRate = w.gasRate = w.waterRate = w.liquidRate = w.reservoirRate = 0.0;
  w.refDepth = -1.0;
  // Huge bounds on either side keep a limit left unset out of reach of any ordinary rate.
  w.minOilRate = -1e308;
  w.minGasRate = -1e308;
  w.maxWaterCut = 1e308;
  w.maxWaterRate = 1e308;
  w.maxLiquidRate = 1e308;
  w.injectionRate = 0.0;
  w.injectionTemperature = -1.0;
  w.controlType = -1;
  w.status = 0;
  w.wellSign = -1;
  w.injectedPhase = 1;
  w.limitsGiven = false;
  w.shutInstruction = 0;
}

WellSpec::WellSpec() { setWellSpecDefaults(*this); }

void setWellDefaults(WellInputData& w) {
  w.wellRateUseSTC = true;
  w.driftFluxParameters = {{1.0, 0.3, 0.06, 0.21, 0.4, 0.7, 1.85, 0.21, 0.95},
                           {1.06, 0.2, 0.44, 0.77, 0.4, 0.7, 1.6, 0.21, 0.95}};
  w.driftFluxTableX = {2, 4, 10, 14, 20, 28, 50};
  w.driftFluxTableY = {0, 1.0, 2.1, 2.5, 2.8, 3.0, 3.2};
}

WellInputData::WellInputData() { setWellDefaults(*this); }

// Rates, limits and the perforation list keep their values.
void WellInputData::clearGivenFlags() {
  for (auto& [name, spec] : wellSpecs) {
    spec.controlsGiven = false;
    spec.perforationsGiven = false;
    spec.Z_inj.clear();
  }
}

void printWellSettings(const WellInputData& w) {
  logMsg(2) << "wellRateUseSTC = " << (w.wellRateUseSTC ? 1 : 0) << std::endl;
}
