#pragma once
// The carbonate chemistry of the reactive example, installed directly in a
// ReactionData: CO2 and H2O with the ions H+, HCO3- and CA++, calcite;
// CO2 + H2O = H+ + HCO3- in equilibrium, calcite dissolving at a finite rate
// towards its solubility. 1e-5 mol/kg of each ion and 1 kmol/m3 of calcite
// in each of the cells. Shared by the module tests and the benchmark.
#include <cmath>

#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/ReactionData.h"

inline void installCarbonateChemistry(ReactionData& r, int cells, int model = 1, bool logs = false) {
  const double ln10 = std::log(10.0);
  r.rxnModel = model;
  r.ionCount = 3;
  r.ns = 1;
  r.nElems = 4;
  r.elementNames = {"C", "H", "O", "CA"};
  const double composition[4][6] = {{1, 0, 0, 1, 0, 1}, {0, 2, 1, 1, 0, 0}, {2, 1, 0, 3, 0, 3}, {0, 0, 0, 0, 1, 1}};
  r.elementComposition.assign(24, 0.0);
  for (int e = 0; e < 4; ++e)
    for (int j = 0; j < 6; ++j) r.elementComposition[e + 4 * j] = composition[e][j];
  r.ionCharges = {1, -1, 2};
  r.ionInitialMolalities.assign(static_cast<size_t>(3) * cells, 1e-5);
  r.mineralInitialConcentrations.assign(static_cast<size_t>(cells), 1.0);
  r.mineralSpecificAreas = {1.0};
  r.mineralMolarVolumes = {0.03693};
  r.mineralNames = {"CALCITE"};
  r.nkr = 1;
  r.kineticTypes = {0};
  MineralRateRecord m;
  m.lnK = 0.11 * ln10;
  m.k = 1e-3 * 86.4;
  m.saturationMode = -1;
  r.mineralDissolutionData = {m};
  r.neqr = 1;
  r.equilibriumLogK = {-8.1 * ln10};
  r.stoichiometricMatrix = {{0, 0, 0, 0, 0, -1, -1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, -1, 1, 1, -1}};
  r.rxnMode1 = logs;
  r.rxnMode2 = false;
  r.markStoichiometryColumns(2, 2);
}

// The two-phase CO2 and brine fluid the chemistry lives in (gas 0, brine 1),
// with the given names of its components and species and flash tolerances.
inline void installCarbonateBrineFluid(GlobalData& g, int names, double eosTolerance, double ssiTolerance,
                                       int formulation) {
  g.fluid = FluidInputData();
  g.reactions = ReactionData();
  FluidInputData& f = g.fluid;
  f.nc = 2;
  f.np = 2;
  f.componentNames = {"CO2", "H2O", "H+", "HCO3-", "CA++"};
  f.componentNames.resize(static_cast<size_t>(names));
  f.gasOilTable.fill({0.0, 0.0, 1.0, 0.0, 0.2, 0.05, 0.4, 0.0, 0.6, 0.4, 0.05, 0.0, 1.0, 1.0, 0.0, 0.0});
  f.eosTolerance = eosTolerance;
  f.ssiTolerance = ssiTolerance;
  f.eosMaxIterations = 100;
  f.minTpd = 1e-5;
  g.control = ControlInputData();
  g.control.fluidModel = 0;
  g.control.formulation = formulation;
  g.control.nonlinearUpdate = 0;
  gasPhaseIndex = 0;
  oilPhaseIndex = 1;
  waterPhaseIndex = -1;
}
