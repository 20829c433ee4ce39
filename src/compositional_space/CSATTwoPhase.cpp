/*
 * Looks up phase status, fractions and compositions on tabulated tie-lines in place of a flash.
 * interpolate nudges the feed off zero, finds the grid cell, tries the tables above their critical
 * pressure, then below it, and after a miss adds a table for that feed and tries once more. A
 * table is built by climbing the pressures at each temperature, bisecting for the pressure where
 * the split ends and filling a finer band below it. kValues hands starting values from split to
 * split, and lastCompositions and lastFractions hold the last hit for the copy methods, so
 * look-ups must not overlap.
 */
#include "compositional_space/CSATTwoPhase.h"

#include <algorithm>
#include <cmath>

#include "compositional_space/TabulationFluid.h"
#include "compositional_space/TieSimplexTable.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "phase_equilibrium/TwoPhaseFlash.h"
#include "model/StatusSet.h"

namespace {
// Both bounds are compared with the squared length from tieLineLength. In the bisection a value
// above 8.1e-7 still counts as two phases and one below the trivial bound as a single phase; a
// value between them, such as 8.5e-8 short of neither, ends the search at that pressure.
constexpr double kTrivialLength = 8.999999999999999e-8;  // one unit in the last place below 9e-8
constexpr double kTwoPhaseLength = 8.1e-7;
// Squared length below which the last tie-line is the critical one (those
// that end at a critical point have shrunk below 1e-6; a lost tie-line is
// a tenth of the composition space long).
constexpr double kCriticalLength = 1e-6;
}  // namespace

// The two tolerances are squared here because the searches compare squared distances and never
// take a root: a tolerance of 1e-3 is held as 1e-6. Compositions are stored as one block of nc gas
// values followed by nc oil values, which is why the arrays have np * nc entries.
CSATTwoPhase::CSATTwoPhase(const CsatSettings& s, TabulationFluid* fluid)
    : CSATInterpolation(s.csatNc, s.csatNp, s),
      octreePrecision(s.csatParameter),
      refinedLevels(s.csatGridCount),
      tableFlashFactor(s.csatFactor),
      acceptTolerance2(s.csatTolerance * s.csatTolerance),
      nearPhaseDistance2(s.csatTolerance2 * s.csatTolerance2),
      ownerFluid(fluid),
      shiftP(s.csatPressureShift),
      kValues(static_cast<std::size_t>((np - 1) * nc), 0.0),
      savedKValues(static_cast<std::size_t>((np - 1) * nc), 0.0),
      lastCompositions(static_cast<std::size_t>(np * nc), 0.0),
      lastFractions(static_cast<std::size_t>(np), 0.0),
      tieLineLow(static_cast<std::size_t>(np * nc), 0.0),
      tieLineHigh(static_cast<std::size_t>(np * nc), 0.0),
      clampedComposition(static_cast<std::size_t>(nc), 0.0),
      flashOilComposition(static_cast<std::size_t>(nc), 0.0),
      flashGasComposition(static_cast<std::size_t>(nc), 0.0),
      gammaValues(static_cast<std::size_t>(nc > np ? nc - np : 0), ADScalar(0.0)),
      workCompositions(static_cast<std::size_t>(np * nc), 0.0),
      workFractions(static_cast<std::size_t>(np), 0.0),
      zVector_(static_cast<std::size_t>(nc), 0.0) {
  // The refined grid divides by ln(n) and the band needs two levels.
  if (refinedLevels < 2) fatalError(1, "CSAT: the number of refined levels (item 11) must be at least 2\n");
  // The gas block, the oil block at offset nc and the second fraction taken as one minus the first
  // are written into the methods below, so another phase count cannot be handled.
  if (np != 2) fatalError(1, "CSAT: the tie-line tables need two phases\n");
  Statistics& stats = Statistics::instance();
  stats.registerTimer(&checksTimer, "CSAT_TWO_PH_CHECKS");
  refinedGrid.resize(static_cast<std::size_t>(refinedLevels));
  // Level 0 gives 0 (the MCP itself) and the last level gives 1 (the bottom of the band), with the
  // levels crowded towards the MCP. With 10 levels, level 1 is 1 - ln 9 / ln 10 = 0.046 while the
  // last gap runs from 0.699 to 1.
  for (int k = 0; k < refinedLevels; ++k)
    refinedGrid[static_cast<std::size_t>(k)] = 1.0 - std::log(static_cast<double>(refinedLevels - k)) /
                                                         std::log(static_cast<double>(refinedLevels));
  flash = std::make_unique<TwoPhaseFlash>(nc, np, fluid, np + 1, fluid ? fluid->getEos() : nullptr);
  stats.registerTimer(&subCriticalTimer, "CSAT SubCrit Search");
  stats.registerTimer(&superCriticalTimer, "CSAT SupCrit Search");
  stats.registerTimer(&gammaFlashTimer, "Gamma flash");
}

