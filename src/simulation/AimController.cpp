/*
 * Decides how many unknowns of each cell are solved implicitly, from a CFL number, and swaps the
 * remaining variables for their step-start values. printStepSummary turns the flows in flowTable
 * into CFL numbers, limitMultiplier derives a bound on the next step from them, and
 * selectImplicitCells compares them with the limit rescaled to that step and writes levels.
 * freezeCells and restoreCells then act on cells below the full level, with backupRows holding
 * what was replaced, so levels and flags must not change between the two. The base class stops the
 * run on freezing; NaturalAimController supplies the treatment.
 */
#include "simulation/AimController.h"

#include <algorithm>
#include <cmath>
#include <iomanip>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/DeckLocation.h"
#include "input/GlobalData.h"
#include "fluid/FluidCellEvaluations.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"
#include "model/StateSnapshot.h"
#include "model/UnknownSet.h"
#include "wells/Well.h"

namespace {
constexpr int kSchemeAim = 0, kSchemeImpes = 1, kSchemeFaim = 3;
// Written over the CFL number of perforated cells after the true maximum is taken.
// selectImplicitCells recognises the value itself in the faim scheme, while the aim scheme relies
// on it exceeding the threshold.
constexpr double kPerforationMarker = 10000.0;

}  // namespace

// k counts from 0, and a k outside the array leaves the values untouched. The array is reordered,
// so callers pass a copy if positions matter.
void selectKthSmallest(double* values, int n, int k) {
  if (k < 0 || k >= n) return;
  std::nth_element(values, values + k, values + n);
}

AimController::AimController(UnknownSet* set, StateSnapshot* start, NonlinearFormulation* f)
    : formulation(f), unknowns(set), stepStart(start) {
  readSettings();
}

AimController::~AimController() = default;

// Null outside the faim scheme, as setup fills the array for that scheme alone. A flag of 1 marks
// a component that is kept implicit, in spite of the array's name.
const uint8_t* AimController::flagsOf(int i) const {
  if (explicitComponents.empty()) return nullptr;
  return explicitComponents.data() + static_cast<size_t>(i) * propertyLayout().nc;
}

void AimController::readSettings() {
  const ControlInputData& c = getGlobalData().control;
  const PropertyLayout& L = propertyLayout();
  const int F = fullLevel();
  faim = c.implicitScheme == kSchemeFaim;
  aim = c.implicitScheme == kSchemeAim;
  impes = c.implicitScheme == kSchemeImpes;
  // Kept within 1 .. F - 1, so a reduced cell has at least one implicit unknown and is always told
  // apart from a full one: with F = 6, a setting of 0 gives 1 and a setting of 9 gives 5.
  reducedLevel = std::max(1, std::min(c.IMPVARS, F - 1));
  // The first step summary adds the increment back.
  cflLimit = c.CFL_LIMIT_MIN - c.CFL_LIMIT_INC;
  limitIncrement = c.CFL_LIMIT_INC;
  // A maximum below the minimum counts as the minimum, so the ceiling cannot push the limit under
  // its starting value.
  limitCeiling = std::max(c.CFL_LIMIT_MIN, c.CFL_LIMIT_MAX);
  implicitPortion = c.FIM_PORTION;
  extensionRounds = c.EXTENDED_IMP;
  componentCfl = c.fluidModel != 1;
  phaseCfl = ((aim || impes) && reducedLevel == 1) || faim || !componentCfl;
  useInflow = c.cflFlowType == 0 || c.cflFlowType == 2;
  useOutflow = c.cflFlowType == 1 || c.cflFlowType == 2;
  // A row holds component inflows, phase inflows, component outflows, phase outflows, in that
  // order. With 3 components and 2 phases these start at 0, 3, 5 and 8, and the width is 10.
  tableWidth = 2 * L.nc + 2 * L.np;
}

