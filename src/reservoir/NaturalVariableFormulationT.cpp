#include "reservoir/NaturalVariableFormulationT.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/ADUtils.h"
#include "core/Fatal.h"
#include "fluid/CellFlashState.h"
#include "fluid/Fluid.h"
#include "fluid/PhaseSaturations.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

namespace {
// Mole fractions may become very small here: complete compositions.
constexpr double kThermalFractionFloor = 1e-300;
constexpr double kThermalFractionFloorValue = 1.0000000000000001e-302;
constexpr double kThermalTraceFraction = 1e-6;  // a pair with a trace fraction is not checked
constexpr double kThermalTraceScale = 1e300;
constexpr double kLeftSaturation = 1e-4;  // K-value tables: a phase with moles but no saturation
// Thermal runs: a phase the test adds enters with this saturation.
constexpr double kTraceSaturation = 1e-4;
// Phases whose mole fractions all lie this close are one phase.
constexpr double kSamePhaseGap = 1e-2;
constexpr int kMultiphaseFlash = 6, kHydrocarbonWaterFlash = 7;
constexpr int kBlackOilFluid = 1, kDeadOilFluid = 2;

// The global unknown a seeded entry stands for: its one unit derivative; -1
// for an entry that is not an unknown.
int seededUnknown(const ADScalar& x) {
  if (x.derivs.size() != 1) return -1;
  const DerivEntry& e = *x.derivs.begin;
  int found = -1;
  for (int k = 0; k < 4; ++k) {
    if (e.d[k] == 0.0) continue;
    if (e.d[k] != 1.0 || found >= 0) return -1;
    found = k;
  }
  return found < 0 ? -1 : static_cast<int>(4 * e.block + found);
}
}  // namespace

NaturalVariableFormulationT::NaturalVariableFormulationT() {
  name = "NaturalVariableFormulationT";
  const int model = getGlobalData().control.fluidModel;
  PropertyLayout& L = propertyLayout();
  const GlobalData& g = getGlobalData();
  const StatusSet& set = g.statusSet;
  int pairs = 0;
  for (int c = 0; c < L.nc; ++c)
    for (int p = 0; p < L.np; ++p)
      if (set.admits(c, p)) ++pairs;
  L.cellRowCount = (thermal ? 1 : 0) + L.ns + L.np + pairs;
  unknownIndexList.assign(static_cast<size_t>(L.nc) + 2, 0);
  water_ = waterPhaseIndex, oil_ = oilPhaseIndex, gas_ = gasPhaseIndex;
  kValueTables_ = g.fluid.kValueTablesGiven;
  // The table fluids give each phase its composition from the pressure:
  // their phases enter by the flash, and the repeated three-phase statuses
  // (water of fixed composition beside steam) are not theirs.
  tableFluid_ = model == kBlackOilFluid || model == kDeadOilFluid;
  traceAppearance_ = thermal && L.np >= 3 && !tableFluid_;
  multiphaseFluid_ = g.control.fluidModel == kMultiphaseFlash || g.control.fluidModel == kHydrocarbonWaterFlash;
}

NaturalVariableFormulationT::~NaturalVariableFormulationT() = default;

bool NaturalVariableFormulationT::fixedWaterStatus(int status) const {
  // Only the thermal three-phase catalogue repeats statuses; elsewhere the
  // indices 7 and 8 are ordinary statuses and the water index may be -1.
  const PropertyLayout& L = propertyLayout();
  if (!thermal || tableFluid_ || L.np != 3 || water_ < 0 || oil_ < 0 || gas_ < 0) return false;
  return status == L.statusCount - 3 || status == L.statusCount - 2;
}

void NaturalVariableFormulationT::fillStatusTable(std::vector<int>& table) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  forEachAllowedStatusRow(table, [&](int s, const std::vector<int>& P, int* row) {
    row[L.PRES] = 0;
    int n = 1;
    if (thermal) row[L.TEMP] = n++;
    for (size_t i = 0; i + 1 < P.size(); ++i) row[L.SAT + P[i]] = n++;
    const bool fixedWater = fixedWaterStatus(s);
    for (auto it = P.rbegin(); it != P.rend(); ++it) {
      const int p = *it;
      if (fixedWater && p == water_) continue;
      for (int c = set.firstComponentOfPhase[p]; c < L.nc; ++c)
        if (set.admits(c, p)) row[L.xcp(p, c)] = n++;
    }
  });
}

void NaturalVariableFormulationT::computeSecondaryVariables(ADScalar* row, int status) {
  closeSaturations(row, status);
}

int NaturalVariableFormulationT::plainStatus(int status) const {
  if (!fixedWaterStatus(status)) return status;
  return maskStatus(phasesOf(status));
}

int NaturalVariableFormulationT::repeatedStatus(int status) const {
  const PropertyLayout& L = propertyLayout();
  for (int r : {L.statusCount - 3, L.statusCount - 2})
    if (fixedWaterStatus(r) && phasesOf(r) == phasesOf(status)) return r;
  return status;
}

