/*
 * Merges each input section into the input in force as the run reaches it, and edits the coming
 * sections when a well is shut. advanceInputSection moves the index on and calls the applySection
 * functions, which copy mostly the groups marked as given, so that the rest keeps its earlier
 * values. A shut does not touch the Well object: the section is split at the end of the step and
 * the perforations are closed in later sections, to act when applySectionWells merges them. A
 * restart replays recorded shuts the same way. GlobalData holds the shared state, with
 * wellsChanged and activeCellsChanged as its signals.
 */
#include "simulation/SectionSwitch.h"

#include <iterator>
#include <memory>
#include <numeric>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "input/DeckLocation.h"
#include "input/GlobalData.h"
#include "simulation/GridProcessing.h"
#include "model/SimulationClock.h"
#include "wells/FacilityManager.h"
#include "wells/WellBuild.h"
#include "wells/Well.h"

namespace {
// The pointer is borrowed and dangles once replaceWellObject resets that object, so it must not be
// kept across such a call.
Well* findWellObject(GlobalData& g, const std::string& name) {
  for (auto& w : g.wellObjects)
    if (w && w->name() == name) return w.get();
  return nullptr;
}

void replaceWellObject(GlobalData& g, const WellSpec& spec) {
  for (auto& w : g.wellObjects) {
    if (w && w->name() == spec.name) {
      // The old object is destroyed before its successor is built, so the two never exist side by
      // side; a plain assignment would build first and destroy afterwards.
      w.reset();
      w = computeWellIndices(g, spec);
      return;
    }
  }
}

// Sign and status travel with the controls, so a section that gives none leaves both as they were.
void copyControls(WellSpec& to, const WellSpec& from) {
  to.oilRate = from.oilRate;
  to.gasRate = from.gasRate;
  to.waterRate = from.waterRate;
  to.liquidRate = from.liquidRate;
  to.reservoirRate = from.reservoirRate;
  to.bhp = from.bhp;
  to.injectionRate = from.injectionRate;
  to.injectionTemperature = from.injectionTemperature;
  to.controlType = from.controlType;
  to.injectedPhase = from.injectedPhase;
  to.wellSign = from.wellSign;
  to.status = from.status;
}

void copyLimits(WellSpec& to, const WellSpec& from) {
  to.limitsGiven = from.limitsGiven;
  to.shutInstruction = from.shutInstruction;
  to.minOilRate = from.minOilRate;
  to.minGasRate = from.minGasRate;
  to.maxWaterCut = from.maxWaterCut;
  to.maxWaterRate = from.maxWaterRate;
  to.maxLiquidRate = from.maxLiquidRate;
}

void copyThermal(WellSpec& to, const WellSpec& from) {
  to.winjPressure = from.winjPressure;
  to.winjTemperature = from.winjTemperature;
  to.winjEnthalpy = from.winjEnthalpy;
  to.winjQuality = from.winjQuality;
  to.thermalFlag = from.thermalFlag;
  to.thermalGiven = from.thermalGiven;
  to.heaterOn = from.heaterOn;
  to.heaterSetPoint = from.heaterSetPoint;
  to.heaterCoefficient = from.heaterCoefficient;
}

// Perforations are matched by cell and replaced whole; new cells go to the end and nothing is
// removed. Cells 5 and 9 merged with 9 and 12 give 5, the new 9, and 12. A perforation is
// therefore closed through its status, not by leaving it out.
void mergePerforations(WellSpec& to, const WellSpec& from) {
  for (const Perforation& p : from.perforations) {
    bool replaced = false;
    for (Perforation& q : to.perforations) {
      if (q.cellIndex == p.cellIndex) {
        q = p;
        replaced = true;
        break;
      }
    }
    if (!replaced) to.perforations.push_back(p);
  }
}
}  // namespace

