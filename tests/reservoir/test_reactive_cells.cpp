// Reactive cells through the reservoir module with the reactive natural
// formulations over the real brine (CO2 and water on the Peng-Robinson
// equation, H+, HCO3- and CA++ in the liquid, calcite): every residual
// derivative against central differences of the residual, in a two-phase
// cell beside a liquid-only one, for "GENERAL" and for "CO2_SEQ" with the
// species as mole fractions and as logarithms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../reactions/carbonate_chemistry.h"
#include "module_fixture.h"
#include "reservoir/NaturalVariableRxnFormulation.h"

using moduletest::ModelRun;

namespace {

// Cell 0 holds a CO2-rich gas, cell 1 brine alone, 5 m below.
void installBrine(int model, bool logs) {
  initScratchPools();
  getLogger().consoleLevel = 0;
  GlobalData& g = getGlobalData();
  installCarbonateBrineFluid(g, 5, 1e-12, 1e-6, 0);
  installCarbonateChemistry(g.reactions, 2, model, logs);
  g.reactions.ionInitialMolalities = {1e-5, 2e-5, 1e-5, 3e-5, 1e-5, 2e-5};
  g.reactions.mineralInitialConcentrations = {1.0, 0.8};
  moduletest::installGrid({{1000.0, 150.0, 0.0, 0.0}, {1005.0, 152.0, 0.0, 0.0}}, {{0, 1}}, 2.0);
  GridInputData& grid = g.grid;
  grid.nb = 2;
  grid.temperature.assign(2, 323.0);
  grid.composition = {0.05, 0.0002, 0.95, 0.9997, 1e-7, 1e-7, 1e-7, 1e-7, 1e-7, 1e-7};
  grid.rock = RockCompressibility(5e-5, 0.0, 150.0, 0.0, 1.0);
  computePropertyLayout(2, 2, 2, 4, 3, 1, 1, 1);
}

// Every residual row's derivative along each unknown of each cell against
// central differences. The "CO2_SEQ" closure rescales a phase's mole
// fractions to a sum of 1 (values only), so a mole fraction moves together
// with the phase's water fraction, which takes up the change: the direction
// stays on the sum the closure keeps. Steps are relative to the unknown;
// the tolerance allows the rounding of the row over the step.
void expectDerivativesMatch(ModelRun& run, double dt, bool pairWithWater) {
  const PropertyLayout& L = propertyLayout();
  const int E = run.E(), cells = run.module->blockCount, rows = cells * E;
  run.stepStart.save(run.unknowns);
  run.assemble(dt);
  const ADVector base = run.residual;
  const std::vector<double> scale = run.scale;
  const UnknownBlock& b = run.unknowns.blocks[0];
  for (int cell = 0; cell < cells; ++cell) {
    ADScalar* row = run.module->cellRow(cell);
    const std::vector<int> slots = run.unknownSlots(b.status[cell]);
    for (size_t u = 0; u < slots.size(); ++u) {
      const int slot = slots[u];
      // The partner that keeps the phase sum: the water of the same phase.
      int partner = -1;
      double weight = 0.0;
      if (pairWithWater && slot >= L.XCP && slot < L.XCP + L.np * L.nc && (slot - L.XCP) % L.nc != 1) {
        partner = slot - (slot - L.XCP) % L.nc + 1;
        weight = -1.0;
      } else if (pairWithWater && slot >= L.COMPONENT_BLOCK && slot < L.COMPONENT_BLOCK + L.nc) {
        partner = L.xcp(oilPhaseIndex, 1);
        weight = -row[L.xcp(oilPhaseIndex, slot - L.COMPONENT_BLOCK)].val;
      } else if (pairWithWater && slot >= L.XCP && slot < L.XCP + L.np * L.nc) {
        continue;  // the water itself: the partner of the others
      }
      int partnerUnknown = -1;
      for (size_t v = 0; v < slots.size(); ++v)
        if (slots[v] == partner) partnerUnknown = static_cast<int>(v);
      if (partner >= 0) {
        ASSERT_GE(partnerUnknown, 0) << L.slotName(slot);
      }
      const double x = row[slot].val;
      const double h = slot == L.PRES ? 1e-4 : slot >= L.COMPONENT_BLOCK && slot < L.COMPONENT_BLOCK + L.nc
                                                   ? 1e-6
                                                   : std::max(1e-5 * std::fabs(x), 1e-11);
      auto moved = [&](double d) {
        const double keepX = row[slot].val, keepP = partner >= 0 ? row[partner].val : 0.0;
        row[slot].val = keepX + d;
        if (partner >= 0) row[partner].val = keepP + weight * d;
        run.module->updateProperties(nullptr, cells);
        run.assemble(dt);
        row[slot].val = keepX;
        if (partner >= 0) row[partner].val = keepP;
        std::vector<double> v(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) v[r] = run.residual[r].val;
        return v;
      };
      const std::vector<double> up = moved(h), down = moved(-h);
      const int64_t g = static_cast<int64_t>(b.firstUnknown[cell] + static_cast<int>(u));
      const int64_t gp = partner >= 0 ? static_cast<int64_t>(b.firstUnknown[cell] + partnerUnknown) : -1;
      for (int r = 0; r < rows; ++r) {
        if (scale[r] == 1e20) continue;
        const double fd = (up[r] - down[r]) / (2.0 * h);
        const double ad = base[r].derivative(g) + (gp >= 0 ? weight * base[r].derivative(gp) : 0.0);
        // The rounding of a row: of its value or scale, and of order 1 in a
        // mole-fraction sum (whose value is 0).
        const double magnitude = std::max({std::fabs(base[r].val), std::fabs(scale[r]), 1.0});
        EXPECT_NEAR(ad, fd, 1e-5 * std::fabs(fd) + 1e-11 * magnitude / h)
            << "row " << r << " cell " << cell << " (status " << b.status[cell] << ") slot " << L.slotName(slot);
      }
    }
    run.module->updateProperties(nullptr, cells);
  }
}

struct Case {
  const char* what;
  int model;  // RXNMODEL: 1 GENERAL, 2 CO2_SEQ
  bool logs;
};

TEST(ReactiveCells, NaturalResidualDerivativesMatchDifferences) {
  const Case cases[] = {
      {"GENERAL", 1, false},
      {"CO2_SEQ", 2, false},
      {"CO2_SEQ, species as logarithms", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installBrine(c.model, c.logs);
    ModelRun run;
    if (c.model == 1)
      run.build(2, std::make_unique<NaturalVariableRxnFormulationT>());
    else
      run.build(2, std::make_unique<NaturalVariableRxnFormulation>());
    run.initialize();
    ASSERT_EQ(run.statuses[0], 2);  // gas and brine
    ASSERT_EQ(run.statuses[1], 1);  // brine
    expectDerivativesMatch(run, 0.5, c.model == 2);
  }
}

}  // namespace
