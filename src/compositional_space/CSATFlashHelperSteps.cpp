// The tabulation steps of the three-phase tables: tie-simplexes over the
// grid with the MCP bisection, the phase-fraction grid of a node and the
// node statuses of its status table.
#include <algorithm>
#include <bit>
#include <cmath>

#include "compositional_space/TieSimplexTable.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "compositional_space/CSATFlashHelper.h"
#include "phase_equilibrium/FlashBase.h"

namespace {
// Smallest triangle area still accepted as a three-phase split; the grid fill and the MCP
// bisection share this limit.
constexpr double kMinArea = 0.001;

// Phases present in a status index (bit mask minus one).
int presentPhases(int status, int np) {
  // A failed flash (-1) counts as no phases. Otherwise status + 1 is the bit mask: status 6 gives
  // 7, binary 111, so three phases; status 2 gives 3, so two.
  if (status < 0) return 0;
  return std::popcount(static_cast<unsigned>(status + 1) & ((1u << np) - 1u));
}
}  // namespace

// Takes half the root of the Gram determinant of two edge vectors, which works for any number of
// components. Vertices (1,0,0), (0,1,0), (0,0,1) give d11 = d22 = 2 and d12 = 1, so s = 3 and the
// area is about 0.866.
double CSATFlashHelper::simplexArea(const double* x, int nc) {
  double d11 = 0.0, d22 = 0.0, d12 = 0.0;
  for (int i = 0; i < nc; ++i) {
    const double a = x[nc + i] - x[i], b = x[2 * nc + i] - x[i];
    d11 += a * a;
    d22 += b * b;
    d12 += a * b;
  }
  // Rounding can push s slightly below zero for nearly collinear vertices; the clamp keeps the
  // root from giving NaN.
  const double s = d11 * d22 - d12 * d12;
  return 0.5 * std::sqrt(s > 0.0 ? s : 0.0);
}

// Entries 0 to nc-1 receive phase 1 over phase 0 and the next nc receive phase 2 over phase 0, so
// phase 0 must have no zero mole fraction.
void CSATFlashHelper::kValuesFromPhases(const double* x) {
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < nc; ++i)
      kValues[static_cast<std::size_t>(i + j * nc)] = x[(j + 1) * nc + i] / x[i];
}

// Splits the member feed, so feed must be filled beforehand. Callers that need the starting
// K-values again afterwards keep their own copy.
bool CSATFlashHelper::engineFlash(double P, double T, int phases, const int* list, double ssiTol, double tol) {
  int ssi = 0, newton = 0;
  return engine->flash(phases, P, T, feed, list, kValues, splitCompositions, splitFractions, ssi, newton, true, ssiTol,
                       tol, true, 100) >= 0;
}

// The split vectors are handed over as work space, so results of an earlier split have to be
// copied out before this call.
int CSATFlashHelper::tableFlashStatus(double P, double T, const ADScalar* z) {
  const FluidInputData& f = getGlobalData().fluid;
  int status = -1;
  const int result = tableFlash->flash(P, T, z, f.ssiTolerance, f.eosTolerance, splitFractions, splitCompositions,
                                       status, stabilityScratch_, nullptr, iterationScratch_, flashMode);
  return result >= 0 ? status : -1;
}

// The table joins the list only after it is completely filled, so a failure leaves the stored
// tables as they were.
bool CSATFlashHelper::addTieSimplex(const ADScalar* z) {
  auto table = std::make_unique<TieSimplexTable>(3, nc, pressureCount, temperatureCount, 0, gridSize);
  if (!computeTieSimplexes(z, *table)) {
    logMsg(0) << "CSAT: Problems with Tie-Simplex computations\n";
    return false;
  }
  tables.push_back(std::move(table));
  return true;
}

