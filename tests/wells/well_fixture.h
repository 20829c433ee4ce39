#pragma once
// A few reservoir cells and wells without the reservoir module: cell rows of
// the unknown set filled by hand (pressure seeded as an unknown), a two-phase
// fluid whose molar densities rise linearly with pressure, and the run's
// facility manager over GlobalData's well list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ADVector.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/OutputSettings.h"
#include "model/PropertyLayout.h"
#include "model/SystemModule.h"
#include "model/UnknownSet.h"
#include "wells/FacilityManager.h"
#include "wells/StdWell.h"
#include "wells/WellFluid.h"

// Gas 0, oil 1; phase p has molar density a[p] + b[p] P, mass density M[p] x molar.
struct FakeFluid : WellFluid {
  void computeProperties(ADScalar* row, int, int& status) override {
    const PropertyLayout& L = propertyLayout();
    ++flashes;
    for (int p = 0; p < L.np; ++p) {
      row[L.NU + p] = nu[p];
      row[L.DENSITY + p] = row[L.PRES] * b[p] + a[p];
      row[L.MASS_DENSITY + p] = row[L.DENSITY + p] * M[p];
      for (int c = 0; c < L.nc; ++c) row[L.xcp(p, c)] = row[L.ZC + c];
    }
    status = 2;
  }
  void density(ADScalar* row, int p) override { row[propertyLayout().DENSITY + p] = a[p] + b[p] * row[0].val; }
  void enthalpy(ADScalar* row, int p) override { row[propertyLayout().ENTHALPY + p] = 0.0; }
  double* kValues(int f) override { return k[static_cast<size_t>(f)].data(); }

  double nu[2] = {0.3, 0.7};
  double a[2] = {1.0, 5.0}, b[2] = {0.01, 0.002}, M[2] = {20.0, 150.0};
  std::vector<std::vector<double>> k;
  int flashes = 0;
};

struct FakeFluidSource : WellFluidSource {
  std::unique_ptr<WellFluid> copy(int n) const override {
    auto f = std::make_unique<FakeFluid>();
    f->k.assign(static_cast<size_t>(n), std::vector<double>(2, 1.5));
    return f;
  }
};

struct FakeCells : SystemModule {
  int applyNewtonUpdate(const double*) override { return 0; }
};

// nCells cells with nc = 2 components and two phases (or the counts given,
// for cells that a real fluid fills); wells are added, then start() numbers
// and sets them up.
struct WellRig {
  explicit WellRig(int cells, int wellRows = 4, int nc = 2, int np = 2) : nCells(cells) {
    GlobalData& g = getGlobalData();
    g.clearWells();
    g.wells = WellInputData();
    g.wells.wellRateUseSTC = false;  // reservoir rates unless a test asks for surface ones
    g.geometry = GeometryArrays();
    g.inactiveCells.clear();
    g.statusSet.componentOrder.clear();  // conserved quantity k in cell row k
    g.control.thermal = false;
    getOutputSettings().wells = false;
    computePropertyLayout(nc, np, cells, 0, 0, 0, 0, 0);
    gasPhaseIndex = 0;
    oilPhaseIndex = 1;
    waterPhaseIndex = -1;
    const PropertyLayout& L = propertyLayout();
    reservoir.blockCount = cells;
    reservoir.valuesPerBlock = reservoir.primaryPerBlock = nc;
    StatusTable t;
    t.blockCount = static_cast<size_t>(cells + wellRows);
    t.statusCount = 2;
    t.width = L.total;
    t.table.assign(static_cast<size_t>(2 * L.total), -1);
    t.table[static_cast<size_t>(L.PRES)] = 0;
    t.table[static_cast<size_t>(L.total + L.PRES)] = 0;
    t.unknownCount = {1, 1};
    unknowns.addBlockKind(t);
    if (nc == 2 && np == 2)
      for (int c = 0; c < cells; ++c) setCell(c, 200.0);
  }

  ADScalar* row(int r) { return &unknowns.blocks[0].values[static_cast<size_t>(r) * propertyLayout().total]; }

