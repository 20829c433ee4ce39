#include "simulation/ModelSetup.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "fluid/FluidInputChecks.h"
#include "fluid/PropertyModelSelection.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "input/DeckLocation.h"
#include "input/GlobalData.h"
#include "phase_equilibrium/ComponentLibrary.h"
#include "phase_equilibrium/CubicEos.h"

namespace {

constexpr int kGammaFormulation = 3;

void swapCompositionColumns(GridInputData& grid, int a, int b) {
  const std::size_t nb = static_cast<std::size_t>(std::max(grid.nb, 0));
  const std::size_t hi = static_cast<std::size_t>(std::max(a, b)) + 1;
  if (grid.composition.empty() || grid.composition.size() < hi * nb) return;
  std::swap_ranges(grid.composition.begin() + a * nb, grid.composition.begin() + (a + 1) * nb,
                   grid.composition.begin() + b * nb);
}

void swapAdjacent(FluidInputData& fluid, GridInputData& grid, WellInputData& wells, int a, int b) {
  fluid.swapComponents(a, b);
  swapCompositionColumns(grid, a, b);
  for (auto& [name, spec] : wells.wellSpecs) {
    (void)name;
    std::vector<double>& z = spec.Z_inj;
    if (!z.empty() && static_cast<std::size_t>(std::max(a, b)) < z.size()) std::swap(z[a], z[b]);
  }
}

bool hasCells(const std::vector<double>& v, int nb) { return !v.empty() && v.size() >= static_cast<std::size_t>(nb); }

}  // namespace

double libraryAcentricFactor(const char* name) {
  const int entry = findLibraryComponent(name);
  return entry < 0 ? 0.0 : libraryComponent(entry).acentric;
}

void moveComponent(FluidInputData& fluid, GridInputData& grid, WellInputData& wells, int from, int to) {
  if (from == to) return;
  const int step = to > from ? 1 : -1;
  for (int at = from; at != to; at += step) swapAdjacent(fluid, grid, wells, at, at + step);
}

void reorderComponents(GlobalData& g, FluidInputData& fluid, const ControlInputData& control, WellInputData& wells) {
  if (control.formulation != kGammaFormulation) return;
  const int nc = fluid.nc;
  if (nc < 2) fatalError(1, "ERROR! The GAMMA formulation needs at least two components. Exit...\n");
  std::vector<double> a(nc, 0.0);
  for (int i = 0; i < nc; ++i) {
    if (!fluid.eos.acentric.empty())
      a[i] = static_cast<std::size_t>(i) < fluid.eos.acentric.size() ? fluid.eos.acentric[i] : 0.0;
    else if (static_cast<std::size_t>(i) < fluid.componentNames.size())
      a[i] = libraryAcentricFactor(fluid.componentNames[i].c_str());
  }
  // The lightest component (smallest factor) goes to position nc - 2 and
  // the heaviest to the end, the others keep their order: the tie-line
  // coordinates are the first nc - 2 fractions. The order of COMPS must not
  // change the tables: the choice compares the factors alone (the lowest
  // position wins ties only), and the heaviest moves first so that the
  // lightest stays where it is put.
  int smallest = 0, largest = 0;
  for (int i = 1; i < nc; ++i) {
    if (a[i] < a[smallest]) smallest = i;
    if (a[i] > a[largest]) largest = i;
  }
  if (smallest == largest) return;  // every factor the same: no order to prefer
  bool moved = false;
  if (largest != nc - 1) {
    moveComponent(fluid, g.grid, wells, largest, nc - 1);
    if (smallest > largest) --smallest;
    moved = true;
  }
  if (smallest != nc - 2) {
    moveComponent(fluid, g.grid, wells, smallest, nc - 2);
    moved = true;
  }
  if (!moved) return;
  LogTee& log = getLogger().setDefaultMessageLevel();
  log << "Components have been reordered. New order:";
  for (int i = 0; i < nc; ++i)
    log << " " << (static_cast<std::size_t>(i) < fluid.componentNames.size() ? fluid.componentNames[i] : std::string());
  log << "\n";
}