size_t AimController::bytes() const {
  return (levels.capacity() + rounds_.capacity() + perforatedCells.capacity()) * sizeof(int) +
         (flowTable.capacity() + cfl.capacity() + cflCopy_.capacity()) * sizeof(double) +
         explicitComponents.capacity() + backupRows.capacity() * sizeof(ADScalar) +
         backupCounts.capacity() * sizeof(int32_t);
}

void AimController::setup(int rows) {
  const PropertyLayout& L = propertyLayout();
  const int n = processCellCount();
  const int F = fullLevel();
  if (faim) explicitComponents.assign(static_cast<size_t>(L.nc) * std::max(n, 0), 0);
  // A small allowance keeps 0.1 x 1000 at 100 cells in binary arithmetic.
  portionRank = (aim || faim) ? static_cast<int>((1.0 - implicitPortion) * n + 1e-9) - 1 : -1;
  // Under impes the levels are uniform and selectImplicitCells leaves them alone. Otherwise cells
  // start full, which holds until a completed step has given CFL numbers to select by.
  if (impes) {
    levels.assign(static_cast<size_t>(std::max(n, 0)), reducedLevel);
    implicitCells = 0;
    implicitVariables = n * reducedLevel;
  } else {
    levels.assign(static_cast<size_t>(std::max(n, 0)), F);
    implicitCells = n;
    implicitVariables = n * F;
  }
  flowTable.resize(static_cast<size_t>(std::max(rows, 0)) * tableWidth, 0.0);
  cfl.resize(static_cast<size_t>(std::max(rows, 0)), 0.0);
  // Backup rows are as wide as the larger of the two layouts, which can differ from the block's
  // own width. The freeze and restore methods compute their offsets with the same maximum and must
  // keep doing so.
  if (aim || impes || faim) {
    backupRows.resize(static_cast<size_t>(std::max(rows, 0)) * std::max(L.total, L.totalWorking));
    backupCounts.resize(backupRows.size(), 0);
  }
  perforatedCells.clear();
  for (const auto& w : getGlobalData().wellObjects)
    if (w) perforatedCells.insert(perforatedCells.end(), w->perforationCells.begin(), w->perforationCells.end());
}