CSATTwoPhase::~CSATTwoPhase() = default;

// The fluid is borrowed, not owned. The flash object keeps its own pointers to the fluid and its
// equation of state, so they are switched together here; changing one alone would mix two fluids
// in a split. ownerFluid is left as it was.
void CSATTwoPhase::setGammaFluid(TabulationFluid* fluid) {
  gammaFluid = fluid;
  flash->owner = fluid;
  flash->engine.ownerFluid = fluid;
  flash->eos = fluid ? fluid->getEos() : nullptr;
}

// The index comes from the width of the first interval, so the grid must be evenly spaced. On a
// grid 100, 110, ..., 150 with last = 5, x = 150 gives floor(5) = 5, which the min brings back to
// interval 4 so that index + 1 stays a valid node.
int CSATTwoPhase::regularSearch(const std::vector<double>& grid, int last, double x, int& index) {
  // With a single interval or a single node there is nothing to search, and index 0 is returned
  // without a range check. This is how a table with one temperature accepts the temperature it is
  // given.
  if (last <= 1) {
    index = 0;
    return 0;
  }
  if (grid[0] <= x && x <= grid[static_cast<std::size_t>(last)]) {
    index = std::min(static_cast<int>(std::floor((x - grid[0]) / (grid[1] - grid[0]))), last - 1);
    return 0;
  }
  return regularSearchFailure(x, grid[0], grid[static_cast<std::size_t>(last)]);
}

// The last tie-line sits in the main table at the row of the node where the split was lost, so
// that row belongs to the MCP and not to its grid pressure. Call this only when mcpPressure is
// positive, since mcpIndex is -1 for a temperature without an MCP.
const double* CSATTwoPhase::criticalTieLine(const TieSimplexTable& table, int j) const {
  return table.tieLine(table.mcpIndex[static_cast<std::size_t>(j)], j);
}

// The gas fraction is solved from the component whose gas and oil values differ most, which keeps
// the divisor as large as possible. With gas 0.8, oil 0.2 and feed 0.5 it is 0.5; with feed 0.9 it
// is 1.17. Fractions are not clamped, because values outside 0 to 1 mark a feed on the extension
// of the tie-line.
double CSATTwoPhase::projectOnTieLine(const double* x, double* fractions) const {
  const double* gas = x;
  const double* oil = x + nc;
  int k = -1;
  double largest = 0.0;
  for (int i = 0; i < nc; ++i) {
    const double d = std::fabs(gas[i] - oil[i]);
    if (d > largest) {
      largest = d;
      k = i;
    }
  }
  // No component differs, so both ends coincide and the fraction would be 0 / 0.
  if (k < 0) fatalError(1, "Wrong xcp in CSAT\n");
  const double* zc = clampedComposition.data();
  const double v = (zc[k] - oil[k]) / (gas[k] - oil[k]);
  fractions[0] = v;
  fractions[1] = 1.0 - v;
  // What is left after the fit: component k cancels by construction, so the distance comes from
  // how far the other components stray from the line.
  double d2 = 0.0;
  for (int i = 0; i < nc; ++i) {
    const double r = zc[i] - (oil[i] + v * (gas[i] - oil[i]));
    d2 += r * r;
  }
  return d2;
}