void buildCartesianConnections(GridInputData& grid, GeometryArrays& geo) {
  const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
  const long long nb = grid.nb;
  // A direction without its own multipliers reads MULTPERM's in place: copies
  // would stay with the run for nothing.
  auto multipliers = [&geo](const std::vector<ADScalar>& m) { return m.empty() ? &geo.permMultiplier : &m; };

  const long long xCount = static_cast<long long>(nz) * ny * (nx - 1);
  const long long yCount = static_cast<long long>(nz) * nx * (ny - 1);
  const long long zCount = static_cast<long long>(nx) * ny * (nz - 1);
  grid.nconns = static_cast<int>(xCount + yCount + zCount);
  // Each record is built in place where it is filled: one pass over the memory.
  grid.connections.clear();
  grid.connections.reserve(grid.nconns);
  const std::vector<double>& connMult = geo.connectionMult;
  if (!connMult.empty() && connMult.size() != static_cast<std::size_t>(grid.nconns))
    fatalError(1, "MULTXYZ keyword: The number of multipliers does not match the Cartesian connections. Exit...\n");

  struct Direction {
    const std::vector<double>* along;
    const std::vector<double>* across1;
    const std::vector<double>* across2;
    const std::vector<double>* perm;
    const std::vector<ADScalar>* mult;
  };
  const Direction dirs[3] = {{&geo.DX, &geo.DY, &geo.DZ, &geo.PERMX, multipliers(geo.multX)},
                             {&geo.DY, &geo.DX, &geo.DZ, &geo.PERMY, multipliers(geo.multY)},
                             {&geo.DZ, &geo.DX, &geo.DY, &geo.PERMZ, multipliers(geo.multZ)}};

  auto connect = [&](long long a, long long b, int d) {
    const Direction& D = dirs[d];
    const double La = (*D.along)[a], Lb = (*D.along)[b];
    const double A = 0.25 * ((*D.across1)[a] + (*D.across1)[b]) * ((*D.across2)[a] + (*D.across2)[b]);
    const ADScalar& ma = (*D.mult)[a];
    const ADScalar& mb = (*D.mult)[b];
    const double Pa = (*D.perm)[a], Pb = (*D.perm)[b];
    const double Ka = Pa * ma.val, Kb = Pb * mb.val;
    const double ra = 0.5 * La / Ka, rb = 0.5 * Lb / Kb;
    const double R = ra + rb;
    const double m = connMult.empty() ? 1.0 : connMult[grid.connections.size()];
    const double T = m * kDarcyConstant * A / R;
    const double G = A / (0.5 * La + 0.5 * Lb);
    ConnectionFluxStencil& c = grid.connections.emplace_back();
    c.resize(2);
    c.indices[0] = static_cast<int>(a);
    c.indices[1] = static_cast<int>(b);
    if (ma.isConstant() && mb.isConstant()) {
      c.coefficients[0] = -T;
      c.coefficients[1] = T;
    } else {
      // dT/dm = T / R * r / m for each side, through K = PERM * m.
      const double ca = T / R * ra / ma.val, cb = T / R * rb / mb.val;
      c.coefficients[1] = ma.expr(ca) + mb.expr(cb);
      c.coefficients[1].setValue(T);
      c.coefficients[0] = c.coefficients[1].expr(-1.0);
    }
    c.conductionCoefficients[0] = -G;
    c.conductionCoefficients[1] = G;
    c.direction = d;
    c.area = A;
    c.multiplier = 1.0;
  };

  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i + 1 < nx; ++i) {
        const long long cell = i + static_cast<long long>(nx) * (j + static_cast<long long>(ny) * k);
        connect(cell, cell + 1, 0);
      }
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j + 1 < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const long long cell = i + static_cast<long long>(nx) * (j + static_cast<long long>(ny) * k);
        connect(cell, cell + nx, 1);
      }
  const long long layer = static_cast<long long>(nx) * ny;
  for (int k = 0; k + 1 < nz; ++k)
    for (long long c = 0; c < layer; ++c) {
      const long long cell = c + layer * k;
      connect(cell, cell + layer, 2);
    }

  grid.volume.resize(nb);
  double bulk = 0.0;
  for (long long i = 0; i < nb; ++i) {
    grid.volume[i] = geo.DX[i] * geo.DY[i] * geo.DZ[i];
    bulk += grid.volume[i];
  }
  logMsg(2) << "-- Reservoir bulk volume = " << bulk << " sm3, average cell bulk volume = " << bulk / nb << " sm3"
            << std::endl;
  if (grid.porosity.size() == static_cast<std::size_t>(nb)) {
    double pore = 0.0;
    for (long long i = 0; i < nb; ++i) pore += grid.porosity[i] * grid.volume[i];
    logMsg(2) << "-- Reservoir pore volume = " << pore << " sm3, average cell pore volume = " << pore / nb << " sm3"
              << std::endl;
  }
}