// Tries up to three flashes at the lowest grid pressure until one shows all three phases, then
// takes the K-values from its compositions. On failure kValues is left untouched and the caller
// picks another start.
bool CSATFlashHelper::initialSplit(int t, const ADScalar* z) {
  const double P = pressures[0];
  int status = tableFlashStatus(P, temperatures[static_cast<std::size_t>(t)], z);
  flashMode = 1;
  // This retry leaves the grid temperature, so its K-values are only a starting guess;
  // computeTieSimplexes solves again at the grid temperature.
  if (presentPhases(status, np) < np) status = tableFlashStatus(P, 340.0, z);
  if (presentPhases(status, np) < np) {
    // A synthetic start: the first and last components at 0.3, the rest even.
    for (int i = 0; i < nc; ++i)
      feedValues[static_cast<std::size_t>(i)].val = i == 0 || i == nc - 1 ? 0.3 : 0.4 / (nc - 2);
    // With nc = 4 the start is 0.3, 0.2, 0.2, 0.3, which sums to one. Only feedValues changes; the
    // later engine split still uses the composition in feed.
    status = tableFlashStatus(P, temperatures[static_cast<std::size_t>(t)], feedValues.begin);
  }
  if (presentPhases(status, np) < np) return false;
  kValuesFromPhases(splitCompositions.data());
  return true;
}

// Fills the lowest pressure for all temperatures first, then climbs in pressure one temperature at
// a time. The second pass takes its starting K-values from the first and may copy from the
// preceding temperature, so neither order can be swapped.
bool CSATFlashHelper::computeTieSimplexes(const ADScalar* z, TieSimplexTable& table) {
  const FluidInputData& f = getGlobalData().fluid;
  for (int i = 0; i < nc; ++i) {
    feed[static_cast<std::size_t>(i)] = z[i].val;
    logMsg(2) << "zc = " << z[i].val << "\n";
  }
  const std::size_t width = splitCompositions.size();
  int lastGood = 0;
  for (int t = 0; t < temperatureCount; ++t) {
    if (!initialSplit(t, z)) {
      if (t == 0) {
        logMsg(0) << "CSAT: Problems in initial K-values computations\n";
        return false;
      }
      // No three-phase start was found here, so the neighbouring temperature's tie-simplex
      // supplies the K-values.
      kValuesFromPhases(table.tieLine(0, t - 1));
    }
    if (engineFlash(pressures[0], temperatures[static_cast<std::size_t>(t)], np, phaseList.data(), f.ssiTolerance,
                    f.eosTolerance) &&
        simplexArea(splitCompositions.data(), nc) >= kMinArea) {
      std::copy_n(splitCompositions.begin(), width, table.tieLine(0, t));
      lastGood = t;
    } else {
      // The first temperature has no earlier tie-simplex to fall back on, so its failure ends the
      // tabulation.
      if (!multipleTemperatures || t == 0) {
        logMsg(0) << "CSAT: Problems with Tie-Simplex computations ip = 0\n";
        return false;
      }
      std::copy_n(table.tieLine(0, lastGood), width, table.tieLine(0, t));
    }
  }
  for (int t = 0; t < temperatureCount && pressureCount > 1; ++t) {
    const auto ts = static_cast<std::size_t>(t);
    // True while the preceding pressure step gave no usable split. It starts true, so the
    // bisection runs only after a success above the lowest pressure.
    bool stale = true;
    kValuesFromPhases(table.tieLine(0, t));
    for (int j = 1; j < pressureCount; ++j) {
      previousKValues = kValues;
      if (engineFlash(pressures[static_cast<std::size_t>(j)], temperatures[ts], np, phaseList.data(), f.ssiTolerance,
                      f.eosTolerance) &&
          simplexArea(splitCompositions.data(), nc) >= kMinArea) {
        std::copy_n(splitCompositions.begin(), width, table.tieLine(j, t));
        stale = false;
      } else if (!stale) {
        // The first failure after a success brackets the MCP between j-1 and j. The K-values from
        // before the failed split are put back, since the bisection starts from them.
        kValues = previousKValues;
        if (searchMCP(j, t, table) != 1) {
          std::copy_n(table.tieLine(j - 1, t), width, table.tieLine(j, t));
          table.mcpPressure[ts] = pressures[static_cast<std::size_t>(j)];
          table.mcpIndex[ts] = j;
        }
        stale = true;
        // Higher pressures are still tried, from the K-values of the lowest pressure; a later
        // success followed by a failure overwrites the stored MCP.
        kValuesFromPhases(table.tieLine(0, t));
      } else {
        kValuesFromPhases(table.tieLine(0, t));
        // Every node needs some vertices for the interpolation, so a failed one copies its
        // neighbour. Lookups recognise such copies by their coinciding corners.
        std::copy_n(t > 0 ? table.tieLine(j, t - 1) : table.tieLine(j - 1, 0), width, table.tieLine(j, t));
      }
    }
    // The split still held at the highest pressure, so no MCP lies inside the grid, which -1
    // marks.
    if (!stale) {
      table.mcpPressure[ts] = -1.0;
      table.mcpIndex[ts] = -1;
    }
  }
  return true;
}