// Picks one of four pieces by pressure: the critical tie-line from M upwards, the refined band
// from M - S to M, the shortened interval that ends at the band, or a plain grid interval. The
// caller must pass the interval i that holds P and its weight w. False is returned only inside a
// band whose construction failed.
bool CSATTwoPhase::tieLineAt(double P, int j, int i, double w, const TieSimplexTable& table, double* out) const {
  const auto js = static_cast<std::size_t>(j);
  const double M = table.mcpPressure[js], S = shiftP;
  const int n = refinedLevels;
  const std::size_t width = table.width;
  const double* lower;
  const double* upper;
  double weight;
  if (M > 0.0 && P >= M) {
    std::copy_n(criticalTieLine(table, j), width, out);
    return true;
  }
  if (M > 0.0 && M - S <= P) {
    if (table.refinedFailed[js]) return false;
    // Levels run downwards in pressure, so the first one below P closes the bracket. With 3
    // levels, M = 200 and S = 10 they lie at 200, 196.31 and 190; P = 195 gives g = 2 and weight
    // (195 - 196.31) / (190 - 196.31) = 0.21. At P = M - S no level is strictly below P and the
    // initial value serves.
    int g = n - 1;  // at the bottom of the band: its lowest level, weight 1
    for (int l = 1; l < n; ++l)
      if (M - S * refinedGrid[static_cast<std::size_t>(l)] < P) {
        g = l;
        break;
      }
    // buildRefinedTable fills levels from 1 up, so the critical tie-line of the main table has to
    // stand in for level 0.
    lower = g == 1 ? criticalTieLine(table, j) : table.refinedTieLine(g - 1, j);
    upper = table.refinedTieLine(g, j);
    const double Pa = M - S * refinedGrid[static_cast<std::size_t>(g - 1)], Pb = M - S * refinedGrid[static_cast<std::size_t>(g)];
    weight = (P - Pa) / (Pb - Pa);
  } else if (M > 0.0 && i == table.refinedStart[js]) {
    // The node above may hold the critical tie-line or nothing, so the interval ends at the band's
    // lowest level and the caller's weight no longer fits. With Pi = 180, a next node at 200 and M
    // - S = 190, P = 185 has w = 0.25 but needs 0.5.
    lower = table.tieLine(i, j);
    upper = table.refinedTieLine(n - 1, j);
    const double Pi = pressureGrid[static_cast<std::size_t>(i)];
    weight = (P - Pi) / ((M - S) - Pi);
  } else {
    lower = table.tieLine(i, j);
    upper = table.tieLine(i + 1, j);
    weight = w;
  }
  for (std::size_t e = 0; e < width; ++e) out[e] = lower[e] + weight * (upper[e] - lower[e]);
  return true;
}

// Takes the same pieces as tieLineAt, chosen by the value of P, and carries derivatives through
// the weight. The two must be changed together, or values used for status and for properties would
// part.
bool CSATTwoPhase::tieLineAtAD(const ADScalar& P, int j, int i, const ADScalar& w, const TieSimplexTable& table,
                               ADVector& out) {
  const auto js = static_cast<std::size_t>(j);
  const double M = table.mcpPressure[js], S = shiftP;
  const int n = refinedLevels;
  const std::size_t width = table.width;
  out.resize(width);
  const double* lower;
  const double* upper;
  const ADScalar* weight = &w;
  if (M > 0.0 && P.val >= M) {
    // The entries are set from plain numbers, so from the MCP upwards the compositions no longer
    // vary with pressure.
    const double* c = criticalTieLine(table, j);
    for (std::size_t e = 0; e < width; ++e) out[e] = c[e];
    return true;
  }
  if (M > 0.0 && M - S <= P.val) {
    if (table.refinedFailed[js]) return false;
    int g = n - 1;
    for (int l = 1; l < n; ++l)
      if (M - S * refinedGrid[static_cast<std::size_t>(l)] < P.val) {
        g = l;
        break;
      }
    lower = g == 1 ? criticalTieLine(table, j) : table.refinedTieLine(g - 1, j);
    upper = table.refinedTieLine(g, j);
    const double Pa = M - S * refinedGrid[static_cast<std::size_t>(g - 1)], Pb = M - S * refinedGrid[static_cast<std::size_t>(g)];
    // Pa lies above Pb, so the weight falls as pressure rises and its pressure derivative is
    // negative.
    refinedWeight = (P.expr() - Pa) / (Pb - Pa);
    weight = &refinedWeight;
  } else if (M > 0.0 && i == table.refinedStart[js]) {
    lower = table.tieLine(i, j);
    upper = table.refinedTieLine(n - 1, j);
    const double Pi = pressureGrid[static_cast<std::size_t>(i)];
    boundaryWeight = (P.expr() - Pi) / ((M - S) - Pi);
    weight = &boundaryWeight;
  } else {
    lower = table.tieLine(i, j);
    upper = table.tieLine(i + 1, j);
  }
  for (std::size_t e = 0; e < width; ++e) out[e] = weight->expr() * (upper[e] - lower[e]) + lower[e];
  return true;
}