// The cell's CFL number is the largest of its component ratios and its phase value. The component
// ratios replace the inflows in flowTable, where the faim selection reads them, so a second call
// on the same flows would divide by the moles twice.
void AimController::computeCellCfl(const ADScalar* row, int i) {
  const PropertyLayout& L = propertyLayout();
  const int N = L.nc, P = L.np;
  const size_t r = static_cast<size_t>(i) * tableWidth;
  double& c = cfl[static_cast<size_t>(i)];
  c = 0.0;
  if (componentCfl) {
    for (int j = 0; j < N; ++j) {
      const double in = flowTable[r + j];
      double v = in;
      if (useOutflow) {
        const double out = flowTable[r + P + N + j];
        v = useInflow ? std::max(out, in) : out;
      }
      const double moles = row[L.COMP_MOLES + j].val;
      // A component that is nearly absent gets ratio 0; dividing by its tiny amount would let a
      // trace dictate the limit.
      if (moles > 1e-4) {
        flowTable[r + j] = v / moles;
        c = std::max(c, flowTable[r + j]);
      } else {
        flowTable[r + j] = 0.0;
      }
    }
  }
  if (!phaseCfl) return;
  const UnknownBlock& b = unknowns->blocks[0];
  const int status = b.status[static_cast<size_t>(i)];
  const StatusSet& set = getGlobalData().statusSet;
  int mobile[3];
  int m = 0;
  bool tooMany = false;
  if (status >= 0 && static_cast<size_t>(status) < set.statusPhases.size())
    for (int p : set.statusPhases[static_cast<size_t>(status)])
      if (row[L.MOBILITY + p].val > 1e-12) {
        if (m == 3) {
          tooMany = true;
          break;
        }
        mobile[m++] = p;
      }
  // More than three mobile phases have no formula here, so the phase part adds nothing and the
  // component part stands alone.
  if (tooMany) m = 0;
  const double PV = row[L.PV].val;
  auto Fin = [&](int p) { return flowTable[r + N + p]; };
  auto Fout = [&](int p) { return flowTable[r + 2 * N + P + p]; };
  auto satUnknown = [&](int p) {
    return static_cast<int64_t>(b.firstUnknown[static_cast<size_t>(i)]) + b.tableEntry(status, L.SAT + p);
  };
  double cin = 0.0, cout = 0.0;
  // A single mobile phase moves with the flow, so its CFL number is the volume passed over the
  // pore volume.
  if (m == 1) {
    cin = Fin(mobile[0]) / PV;
    cout = Fout(mobile[0]) / PV;
  } else if (m == 2) {
    const int a = mobile[0], q = mobile[1];
    const double la = row[L.MOBILITY + a].val, lb = row[L.MOBILITY + q].val;
    const int64_t u = satUnknown(a);
    const double da = row[L.MOBILITY + a].derivative(u), db = row[L.MOBILITY + q].derivative(u);
    const double s = 1.0 / ((la + lb) * PV);
    // With flows split by mobility this is the slope of the fractional flow times the total
    // throughput over the pore volume. For mobilities 1 and 1, derivatives 2 and -2, flows 5 and 5
    // and PV = 100, s is 1/200 and the value 0.05 + 0.05 = 0.1.
    auto value = [&](auto F) { return std::fabs(s * (lb / la) * da * F(a) - s * (la / lb) * db * F(q)); };
    cin = value(Fin);
    cout = value(Fout);
  } else if (m == 3) {
    double lam[3];
    for (int q = 0; q < 3; ++q) lam[q] = row[L.MOBILITY + mobile[q]].val;
    const double Lsum = lam[0] + lam[1] + lam[2];
    const int64_t u[2] = {satUnknown(mobile[0]), satUnknown(mobile[1])};
    // Each derivative is a search of a sparse list: looked up once, not for
    // each row of M and each of the two flows.
    double d[3][2];
    for (int q = 0; q < 3; ++q)
      for (int k = 0; k < 2; ++k) d[q][k] = row[L.MOBILITY + mobile[q]].derivative(u[k]);
    auto value = [&](auto F) {
      double sum[2] = {0.0, 0.0};
      for (int k = 0; k < 2; ++k)
        for (int q = 0; q < 3; ++q) sum[k] += d[q][k] * F(mobile[q]);
      double M[2][2];
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) M[j][k] = ((j == k ? 1.0 : 0.0) * Lsum - lam[j]) / (Lsum * lam[k]) * sum[k];
      const double T = M[0][0] + M[1][1], D = M[0][0] * M[1][1] - M[0][1] * M[1][0];
      // The root of the 2 x 2 matrix's characteristic equation taken with the plus sign, from
      // trace T and determinant D, over the pore volume. T = 5 and D = 4 give 0.5 x (5 + 3) = 4
      // before dividing by PV.
      return 0.5 / PV * std::fabs(T + std::sqrt(T * T - 4.0 * D));
    };
    cin = value(Fin);
    cout = value(Fout);
  }
  double h = cin;
  if (useOutflow) h = useInflow ? std::max(cin, cout) : cout;
  c = std::max(c, h);
}