void applySectionWells(GlobalData& g, InputSection& s) {
  g.wellsChanged = false;
  for (auto& [name, fresh] : s.wells.wellSpecs) {
    auto it = g.wells.wellSpecs.find(name);
    if (it == g.wells.wellSpecs.end()) continue;  // wells declared later are ignored
    WellSpec& spec = it->second;
    // Compared before copyControls runs, which would overwrite the old phase and hide the change.
    bool rebuild = fresh.injectedPhase != spec.injectedPhase;
    if (fresh.controlsGiven) copyControls(spec, fresh);
    if (fresh.limitsGiven) copyLimits(spec, fresh);
    // Crossflow and the shut instruction are taken from every section that names the well,
    // whichever groups that section gives.
    spec.crossflow = fresh.crossflow;
    spec.shutInstruction = fresh.shutInstruction;
    if (!fresh.Z_inj.empty()) spec.Z_inj = fresh.Z_inj;
    if (fresh.controlsGiven || !fresh.Z_inj.empty() || fresh.thermalGiven) {
      if (Well* w = findWellObject(g, name)) {
        // The object still reports its own sign while spec may already hold the section's, so a
        // well that changes sides is rebuilt instead of switched. The same holds for an object
        // without a control mode or a facility handler.
        if ((w->sign() == -1) != (spec.wellSign == -1) || !w->hasControlMode() || !w->hasFacilityHandler()) {
          rebuild = true;
        } else {
          if (fresh.thermalGiven) copyThermal(spec, fresh);
          applyWellControls(g, *w, spec);
        }
      }
    }
    if (fresh.perforationsGiven) {
      spec.perforationsGiven = true;
      mergePerforations(spec, fresh);
    }
    // The rebuild comes last, so that the new object is made from the fully merged spec.
    if (fresh.perforationsGiven || rebuild) {
      g.wellsChanged = true;
      replaceWellObject(g, spec);
    }
  }
}

void applySectionNonlinear(GlobalData& g, const InputSection& s) {
  const ControlInputData& n = s.control;
  if (!n.nonlinearGiven) return;
  ControlInputData& c = g.control;
  c.nonlinearUpdate = n.nonlinearUpdate;
  c.eps_RHS = n.eps_RHS;
  c.maxNewtonIterations = n.maxNewtonIterations;
  c.maxStationaryIterations = n.maxStationaryIterations;
  c.dp_max = n.dp_max;
  c.ds_max = n.ds_max;
  c.dx_max = n.dx_max;
  // Without a facility record of its own, the section's facility tolerance and change limits
  // follow the reservoir values. With one, applySectionFacility sets them.
  if (!n.facilityGiven) {
    c.eps_well = n.eps_RHS;
    c.facility_dp_max = n.dp_max;
    c.facility_ds_max = n.ds_max;
    c.facility_dx_max = n.dx_max;
  }
}

void applySectionFacility(GlobalData& g, const InputSection& s) {
  const ControlInputData& n = s.control;
  if (!n.facilityGiven) return;
  ControlInputData& c = g.control;
  c.eps_well = n.eps_well;
  c.maxFacilitySolverIterations = n.maxFacilitySolverIterations;
  c.epsToUseFacilitySolver = n.epsToUseFacilitySolver;
  c.facility_dp_max = n.facility_dp_max;
  c.facility_ds_max = n.facility_ds_max;
  c.facility_dx_max = n.facility_dx_max;
}

void applySectionTimeSteps(GlobalData& g, const InputSection& s) {
  const ControlInputData& n = s.control;
  ControlInputData& c = g.control;
  if (n.tuningGiven) {
    c.dt_init = n.dt_init;
    c.dt_max = n.dt_max;
    c.dt_mult_max = n.dt_mult_max;
    for (int i = 0; i < 4; ++i) c.target_change[i] = n.target_change[i];
    c.omega = n.omega;
    c.dt_init_section = n.dt_init_section;
    c.dt_min_tolerable = n.dt_min_tolerable;
    c.minStepHits = n.minStepHits;
    c.maxMinStepHits = n.maxMinStepHits;
  }
  // The step list is taken even without tuning, because it belongs to this section alone; the run
  // loop compares the section time with tstepSum to find the section's end.
  c.tstepSum = n.tstepSum;
  c.tstep = n.tstep;
  if (n.verboseGiven) {
    c.consoleLevel = n.consoleLevel;
    c.fileLevel = n.fileLevel;
    getLogger().consoleLevel = c.consoleLevel;
    getLogger().fileLevel = c.fileLevel;
  }
}