// Writes values and leaves the derivatives of the targets as they were. It reads what the last
// look-up stored, so call it after a successful interpolate and before the next one. The oil
// fraction is rebuilt as one minus the gas fraction, which makes the pair sum to one.
void CSATTwoPhase::copyLastPhaseFractions(ADScalar* x, ADScalar* fractions) {
  for (std::size_t e = 0; e < lastCompositions.size(); ++e) x[e].val = lastCompositions[e];
  fractions[0].val = lastFractions[0];
  fractions[1].val = 1.0 - lastFractions[0];
}

void CSATTwoPhase::copyLastPhaseFractionValues(ADScalar* x, double* fractions) {
  for (std::size_t e = 0; e < lastCompositions.size(); ++e) x[e].val = lastCompositions[e];
  fractions[0] = lastFractions[0];
  fractions[1] = 1.0 - lastFractions[0];
}

bool CSATTwoPhase::interpolate(const ADScalar& P, const ADScalar& T, const ADScalar* z, ADScalar*, const int*,
                               int* status) {
  *status = -1;
  if (!ownerFluid) {
    // The gamma formulation's object has no fluid of its own to flash with.
    logMsg(3) << "CSAT: no owning fluid for the tie-line look-up\n";
    return false;
  }
  // Keeps zero components positive without changing the sum: with 4 components summing to 1, a
  // zero becomes 1e-6 / 1.000004 and the total is still (1 + 4e-6) / (1 + 4e-6) = 1. The searches
  // and a newly built table both use this feed.
  for (int i = 0; i < nc; ++i)
    clampedComposition[static_cast<std::size_t>(i)] = (z[i].val + 1e-6) / (1.0 + nc * 1e-6);
  const int pFound = regularSearch(pressureGrid, nPressureIntervals, P.val, pressureIndex);
  const int tFound = regularSearch(temperatureGrid, nTemperatureIntervals, T.val, temperatureIndex);
  if (pFound < 0 || tFound < 0) {
    logMsg(3) << "Incorrect Pressure/Temperature for CSATInterpolation, P= " << P << "\n";
    return false;
  }
  const auto ip = static_cast<std::size_t>(pressureIndex), it = static_cast<std::size_t>(temperatureIndex);
  // With one temperature there is no node it + 1 to read, so the weight is set to 0.
  const double tT = nTemperatures > 1 ? (T.val - temperatureGrid[it]) / (temperatureGrid[it + 1] - temperatureGrid[it]) : 0.0;
  const double tP = (P.val - pressureGrid[ip]) / (pressureGrid[ip + 1] - pressureGrid[ip]);
  // At most one table is added per call. The second pass is there to find the feed on its own new
  // table; if the build fails or the pass still misses, the caller gets false and status -1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    startTimer(superCriticalTimer);
    int s = superCriticalSearch(P.val, T.val, tP, tT);
    stopTimer(superCriticalTimer);
    if (s < 0) {
      startTimer(subCriticalTimer);
      s = subCriticalSearch(P.val, T.val, tP, tT);
      stopTimer(subCriticalTimer);
    }
    if (s >= 0) {
      *status = s;
      return true;
    }
    if (attempt == 0 && !buildPressureTables(clampedComposition.data(), true)) break;
  }
  logMsg(2) << "\nPROBLEM IN CSAT FOR T = " << T.val << ", p = " << P.val << "; RUNNING CONVENTIONAL ...\n";
  return false;
}