// Must run after the step's flows are in flowTable and before limitMultiplier and
// selectImplicitCells, which read cfl, maxCfl and the raised limit. Each call moves the limit up,
// so it belongs once to a step.
void AimController::printStepSummary() {
  const UnknownBlock& b = unknowns->blocks[0];
  const size_t width = static_cast<size_t>(b.width);
  const size_t rows = std::min(cfl.size(), b.blockCount);
  const PropertyLayout& L = propertyLayout();
  // Taken once: the virtual call below would have them read again each cell.
  const int pv = L.PV, mobility = L.MOBILITY, moles = L.COMP_MOLES, np = L.np, nc = L.nc;
  const bool lists = phaseCfl;
  maxCfl = 0.0;
  // A few slots of each long row and, for the phase limit, the mobilities'
  // derivative lists on the heap: each cell's reads would wait on memory
  // (the walk costs several times its instructions), so the rows a few
  // cells ahead are requested, their lists from nearer rows.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < rows; ++i) {
    if (i + kAhead < rows) {
      const ADScalar* ahead = &b.values[(i + kAhead) * width];
      __builtin_prefetch(ahead + pv);
      __builtin_prefetch(ahead + mobility);
      __builtin_prefetch(ahead + mobility + np - 1);
      __builtin_prefetch(ahead + moles);
      __builtin_prefetch(ahead + moles + nc - 1);
    }
    if (lists && i + kAhead / 2 < rows) {
      const ADScalar* near = &b.values[(i + kAhead / 2) * width];
      for (int p = 0; p < np; ++p) {
        const char* e = reinterpret_cast<const char*>(near[mobility + p].derivs.begin);
        if (!e) continue;
        __builtin_prefetch(e);
        // The last byte of the second entry, so that two entries are requested even where they
        // straddle a cache line.
        __builtin_prefetch(e + 2 * sizeof(DerivEntry) - 1);
      }
    }
    computeCellCfl(&b.values[i * width], static_cast<int>(i));
    maxCfl = std::max(maxCfl, cfl[i]);
  }
  // Comes after the loop above so that the marker does not enter maxCfl, which would shrink the
  // impes step to almost nothing.
  for (int c : perforatedCells)
    if (c >= 0 && static_cast<size_t>(c) < cfl.size()) cfl[static_cast<size_t>(c)] = kPerforationMarker;
  // With minimum 1, increment 0.5 and maximum 2, the limit starts at 0.5 and successive calls give
  // 1, 1.5, 2 and then 2 again.
  cflLimit = std::min(cflLimit + limitIncrement, limitCeiling);
  logMsg(2) << "-- Limit(CFL) = " << cflLimit << ", Imp(Cells) = " << implicitCells
            << ", Imp(Vars) = " << implicitVariables << std::endl;
}

// Lowers m, the factor for the next time step, where the CFL numbers ask for it, and never raises
// it. Also stores the limit times dt, which selectImplicitCells needs to rescale it.
double AimController::limitMultiplier(double dt, double& m) {
  scaledLimit = cflLimit * dt;
  if (impes) {
    // No cell is implicit enough to exceed the limit here, so the largest number governs: a limit
    // of 1 against a maximum of 2 halves the step.
    const double q = cflLimit / maxCfl;
    if (q < m) m = q;
    return m;
  }
  // Here a share of the cells may exceed the limit, since they can be made implicit. For 1000
  // cells and a portion of 0.1 the rank is 899, the 900th smallest number, which leaves 100 cells
  // above it.
  if (portionRank >= 0) {
    const int n = std::min(processCellCount(), static_cast<int>(cfl.size()));
    if (portionRank < n) {
      // The selection reorders its input, and cfl has to stay in cell order for the choice of
      // levels.
      cflCopy_.assign(cfl.begin(), cfl.begin() + n);
      selectKthSmallest(cflCopy_.data(), n, portionRank);
      const double q = cflLimit / cflCopy_[static_cast<size_t>(portionRank)];
      if (q < m) m = q;
    }
  }
  return m;
}

