#include "simulation/StepFailure.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/ADUtils.h"
#include "core/ADVector.h"
#include "core/Fatal.h"
#include "fluid/FluidInputChecks.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "input/GlobalData.h"
#include "input/InputSection.h"
#include "model/PropertyLayout.h"
#include "wells/FacilityManager.h"
#include "wells/Well.h"

namespace {
// Failed steps with only empty steps (accepted without a Newton iteration)
// between them: the step doubles back to the size that fails, again and again.
// Each failure costs a full set of Newton iterations; twenty of them already
// show the cycle, and a hundred took over ten seconds on a small deck.
constexpr int kMaxStalledFailures = 20;
// Failed steps within one report interval: a run that converges only at tiny
// steps and fails each time the step grows back crawls through its interval
// at a few days a minute. A hard interval of a sound deck fails a few dozen.
// Cuts in a row (a TUNING cut factor near 1) fall under the same bound.
constexpr int kMaxIntervalFailures = 100;

struct FailureState {
  std::string reason;
  int stalledFailures = 0;  // failed steps since the last step that moved, after an empty one
  int emptySteps = 0;
  int intervalFailures = 0;
  int interval = -1;
  long long failedSteps = 0;
  long long stepBound = -1;
  long long failureBound = -1;
};

FailureState& state() {
  static FailureState s;
  return s;
}

double reportIntervals(const GlobalData& g) {
  double intervals = 0.0;
  for (const auto& section : g.inputSections) intervals += static_cast<double>(section->control.tstep.size());
  return intervals;
}

// Generous for any deck: 1000 steps per report interval and 100 per largest
// step of simulated time, on top of 20,000.
long long stepBoundOf(const GlobalData& g) {
  double time = 0.0;
  for (const auto& section : g.inputSections)
    for (double dt : section->control.tstep) time += dt;
  double bound = 20000.0 + 1000.0 * reportIntervals(g);
  const double dtMax = g.control.dt_max;
  if (dtMax > 0.0 && std::isfinite(time / dtMax)) bound += 100.0 * std::ceil(time / dtMax);
  return static_cast<long long>(std::min(bound, 1e15));
}

std::string withReason(const std::string& head) {
  const std::string& r = state().reason;
  return r.empty() ? head : head + " (last failure: " + r + ")";
}
}  // namespace

std::string inputSuspects(const GlobalData& g) {
  const std::string note = defaultDensitiesNote(g);
  return note.empty() ? "" : "Check the input: " + note;
}

std::string stopEnd(const GlobalData& g) {
  const std::string suspects = inputSuspects(g);
  return suspects.empty() ? ". Exit...\n" : ". " + suspects + " Exit...\n";
}

void clearStepFailure() { state().reason.clear(); }
void noteStepFailure(const std::string& reason) { state().reason = reason; }
const std::string& stepFailure() { return state().reason; }

std::string cellPlace(const GlobalData& g, int cell) { return g.grid.cellPlace(cell); }

std::string residualRowName(const GlobalData& g, int row, int cellCount, const FacilityManager* facilities) {
  const PropertyLayout& L = propertyLayout();
  const int E = std::max(L.cellRowCount, 1);
  if (row < cellCount * E) {
    const int j = row % E;
    const std::vector<std::string>& names = g.fluid.componentNames;
    std::string what;
    if (j < L.conservationRowCount)
      what = j < static_cast<int>(names.size()) ? "mass balance of " + names[static_cast<std::size_t>(j)]
                                                : "conservation equation " + std::to_string(j + 1);
    else
      what = "constraint equation " + std::to_string(j - L.conservationRowCount + 1);
    return what + " in cell " + cellPlace(g, row / E);
  }
  if (facilities)
    for (const Well* w : facilities->wellList())
      if (w && row >= w->firstEquation && row < w->firstEquation + w->equationCount)
        return "equation " + std::to_string(row - w->firstEquation + 1) + " of well " + w->name();
  if (const GeomechanicsSolver* m = g.geomechanicsSolver)
    if (m->firstUnknown >= 0 && row >= m->firstUnknown && row < m->firstUnknown + m->valueCount)
      return mechanicsRowName(*m, row - m->firstUnknown);
  return "row " + std::to_string(row + 1) + " of the wells or the mechanics";
}