// Returns the label of a single phase for a feed above a table's critical pressure, or -1 if no
// table fits. Tables are tried in the order they were added and the first match wins.
int CSATTwoPhase::superCriticalSearch(double P, double T, double, double tT) {
  const int iT = temperatureIndex;
  const std::size_t width = workCompositions.size();
  for (auto& tp : tables) {
    TieSimplexTable& t = *tp;
    if (nTemperatures == 1) {
      const double M = t.mcpPressure[static_cast<std::size_t>(iT)];
      if (!(M > 0.0 && P >= M)) continue;
      // A quarter of the squared tolerance is half the tolerance in distance: for 1e-3 the feed
      // must lie within 5e-4 of the critical tie-line, stricter than the test below the MCP.
      if (projectOnTieLine(criticalTieLine(t, iT), lastFractions.data()) >= 0.25 * acceptTolerance2) continue;
      FlashBase* fluidFlash = ownerFluid->getFlash();
      if (!fluidFlash) {
        logMsg(3) << "CSAT: the fluid has no flash to label a single phase\n";
        continue;
      }
      ++t.hits;
      return fluidFlash->labelSinglePhase(T, clampedComposition);
    }
    // The critical pressure between two temperatures is taken as linear, which needs an MCP at
    // both. With 200 and 220 and tT = 0.25 the limit is 205.
    const double Ml = t.mcpPressure[static_cast<std::size_t>(iT)], Mh = t.mcpPressure[static_cast<std::size_t>(iT + 1)];
    if (!(Ml > 0.0 && Mh > 0.0 && P >= Ml + tT * (Mh - Ml))) continue;
    const double* cl = criticalTieLine(t, iT);
    const double* ch = criticalTieLine(t, iT + 1);
    for (std::size_t e = 0; e < width; ++e) workCompositions[e] = cl[e] + tT * (ch[e] - cl[e]);
    if (projectOnTieLine(workCompositions.data(), lastFractions.data()) >= 0.25 * acceptTolerance2) continue;
    ++t.hits;
    // Single gas (status 0) or single oil (status 1).
    return lastFractions[0] > 0.5 ? 0 : 1;
  }
  return -1;
}

// Stops at the first table whose tie-line passes within the tolerance of the feed and gives a
// valid status. The tie-line is interpolated straight into lastCompositions and its fractions into
// lastFractions, so breaking out there leaves the hit in place for nearBoundaryCheck and the copy
// methods.
int CSATTwoPhase::subCriticalSearch(double P, double T, double tP, double tT) {
  const int iT = temperatureIndex, iP = pressureIndex;
  const std::size_t width = lastCompositions.size();
  int status = -1;
  for (auto& tp : tables) {
    const TieSimplexTable& t = *tp;
    if (nTemperatures == 1) {
      const double M = t.mcpPressure[static_cast<std::size_t>(iT)];
      if (M > 0.0 && P >= M) continue;
      if (!tieLineAt(P, iT, iP, tP, t, lastCompositions.data())) continue;
    } else {
      const double Ml = t.mcpPressure[static_cast<std::size_t>(iT)], Mh = t.mcpPressure[static_cast<std::size_t>(iT + 1)];
      if (Ml > 0.0 && Mh > 0.0 && P >= Ml + tT * (Mh - Ml)) continue;
      if (!tieLineAt(P, iT, iP, tP, t, tieLineLow.data()) || !tieLineAt(P, iT + 1, iP, tP, t, tieLineHigh.data()))
        continue;
      for (std::size_t e = 0; e < width; ++e) lastCompositions[e] = tieLineLow[e] + tT * (tieLineHigh[e] - tieLineLow[e]);
    }
    const double d2 = projectOnTieLine(lastCompositions.data(), lastFractions.data());
    // A feed too far from the line and fractions that give no status both end as -1 and send the
    // loop on to the next table.
    status = d2 < acceptTolerance2 ? statusFromPhaseFractions(lastFractions.data(), np) : -1;
    if (status >= 0) break;
  }
  if (status < 0) return -1;
  startTimer(checksTimer);
  const int checked = nearBoundaryCheck(P, T);
  stopTimer(checksTimer);
  return checked >= 0 ? checked : status;
}

