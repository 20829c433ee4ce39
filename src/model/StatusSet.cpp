/*
 * Builds the list of phase and solid combinations a cell can be in, and finds the matching index
 * from phase fractions. Both sides number a status as its bit mask minus one, so the index from
 * statusFromPhaseFractions points straight into statuses. The mask setters and isAllowed work on
 * requiredPhases, which build sizes; the setters therefore come after build, because setBit passes
 * over bits that do not exist yet.
 */
#include "model/StatusSet.h"

#include <algorithm>

#include "core/ADScalar.h"
#include "core/Logger.h"

namespace {
constexpr double kAbsentFraction = 1e-12;

// Phase indices of the two PVT-table fluid models.
constexpr int kBlackOilGas = 0, kBlackOilOil = 1, kBlackOilWater = 2;
constexpr int kDeadOilWater = 0, kDeadOilOil = 1;

void setBit(std::vector<bool>& bits, int i, bool on) {
  if (i >= 0 && static_cast<size_t>(i) < bits.size()) bits[i] = on;
}

// Fractions {0.3, 0, 0.7} give -1 + 1 + 4 = 4, and statuses[4] holds members 0 and 2.
template <class Value>
int statusFromFractions(Value* f, int np, double (*get)(const Value&), void (*put)(Value&, double)) {
  int status = -1;
  double d = 1.0;
  for (int p = 0; p < np; ++p) {
    const double v = get(f[p]);
    if (v < kAbsentFraction) {
      put(f[p], 0.0);
      // A negative fraction is removed too and raises d: {-0.02, 1.02} gives d = 1.02, hence
      // fractions {0, 1} and status 1.
      d -= v;
    } else {
      status += 1 << p;
    }
  }
  // Removed fractions summing to exactly 1 leave nothing to rescale by.
  if (d == 0.0) return status;
  const double inv = 1.0 / d;
  for (int p = 0; p < np; ++p) put(f[p], get(f[p]) * inv);
  return status;
}
}  // namespace

void StatusSet::build(int np, int ns, int nc, int statusCount, bool thermal) {
  const int S = statusCount;
  statuses.assign(static_cast<size_t>(std::max(S, 0)), {});
  statusPhases.assign(statuses.size(), {});
  // Doubling: statuses[j] holds the members of the bit mask j + 1.
  const int members = np + ns;
  int c = 0;
  for (int i = 0; i < members && c < S; ++i) {
    statuses[c] = {i};
    // Each new member i is added to a copy of every earlier status. For i = 2, c is 3: status 3 is
    // {2}, and 4 to 6 are {0, 2}, {1, 2} and {0, 1, 2}. Appending the largest member last keeps
    // each list ascending.
    for (int k = 0; k < c && c + k + 1 < S; ++k) {
      statuses[c + k + 1] = statuses[k];
      statuses[c + k + 1].push_back(i);
    }
    c = 2 * c + 1;
  }
  // Thermal three-phase runs repeat the two- and three-phase statuses before
  // the pressure-only one.
  if (thermal && np == 3 && S >= 7) {
    // With 10 statuses, 7 repeats status 2 and 8 repeats status 6, while 9 is left for the
    // pressure alone.
    statuses[S - 3] = statuses[2];
    statuses[S - 2] = statuses[6];
  }
  if (S > 0) statuses[S - 1].clear();
  for (int j = 0; j < S; ++j) {
    std::vector<int>& phases = statusPhases[j];
    phases.clear();
    for (int m : statuses[j]) {
      // Members ascend and solids are numbered from np on, so the first solid ends the phases.
      if (m >= np) break;
      phases.push_back(m);
    }
  }
  for (int j = 0; j < S; ++j) {
    LogTee& log = logMsg(2);
    log << "Status = " << j << ", np = " << statuses[j].size() << ": ";
    for (int m : statuses[j]) log << m << " ";
    log << "\n";
  }
  logMsg(2) << "--------------------------------\n";
  // resize keeps flags that are already set, so building again does not drop the required phases.
  requiredPhases.resize(static_cast<size_t>(std::max(np, 0)), false);
  // Masks already filled for nc components are kept; otherwise every component may enter every
  // phase.
  if (componentPhaseMask.size() != static_cast<size_t>(std::max(nc, 0)))
    componentPhaseMask.assign(static_cast<size_t>(std::max(nc, 0)), std::vector<bool>(std::max(np, 0), true));
}

void StatusSet::setBlackOilMasks() {
  setBit(requiredPhases, kBlackOilOil, true);
  setBit(requiredPhases, kBlackOilWater, true);
  const int nc = static_cast<int>(componentPhaseMask.size());
  if (nc > 0) setBit(componentPhaseMask[0], kBlackOilWater, false);
  if (nc > 1) setBit(componentPhaseMask[1], kBlackOilWater, false);
  if (nc > 2) {
    setBit(componentPhaseMask[2], kBlackOilGas, false);
    setBit(componentPhaseMask[2], kBlackOilOil, false);
  }
  // Three components give the order 2, 1, 0. Only entries that already exist are written, so
  // componentOrder has to be sized beforehand.
  for (int k = 0; k < nc && static_cast<size_t>(k) < componentOrder.size(); ++k) componentOrder[k] = nc - 1 - k;
}

void StatusSet::setDeadOilMasks() {
  setBit(requiredPhases, kDeadOilWater, true);
  setBit(requiredPhases, kDeadOilOil, true);
  const int nc = static_cast<int>(componentPhaseMask.size());
  if (nc > 0) {
    setBit(componentPhaseMask[0], kDeadOilWater, true);
    setBit(componentPhaseMask[0], kDeadOilOil, false);
  }
  if (nc > 1) {
    setBit(componentPhaseMask[1], kDeadOilOil, true);
    setBit(componentPhaseMask[1], kDeadOilWater, false);
  }
}

// Compares counts, so the list must not repeat a phase. With phases 1 and 2 required, {0, 1} finds
// one of two and fails, while {1, 2} passes.
bool StatusSet::isAllowed(const std::vector<int>& phases) const {
  int found = 0;
  for (int p : phases)
    if (p >= 0 && static_cast<size_t>(p) < requiredPhases.size() && requiredPhases[p]) ++found;
  return found - static_cast<int>(std::count(requiredPhases.begin(), requiredPhases.end(), true)) == 0;
}

void StatusSet::reset() {
  componentOrder.clear();
  // Masks read from the deck survive a reset of a catalogue never built.
  if (!statuses.empty() && !componentPhaseMask.empty()) componentPhaseMask.clear();
  firstComponentOfPhase.clear();
  // The required flags go as well and have to be set again after the next build.
  requiredPhases.clear();
  statuses.clear();
  statusPhases.clear();
}

int statusFromPhaseFractions(double* fractions, int np) {
  return statusFromFractions<double>(
      fractions, np, [](const double& x) { return x; }, [](double& x, double v) { x = v; });
}

int statusFromPhaseFractionsAD(ADScalar* fractions, int np) {
  return statusFromFractions<ADScalar>(
      fractions, np, [](const ADScalar& x) { return x.val; }, [](ADScalar& x, double v) { x.val = v; });
}