void checkReservoirVolumes(GlobalData& g) {
  GridInputData& grid = g.grid;
  GeometryArrays& geo = g.geometry;
  const bool explicitGeometry = !grid.volume.empty() || !grid.connections.empty();
  const bool cartesian = (!geo.DX.empty() && !geo.DY.empty() && !geo.DZ.empty()) || !geo.PERMX.empty() ||
                         !geo.PERMY.empty() || !geo.PERMZ.empty();
  if (explicitGeometry) {
    if (cartesian && g.reactions.rxnModel == 0)
      fatalError(1,
                 "ERROR! Volumes with transmissibilites cannot be specified at the same time as DX, DY, DZ, "
                 "PERMX, PERMY, PERMZ\n");
    if (grid.volume.empty()) fatalError(1, "ERROR! Volume is not defined\n");
    return;
  }
  if (!cartesian)
    fatalError(1, "ERROR! Either TRANX,TRANY,TRANZ,VOLUME or DX,DY,DZ,PERMX,PERMY,PERMZ must be specified\n");
  const std::pair<const std::vector<double>*, const char*> required[] = {
      {&geo.PERMX, "PERMX"}, {&geo.PERMY, "PERMY"}, {&geo.PERMZ, "PERMZ"},
      {&geo.DX, "DX"},       {&geo.DY, "DY"},       {&geo.DZ, "DZ"}};
  for (const auto& [array, name] : required)
    if (array->empty()) fatalError(1, std::string("ERROR! ") + name + " is not defined\n");

  // The connection build indexes every array by cell: refuse what does not fit the grid.
  const long long cells = static_cast<long long>(grid.nx) * grid.ny * grid.nz;
  if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1 || cells != grid.nb)
    fatalError(1, "ERROR! DIMENS does not match the number of cells of DX, DY, DZ. Exit...\n");
  for (const auto& [array, name] : required)
    if (!hasCells(*array, grid.nb))
      fatalError(1, std::string("ERROR! ") + name + " has fewer values than cells. Exit...\n");
  if (geo.permMultiplier.size() < static_cast<std::size_t>(grid.nb)) geo.permMultiplier.resize(grid.nb, ADScalar(1.0));
  const std::pair<const std::vector<ADScalar>*, const char*> mults[] = {
      {&geo.multX, "MULTX"}, {&geo.multY, "MULTY"}, {&geo.multZ, "MULTZ"}};
  for (const auto& [array, name] : mults)
    if (!array->empty() && array->size() < static_cast<std::size_t>(grid.nb))
      fatalError(1, std::string("ERROR! ") + name + " has fewer values than cells. Exit...\n");
  buildCartesianConnections(grid, geo);
}

