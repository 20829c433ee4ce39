// Generic array and switch keywords read by the groups themselves.
#include "input/Keywords.h"

#include <climits>
#include <istream>

#include "core/Fatal.h"
#include "input/GlobalData.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
// Per-cell doubles read in place: a longer array given earlier keeps its tail.
void readCellArray(std::istream& in, std::vector<double>& target, int nb) {
  readDoubles(in, target);
  checkPositive(target);
  expandOneOrN(target, nb);
}

// Per-component doubles of the equation of state; signs are not checked.
void readComponentArray(std::istream& in, CubicEos& eos, std::vector<double>& target, int nc) {
  readDoubles(in, target);
  expandOneOrN(target, nc);
  eos.nc = nc;
}

// Conductivities share one effective array, which starts as zeros.
void readConductivity(std::istream& in, GridInputData& grid, std::vector<double>& target) {
  readCellArray(in, target, grid.nb);
  if (grid.effectiveConductivity.empty()) grid.effectiveConductivity.assign(static_cast<size_t>(grid.nb), 0.0);
}
}  // namespace

void Keywords::genericDEPTH() { readCellArray(*currentStream, currentSection->grid.depth, currentSection->grid.nb); }
void Keywords::genericPORO() { readCellArray(*currentStream, currentSection->grid.porosity, currentSection->grid.nb); }
void Keywords::genericPRESSURE() {
  currentSection->grid.equilibrium = false;
  readCellArray(*currentStream, currentSection->grid.pressure, currentSection->grid.nb);
}
void Keywords::genericPBUB() { readCellArray(*currentStream, currentSection->grid.pbub, currentSection->grid.nb); }
void Keywords::genericRS() { readCellArray(*currentStream, currentSection->grid.rs, currentSection->grid.nb); }
void Keywords::genericSWAT() { readCellArray(*currentStream, currentSection->grid.swat, currentSection->grid.nb); }
void Keywords::genericSGAS() { readCellArray(*currentStream, currentSection->grid.sgas, currentSection->grid.nb); }
void Keywords::genericDX() { readCellArray(*currentStream, currentSection->geometry.DX, currentSection->grid.nb); }
void Keywords::genericDY() { readCellArray(*currentStream, currentSection->geometry.DY, currentSection->grid.nb); }
void Keywords::genericDZ() { readCellArray(*currentStream, currentSection->geometry.DZ, currentSection->grid.nb); }

void Keywords::genericTHCROCK() { readConductivity(*currentStream, currentSection->grid, currentSection->grid.thcRock); }
void Keywords::genericTHCOIL() { readConductivity(*currentStream, currentSection->grid, currentSection->grid.thcOil); }
void Keywords::genericTHCGAS() { readConductivity(*currentStream, currentSection->grid, currentSection->grid.thcGas); }

void Keywords::genericZMF() {
  GridInputData& grid = currentSection->grid;
  // Ions follow the components in the composition of every cell.
  long long n = (static_cast<long long>(currentSection->fluid.nc) + currentSection->reactions.ionCount) * grid.nb;
  if (n < 0 || n > INT_MAX) fatalError(1, "ZMF keyword: the number of composition values is out of range. Exit...\n");
  readDoubles(*currentStream, grid.composition);
  checkPositive(grid.composition);
  expandOneOrN(grid.composition, static_cast<int>(n));
  if (sumsToOne(*currentSection))
    checkMoleFractionSums(grid.composition, currentSection->fluid.nc, static_cast<std::size_t>(grid.nb), "ZMF");
}

void Keywords::genericCONNSBASE() {
  // One plain number, no data block: the "/" after it reads as an empty keyword.
  if (!(*currentStream >> currentSection->grid.connsBase))
    fatalError(1, "CONNSBASE keyword: the index base is not an integer. Exit...\n");
}

void Keywords::genericWITHGEOMECHANICS() { getGlobalData().coupledGeomechanics = true; }

void Keywords::genericGRIDNUM() {
  std::vector<int> values;
  readInts(*currentStream, values);
  checkPositive(values);
  currentSection->grid.gridnum = std::move(values);
}