// A hit close to the composition of its larger phase is confirmed by a
// flash seeded with the tabulated K-values; -1 when the status stands.
int CSATTwoPhase::nearBoundaryCheck(double P, double T) {
  const double* zc = clampedComposition.data();
  // The phase with more than half the amount is the one whose composition the feed approaches at a
  // phase boundary, where a small table error can flip the status.
  const double* near = lastFractions[1] > 0.5 ? &lastCompositions[static_cast<std::size_t>(nc)] : lastCompositions.data();
  double d2 = 0.0, smallest = 1.0;
  for (int i = 0; i < nc; ++i) {
    d2 += (zc[i] - near[i]) * (zc[i] - near[i]);
    smallest = std::min(smallest, zc[i]);
  }
  // Written as a negated comparison so that a distance that is not a number also leaves the status
  // alone. Feeds with a component under 1e-4 skip the flash.
  if (!(d2 < nearPhaseDistance2) || smallest < 1e-4) return -1;
  for (int i = 0; i < nc; ++i)
    kValues[static_cast<std::size_t>(i)] = lastCompositions[static_cast<std::size_t>(i)] / lastCompositions[static_cast<std::size_t>(nc + i)];
  const FluidInputData& f = getGlobalData().fluid;
  int status = -1;
  double iterations = 0.0;
  // The flash writes over lastFractions and lastCompositions, so the copy methods then return its
  // result and not the table's.
  const int r = flash->flashEntry(P, T, clampedComposition, 10.0 * f.ssiTolerance, f.eosTolerance, lastFractions,
                                  lastCompositions, status, scratch_, kValues.data(), iterations, 1);
  if (r >= 0) return statusFromPhaseFractions(lastFractions.data(), np);
  logMsg(2) << "\nNEGATIVE FLASH PROBLEM, SUPPOSE GAS FOR p = " << P << "\n";
  // Both blocks take the feed's composition, which matches the single gas status returned below.
  std::copy_n(zc, nc, lastCompositions.begin());
  std::copy_n(zc, nc, lastCompositions.begin() + nc);
  return 0;
}

// ---- Construction ----

double CSATTwoPhase::tieLineLength(const std::vector<double>& x) const {
  double L = 0.0;
  for (int c = 0; c < nc; ++c) {
    const double d = x[static_cast<std::size_t>(c)] - x[static_cast<std::size_t>(nc + c)];
    L += d * d;
  }
  return L;
}

// One entry for both kinds of table: z is a feed composition in flash mode and a set of gamma
// coordinates otherwise. Either way kValues is the starting point, the tie-line lands in
// workCompositions, and a negative result means no split.
int CSATTwoPhase::phaseSplit(const double* z, double P, double T, bool flashMode) {
  if (!flashMode) return timedGammaFlash(z, P, T, kValues, workCompositions);
  const FluidInputData& f = getGlobalData().fluid;
  std::copy_n(z, nc, zVector_.begin());
  int status = -1;
  double iterations = 0.0;
  return flash->flashEntry(P, T, zVector_, tableFlashFactor * f.ssiTolerance, f.eosTolerance, workFractions,
                           workCompositions, status, scratch_, kValues.data(), iterations, 1);
}

int CSATTwoPhase::timedGammaFlash(const double* z, double P, double T, std::vector<double>& K, std::vector<double>& x) {
  x.assign(static_cast<std::size_t>(np * nc), 0.0);
  flashOilComposition.assign(static_cast<std::size_t>(nc), 0.0);
  flashGasComposition.assign(static_cast<std::size_t>(nc), 0.0);
  for (std::size_t k = 0; k < gammaValues.size(); ++k) gammaValues[k] = z[k];
  startTimer(gammaFlashTimer);
  const int r = gammaFluid->gammaFlash(P, T, z, K, flashOilComposition, flashGasComposition, false);
  stopTimer(gammaFlashTimer);
  if (r < 0) return -1;
  // gammaFlash hands back oil before gas, while a stored tie-line has gas first, so the blocks are
  // placed by hand.
  std::copy(flashGasComposition.begin(), flashGasComposition.end(), x.begin());
  std::copy(flashOilComposition.begin(), flashOilComposition.end(), x.begin() + nc);
  return r;
}