bool AimController::selectImplicitCells() {
  // Before the first completed step there are no CFL numbers to compare, so the levels from setup
  // stay.
  if (Statistics::instance().stepsPerformed == 0) return false;
  const PropertyLayout& L = propertyLayout();
  const int F = fullLevel(), N = L.nc, P = L.np;
  const int n = std::min(static_cast<int>(levels.size()), static_cast<int>(cfl.size()));
  // The CFL numbers belong to the old step length, so the limit is converted instead of them:
  // limit 1 after a step of 10 with 20 to come gives 0.5. The member is divided in place, so
  // limitMultiplier must set it again before the next call.
  scaledLimit /= simulationClock().timeStep;
  const double threshold = scaledLimit;
  const bool select = aim || faim;
  if (aim) {
    implicitCells = 0;
    for (int i = 0; i < n; ++i) {
      if (cfl[i] > threshold) {
        levels[i] = F;
        ++implicitCells;
      } else {
        levels[i] = reducedLevel;
      }
    }
  } else if (faim) {
    implicitCells = 0;
    std::fill(explicitComponents.begin(), explicitComponents.end(), 0);
    const UnknownBlock& b = unknowns->blocks[0];
    const StatusSet& set = getGlobalData().statusSet;
    for (int i = 0; i < n; ++i) {
      const int status = static_cast<size_t>(i) < b.status.size() ? b.status[i] : -1;
      const bool onePhase = status >= 0 && static_cast<size_t>(status) < set.statusPhases.size() &&
                            set.statusPhases[static_cast<size_t>(status)].size() == 1;
      // Perforated cells are matched by the marker, so they become full even when the threshold is
      // higher than it. A cell with one phase has no intermediate level: over the threshold it is
      // full too.
      if (std::fabs(cfl[i] - kPerforationMarker) < 1e-12 || (onePhase && cfl[i] > threshold)) {
        levels[i] = F;
        ++implicitCells;
      } else if (cfl[i] <= threshold) {
        levels[i] = 1;
      } else {
        // Starts from one unknown per phase and adds one for each component over the threshold.
        // With 2 phases and reducedLevel 3, one such component gives level 3; a second would make
        // 4, so the cell becomes full. Flags set before that do no harm, as full cells are skipped
        // when freezing.
        levels[i] = P;
        for (int k = 1; k < N; ++k) {
          // A component over the threshold is made implicit (flagged); the
          // others stay frozen at their step-start compositions.
          if (flowTable[static_cast<size_t>(i) * tableWidth + k] <= threshold) continue;
          levels[i] += 1;
          if (levels[i] > reducedLevel) {
            levels[i] = F;
            ++implicitCells;
            break;
          }
          explicitComponents[static_cast<size_t>(i) * N + k] = 1;
        }
      }
    }
  }
  if (select) {
    implicitVariables = 0;
    for (int i = 0; i < n; ++i) implicitVariables += levels[i];
    // Each round makes the neighbours of full cells full as well, so the implicit region grows by
    // one connection per round.
    if (extensionRounds > 0) {
      rounds_.assign(static_cast<size_t>(n), 0);
      const auto& conns = getGlobalData().grid.connections;
      for (int t = 0; t < extensionRounds; ++t)
        for (const ConnectionFluxStencil& c : conns) {
          if (c.indices.size() < 2) continue;
          const int a = c.indices[0], b = c.indices[1];
          // A cell promoted in this round does not spread until the next, whatever the order of
          // the connections. In a row of cells 0-1-2 with 0 full, one round reaches cell 1 and not
          // cell 2.
          if (a < 0 || b < 0 || a >= n || b >= n || rounds_[a] > t || rounds_[b] > t) continue;
          auto promote = [&](int x) {
            // The old level is still needed for the difference, so the count is updated before the
            // level is overwritten.
            implicitVariables += F - levels[x];
            implicitCells += 1;
            levels[x] = F;
            rounds_[x] = t + 1;
          };
          if (levels[a] == F && levels[b] != F)
            promote(b);
          else if (levels[b] == F && levels[a] != F)
            promote(a);
        }
    }
  }
  // Counted for impes and fully implicit runs too, although they return false; printStatistics
  // averages over these steps.
  countedSteps += 1;
  sumImplicitVariables += implicitVariables;
  maxImplicitVariables = std::max(maxImplicitVariables, implicitVariables);
  sumImplicitCells += implicitCells;
  maxImplicitCells = std::max(maxImplicitCells, implicitCells);
  return select;
}