  // A cell at pressure P, half gas and half oil by mobility, compositions (0.4, 0.6).
  void setCell(int c, double P, double mobGas = 0.5, double mobOil = 1.0) {
    const PropertyLayout& L = propertyLayout();
    ADScalar* r = row(c);
    r[L.PRES] = P;
    seedUnknown(r[L.PRES], static_cast<int64_t>(reservoir.valuesPerBlock) * c);
    r[L.TEMP] = 350.0;
    r[L.MOBILITY] = mobGas;
    r[L.MOBILITY + 1] = mobOil;
    for (int p = 0; p < 2; ++p) {
      r[L.DENSITY + p] = fluid0.a[p] + fluid0.b[p] * P;
      r[L.MASS_DENSITY + p] = fluid0.M[p] * r[L.DENSITY + p].val;
      r[L.xcp(p, 0)] = p == 0 ? 0.9 : 0.2;
      r[L.xcp(p, 1)] = p == 0 ? 0.1 : 0.8;
    }
    r[L.ZC] = 0.4;
    r[L.ZC + 1] = 0.6;
  }

  StdWell& addWell(const std::string& name, int sign, std::vector<int> cells, std::vector<double> depths,
                   std::vector<WellControl> controls, double refDepth = -1.0) {
    GlobalData& g = getGlobalData();
    WellSpec& s = g.wells.wellSpecs[name];
    s.name = name;
    s.wellSign = sign;
    std::vector<double> wi(cells.size(), 2.0);
    auto w = std::make_unique<StdWell>(name, sign, cells, depths, wi, std::move(controls));
    w->referenceDepth = refDepth >= 0.0 ? refDepth : (depths.empty() ? 0.0 : depths[0]);
    StdWell& ref = *w;
    g.wellObjects.push_back(std::move(w));
    return ref;
  }

  // Numbers the wells after the cells, seeds their BHPs at bhp and sets them up.
  void start(double bhp = 150.0) {
    facilities = std::make_unique<FacilityManager>(getGlobalData().wellObjects, &reservoir, &source);
    int node = nCells;
    for (Well* w : facilities->wellList()) {
      ADScalar& p = row(node++)[propertyLayout().PRES];
      p = bhp;
      seedUnknown(p, w->firstUnknown);
    }
    facilities->setupWells(&unknowns, nullptr, nullptr, false);
    residual.assign(static_cast<size_t>(reservoir.valueCount + facilities->unknownCount), ADScalar(0.0));
    scale.assign(residual.size(), 0.0);
  }

  void assemble(double dt = 1.0) {
    for (size_t i = 0; i < residual.size(); ++i) residual[i] = 0.0;
    facilities->assembleWells(residual, scale, dt, nullptr);
  }

  int nCells;
  FakeFluid fluid0;
  FakeCells reservoir;
  UnknownSet unknowns;
  FakeFluidSource source;
  std::unique_ptr<FacilityManager> facilities;
  ADVector residual;
  std::vector<double> scale;
};

inline WellControl rateControl(int type, double target, double bhpLimit, int secondary = kBhpControl) {
  WellControl c;
  c.type = type;
  c.secondaryType = secondary;
  c.rateTarget = target;
  c.bhp = bhpLimit;
  c.injectionComposition = {1.0, 0.0};
  c.injectionTemperature = 300.0;
  return c;
}

inline WellControl shutControl() {
  WellControl c;
  c.bhp = 0.0;
  return c;
}

// Log text of the statements at console level 3.
template <class F>
std::string captureLog(F&& f) {
  Logger& log = getLogger();
  const int saved = log.consoleLevel;
  log.consoleLevel = 3;
  std::cout.flags(std::ios_base::dec | std::ios_base::skipws);  // the stream's default format
  std::cout.precision(6);
  testing::internal::CaptureStdout();
  f();
  std::string text = testing::internal::GetCapturedStdout();
  log.consoleLevel = saved;
  return text;
}