void Keywords::genericCOMPID() {
  CubicEos& eos = currentSection->fluid.eos;
  readInts(*currentStream, eos.compId);
  expandOneOrN(eos.compId, currentSection->fluid.nc);
  eos.nc = currentSection->fluid.nc;
}

void Keywords::genericSTONEII() { currentSection->fluid.defaultOilKrRule = false; }

void Keywords::genericSWOF() {
  std::vector<double> values;
  readTable(*currentStream, "SWOF", 4, values);
  currentSection->fluid.waterOilTable.fill(values);
  if (!currentSection->fluid.waterOilTable.saturationsAscend())
    fatalError(1, keywordLocation() + "SWOF keyword: Saturations must be ascending. Exit...\n");
}

void Keywords::genericALPHALBC() {
  currentSection->fluid.eos.lbcAlpha = 1.0;
  currentSection->fluid.eos.nc = currentSection->fluid.nc;
}

void Keywords::genericDIFFUSE() {
  currentSection->control.diffusion = true;
  std::vector<double>& d = currentSection->fluid.diffusionCoefficients;
  d.clear();
  readDoubles(*currentStream, d);
  checkPositive(d);
}

void Keywords::genericGASVISCCMG() { currentSection->fluid.gasViscosityCmg = true; }

void Keywords::genericSTREAMLINES() {
  std::vector<int> values;
  readInts(*currentStream, values);
  checkPositive(values);
  // An empty list has no value to take: the setting stays as it is.
  if (!values.empty()) currentSection->control.streamlines = values.front();
}

void Keywords::genericDEBUG_JACOBIAN() { currentSection->control.debugJacobian = 0; }

#define POROSIM_COMPONENT_KEYWORD(NAME, FIELD)                                                    \
  void Keywords::generic##NAME() {                                                               \
    FluidInputData& f = currentSection->fluid;                                                   \
    readComponentArray(*currentStream, f.eos, f.eos.FIELD, f.nc);                                \
  }
POROSIM_COMPONENT_KEYWORD(PCRIT, pc)
POROSIM_COMPONENT_KEYWORD(TCRIT, tc)
POROSIM_COMPONENT_KEYWORD(ACF, acentric)
POROSIM_COMPONENT_KEYWORD(MW, mw)
POROSIM_COMPONENT_KEYWORD(VCRIT, vc)
POROSIM_COMPONENT_KEYWORD(VO, vo)
POROSIM_COMPONENT_KEYWORD(SSHIFT, shiftFactor)
POROSIM_COMPONENT_KEYWORD(HFORM, hform)
POROSIM_COMPONENT_KEYWORD(GFORM, gform)
POROSIM_COMPONENT_KEYWORD(TM, tm)
POROSIM_COMPONENT_KEYWORD(ENTHA, enthA)
POROSIM_COMPONENT_KEYWORD(ENTHB, enthB)
POROSIM_COMPONENT_KEYWORD(ENTHC, enthC)
POROSIM_COMPONENT_KEYWORD(ENTHD, enthD)
POROSIM_COMPONENT_KEYWORD(ENTHE, enthE)
POROSIM_COMPONENT_KEYWORD(ENTHF, enthF)
POROSIM_COMPONENT_KEYWORD(HVR, hvr)
POROSIM_COMPONENT_KEYWORD(EV, ev)
POROSIM_COMPONENT_KEYWORD(CPG1, cpg1)
POROSIM_COMPONENT_KEYWORD(CPG2, cpg2)
POROSIM_COMPONENT_KEYWORD(CPG3, cpg3)
POROSIM_COMPONENT_KEYWORD(CPG4, cpg4)
POROSIM_COMPONENT_KEYWORD(CPL1, cpl1)
POROSIM_COMPONENT_KEYWORD(CPL2, cpl2)
POROSIM_COMPONENT_KEYWORD(CPL3, cpl3)
POROSIM_COMPONENT_KEYWORD(CPL4, cpl4)
POROSIM_COMPONENT_KEYWORD(HVAPR, hvapr)
POROSIM_COMPONENT_KEYWORD(TB, tb)
#undef POROSIM_COMPONENT_KEYWORD