namespace {
// The reduced levels come from the deck's IMPLICIT keyword or a restart's record.
[[noreturn]] void aimUnsupported() {
  const std::string place = keywordLocation("IMPLICIT");
  const std::string& word = getGlobalData().control.implicitWord;
  logMsg(0) << (place.empty() ? keywordLocation("RESTART") : place) << (word.empty() ? "AIM" : word)
            << " is not supported for current nonlinear formulation\n";
  fatalExit(1);
}
}  // namespace

// Levels outside 1 .. F, and levels read into a run without a reduced scheme, become full. Cells
// beyond the shorter of the two lists keep what setup gave them.
void AimController::restoreLevels(const std::vector<int>& recorded) {
  const int F = fullLevel();
  const bool selects = aim || impes || faim;
  const size_t n = std::min(recorded.size(), levels.size());
  for (size_t i = 0; i < n; ++i) levels[i] = selects && recorded[i] >= 1 && recorded[i] <= F ? recorded[i] : F;
}

void AimController::freezeExplicitVariables(int, int, const uint8_t*) { aimUnsupported(); }

void AimController::restoreExplicitVariables(int, int, const uint8_t*) { aimUnsupported(); }

// Null means there are no flags per variable; a subclass that freezes variables returns an array
// instead.
const uint8_t* AimController::implicitVariableFlags(int) { return nullptr; }

void AimController::freezeCells() {
  const int F = fullLevel();
  for (size_t i = 0; i < levels.size(); ++i)
    if (levels[i] < F) freezeExplicitVariables(levels[i], static_cast<int>(i), flagsOf(static_cast<int>(i)));
}

// Undoes freezeCells by the same test on the same levels, so it must follow it with no selection
// in between.
void AimController::restoreCells() {
  const int F = fullLevel();
  for (size_t i = 0; i < levels.size(); ++i)
    if (levels[i] < F) restoreExplicitVariables(levels[i], static_cast<int>(i), flagsOf(static_cast<int>(i)));
}

// The impes counterpart of freezeCells for perforated cells alone, to be paired with
// restoreWellCells.
void AimController::freezeWellCells() {
  if (!impes) return;
  for (int c : perforatedCells)
    if (c >= 0 && static_cast<size_t>(c) < levels.size()) freezeExplicitVariables(levels[c], c, flagsOf(c));
}

void AimController::restoreWellCells() {
  if (!impes) return;
  for (int c : perforatedCells)
    if (c >= 0 && static_cast<size_t>(c) < levels.size()) restoreExplicitVariables(levels[c], c, flagsOf(c));
}

void AimController::printStatistics() const {
  // At least 1, so a run that counted no steps prints zeros instead of dividing by zero.
  const double s = std::max(1, countedSteps);
  const double n = processCellCount();
  const double F = fullLevel();
  auto pct = [](double x) { return static_cast<int>(std::trunc(100.0 * x + 0.5)); };
  LogTee& log = getLogger().setDefaultMessageLevel();
  const double avgCells = sumImplicitCells / s;
  log << " Average implicit cells     = " << std::fixed << std::setprecision(1) << std::setw(8) << avgCells << " ["
      << std::setw(3) << pct(avgCells / n) << "%]\n";
  getLogger().setDefaultMessageLevel() << " Maximum implicit cells     = " << std::setw(8) << maxImplicitCells << " ["
                                       << std::setw(3) << pct(maxImplicitCells / n) << "%]\n";
  const double avgVars = sumImplicitVariables / s;
  getLogger().setDefaultMessageLevel() << " Average implicit variables = " << std::setw(8) << avgVars << " ["
                                       << std::setw(3) << pct(avgVars / (F * n)) << "%]\n";
  getLogger().setDefaultMessageLevel() << " Maximum implicit variables = " << std::setw(8) << maxImplicitVariables
                                       << " [" << std::setw(3) << pct(maxImplicitVariables / (F * n)) << "%]\n";
}