std::string mechanicsRowName(const GeomechanicsSolver& m, int row) {
  const int per = std::max(m.componentsPerNode, 1);
  const int node = row / per, component = row % per;
  if (node >= m.nodeCount || component > 2) return "mechanics equation " + std::to_string(row + 1);
  return std::string("force balance in ") + "xyz"[component] + " of mechanics node " + std::to_string(node + 1);
}

int firstNonFiniteRow(const ADVector& residual, int count) {
  const int n = std::min(count, static_cast<int>(residual.size()));
  // One pass of probes first: the search runs only when some row is bad.
  if (n <= 0 || allFinite(residual.begin, static_cast<size_t>(n))) return -1;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(residual[static_cast<std::size_t>(i)].val)) return i;
  return -1;
}

int firstNonFiniteDerivativeRow(const ADVector& residual, int count) {
  const int n = std::min(count, static_cast<int>(residual.size()));
  for (int i = 0; i < n; ++i) {
    const DerivList& list = residual[static_cast<std::size_t>(i)].derivs;
    for (const DerivEntry* d = list.begin; d != list.end(); ++d)
      for (double v : d->d)
        if (!std::isfinite(v)) return i;
  }
  return -1;
}

int firstRowWithoutDerivatives(const ADVector& residual, int first, int count) {
  const int end = std::min(first + count, static_cast<int>(residual.size()));
  for (int i = std::max(first, 0); i < end; ++i) {
    const DerivList& list = residual[static_cast<std::size_t>(i)].derivs;
    bool any = false;
    for (const DerivEntry* d = list.begin; d != list.end() && !any; ++d)
      for (double v : d->d) any = any || v != 0.0;
    if (!any) return i;
  }
  return -1;
}

void resetStepOutcomes() { state() = FailureState{}; }

void countStepOutcome(const GlobalData& g, bool converged, int newtonIterations, long long stepsTaken, double time,
                      int reportInterval) {
  FailureState& s = state();
  if (reportInterval != s.interval) s.intervalFailures = 0;
  s.interval = reportInterval;
  if (!converged) ++s.intervalFailures;
  if (s.stepBound < 0) s.stepBound = stepBoundOf(g);
  // A run that fails most of its steps at tiny sizes crawls for hours without
  // ever cutting many times in a row: bound the failed steps as well.
  if (s.failureBound < 0) s.failureBound = static_cast<long long>(std::min(400.0 + 20.0 * reportIntervals(g), 1e15));
  if (!converged) ++s.failedSteps;
  if (converged && newtonIterations > 0) s.stalledFailures = s.emptySteps = 0;
  else if (converged) ++s.emptySteps;
  else if (s.emptySteps > 0) ++s.stalledFailures;
  std::ostringstream at;
  at << time;
  if (s.failedSteps > s.failureBound)
    fatalError(1, withReason("ERROR! " + std::to_string(s.failedSteps) + " time steps failed by time " + at.str() +
                             ", more than the " + std::to_string(s.failureBound) +
                             " this deck's report intervals can need") +
                      stopEnd(g));
  if (s.intervalFailures > kMaxIntervalFailures)
    fatalError(1, withReason("ERROR! " + std::to_string(s.intervalFailures) + " time steps failed by time " +
                             at.str() + " within one report interval") +
                      stopEnd(g));
  if (s.stalledFailures > kMaxStalledFailures)
    fatalError(1, withReason("ERROR! " + std::to_string(kMaxStalledFailures) + " time steps failed by time " +
                             at.str() + " with only empty steps (no Newton iteration) between them") +
                      stopEnd(g));
  if (stepsTaken > s.stepBound)
    fatalError(1, withReason("ERROR! " + std::to_string(stepsTaken) + " time steps taken by time " + at.str() +
                             ", more than the " + std::to_string(s.stepBound) +
                             " this deck's report intervals can need") +
                      stopEnd(g));
}