// Bisects the pressure between nodes j-1 and j. An area above 0.05 raises the lower end, a failed
// split or an area below kMinArea lowers the upper end, and anything between ends the search.
// Returns 1 with the MCP stored, or -1.
int CSATFlashHelper::searchMCP(int j, int t, TieSimplexTable& table) {
  const FluidInputData& f = getGlobalData().fluid;
  const auto ts = static_cast<std::size_t>(t);
  std::vector<double>& saved = previousKValues;
  saved = kValues;
  double lo = pressures[static_cast<std::size_t>(j - 1)], hi = pressures[static_cast<std::size_t>(j)];
  // The tie-simplex of the last successful split (or the failed one's output).
  double* remembered = table.tieLine(j, t);
  // This writes straight into the table slot (j, t); after a -1 the caller replaces its content
  // with the tie-simplex at j-1.
  std::copy(splitCompositions.begin(), splitCompositions.end(), remembered);
  for (int steps = 0;; ++steps) {
    const double mid = 0.5 * (lo + hi);
    // Each trial restarts from the K-values of the last clearly three-phase split, not from those
    // of a failed or collapsed one.
    kValues = saved;
    double area = 0.0;
    bool found = false;
    if (!engineFlash(mid, temperatures[ts], np, phaseList.data(), f.ssiTolerance, f.eosTolerance)) {
      hi = mid;
    } else {
      area = simplexArea(splitCompositions.data(), nc);
      std::copy(splitCompositions.begin(), splitCompositions.end(), remembered);
      if (area > 0.05) {
        lo = mid;
        saved = kValues;
      } else if (area < kMinArea) {
        hi = mid;
      } else {
        found = true;
      }
    }
    // A bracket of width 10 gets below 1e-5 after 20 halvings.
    if (!found && hi - lo < 1e-5) {
      if (area > 0.05) {
        // A large triangle right at the lower pressure means that no collapse was located, so the
        // search gives up.
        if (!(pressures[static_cast<std::size_t>(j)] - mid < 1e-4) &&
            mid - pressures[static_cast<std::size_t>(j - 1)] < 1e-4) {
          logMsg(2) << "ERROR IN MCP CALCULATION: NON-TRIVIAL TIE-SIMPLEX AT P1\n";
          return -1;
        }
        // An area of exactly zero, which a failed split also leaves, is not accepted here; halving
        // goes on up to the limit of 100 trials.
        found = true;
      } else if (area != 0.0) {
        found = true;
      }
    }
    if (found) {
      table.mcpPressure[ts] = mid;
      table.mcpIndex[ts] = j;
      return 1;
    }
    if (steps + 1 >= 100) {
      logMsg(2) << "\nERROR: ITERATION # EXCEEDS 100 IN MCP COMPUTATION\n";
      return -1;
    }
  }
}