// The one list of slots that freezing, restoring and the variable flags share. Restoring reads
// back exactly what freezing saved because both walk it with the same level and flags, so a slot
// added here takes part in all three.
template <class Visit>
void NaturalAimController::forEachExplicitSlot(int level, const uint8_t* flags, Visit visit) const {
  const PropertyLayout& L = propertyLayout();
  const int N = L.nc, P = L.np;
  if (level > P) {
    for (int j = 0; j < N; ++j) {
      if (flags && flags[j]) continue;
      visit(L.ZC + j, Treatment::FREEZE);
      for (int p = 0; p < P; ++p) visit(L.xcp(p, j), Treatment::FREEZE);
    }
    // Part of the composition is still implicit at this level, so the densities are evaluated
    // again after freezing; they are only backed up here.
    for (int p = 0; p < P; ++p) {
      visit(L.DENSITY + p, Treatment::COPY);
      visit(L.MASS_DENSITY + p, Treatment::COPY);
    }
    return;
  }
  for (int p = 0; p < P; ++p)
    for (int j = 0; j < N; ++j) visit(L.xcp(p, j), Treatment::FREEZE);
  for (int j = 0; j < N; ++j) visit(L.ZC + j, Treatment::FREEZE);
  for (int p = 0; p < P; ++p) {
    visit(L.DENSITY + p, Treatment::FREEZE);
    // The mass density keeps its current value and its derivatives over the implicit unknowns,
    // unlike the molar density, which goes back to the step start.
    visit(L.MASS_DENSITY + p, Treatment::COPY_TRUNCATED);
  }
}

namespace {
// Drops the derivatives of x with respect to unknowns numbered first or higher.
void dropDerivativesFrom(ADScalar& x, int64_t first) {
  // Derivatives are stored in blocks of four consecutive unknowns, sorted by block. For first = 10
  // the block is 2 and the place in it 2: unknowns 8 and 9 survive, 10 and 11 are zeroed, and
  // later blocks are cut off.
  const int64_t block = first >> 2;
  DerivEntry* e = x.derivs.begin;
  while (e != x.derivs.end() && e->block < block) ++e;
  if (e != x.derivs.end() && e->block == block) {
    for (int k = static_cast<int>(first & 3); k < 4; ++k) e->d[k] = 0.0;
    ++e;
  }
  x.derivs.setEnd(e);
}

[[noreturn]] void noFluid() {
  fatalError(-1, "The explicit treatment has no fluid to evaluate the cells with.\n");
}
}  // namespace