void refreshCellQuantities(GlobalData& g, const ADScalar* rows, int rowLength, int satSlot, int np) {
  GridInputData& grid = g.grid;
  if (grid.thcRock.empty()) return;
  const std::size_t nb = static_cast<std::size_t>(std::max(grid.nb, 0));
  if (grid.thcRock.size() < nb || grid.porosity.size() < nb) return;
  grid.effectiveConductivity.resize(nb);
  const int phaseIndex[3] = {waterPhaseIndex, gasPhaseIndex, oilPhaseIndex};
  const std::vector<double>* phaseConductivity[3] = {&grid.thcWater, &grid.thcGas, &grid.thcOil};
  for (std::size_t i = 0; i < nb; ++i) {
    double k[3] = {0.0, 0.0, 0.0};  // by phase position
    for (int p = 0; p < 3; ++p) {
      const int at = phaseIndex[p];
      if (at < 0 || at >= np || at >= 3) continue;
      k[at] = phaseConductivity[p]->size() > i ? (*phaseConductivity[p])[i] : 0.0;
    }
    double fluid = 0.0;
    const ADScalar* row = rows + i * rowLength;
    for (int p = 0; p < np && p < 3; ++p) fluid += row[satSlot + p].val * k[p];
    grid.effectiveConductivity[i] = (1.0 - grid.porosity[i]) * grid.thcRock[i] + grid.porosity[i] * fluid;
  }
}