bool applySectionOutput(GlobalData& g, const InputSection& s) {
  const ControlInputData& n = s.control;
  if (!n.outputGiven) return false;
  ControlInputData& c = g.control;
  c.outputFrequency = n.outputFrequency;
  // An unchanged format and prefix give false, so the caller does not open the output again; the
  // frequency above has been taken by then.
  if (n.outputFormat == c.outputFormat && n.outputPrefix == c.outputPrefix) return false;
  c.outputFormat = n.outputFormat;
  c.outputPrefix = n.outputPrefix;
  getLogger().setOutputPrefix(c.outputPrefix);
  return true;
}

bool advanceInputSection(GlobalData& g) {
  const int next = g.currentSectionIndex + 1;
  // Stops on a missing or null section before the index moves, since the code below dereferences
  // it.
  if (next < 0 || static_cast<size_t>(next) >= g.inputSections.size() || !g.inputSections[next])
    fatalError(1, "Inconsistency in timestep treatment. Exit...\n");
  g.currentSectionIndex = next;
  setSectionInForce(next);
  InputSection& s = *g.inputSections[static_cast<size_t>(next)];
  applySectionWells(g, s);
  applySectionNonlinear(g, s);
  applySectionFacility(g, s);
  if (g.coupledGeomechanics) {
    updateGeomechanicalDataSet(g);
    if (g.geomechanicsSolver) g.geomechanicsSolver->resize();
  }
  applySectionTimeSteps(g, s);
  ControlInputData& c = g.control;
  if (s.control.implicitGiven) {
    c.implicitScheme = s.control.implicitScheme;
    c.IMPVARS = s.control.IMPVARS;
    c.CFL_LIMIT_MIN = s.control.CFL_LIMIT_MIN;
    c.CFL_LIMIT_MAX = s.control.CFL_LIMIT_MAX;
    c.CFL_LIMIT_INC = s.control.CFL_LIMIT_INC;
    c.FIM_PORTION = s.control.FIM_PORTION;
    c.EXTENDED_IMP = s.control.EXTENDED_IMP;
    c.cflFlowType = s.control.cflFlowType;
  } else {
    c.implicitScheme = 4;  // no scheme: the controllers keep what they have
  }
  return applySectionOutput(g, s);
}

void takeNewActiveCells(GlobalData& g) {
  g.activeCellsChanged = false;
  const InputSection& s = *g.inputSections[static_cast<size_t>(g.currentSectionIndex)];
  const std::vector<int>& fresh = s.grid.actnum;
  // An empty list counts as no change, and so does a shorter one that agrees as far as it goes: 1,
  // 0 against 1, 0, 1 is the same. A list longer than the one in force always counts as new.
  bool same = fresh.size() <= g.grid.actnum.size();
  for (size_t i = 0; same && i < fresh.size(); ++i) same = fresh[i] == g.grid.actnum[i];
  if (same) return;
  if (!g.control.activeWindow) return;
  g.activeCellsChanged = true;
  g.grid.actnum = fresh;
  reprocessActiveGrid(g);
  // The flow model builds the wells for the new cells once its old system is gone.
  g.wellsChanged = true;
}

void reprocessActiveGrid(GlobalData& g) {
  GridInputData& grid = g.grid;
  const GridInputData& full = g.setupGrid;
  // The arrays are taken afresh from the set-up grid, because the ones in force were already
  // reduced by an earlier pass and cannot give back cells that become active. A per-cell array
  // left out here would keep its old length and order.
  grid.nb = full.nb;
  grid.nconns = full.nconns;
  grid.connections = full.connections;
  grid.volume = full.volume;
  grid.porosity = full.porosity;
  grid.depth = full.depth;
  grid.pressure = full.pressure;
  grid.temperature = full.temperature;
  grid.swat = full.swat;
  grid.sgas = full.sgas;
  grid.pbub = full.pbub;
  grid.rs = full.rs;
  grid.composition = full.composition;
  grid.gridnum = full.gridnum;
  grid.fipnum = full.fipnum;
  grid.thcGas = full.thcGas;
  grid.thcOil = full.thcOil;
  grid.thcWater = full.thcWater;
  grid.thcRock = full.thcRock;
  grid.cellOrder = full.cellOrder;
  removeInactiveCells(g, g.fluid.nc, g.control.aw_i_last);
  processCellCount() = grid.nb;
}