void CSATTwoPhase::storeTieLine(int i, int j, const double* x, TieSimplexTable& table) const {
  std::copy_n(x, table.width, table.tieLine(i, j));
}

// The table is built apart and appended only when complete, so a failure leaves the list as it
// was. CSPInterpolation counts on one success adding one table at the end.
bool CSATTwoPhase::buildPressureTables(const double* z, bool flashMode) {
  if (!flashMode && !gammaFluid) return false;
  auto table = std::make_unique<TieSimplexTable>(np, nc, nPressures, nTemperatures, refinedLevels, 0);
  if (buildTieLineNodes(z, *table, flashMode) < 0) return false;
  for (int j = 0; j < nTemperatures; ++j) {
    const auto js = static_cast<std::size_t>(j);
    const double M = table->mcpPressure[js];
    if (!(M > 0.0)) {
      table->refinedStart[js] = -1;
      continue;
    }
    // The band needs a regular node below it to start from. With a lowest pressure of 50, SHIFT_P
    // 10 and an MCP at 58, the band would begin at 48 and the table is refused.
    if (pressureGrid[0] >= M - shiftP) {
      logMsg(2) << "P_MIN : " << M - shiftP << ", SHIFT_P : " << M - pressureGrid[0] << "\n";
      return false;
    }
    int i = 0;
    if (regularSearch(pressureGrid, nPressureIntervals, M - shiftP, i) < 0) {
      logMsg(0) << "Incorrect Pressure for CSATInterpolation, P= " << M - shiftP << "\n";
      fatalExit(1);
    }
    table->refinedStart[js] = i;
    kValues.resize(static_cast<std::size_t>(nc));
    const double* x = table->tieLine(i, j);
    // The node at or below the bottom of the band supplies the K-values for the first refined
    // split. They must be reset here, because the node loop has left kValues at its last
    // temperature and pressure.
    for (int c = 0; c < nc; ++c) kValues[static_cast<std::size_t>(c)] = x[c] / x[nc + c];
    // A failure here does not drop the table: it is flagged in refinedFailed, tieLineAt then
    // refuses the band, and the pressures below stay usable.
    buildRefinedTable(j, temperatureGrid[js], z, *table, flashMode);
  }
  ++Statistics::instance().csatTieLines;
  tables.push_back(std::move(table));
  return true;
}

// Climbs the pressures at each temperature, starting each split from the K-values the previous one
// left behind. The first pressure of a later temperature starts from the tie-line at the same
// pressure one temperature lower.
int CSATTwoPhase::buildTieLineNodes(const double* z, TieSimplexTable& table, bool flashMode) {
  for (int j = 0; j < nTemperatures; ++j) {
    const auto js = static_cast<std::size_t>(j);
    bool failed = false;
    for (int i = 0; i < nPressures; ++i) {
      const double P = pressureGrid[static_cast<std::size_t>(i)];
      if (i == 0) {
        kValues.resize(static_cast<std::size_t>(nc));
        if (j > 0) {
          const double* x = table.tieLine(0, j - 1);
          for (int c = 0; c < nc; ++c) kValues[static_cast<std::size_t>(c)] = x[c] / x[nc + c];
        } else if (flashMode) {
          ownerFluid->gasPhaseKValues(pressureGrid[0], temperatureGrid[0], kValues.data());
        } else {
          wilsonKValues(*gammaFluid->getEos(), pressureGrid[0], temperatureGrid[0], kValues.data());
        }
      }
      // A split that fails may already have changed kValues, and the bisection must start from the
      // last good ones.
      savedKValues = kValues;
      const int r = phaseSplit(z, P, temperatureGrid[js], flashMode);
      if (r >= 0 && tieLineLength(workCompositions) >= kTrivialLength) {
        storeTieLine(i, j, workCompositions.data(), table);
        continue;
      }
      failed = true;
      kValues = savedKValues;
      const int m = computeMCP(i, j, z, table, flashMode);
      // 1 means the MCP was found, so higher pressures have no tie-line to store. 2 means a
      // tie-line was recovered for this node and the climb goes on.
      if (m == 1) break;
      if (m == -1) return -1;
    }
    if (!failed) {
      table.mcpPressure[js] = -1.0;
      table.mcpIndex[js] = -1;
    }
  }
  return 0;
}