namespace {

// Perforations index per-cell arrays later: a cell outside the grid stops here.
void checkPerforationCells(const GlobalData& g) {
  for (const auto& [name, spec] : g.wells.wellSpecs)
    for (const Perforation& p : spec.perforations)
      if (p.cellIndex < 0 || p.cellIndex >= g.grid.nb)
        fatalError(1, "COMPDAT keyword: Well " + name + " perforation " + std::to_string(p.cell[0]) + " " +
                          std::to_string(p.cell[1]) + " " + std::to_string(p.cell[2]) +
                          " is outside the grid. Exit...\n");
}

// Without an active cell there is nothing to simulate, and the averages and
// models of the set-up would divide by a cell count of zero.
void checkActiveCells(const GridInputData& grid) {
  if (grid.nb <= 0)
    fatalError(1, "ERROR! The grid has no cells (DIMENS), so there is nothing to simulate. Exit...\n");
  const std::size_t nb = static_cast<std::size_t>(grid.nb);
  const auto active = [](int a) { return a == 1; };
  if (grid.actnum.size() >= nb && std::none_of(grid.actnum.begin(), grid.actnum.begin() + grid.nb, active))
    fatalError(1, "ERROR! ACTNUM makes every cell of the grid inactive, so there is nothing to simulate. Exit...\n");
}

// The gravity heads and pore volumes read a depth and a porosity per cell,
// the initial state a pressure (without one, every cell started at 0 bar and
// its first properties were NaN). A restarted run takes its state from the
// restart record, so it needs no initial pressure.
void checkCellArrays(const GridInputData& grid, bool restarted) {
  const std::pair<const std::vector<double>*, const char*> required[] = {
      {&grid.depth, "DEPTH"}, {&grid.porosity, "PORO"}, {&grid.pressure, "PRESSURE (or EQUIL)"}};
  for (const auto& [array, name] : required) {
    if (array->empty() && restarted && array == &grid.pressure) continue;
    if (array->empty()) fatalError(1, std::string(name) + " keyword is not specified. Exit...\n");
    if (!hasCells(*array, grid.nb))
      fatalError(1, std::string("ERROR! ") + name + " has fewer values than cells. Exit...\n");
  }
}

// The linear pore volume of ROCK vanishes at p_ref - 1/c: a cell that starts
// at or below it holds negative amounts of everything from the first step.
void checkInitialPoreVolumes(const GlobalData& g) {
  const GridInputData& grid = g.grid;
  if (g.coupledGeomechanics || g.sequentialGeomechanics || grid.pressure.empty()) return;
  const double floor = grid.rock.vanishingPressure();
  const std::size_t nb = std::min(grid.pressure.size(), static_cast<std::size_t>(std::max(grid.nb, 0)));
  for (std::size_t i = 0; i < nb; ++i) {
    if (grid.pressure[i] > floor) continue;
    fatalError(1, keywordLocation("ROCK") + "ROCK keyword: the pore volume of cell " +
                      grid.cellPlace(static_cast<int>(i)) + " is not positive at its initial pressure of " +
                      messageNumber(grid.pressure[i]) + " bar: with a reference pressure of " +
                      messageNumber(grid.rock.refPressure) + " bar and a compressibility of " +
                      messageNumber(grid.rock.compressibility) + " 1/bar it vanishes at " + messageNumber(floor) +
                      " bar and below. Exit...\n");
  }
}

// The records of a run with the active window hold the full grid, not the
// window that moved right after the report, nor its delays: a restart would
// go on from another window and drift from the run.
void checkActiveWindowRestart(const GlobalData& g) {
  if (!g.control.activeWindow || g.control.restartMode != 2) return;
  fatalError(1, keywordLocation("ACTIVEWINDOW") + "ERROR! ACTIVEWINDOW cannot be used with RESTART: the record holds "
                "the full grid, not the window in force at its report. Restart without ACTIVEWINDOW (the run goes "
                "on over the full grid) or run from the start. Exit...\n");
}

// The mechanics solved apart take their pressures from the fully coupled flow
// model before them and give it their pore volumes. Listed first they were
// set up as the flow (the initial equilibrium failed on a flow cell), and
// beside the FLOW and TRANSPORT halves no half read them (the run went on as
// one without mechanics): such lists are refused before the first step.
void checkSequentialMechanics(const GlobalData& g) {
  if (!g.sequentialGeomechanics || g.modelTypes == std::vector<int>{0, 1}) return;
  const std::string at = keywordLine("SEQ");
  fatalError(1, keywordLocation("SEQ") + "ERROR! SEQ" + (at.empty() ? std::string() : " (" + at + ")") +
                    " lists GEOMECHANICS after FLOW_TRANSPORT only: the mechanics read the pressures of the fully "
                    "coupled flow model solved before them and give it their pore volumes. List FLOW_TRANSPORT "
                    "GEOMECHANICS. Exit...\n");
}

// The window rebuilds the flow model's cells, wells and connections at each
// move; what it cannot rebuild with them would fail or answer something else
// than the full grid, so such a deck is refused before the first step.
void checkActiveWindowCombinations(const GlobalData& g) {
  if (!g.control.activeWindow) return;
  auto refuse = [](const std::string& other, const std::string& why) {
    const std::string at = keywordLine(other);
    fatalError(1, keywordLocation("ACTIVEWINDOW") + "ERROR! ACTIVEWINDOW cannot be used with " + other +
                      (at.empty() ? std::string() : " (" + at + ")") + ": " + why +
                      ". Remove ACTIVEWINDOW to run on the full grid. Exit...\n");
  };
  if (g.modelTypes.size() > 1)
    refuse("SEQ", "the window rebuilds one model, and the other models of the sequence keep the old cells");
  if (g.coupledGeomechanics)
    refuse("WITHGEOMECHANICS", "the mechanics' elements stay on the full grid while the window lumps its cells");
  const int formulation = g.control.formulation;
  if (formulation == 5 || formulation == 6)
    refuse("MODEL", "the TOTAL_VELOCITY formulation's unknowns are not carried across the window's moves");
  for (const auto& section : g.inputSections) {
    if (!section) continue;
    if (!section->wells.pwellCells.empty())
      refuse("PWELLS", "the window's grid has no pseudo-well cells");
    for (const auto& entry : section->wells.wellSpecs)
      if (entry.second.multisegment)
        refuse("WELSEGS", "well " + entry.first + " has segments, whose nodes the window's rebuild does not follow");
  }
  if (g.control.streamlines > 0)
    logMsg(1) << "Warning: STREAMLINES (" << keywordLine("STREAMLINES") << ") beside ACTIVEWINDOW ("
              << keywordLine("ACTIVEWINDOW")
              << "): streamlines are traced only at the reports where the window covers the whole grid.\n";
  // The first section's ACTNUM: the window starts from the whole grid and
  // sets ACTNUM at each move, so inactive cells would come alive. A later
  // section's ACTNUM is how MANUAL moves the window; AUTO would overwrite it.
  auto hasInactive = [](const std::vector<int>& actnum) {
    return std::find(actnum.begin(), actnum.end(), 0) != actnum.end();
  };
  if (hasInactive(g.grid.actnum))
    refuse("ACTNUM", "the window starts from the whole grid and would make the inactive cells active");
  if (g.control.aw_mode == 2)
    for (size_t i = 1; i < g.inputSections.size(); ++i)
      if (g.inputSections[i] && hasInactive(g.inputSections[i]->grid.actnum))
        refuse("ACTNUM", "AUTO sets the active cells itself and would overwrite these");
}

// A compositional run without ZI or ZMF would start from whatever composition
// the cells default to, not one the deck chose.
void checkComposition(const GlobalData& g) {
  const int model = g.control.fluidModel;
  if (model == 1 || model == 2 || g.control.restartMode == 2 || !g.grid.composition.empty()) return;
  fatalError(1, keywordLocation("MODEL") + "ERROR! ZI (or ZMF) keyword is not specified: the run's components need "
                "the overall composition of the cells. Exit...\n");
}

// The three-phase fluids (MFLASH, GHCFLASH, three-phase KVALUE) hold their
// water as the last component: the water phase admits it alone, and the steam
// properties and the K-value water rule read it there. Water listed elsewhere
// would run as a hydrocarbon and fail later without naming the cause.
void checkWaterIsLast(const GlobalData& g) {
  // GAMMA refuses the three-phase fluids itself, naming MODEL (its component
  // order is its own).
  if (!g.control.threePhaseFlash || g.control.formulation == kGammaFormulation) return;
  const std::vector<std::string>& names = g.fluid.componentNames;
  const int nc = std::min(g.fluid.nc, static_cast<int>(names.size()));
  for (int i = 0; i + 1 < nc; ++i) {
    std::string name = names[static_cast<std::size_t>(i)];
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name != "H2O" && name != "WATER") continue;
    const int model = g.control.fluidModel;
    const char* word = model == 6 ? "MFLASH" : model == 7 ? "GHCFLASH" : "three-phase KVALUE";
    fatalError(1, keywordLocation("COMPS") + "COMPS keyword: the " + word +
                      " fluid takes the last component as its water, but " + names[static_cast<std::size_t>(i)] +
                      " is component " + std::to_string(i + 1) + " of " + std::to_string(g.fluid.nc) +
                      ". List the water last (and every list given per component in the same order). Exit...\n");
  }
}

}  // namespace