namespace {
// Splits section cur at absolute time x (see insertTimePoint).
bool insertTimePointIn(GlobalData& g, size_t cur, double x) {
  // Earlier sections are summed to turn x into a time within section cur. With steps 10, 10, 10
  // and x 15 days into the section, the first 10 goes to a, the second is cut into 5 and 5, and
  // the last goes to b: the section keeps 10, 5 and the new one gets 5, 10, each 15 long.
  double before = 0.0;
  for (size_t i = 0; i < cur; ++i) before += g.inputSections[i]->control.tstepSum;
  const double xs = x - before;
  InputSection& s = *g.inputSections[cur];
  // The section in force is split by the merged step list the run is following; any other by its
  // own.
  const bool inForce = static_cast<int>(cur) == g.currentSectionIndex;
  std::vector<double> a, b;
  double total = 0.0;
  bool split = false;
  for (double v : inForce ? g.control.tstep : s.control.tstep) {
    if (split) {
      b.push_back(v);
    } else if (xs > total + v) {
      a.push_back(v);
      total += v;
    } else {
      const double d = xs - total;
      // Pieces of 1e-8 or less are dropped, so a point on a report time cuts between two intervals
      // without leaving a sliver.
      if (d > 1e-8) a.push_back(d);
      if (v - d > 1e-8) b.push_back(v - d);
      split = true;
    }
  }
  // A point at the start, at the end or beyond the section leaves one side empty: nothing is
  // changed, and the existing boundary serves instead.
  if (a.empty() || b.empty()) return false;
  const double oldSum = s.control.tstepSum;
  const double sumA = std::accumulate(a.begin(), a.end(), 0.0);
  s.control.tstep = a;
  s.control.tstepSum = sumA;
  auto next = std::make_unique<InputSection>();
  next->grid.nx = g.grid.nx;
  next->grid.ny = g.grid.ny;
  next->grid.nz = g.grid.nz;
  next->grid.nb = g.grid.nb;
  next->fluid.nc = g.fluid.nc;
  next->fluid.np = g.fluid.np;
  // A restart splits a section before it is in force: its own wells input
  // holds the perforations declared up to it, as the merged one would.
  next->wells = inForce ? g.wells : s.wells;
  // The copied wells carry no given flags, so entering the new section does not apply their
  // controls again; shutWellAfter raises the perforation flag for the well it closes.
  next->wells.clearGivenFlags();
  next->control.tstep = b;
  next->control.tstepSum = oldSum - sumA;
  g.inputSections.insert(g.inputSections.begin() + static_cast<std::ptrdiff_t>(cur) + 1, std::move(next));
  // The run reads its step list and section end from g.control, so the merged copy must shrink
  // too, or the run would step past the split.
  if (inForce) {
    g.control.tstep = a;
    g.control.tstepSum = sumA;
  }
  return true;
}

// The shut of one well from the end of section cur: its perforations closed
// in the sections that follow (with action 1 for one section only).
void shutWellAfter(GlobalData& g, int cur, const std::string& name, int action) {
  // With action 1 and cur 3, only section 4 is closed; any other action closes every section from
  // 4 to the last. The perforation flag is needed because applySectionWells merges perforations
  // only when it is set.
  const int count = static_cast<int>(g.inputSections.size());
  const int e = action == 1 ? cur + 2 : count;
  for (int k = cur + 1; k < e && k < count; ++k) {
    auto& specs = g.inputSections[static_cast<size_t>(k)]->wells.wellSpecs;
    auto sk = specs.find(name);
    if (sk == specs.end()) continue;
    for (Perforation& p : sk->second.perforations) p.status = -1;
    sk->second.perforationsGiven = true;
  }
  if (action == 1) {
    // After a shut of one section, the next section's own perforations are marked as given, so
    // that their statuses replace the closed ones. When no such section follows, the index falls
    // back to the last one.
    auto& specs = g.inputSections[static_cast<size_t>(std::min(cur + 2, count - 1))]->wells.wellSpecs;
    auto sk = specs.find(name);
    if (sk != specs.end()) sk->second.perforationsGiven = true;
  }
}
}  // namespace

