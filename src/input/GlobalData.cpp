/*
 * Tears down the run-wide record in a fixed order, mechanics solver first, then its data set, the
 * wells and the input sections, and hands out the single instance.
 */
#include "input/GlobalData.h"

#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/solver/GeomechanicsSolver.h"

GlobalData::~GlobalData() {
  if (coupledGeomechanics && geomechanicsSolver) {
    delete geomechanicsSolver;
    geomechanicsSolver = nullptr;
  }
  delete geomechanicalDataSet;
  geomechanicalDataSet = nullptr;
  clearWells();
  clearInputSections();
}

void GlobalData::clearWells() { wellObjects.clear(); }

void GlobalData::clearInputSections() { inputSections.clear(); }

GlobalData& getGlobalData() {
  static GlobalData data;
  return data;
}
