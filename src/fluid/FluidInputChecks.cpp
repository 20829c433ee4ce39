#include "fluid/FluidInputChecks.h"

#include <sstream>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"

namespace {
using FluidModel::kBlackOil, FluidModel::kDeadOil;
}  // namespace

std::string defaultDensitiesNote(const GlobalData& g) {
  const int model = g.control.fluidModel;
  if (model != kBlackOil && model != kDeadOil) return "";
  const bool* given = g.fluid.densityGiven;
  if (!given[0] && !given[1] && !given[2])
    return "DENSITY is not specified: the default surface densities (oil 600, water 1, gas 999.014) are used.";
  // A short DENSITY list leaves water at 1 kg/m3 (or gas heavier than oil).
  const char* names[3] = {"oil", "water", "gas"};
  const double defaults[3] = {600.0, 1.0, 999.014};
  std::ostringstream missing;
  for (int i = 0; i < (model == kBlackOil ? 3 : 2); ++i)
    if (!given[i]) missing << (missing.tellp() > 0 ? ", " : "") << names[i] << " " << defaults[i];
  if (missing.tellp() == 0) return "";
  return "DENSITY does not give every surface density: the defaults (" + missing.str() + ") are used.";
}

void warnDefaultDensities(const GlobalData& g) {
  const std::string note = defaultDensitiesNote(g);
  if (!note.empty()) logMsg(1) << "Warning: " << note << "\n";
}

std::string equationOfStateEnergyNote(const GlobalData& g) {
  const int model = g.control.fluidModel;
  if (!g.control.thermal || model == kBlackOil || model == kDeadOil) return "";
  const CubicEos& e = g.fluid.eos;
  bool heatGiven = false;
  for (const std::vector<double>* v : {&e.cpg1, &e.cpg2, &e.cpg3, &e.cpg4, &e.cpl1, &e.cpl2, &e.cpl3, &e.cpl4})
    heatGiven = heatGiven || !v->empty();
  const bool rockHeat = g.grid.rock.heatCapacity > 0.0;
  if (heatGiven && rockHeat) return "";
  std::string note = "THERMAL with an equation-of-state fluid";
  if (!heatGiven) note += ", no CPG1 to CPG4 or CPL1 to CPL4: the component library's ideal-gas heat capacities are used";
  if (!rockHeat) note += std::string(heatGiven ? ":" : ";") + " ROCK gives no rock heat capacity (item 4): the rock stores no heat";
  return note + ".";
}

void checkThermalEnergyInput(const GlobalData& g) {
  const int model = g.control.fluidModel;
  // The equation-of-state fluids have the library's heat capacities to fall
  // back on: a warning, where a table fluid's energy row would have nothing.
  const std::string note = equationOfStateEnergyNote(g);
  if (!note.empty()) logMsg(1) << "Warning: " << note << "\n";
  if (!g.control.thermal || (model != kBlackOil && model != kDeadOil)) return;
  // Only the natural and molar formulations run with THERMAL; the others are
  // refused for the temperature itself when their model is set up.
  const int formulation = g.control.formulation;
  if (formulation != 1 && formulation != 2) return;
  const FluidInputData& f = g.fluid;
  // Without ENTPVT every heat capacity is 0.
  if (f.oilPvt.heatConstant > 0.0 && f.waterPvt.heatConstant > 0.0) return;
  std::string missing = "ENTPVT with the heat capacities of the oil and the water phase above 0 (items 2 and 4, "
                        "kJ/(kg K))";
  if (!(g.grid.rock.heatCapacity > 0.0)) missing += " and ROCK item 4 (the rock heat capacity, kJ/(m3 K))";
  fatalError(1, g.modelPlace + "MODEL keyword: THERMAL with the " + (model == kBlackOil ? "BLACKOIL" : "DEADOIL") +
                    " fluid needs " + missing + ". Exit...\n");
}

void checkBlackOilTables(const GlobalData& g) {
  const int model = g.control.fluidModel;
  if (model != kBlackOil && model != kDeadOil) return;
  const FluidInputData& f = g.fluid;
  const bool threePhase = model == kBlackOil;
  // The phase indices come from MODEL alone; without it no phase has a place.
  if (oilPhaseIndex < 0 || waterPhaseIndex < 0 || (threePhase && gasPhaseIndex < 0))
    fatalError(1, "MODEL keyword is not specified. Exit...\n");
  // A phase without a table would get a volume factor of 0.
  if (f.oilPvt.rowCount < 1) fatalError(1, "PVTO or PVDO keyword is not specified. Exit...\n");
  if (threePhase && f.gasPvt.rowCount < 1) fatalError(1, "PVDG or PVTG keyword is not specified. Exit...\n");
  if (f.waterPvt.tableKind != 0) fatalError(1, "PVTW keyword is not specified. Exit...\n");
  if (f.waterOilTable.rowCount < 1) fatalError(1, "SWOF keyword is not specified. Exit...\n");
  if (threePhase && f.gasOilTable.rowCount < 1) fatalError(1, "SGOF keyword is not specified. Exit...\n");
}