bool insertTimePoint(GlobalData& g, double x) {
  return insertTimePointIn(g, static_cast<size_t>(g.currentSectionIndex), x);
}

void checkWellControlSwitch(FacilityManager& facilities) {
  GlobalData& g = getGlobalData();
  const SimulationClock& clock = simulationClock();
  bool inserted = false;
  for (Well* w : facilities.wellList()) {
    if (!w) continue;
    auto it = g.wells.wellSpecs.find(w->name());  // matched by name, not by position
    if (it == g.wells.wellSpecs.end()) continue;
    const WellSpec& spec = it->second;
    // Wells that are closed, have no limits or carry shut instruction 2 are passed over.
    if (!w->isOpen() || !spec.limitsGiven || spec.shutInstruction == 2) continue;
    if (w->checkEconomicLimits()) continue;
    // The clock still stands at the start of the step, so the step length is added to get its end.
    const double at = clock.currentTime + clock.timeStep;
    // One split serves all wells shut in this step: afterwards the section ends at that time, and
    // another split there would be refused.
    if (!inserted) {
      insertTimePoint(g, at);
      inserted = true;
    }
    shutWellAfter(g, g.currentSectionIndex, w->name(), spec.shutInstruction);
    // The record holds the well's place in the order of wellSpecs, which replayWellShuts turns
    // back into a name; it fits only a deck with the same wells in that order.
    const int place = static_cast<int>(std::distance(g.wells.wellSpecs.begin(), it));
    g.wellShuts.push_back({at, place, spec.shutInstruction});
  }
}

SectionPlace sectionPlaceAt(const GlobalData& g, double time) {
  SectionPlace place;
  double before = 0.0;
  const size_t n = g.inputSections.size();
  size_t k = 0;
  // For sections of 30 and 20 days, the second with steps 10 and 10, time 45 gives section 1, 15
  // days in, report interval 1. The last section also takes any time past its end.
  while (k + 1 < n && time > before + g.inputSections[k]->control.tstepSum + 1e-9) {
    before += g.inputSections[k]->control.tstepSum;
    ++k;
  }
  place.section = static_cast<int>(k);
  place.inputTime = time - before;
  if (k >= n) return place;
  const std::vector<double>& steps = g.inputSections[k]->control.tstep;
  double total = 0.0;
  size_t j = 0;
  while (j + 1 < steps.size() && total + steps[j] < place.inputTime - 1e-9) total += steps[j++];
  place.reportIndex = static_cast<int>(j);
  return place;
}

void replayWellShuts(GlobalData& g, double time) {
  std::vector<GlobalData::WellShut> kept;
  for (const GlobalData::WellShut& e : g.wellShuts) {
    // Shuts later than the restart time are dropped, since the restarted run decides about them
    // anew.
    if (e.time > time + 1e-9) continue;
    if (e.well < 0 || static_cast<size_t>(e.well) >= g.wells.wellSpecs.size()) continue;
    const std::string& name = std::next(g.wells.wellSpecs.begin(), e.well)->first;
    // The place is looked up again for each shut because earlier splits shift the sections. Two
    // shuts at one time land in the same section: the first splits it, the second finds the
    // boundary there and only closes its well.
    const int cur = sectionPlaceAt(g, e.time).section;
    insertTimePointIn(g, static_cast<size_t>(cur), e.time);
    shutWellAfter(g, cur, name, e.action);
    kept.push_back(e);
  }
  g.wellShuts = std::move(kept);
  g.wellShutsWritten = 0;
}