// Bisects between node i - 1, which split, and node i, which did not. Returns 1 with the MCP
// recorded, 2 when the tie-line reaches up to node i after all, and -1 when the table cannot be
// built.
int CSATTwoPhase::computeMCP(int i, int j, const double* z, TieSimplexTable& table, bool flashMode) {
  if (i == 0) {
    logMsg(2) << "\nMCP AT P_0; INCREASE PRESSURE RANGE (DECREASE P_MIN) OR INCREASE NPRES\n";
    return -1;
  }
  const auto js = static_cast<std::size_t>(j);
  const double T = temperatureGrid[js];
  savedKValues = kValues;
  double lo = pressureGrid[static_cast<std::size_t>(i - 1)], hi = pressureGrid[static_cast<std::size_t>(i)];
  for (int step = 0; step < 100; ++step) {
    const double mid = 0.5 * (lo + hi);
    // Restarting from the K-values of the highest pressure that still split keeps a failed or
    // collapsed trial from spoiling the next one.
    kValues = savedKValues;
    double L = 0.0;
    bool found = false;
    if (phaseSplit(z, mid, T, flashMode) < 0) {
      hi = mid;
    } else {
      L = tieLineLength(workCompositions);
      if (L > kTwoPhaseLength) {
        lo = mid;
        savedKValues = kValues;
      } else if (L < kTrivialLength) {
        hi = mid;
      } else {
        found = true;
      }
    }
    // From nodes 10 apart this is reached after 20 halvings (10 / 2^20 = 9.5e-6). A failed split
    // leaves L at 0, so the loop then carries on until some split succeeds and there is a tie-line
    // to store.
    if (!found && hi - lo < 1e-5) {
      if (L > kTwoPhaseLength) {
        // Two phases persist to within 1e-4 of the node, so the tie-line found there serves as the
        // node's own and no MCP is set.
        if (pressureGrid[static_cast<std::size_t>(i)] - mid < 1e-4) {
          storeTieLine(i, j, workCompositions.data(), table);
          return 2;
        }
        if (mid - pressureGrid[static_cast<std::size_t>(i - 1)] < 1e-4) {
          logMsg(2) << "ERROR IN MCP CALCULATION: NON-TRIVIAL TIE-SIMPLEX AT P1\n";
          return -1;
        }
        found = true;
      } else if (L > 0.0) {
        // The tie-line has shrunk to a point between two splits 1e-5 apart:
        // that is where it ends, in gamma mode too. Failing the table there
        // left every simplex at that point without tie-lines, and its cells
        // went on in molar variables as one phase where they had two.
        found = true;
      }
    }
    if (found) {
      table.mcpPressure[js] = mid;
      table.mcpIndex[js] = i;
      // Tells a tie-line that shrank to a point from one lost while still long. CSPInterpolation
      // treats vertices with a lost one differently.
      table.mcpCritical[js] = L < kCriticalLength;
      storeTieLine(i, j, workCompositions.data(), table);
      return 1;
    }
  }
  logMsg(2) << "\nERROR: ITERATION # EXCEEDS 1000 IN MCP COMPUTATION\n";
  return -1;
}

// Works upwards from M - SHIFT_P so that each split starts from the longer tie-line just below it.
// One failure flags the whole band for this temperature.
bool CSATTwoPhase::buildRefinedTable(int j, double T, const double* z, TieSimplexTable& table, bool flashMode) {
  const double M = table.mcpPressure[static_cast<std::size_t>(j)];
  for (int k = refinedLevels - 1; k >= 1; --k) {
    const double Pk = M - refinedGrid[static_cast<std::size_t>(k)] * shiftP;
    if (phaseSplit(z, Pk, T, flashMode) < 0) {
      logMsg(2) << "\nERROR: FAILURE IN REFINED TABLE CONSTRUCTION FOR T = " << T << "\n";
      table.refinedFailed[static_cast<std::size_t>(j)] = 1;
      return false;
    }
    std::copy(workCompositions.begin(), workCompositions.end(), table.refinedTieLine(k, j));
  }
  return true;
}