void loadFirstInputSection(GlobalData& g) {
  InputSection& first = *g.inputSections.front();
  // The first section's cell arrays move: nothing reads them there again, and
  // a copy would keep the deck's arrays twice for the whole run.
  g.grid = std::move(first.grid);
  g.fluid = first.fluid;
  g.wells = first.wells;
  g.control = first.control;
  g.geometry = std::move(first.geometry);
  g.reactions = first.reactions;
  reorderComponents(g, g.fluid, g.control, g.wells);
  checkWaterIsLast(g);
  g.grid.cellOrder.resize(static_cast<std::size_t>(std::max(g.grid.nb, 0)));
  for (std::size_t i = 0; i < g.grid.cellOrder.size(); ++i) g.grid.cellOrder[i] = static_cast<int>(i);
  g.activeCellsChanged = false;
  g.wellsChanged = false;
  if (!g.grid.rock.given) logMsg(1) << "ROCK is not given: the rock is rigid (compressibility 0).\n";
  checkReservoirVolumes(g);
  checkActiveCells(g.grid);
  checkCellArrays(g.grid, g.control.restartMode == 2);
  checkInitialPoreVolumes(g);
  checkPerforationCells(g);
  checkEquilibriumInput(g);
  checkActiveWindowRestart(g);
  checkActiveWindowCombinations(g);
  checkSequentialMechanics(g);
  warnDefaultDensities(g);
  checkThermalEnergyInput(g);
  // The active window processes this grid again whenever it moves.
  if (g.control.activeWindow) g.setupGrid = g.grid;
  selectPropertyModels(g);
  checkComposition(g);
  g.geomechanics = first.geomechanics;
  if (g.coupledGeomechanics || g.sequentialGeomechanics) {
    buildGeomechanicalDataSet(g);
  }
}