// Saves the cell's explicit slots, puts step-start values in them, then brings the dependent
// properties into line. The backup has room for one state per cell, so a cell has to be restored
// before it is frozen again.
void NaturalAimController::freezeExplicitVariables(int level, int i, const uint8_t* flags) {
  const PropertyLayout& L = propertyLayout();
  UnknownBlock& block = unknowns->blocks[0];
  const size_t base = static_cast<size_t>(i) * block.width;
  ADScalar* R = &block.values[base];
  const double* S = stepStart->wholeRows(0).values.data + base;
  const size_t backup = static_cast<size_t>(i) * std::max(L.total, L.totalWorking);
  ADScalar* B = &backupRows[backup];
  int32_t* counts = &backupCounts[backup];
  const int64_t firstUnknown = static_cast<int64_t>(block.firstUnknown[static_cast<size_t>(i)]);
  forEachExplicitSlot(level, flags, [&](int k, Treatment t) {
    // Saving the value and the length of the derivative list is enough, because the entries stay
    // in their storage when the list is cleared. Nothing may write derivatives into these slots
    // until they are restored.
    if (t == Treatment::FREEZE) {
      B[k].val = R[k].val;
      counts[k] = static_cast<int32_t>(R[k].derivs.size());
      R[k].val = S[k];
      R[k].derivs.clear();
      return;
    }
    // These slots are rewritten or truncated in place, so the whole scalar is copied, derivatives
    // included.
    B[k] = R[k];
    // Unknowns from firstUnknown + level on are the explicit ones: at level 2 with first unknown
    // 8, derivatives over 8 and 9 remain.
    if (t == Treatment::COPY_TRUNCATED) dropDerivativesFrom(R[k], firstUnknown + level);
  });
  const int status = block.status[static_cast<size_t>(i)];
  const StatusSet& set = getGlobalData().statusSet;
  phaseScratch_.clear();
  if (status >= 0 && static_cast<size_t>(status) < set.statusPhases.size())
    phaseScratch_ = set.statusPhases[static_cast<size_t>(status)];
  // The frozen part of the composition changes the fluid, so fugacities, densities and mobilities
  // are evaluated again from the mixed row.
  if (level > L.np) {
    if (!fluid) noFluid();
    fluid->computeFugacities(R, R[L.PRES].val, R[L.TEMP].val);
    for (int p : phaseScratch_) fluid->density(R, p);
    fluid->computeMobilities(R, phaseScratch_);
  } else if (level != 1 && phaseScratch_.size() > 1) {
    if (!fluid) noFluid();
    fluid->computeMobilitiesForCell(R, phaseScratch_);
  } else {
    // With pressure-level treatment or a single phase the mobilities and capillary pressures are
    // those of the step start. They are not in the shared slot list, so restoreExplicitVariables
    // does not bring back the earlier ones.
    for (int p = 0; p < L.np; ++p) {
      R[L.MOBILITY + p] = S[L.MOBILITY + p];
      R[L.PC + p] = S[L.PC + p];
    }
  }
}

// One byte for each of the first nPrimary unknowns of a cell, 1 for implicit and 0 for frozen. The
// array is a member reused by the next call, so the pointer should not be kept across calls.
const uint8_t* NaturalAimController::implicitVariableFlags(int nPrimary) {
  const int F = fullLevel();
  const size_t n = levels.size();
  variableFlags_.assign(n * static_cast<size_t>(std::max(nPrimary, 0)), 1);
  if (!unknowns || unknowns->blocks.empty()) return variableFlags_.data();
  const UnknownBlock& b = unknowns->blocks[0];
  for (size_t i = 0; i < n && i < b.blockCount; ++i) {
    const int level = levels[i];
    const int status = b.status[i];
    if (level >= F || status < 0 || status >= b.statusCount) continue;
    uint8_t* f = &variableFlags_[i * static_cast<size_t>(nPrimary)];
    forEachExplicitSlot(level, flagsOf(static_cast<int>(i)), [&](int k, Treatment t) {
      if (t != Treatment::FREEZE) return;
      const int place = b.tableEntry(status, k);
      // Slots that are not unknowns in this status are passed over, and so is place 0: the first
      // unknown of a cell always stays implicit.
      if (place > 0 && place < nPrimary) f[place] = 0;
    });
  }
  return variableFlags_.data();
}

void NaturalAimController::restoreExplicitVariables(int level, int i, const uint8_t* flags) {
  const PropertyLayout& L = propertyLayout();
  ADScalar* R = &unknowns->blocks[0].values[static_cast<size_t>(i) * unknowns->blocks[0].width];
  const size_t backup = static_cast<size_t>(i) * std::max(L.total, L.totalWorking);
  const ADScalar* B = &backupRows[backup];
  const int32_t* counts = &backupCounts[backup];
  forEachExplicitSlot(level, flags, [&](int k, Treatment t) {
    // Giving the list its old length makes the entries left in storage valid again, which spares
    // copying them.
    if (t == Treatment::FREEZE) {
      R[k].val = B[k].val;
      R[k].derivs.length = static_cast<uint32_t>(counts[k]);
    } else {
      R[k] = B[k];
    }
  });
}
