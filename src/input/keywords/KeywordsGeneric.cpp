// Generic array and switch keywords read by the groups themselves.
#include "input/Keywords.h"

#include <algorithm>
#include <climits>
#include <istream>

#include "core/Fatal.h"
#include "input/GlobalData.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
// Physical ranges of the per-cell arrays (bar, m, kelvin, fractions): wide
// enough for any field, narrow enough that a property look-up stays finite.
constexpr ValueRange kAnyConductivity{"conductivity", 0.0, 1e30};
constexpr ValueRange kDepth{"depth", 0.0, 1e5};
constexpr ValueRange kPorosity{"porosity", 0.0, 1.0};
constexpr ValueRange kPressure{"pressure", 0.0, 1e6, true};
constexpr ValueRange kBubblePoint{"bubble-point pressure", 0.0, 1e6};
constexpr ValueRange kGasOilRatio{"dissolved gas-oil ratio", 0.0, 1e6};
constexpr ValueRange kSaturation{"saturation", 0.0, 1.0};
constexpr ValueRange kCellSize{"cell size", 0.0, 1e6, true};
constexpr ValueRange kFraction{"mole fraction", 0.0, 1.0};

// Per-cell doubles read in place.
void readCellArray(std::istream& in, std::vector<double>& target, int nb, const ValueRange& range) {
  readOneOrN(in, target, nb);
  checkPositive(target);
  checkRange(target, currentKeyword(), range);
}

// Water and gas share the pore space with the oil: their sum is at most 1.
void checkSaturationSum(const GridInputData& grid) {
  const std::size_t n = std::min(grid.swat.size(), grid.sgas.size());
  for (std::size_t i = 0; i < n; ++i)
    if (grid.swat[i] + grid.sgas[i] > 1.0 + 1e-9)
      fatalError(1, keywordLocation() + currentKeyword() + " keyword: SWAT + SGAS must be at most 1; in cell " +
                        std::to_string(i + 1) + " it is " + std::to_string(grid.swat[i] + grid.sgas[i]) +
                        ". Exit...\n");
}

// Per-component doubles of the equation of state; signs are not checked.
void readComponentArray(std::istream& in, CubicEos& eos, std::vector<double>& target, int nc) {
  readDoubles(in, target);
  expandOneOrN(target, nc);
  eos.nc = nc;
}

// Conductivities share one effective array, which starts as zeros.
void readConductivity(std::istream& in, GridInputData& grid, std::vector<double>& target) {
  readCellArray(in, target, grid.nb, kAnyConductivity);
  if (grid.effectiveConductivity.empty()) grid.effectiveConductivity.assign(static_cast<size_t>(grid.nb), 0.0);
}
}  // namespace

void Keywords::genericDEPTH() {
  readCellArray(*currentStream, currentSection->grid.depth, currentSection->grid.nb, kDepth);
}
void Keywords::genericPORO() {
  readCellArray(*currentStream, currentSection->grid.porosity, currentSection->grid.nb, kPorosity);
}
void Keywords::genericPRESSURE() {
  currentSection->grid.equilibrium = false;
  readCellArray(*currentStream, currentSection->grid.pressure, currentSection->grid.nb, kPressure);
}
void Keywords::genericPBUB() {
  readCellArray(*currentStream, currentSection->grid.pbub, currentSection->grid.nb, kBubblePoint);
}
void Keywords::genericRS() {
  readCellArray(*currentStream, currentSection->grid.rs, currentSection->grid.nb, kGasOilRatio);
}
void Keywords::genericSWAT() {
  readCellArray(*currentStream, currentSection->grid.swat, currentSection->grid.nb, kSaturation);
  checkSaturationSum(currentSection->grid);
}
void Keywords::genericSGAS() {
  readCellArray(*currentStream, currentSection->grid.sgas, currentSection->grid.nb, kSaturation);
  checkSaturationSum(currentSection->grid);
}
void Keywords::genericDX() {
  readCellArray(*currentStream, currentSection->geometry.DX, currentSection->grid.nb, kCellSize);
}
void Keywords::genericDY() {
  readCellArray(*currentStream, currentSection->geometry.DY, currentSection->grid.nb, kCellSize);
}
void Keywords::genericDZ() {
  readCellArray(*currentStream, currentSection->geometry.DZ, currentSection->grid.nb, kCellSize);
}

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
  checkRange(grid.composition, "ZMF", kFraction);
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
  checkSaturationTable(values, "SWOF");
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

namespace {
constexpr int kMaxStreamlineStarts = 1000;
}  // namespace

void Keywords::genericSTREAMLINES() {
  std::vector<int> values;
  readInts(*currentStream, values);
  checkPositive(values);
  // Four lines per start point leave each injector's cell, every one traced
  // through the grid and written at every report: a count past this filled
  // the memory (1e6) or, as a dataset size, claimed a full disk (2e9).
  if (!values.empty())
    checkRange({static_cast<double>(values.front())}, "STREAMLINES",
               {"number of start points per face", 0.0, static_cast<double>(kMaxStreamlineStarts)});
  // An empty list has no value to take: the setting stays as it is.
  if (!values.empty()) currentSection->control.streamlines = values.front();
}

void Keywords::genericDEBUG_JACOBIAN() { currentSection->control.debugJacobian = 0; }

#define POROSIM_COMPONENT_KEYWORD(NAME, FIELD)                                                    \
  void Keywords::generic##NAME() {                                                               \
    FluidInputData& f = currentSection->fluid;                                                   \
    readComponentArray(*currentStream, f.eos, f.eos.FIELD, f.nc);                                \
  }
void Keywords::genericPCRIT() {
  FluidInputData& f = currentSection->fluid;
  readComponentArray(*currentStream, f.eos, f.eos.pc, f.nc);
  checkRange(f.eos.pc, "PCRIT", {"critical pressure", 0.0, 1e5, true});
}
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
POROSIM_COMPONENT_KEYWORD(CPL2, cpl2)
POROSIM_COMPONENT_KEYWORD(CPL3, cpl3)
POROSIM_COMPONENT_KEYWORD(CPL4, cpl4)
POROSIM_COMPONENT_KEYWORD(TB, tb)
#undef POROSIM_COMPONENT_KEYWORD

// A critical temperature at or below 0 K, or a negative liquid heat
// capacity, has no physical reading: the equation of state and the
// enthalpies would turn them into NaN.
void Keywords::genericTCRIT() {
  FluidInputData& f = currentSection->fluid;
  readComponentArray(*currentStream, f.eos, f.eos.tc, f.nc);
  checkRange(f.eos.tc, "TCRIT", {"critical temperature (K)", 0.0, 1e4, true});
}

// A negative heat of vaporisation makes the vapour hold less energy than the
// liquid it boils from.
void Keywords::genericHVAPR() {
  FluidInputData& f = currentSection->fluid;
  readComponentArray(*currentStream, f.eos, f.eos.hvapr, f.nc);
  checkRange(f.eos.hvapr, "HVAPR", {"heat of vaporisation (kJ/kmol)", 0.0, 1e7});
}

void Keywords::genericCPL1() {
  FluidInputData& f = currentSection->fluid;
  readComponentArray(*currentStream, f.eos, f.eos.cpl1, f.nc);
  // A liquid without heat capacity takes any energy at no change of temperature.
  checkRange(f.eos.cpl1, "CPL1", {"liquid heat capacity", 0.0, 1e6, true});
}