// Works from kValues alone and writes into the shared nuGrid. The oil range comes first, because
// each row's gas range is asked for at that row's fixed oil fraction. The grid size must be at
// least 2, as the steps divide by n - 1.
bool CSATFlashHelper::defineNuBounds() {
  const int n = gridSize;
  if (!nuBoundsSolver.getNuBounds(np, nc, kValues.data())) return false;
  boundsFractions.assign(static_cast<std::size_t>(np - 1), 0.0);
  bool first = true;
  nuBoundsSolver.getNuBoundsVertices(nc, np, 2, kValues.data(), boundsFractions.data(), first, bounds_.data());
  const double oilMin = bounds_[2], oilMax = bounds_[3];
  if (oilMin > oilMax) fatalError(1, "CSAT: Nu bounds problems\n");
  if (oilMax - oilMin < 1e-12) fatalError(1, "CSAT: Nu1 bounds, problem\n");
  NuGridRecord& g = *nuGrid;
  // The inset is of rounding size: for a range of 0 to 1 with n = 11, nu1Step is 0.1 and the last
  // row lies at 1, both to rounding.
  const double delta = (oilMax - oilMin) / n * 1e-15;
  g.nu1Min = oilMin + delta;
  g.nu1Step = (oilMax - g.nu1Min) / (n - 1) * (1.0 - delta);
  g.nu1Max = g.nu1Min + (n - 1) * g.nu1Step;
  for (int i = 0; i < n; ++i) {
    const auto r = static_cast<std::size_t>(i);
    boundsFractions[1] = g.nu1Min + i * g.nu1Step;
    first = true;
    nuBoundsSolver.getNuBoundsVertices(nc, np, 1, kValues.data(), boundsFractions.data(), first, bounds_.data());
    const double lo = bounds_[0], hi = bounds_[1];
    if (lo > hi) fatalError(1, "CSAT: Nu bounds problems\n");
    // A row whose gas range shrinks to a point is only flagged, unlike a collapsed oil range,
    // which is fatal.
    if (hi - lo < 1e-15) {
      g.degenerateRows[r] = true;
      g.rowLower[r] = lo;
      g.rowSteps[r] = (hi - lo) / (n - 1) * (1.0 - 1e-12);
      g.rowUpper[r] = lo + (n - 1) * g.rowSteps[r];
    } else {
      g.degenerateRows[r] = false;
      const double d = (hi - lo) / n * 1e-15;
      g.rowLower[r] = lo + d;
      g.rowSteps[r] = (hi - g.rowLower[r]) / (n - 1) * (1.0 - d);
      g.rowUpper[r] = g.rowLower[r] + (n - 1) * g.rowSteps[r];
    }
  }
  return true;
}

namespace {
// Emplace never overwrites, so a second store under one key is fatal; callers look the key up
// first.
void storeStatus(std::map<int, int>& statuses, int key, int status) {
  if (!statuses.emplace(key, status).second)
    fatalError(1, "CSAT Problem (CRITICAL): non unique key in status table\n");
}
}  // namespace

// Must run once per node, before any computeNodeStatus there. A second run would store the keys of
// degenerate rows twice, which is fatal. The grid is copied because the next node reuses nuGrid.
void CSATFlashHelper::prepareNuGrid(TieSimplexTable& e, int p, int t) {
  kValuesFromPhases(e.tieLine(p, t));
  if (!defineNuBounds()) fatalError(1, "CSAT: Problems in defineNuBounds\n");
  const std::size_t node = e.node(p, t);
  e.nuGridDefined[node] = 1;
  e.nuGrids[node] = *nuGrid;
  // Storing -1 for a whole degenerate row in advance means that lookups find an answer and never
  // flash its points.
  for (int i = 0; i < gridSize; ++i)
    if (nuGrid->degenerateRows[static_cast<std::size_t>(i)])
      for (int j = 0; j < gridSize; ++j) storeStatus(e.statusTables[node], i + e.keyWidth * j, -1);
}

// Mixes the vertices with weight nu1 on phase 2, nu2 on phase 1 and the remainder on phase 0: nu1
// = 0.2 and nu2 = 0.3 leave 0.5. A false return leaves feedValues partly overwritten.
bool CSATFlashHelper::nodeComposition(double nu1, double nu2, const double* x) {
  for (int i = 0; i < nc; ++i) {
    const double v = nu2 * x[nc + i] + (1.0 - nu1 - nu2) * x[i] + nu1 * x[2 * nc + i];
    feedValues[static_cast<std::size_t>(i)].val = v;
    if (v < 1e-9 || v > 0.999999999) return false;
  }
  return true;
}

// Call only for a key not yet in the status table. A failure is stored as -1 too, so the point is
// not flashed again.
int CSATFlashHelper::computeNodeStatus(TieSimplexTable& e, int p, int t, int i, int j) {
  const std::size_t node = e.node(p, t);
  const NuGridRecord& g = e.nuGrids[node];
  const double nu1 = g.nu1Step * i + g.nu1Min;
  const double nu2 = g.rowSteps[static_cast<std::size_t>(i)] * j + g.rowLower[static_cast<std::size_t>(i)];
  int status = -1;
  if (!nodeComposition(nu1, nu2, e.tieLine(p, t))) {
    logMsg(3) << "CSAT: Problems with nu bounds. Negative oevrall composition\n";
  } else {
    status = tableFlashStatus(pressures[static_cast<std::size_t>(p)], temperatures[static_cast<std::size_t>(t)],
                              feedValues.begin);
    if (status >= 0) ++Statistics::instance().csatSupportingPoints;
  }
  storeStatus(e.statusTables[node], i + e.keyWidth * j, status);
  return status;
}
