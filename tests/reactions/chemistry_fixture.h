#pragma once
// Process-wide state of a small reactive cell for the chemistry tests: counts,
// property layout, phase indices, status catalogue, grid and clock, and a
// property row to evaluate on; plus a derivative check by central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/ADVector.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"

struct Coefficient {
  int phase;  // -1 for a solid
  int index;  // species, or solid
  double nu;
};

class ChemistryTest : public ::testing::Test {
 public:
  // nc components and nIons ions (NC fluid species), np phases, ns solids.
  void configure(int nc, int nIons, int np, int ns, int nkr, int neqr, int nElems = 0, int cells = 1) {
    GlobalData& g = getGlobalData();
    g.reactions = ReactionData();
    ReactionData& r = g.reactions;
    r.rxnModel = 1;
    r.ionCount = nIons;
    r.ns = ns;
    r.nkr = nkr;
    r.neqr = neqr;
    r.nElems = nElems;
    computePropertyLayout(nc, np, cells, nElems, nIons, ns, nkr, neqr);
    NC = nc + nIons;
    this->np = np;
    this->ns = ns;
    if (np == 3) {
      gasPhaseIndex = 0, oilPhaseIndex = 1, waterPhaseIndex = 2;
    } else if (np == 2) {
      gasPhaseIndex = -1, oilPhaseIndex = 0, waterPhaseIndex = 1;
    } else {
      gasPhaseIndex = -1, oilPhaseIndex = -1, waterPhaseIndex = 0;
    }
    W = waterPhaseIndex;
    g.statusSet.reset();
    g.statusSet.componentPhaseMask.clear();
    g.statusSet.build(np, ns, NC, 1 << (np + ns), false);
    g.grid.nb = cells;
    g.grid.volume.assign(cells, 10.0);
    g.control.thermal = false;
    g.control.formulation = 0;
    g.fluid.componentNames.clear();
    simulationClock().timeStep = 0.5;
    L = &propertyLayout();
    row.assign(L->total, ADScalar(0.0));
    r.stoichiometricMatrix.assign(neqr + nkr, std::vector<double>(static_cast<size_t>(np) * NC + ns, 0.0));
  }
  ReactionData& data() { return getGlobalData().reactions; }
  void setReaction(int r, std::initializer_list<Coefficient> coefficients) {
    std::vector<double>& out = data().stoichiometricMatrix[r];
    for (const Coefficient& c : coefficients) out[c.phase < 0 ? np * NC + c.index : c.phase * NC + c.index] = c.nu;
  }
  // Status of the given present members (phases, then np + solid).
  static int statusOf(std::initializer_list<int> members) {
    int mask = 0;
    for (int m : members) mask |= 1 << m;
    return mask - 1;
  }
  ADScalar& xcp(int phase, int k) { return row[L->xcp(phase, k)]; }
  ADScalar& at(int slot) { return row[slot]; }

  // Every derivative of out() with respect to the given row entries (made
  // independent variables 0, 1, ...) against central differences of its value.
  void expectDerivatives(const std::vector<int>& slots, const std::function<ADScalar()>& out, double tol = 1e-6) {
    for (size_t j = 0; j < slots.size(); ++j) row[slots[j]].makeIndependent(static_cast<int64_t>(j));
    const ADScalar f = out();
    for (size_t j = 0; j < slots.size(); ++j) {
      SCOPED_TRACE("slot " + std::to_string(slots[j]));
      double& x = row[slots[j]].val;
      const double x0 = x, h = 1e-6 * std::max(1.0, std::abs(x0));
      x = x0 + h;
      const double up = out().val;
      x = x0 - h;
      const double down = out().val;
      x = x0;
      const double fd = (up - down) / (2 * h);
      EXPECT_NEAR(f.derivative(static_cast<int64_t>(j)), fd, tol * std::max(1.0, std::abs(fd)));
    }
    out();
  }
  // Console text of level-2 messages written by f.
  static std::string levelTwoOutput(const std::function<void()>& f) {
    Logger& log = getLogger();
    const int saved = log.consoleLevel;
    log.consoleLevel = 2;
    testing::internal::CaptureStdout();
    f();
    std::string text = testing::internal::GetCapturedStdout();
    log.consoleLevel = saved;
    return text;
  }

  int NC = 0, np = 0, ns = 0, W = 0;
  const PropertyLayout* L = nullptr;
  ADVector row;
};
