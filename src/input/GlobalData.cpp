#include "input/GlobalData.h"

#include "geomechanics/solver/GeomechanicsSolver.h"
#include "wells/Well.h"

int gasPhaseIndex = -1;
int oilPhaseIndex = -1;
int waterPhaseIndex = -1;

GlobalData::~GlobalData() {
  if (coupledGeomechanics && geomechanicsSolver) {
    delete geomechanicsSolver;
    geomechanicsSolver = nullptr;
  }
  clearWells();
  clearInputSections();
}

void GlobalData::clearWells() { wellObjects.clear(); }

void GlobalData::clearInputSections() { inputSections.clear(); }

GlobalData& getGlobalData() {
  static GlobalData data;
  return data;
}
