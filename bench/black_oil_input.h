#pragma once
// Shared by the black-oil benchmarks: a count of heap allocations (so that a
// benchmark can show none after warm-up) and realistic black-oil tables
// installed as the input in force. Include in one source file per program.
#include <vector>

#include "pass_allocations.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

namespace blackoilbench {

// Rs, P, B, mu: saturated rows to 300 bar, then the last oil compressed.
inline const std::vector<double> kPvto = {5,   20,  1.05, 1.50, 20,  60,  1.09, 1.25, 40,  100, 1.13, 1.10, 60,  140,
                                          1.18, 1.00, 80,  180, 1.22, 0.92, 100, 220, 1.26, 0.86, 120, 260, 1.30, 0.81,
                                          140, 300, 1.34, 0.77, 140, 350, 1.32, 0.80, 140, 400, 1.30, 0.83};
inline const std::vector<double> kPvdg = {20, 0.05, 0.012, 100, 0.011, 0.014, 200, 0.0055, 0.018, 300, 0.0038, 0.022,
                                          400, 0.003, 0.026};
inline const std::vector<double> kPvdo = {20, 1.05, 1.5, 200, 1.03, 1.3, 400, 1.01, 1.2};
inline const std::vector<double> kPvtw = {200, 1.02, 4.5e-5, 0.5, 1e-6};
inline const std::vector<double> kSwof = {0.15, 0, 1, 3, 0.3, 0.05, 0.6, 1.5, 0.45, 0.15, 0.3, 0.8, 0.6, 0.3, 0.12, 0.4,
                                          0.75, 0.5, 0.03, 0.2, 0.85, 0.7, 0, 0.1, 1.0, 1.0, 0, 0};
inline const std::vector<double> kSgof = {0, 0, 1, 0, 0.1, 0.02, 0.7, -0.1, 0.3, 0.15, 0.3, -0.3, 0.5, 0.35, 0.1, -0.5,
                                          0.7, 0.6, 0.02, -0.8, 0.85, 0.9, 0, -1.0};

// Live oil (gas, oil, water) or dead oil (water, oil) tables for nb cells.
inline void install(bool live, int nb) {
  GlobalData& g = getGlobalData();
  g.fluid = FluidInputData();
  FluidInputData& f = g.fluid;
  if (live) {
    f.oilPvt.setTable(kPvto, "PVTO");
    f.gasPvt.setTable(kPvdg, "PVDG");
  } else {
    f.np = f.nc = 2;
    f.oilPvt.setTable(kPvdo, "PVDO");
  }
  f.waterPvt.setTable(kPvtw, "PVTW");
  f.oilPvt.setConstant("SurfaceDensity", 800.0);
  f.waterPvt.setConstant("SurfaceDensity", 1000.0);
  f.gasPvt.setConstant("SurfaceDensity", 0.9);
  f.waterOilTable.fill(kSwof);
  f.gasOilTable.fill(kSgof);
  g.control.fluidModel = live ? 1 : 2;
  if (live) {
    gasPhaseIndex = 0;
    oilPhaseIndex = 1;
    waterPhaseIndex = 2;
  } else {
    gasPhaseIndex = -1;
    oilPhaseIndex = 1;
    waterPhaseIndex = 0;
  }
  const int n = live ? 3 : 2;
  computePropertyLayout(n, n, nb, 0, 0, 0, 0, 0);
}

}  // namespace blackoilbench
