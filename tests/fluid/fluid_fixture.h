#pragma once
// Small black-oil and dead-oil inputs installed in GlobalData, property rows
// with chosen unknowns, and a central-difference check of AD derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/ADVector.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

namespace fluidtest {

// The run's property layout, short.
inline const PropertyLayout& L() { return propertyLayout(); }

// Rs, P, B, mu: four saturated rows, then the last oil compressed.
inline const std::vector<double> kPvto = {10, 50,  1.10, 1.20, 30, 100, 1.15, 1.00, 60, 150, 1.22, 0.90,
                                          90, 200, 1.30, 0.80, 90, 250, 1.28, 0.85, 90, 300, 1.26, 0.90};
inline const std::vector<double> kPvdg = {50, 0.020, 0.012, 150, 0.008, 0.015, 300, 0.004, 0.020};
inline const std::vector<double> kPvdo = {100, 1.02, 1.0, 300, 1.00, 1.1};
inline const std::vector<double> kPvtw = {200, 1.02, 4e-5, 0.5, 1e-6};
inline const std::vector<double> kSwof = {0.2, 0, 1, 2, 0.4, 0.1, 0.5, 1, 0.6, 0.3, 0.15, 0.6, 0.8, 0.6, 0, 0.3,
                                          1.0, 1.0, 0, 0};
inline const std::vector<double> kSgof = {0, 0, 1, 0, 0.2, 0.05, 0.5, -0.1, 0.5, 0.3, 0.1, -0.3, 0.8, 0.8, 0, -0.5};

inline void installGrid(GlobalData& g, int nb) {
  g.grid = GridInputData();
  g.grid.nb = nb;
  g.grid.pressure.assign(nb, 180.0);
  g.grid.temperature.assign(nb, 350.0);
  g.grid.volume.assign(nb, 1000.0);
  g.geometry = GeometryArrays();
}

// BLACKOIL: gas 0, oil 1, water 2; live oil from PVTO unless a dead table is given.
inline void installBlackOil(int nb = 4, const std::vector<double>& oil = kPvto, const char* oilKeyword = "PVTO") {
  GlobalData& g = getGlobalData();
  g.fluid = FluidInputData();
  FluidInputData& f = g.fluid;
  f.oilPvt.setTable(oil, oilKeyword);
  f.gasPvt.setTable(kPvdg, "PVDG");
  f.waterPvt.setTable(kPvtw, "PVTW");
  f.oilPvt.setConstant("SurfaceDensity", 800.0);
  f.waterPvt.setConstant("SurfaceDensity", 1000.0);
  f.gasPvt.setConstant("SurfaceDensity", 1.0);
  f.waterOilTable.fill(kSwof);
  f.gasOilTable.fill(kSgof);
  for (double& pc : f.gasOilTable.capillaryPressure) pc = -pc;
  g.control.fluidModel = 1;
  g.control.thermal = false;
  gasPhaseIndex = 0;
  oilPhaseIndex = 1;
  waterPhaseIndex = 2;
  installGrid(g, nb);
  computePropertyLayout(3, 3, nb, 0, 0, 0, 0, 0);
}

// DEADOIL: water 0, oil 1.
inline void installDeadOil(int nb = 4) {
  GlobalData& g = getGlobalData();
  g.fluid = FluidInputData();
  FluidInputData& f = g.fluid;
  f.np = f.nc = 2;
  f.oilPvt.setTable(kPvdo, "PVDO");
  f.waterPvt.setTable(kPvtw, "PVTW");
  f.oilPvt.setConstant("SurfaceDensity", 800.0);
  f.waterPvt.setConstant("SurfaceDensity", 1000.0);
  f.waterOilTable.fill(kSwof);
  g.control.fluidModel = 2;
  g.control.thermal = false;
  gasPhaseIndex = -1;
  oilPhaseIndex = 1;
  waterPhaseIndex = 0;
  installGrid(g, nb);
  computePropertyLayout(2, 2, nb, 0, 0, 0, 0, 0);
}

inline ADVector makeRow() { return ADVector(propertyLayout().total, ADScalar(0.0)); }

// inputs[i] becomes unknown i of the row's slot slots[i]; a slot listed in
// dependent gets value and derivatives 1 - sum of the listed inputs.
struct Seed {
  std::vector<int> slots;
  int dependent = -1;  // slot that closes the sum to 1, or -1
};

inline void seedRow(ADVector& row, const Seed& seed, const std::vector<double>& x) {
  double sum = 0.0;
  for (size_t i = 0; i < seed.slots.size(); ++i) {
    row[seed.slots[i]] = x[i];
    row[seed.slots[i]].makeIndependent(static_cast<int64_t>(i));
    if (seed.slots[i] != propertyLayout().PRES) sum += x[i];
  }
  if (seed.dependent >= 0) {
    ADScalar one = 1.0;
    ADScalar& d = row[seed.dependent];
    d = one;
    for (size_t i = 0; i < seed.slots.size(); ++i)
      if (seed.slots[i] != propertyLayout().PRES) d -= row[seed.slots[i]];
    d.setValue(1.0 - sum);
  }
}

// Compares the derivatives of every output slot with central differences of
// evaluate(x); steps per input, relative tolerance with an absolute floor.
inline void expectDerivativesMatch(const std::function<void(ADVector&, const std::vector<double>&)>& evaluate,
                                   const std::vector<double>& x, const std::vector<double>& steps,
                                   const std::vector<int>& outputs, double tolerance = 1e-5) {
  ADVector row = makeRow();
  evaluate(row, x);
  for (size_t i = 0; i < x.size(); ++i) {
    std::vector<double> up = x, down = x;
    up[i] += steps[i];
    down[i] -= steps[i];
    ADVector rowUp = makeRow(), rowDown = makeRow();
    evaluate(rowUp, up);
    evaluate(rowDown, down);
    for (int s : outputs) {
      const double fd = (rowUp[s].value() - rowDown[s].value()) / (2.0 * steps[i]);
      const double ad = row[s].derivative(static_cast<int64_t>(i));
      EXPECT_NEAR(ad, fd, tolerance * std::max(1.0, std::fabs(fd)))
          << "slot " << propertyLayout().slotName(s) << " input " << i;
    }
  }
}

}  // namespace fluidtest