int NaturalVariableFormulationT::maskStatus(const std::vector<int>& phases) {
  int mask = 0;
  for (int p : phases) mask |= 1 << p;
  return mask - 1;
}

double NaturalVariableFormulationT::defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                                 Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  const int s0 = status;
  double count = 0.0;
  if (phasesOf(s0).size() >= 2) {
    int s = getStatus(&row[L.SAT]);
    // The saturations name the plain status of a phase set; a repeated
    // status (7, 8) with the same phases is kept.
    if (phasesOf(s) == phasesOf(s0)) s = s0;
    // A phase left by saturation: the remaining phases are flashed at once.
    if (s != s0 && phasesOf(s).size() >= 2) {
      computeSecondaryVariables(row, s);
      computeOverallComposition(row, s);
      double work = 0.0;
      fluid.flashCell(row, &flashState, cell, &work);
      count += work;
    }
    status = s;
  }
  if (phasesOf(s0).size() < static_cast<size_t>(L.np) && !dampingOn) {
    // The fluid knows the plain statuses only.
    const int current = plainStatus(status);
    int t = current;
    if (thermal) {
      keptFractions_.resize(static_cast<size_t>(L.np) * L.nc);
      for (int e = 0; e < L.np * L.nc; ++e) keptFractions_[static_cast<size_t>(e)] = row[L.XCP + e].val;
    }
    double work = 0.0;
    fluid.computePhaseState(row, &flashState, cell, &t, &work);
    count += work;
    // A failed phase-state test keeps the status the saturations gave.
    if (t < 0) return count;
    if (t != current && traceAppearance_ && !phasesOf(current).empty() &&
        phasesOf(t).size() + phasesOf(current).size() > 2) {
      status = repeatedStatus(appearByTrace(row, current, t));
      return count;
    }
    if (t != current) {
      const std::vector<int>& P = phasesOf(t);
      if (P.size() >= 2) {
        work = 0.0;
        fluid.flashCell(row, &flashState, cell, &work);
        count += work;
      }
      fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
      for (int p : P) fluid.molarDensityOf(row, p, &row[L.DENSITY + p].val);
      if (!kValueTables_ || flashState.isFresh) {
        computeSaturationsAD(&row[L.NU], &row[L.DENSITY], &row[L.SAT], P);
      } else {
        for (int p : P)
          if (row[L.NU + p].val > 0.0 && row[L.SAT + p].val <= 0.0) row[L.SAT + p].val = kLeftSaturation;
      }
      status = t;
    }
  }
  status = repeatedStatus(status);
  return count;
}

int NaturalVariableFormulationT::appearByTrace(ADScalar* row, int current, int found) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& before = phasesOf(current);
  const std::vector<int>& test = phasesOf(found);
  int mask = current + 1;
  for (int p : test) mask |= 1 << p;
  // A phase the test names anew but with the composition of a present phase
  // is that phase under another name (a vapour the test calls oil): added,
  // the cell would hold two copies of one phase, and its local equations
  // would be singular.
  auto copyOfPresent = [&](int p) {
    for (int q : before) {
      double gap = 0.0;
      for (int c = 0; c < L.nc; ++c)
        gap = std::max(gap, std::fabs(row[L.xcp(p, c)].val - keptFractions_[static_cast<size_t>(q) * L.nc + c]));
      if (gap < kSamePhaseGap) return true;
    }
    return false;
  };
  // Nor can a phase appear at the trace saturation when it would hold more
  // of a component than the cell does (oil in a cell the steam has swept of
  // its hydrocarbons): the cell would gain that component from nothing, and
  // the next update takes it out again, phase and all.
  auto moreThanTheCell = [&](int p) {
    for (int c = 0; c < L.nc; ++c)
      if (kTraceSaturation * row[L.xcp(p, c)].val > row[L.ZC + c].val) return true;
    return false;
  };
  for (int p : test)
    if (!((current + 1) >> p & 1) && (copyOfPresent(p) || moreThanTheCell(p))) mask &= ~(1 << p);
  // The phases already present keep their compositions; the test's
  // compositions stand only for the phases it adds.
  for (int p : before)
    for (int c = 0; c < L.nc; ++c)
      row[L.xcp(p, c)].val = keptFractions_[static_cast<size_t>(p) * L.nc + c];
  if (mask == current + 1) return current;
  double added = 0.0;
  for (int p : test) {
    if (!(mask >> p & 1) || (current + 1) >> p & 1) continue;
    row[L.SAT + p].val = kTraceSaturation;
    added += kTraceSaturation;
  }
  for (int p : before) row[L.SAT + p].val *= 1.0 - added;
  const int u = mask - 1;
  computeSecondaryVariables(row, u);
  return u;
}

void NaturalVariableFormulationT::setVariablesFromFlash(ADScalar* row, CellFlashState& flashState, int cell,
                                                        int& status, Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& P = phasesOf(status);
  for (int p = 0; p < L.np; ++p) {
    bool present = false;
    for (int q : P) present = present || q == p;
    if (!present) row[L.SAT + p].val = 0.0;
  }
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  computeSecondaryVariables(row, status);
  for (int p : P) fluid.molarDensityOf(row, p, &row[L.DENSITY + p].val);
  computeOverallComposition(row, status);
  if (P.size() >= 2) {
    fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
    double work = 0.0;
    if (!fluid.flashCell(row, &flashState, cell, &work)) std::cout << "Problem!!!\n";
  }
}

bool NaturalVariableFormulationT::collectUnknownIndices(int phase, int, const ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  if (!multiphaseFluid_ || row[L.PRES].isConstant()) return false;
  unknownIndexList[0] = seededUnknown(row[L.PRES]);
  unknownIndexList[1] = thermal ? seededUnknown(row[L.TEMP]) : -1;
  for (int c = 0; c < L.nc; ++c) unknownIndexList[2 + static_cast<size_t>(c)] = seededUnknown(row[L.xcp(phase, c)]);
  return true;
}

void NaturalVariableFormulationT::computeCellProperties(ADScalar* row, int cell, double rockVolume, int status,
                                                        Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  computeSecondaryVariables(row, status);
  fluid.flashFromCurrentState(row, 99);
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  fluid.kValuesWithDerivatives(&row[L.PRES], &row[L.TEMP]);
  const std::vector<int>& P = phasesOf(status);
  for (int p : P) {
    const std::vector<int>* list = collectUnknownIndices(p, cell, row) ? &unknownIndexList : nullptr;
    fluid.density(row, p, nullptr, list);
    if (P.size() >= 2)
      fluid.phaseFugacity(&row[L.xcp(p, 0)], &row[L.PRES], &row[L.TEMP], p, &row[L.FUG + p * L.nc], list);
    if (thermal) fluid.enthalpy(row, p, list);
  }
  if (thermal) {
    computeEnergyAccumulation(row, rockVolume, P);
  }
  computeOverallComposition(row, status);
  if (kValueTables_) {
    for (int c = 0; c < L.nc; ++c) {
      ADScalar& moles = row[L.COMP_MOLES + c];
      moles = 0.0;
      for (int p : P) moles += (row[L.DENSITY + p] * row[L.SAT + p]) * row[L.xcp(p, c)];
      moles = row[L.PV] * moles;
    }
    return;
  }
  bulk_ = row[L.PV] * row[L.DENSITY_TOT];
  for (int c = 0; c < L.nc; ++c) row[L.COMP_MOLES + c] = bulk_ * row[L.ZC + c];
}

void NaturalVariableFormulationT::applyTrustRegionUpdate(ADScalar* newRow, const ADScalar* oldRow, int status,
                                                         double inflectionSaturation,
                                                         const std::array<double, 3>* points, size_t pointCount,
                                                         int phase) {
  NonlinearFormulation::applyTrustRegionUpdate(newRow, oldRow, status, inflectionSaturation, points, pointCount, phase);
}

void NaturalVariableFormulationT::assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status,
                                                           double* scales, int, const double*) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  const std::vector<int>& P = phasesOf(status);
  const int nc = L.nc;
  auto f = [&](int p, int c) -> const ADScalar& { return row[L.FUG + p * nc + c]; };
  auto x = [&](int p, int c) { return row[L.xcp(p, c)].val; };
  auto equal = [&](int& k, int d, int e, int c) {
    rows[k] = f(d, c) - f(e, c);
    scales[k] = 0.5 * (f(d, c).val + f(e, c).val);
    ++k;
  };
  int k = L.conservationRowCount;
  const bool fixedWater = fixedWaterStatus(status);
  if (fixedWater) {
    equal(k, water_, gas_, nc - 1);
    if (status == L.statusCount - 2)
      for (int c = 0; c < nc; ++c) equal(k, oil_, gas_, c);
  } else if (P.size() >= 2) {
    for (int c = 0; c < nc; ++c) {
      int d = -1;
      for (int e : P) {
        if (!set.admits(c, e)) continue;
        if (d < 0) {
          d = e;
          continue;
        }
        const bool trace = x(d, c) < kThermalTraceFraction || x(e, c) < kThermalTraceFraction;
        equal(k, d, e, c);
        if (trace) scales[k - 1] = kThermalTraceScale;
      }
    }
  }
  for (int p : P) {
    if (fixedWater && p == water_) continue;
    ADScalar& r = rows[k++];
    r = 1.0;
    for (int c = 0; c < nc; ++c) r -= row[L.xcp(p, c)];
  }
  for (; k < L.cellRowCount; ++k) rows[k] = 0.0;
}

int NaturalVariableFormulationT::checkVariables(ADScalar* row) {
  return checkRow(row, kThermalFractionFloor, kThermalFractionFloorValue, 1.0);
}

void NaturalVariableFormulationT::initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                                 Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  fluid.setInitialState(row, &flashState, cell, &status);
  saturationsFromFractions(row, phasesOf(status), fluid);
  setVariablesFromFlash(row, flashState, cell, status, fluid);
}
