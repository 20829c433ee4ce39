/*
 * Answers phase-state queries from stored tie-simplexes, and returns false when the caller has to
 * run its own flash. A query is placed in a pressure-temperature cell, matched against each
 * table's vertices blended to that point, and then projected on the four corner tie-simplexes to
 * read their status grids. The cell indices and weights are members that interpolate sets, so the
 * search and corner steps are valid only after it has done so. Tables are added after enough
 * misses, and their status grids are filled by flashes as points are first needed.
 */
#include <cmath>
#include <limits>

#include "compositional_space/CSATInterpolation.h"
#include "compositional_space/TabulationFluid.h"
#include "compositional_space/TieSimplexTable.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"

// The last value comes before the first in the arguments, and out must already hold count entries.
// Five points with last 200 and first 100 give 100, 125, 150, 175, 200.
void linspace(int count, double last, double first, std::vector<double>& out) {
  const double step = count >= 2 ? (last - first) / (count - 1) : 0.0;
  for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = first + i * step;
}

// A temperature range of width 0 holds one temperature, however many the
// deck asks for: its nodes would coincide, and the lookups divide by their
// spacing (ten temperatures from 350 to 350 read far outside the tables).
static int temperatureCount(const CsatSettings& s) {
  // An inverted range also collapses to one temperature, while a count below one passes through
  // for the constructor to refuse.
  return s.csatTemperatureCount > 1 && !(s.csatTemperatureMax > s.csatTemperatureMin) ? 1 : s.csatTemperatureCount;
}

CSATInterpolation::CSATInterpolation(int componentCount, int phaseCount, const CsatSettings& s)
    : nPressureIntervals(s.csatPressureCount - 1),
      nTemperatureIntervals(temperatureCount(s) - 1),
      temperatureVaries(temperatureCount(s) > 1),
      nc(componentCount),
      np(phaseCount),
      nTemperatures(temperatureCount(s)),
      nPressures(s.csatPressureCount) {
  // The weights divide by the grid steps: a grid of one pressure has none.
  if (nPressures < 2 || nTemperatures < 1)
    fatalError(1, "CSAT: the pressure grid needs at least two points and the temperature grid one\n");
  pressureGrid.resize(static_cast<std::size_t>(nPressures));
  temperatureGrid.resize(static_cast<std::size_t>(nTemperatures));
  linspace(nPressures, s.csatPressureMax, s.csatPressureMin, pressureGrid);
  // With a single temperature the step is 0, so the grid holds just the minimum.
  linspace(nTemperatures, s.csatTemperatureMax, s.csatTemperatureMin, temperatureGrid);
}

std::unique_ptr<FlashBase> CSATTable::tableFlashOf(TabulationFluid* fluid, int nc) {
  std::unique_ptr<FlashBase> flash = fluid ? fluid->createTableFlash(nc, 3) : nullptr;
  if (!flash) fatalError(1, "CSAT with three phases needs the MFLASH or GHCFLASH fluid model. Exit...\n");
  return flash;
}

CSATTable::CSATTable(int componentCount, const CsatSettings& s, TabulationFluid* fluid)
    : CSATTable(componentCount, s, fluid, tableFlashOf(fluid, componentCount)) {}

CSATTable::CSATTable(int componentCount, const CsatSettings& s, FlashOwner* fluid, std::unique_ptr<FlashBase> tf,
                     bool requireGrid)
    : CSATInterpolation(componentCount, 3, s),
      flash(std::move(tf)),
      cornerVertices(static_cast<std::size_t>(3 * componentCount), 0.0),
      nu(3, 0.0),
      toleranceSquared(s.csatTolerance * s.csatTolerance),
      coarseStride(s.csatOddCount < 1 ? 1 : s.csatOddCount),
      zValues_(static_cast<std::size_t>(componentCount), 0.0) {
  // The status search lowers its stride by 2 and has to end at 1: 4 becomes 5 and runs 5, 3, 1,
  // whereas an even stride would stop at 2.
  if (coarseStride % 2 == 0) ++coarseStride;
  // The four-corner test reads the next node on both axes, and the status
  // grid divides by nuGridSize - 1.
  if (requireGrid && nTemperatures < 2)
    fatalError(1, "CSAT with three phases needs at least two grid temperatures\n");
  if (requireGrid && s.csatOption < 2)
    fatalError(1, "CSAT: the phase-fraction grid needs at least two points per axis\n");
  // The helper keeps a bare pointer to the flash. The class declares flash before flashHelper, so
  // the helper is destroyed first and the pointer stays valid during its lifetime.
  flashHelper = std::make_unique<CSATFlashHelper>(componentCount, fluid, flash.get(), pressureGrid, temperatureGrid,
                                                  s.csatOption);
}

CSATTable::~CSATTable() = default;

// Relies on even spacing: on 100 to 200 in steps of 25, x = 160 gives floor(2.4) = 2. The last
// grid point itself is outside. A single interval returns index 0 without a range check, so
// weights there may leave 0 to 1.
int CSATTable::regularSearch(const std::vector<double>& grid, int intervals, double x, int& index) {
  if (intervals <= 1) {
    index = 0;
    return 0;
  }
  if (grid[0] <= x && x < grid[static_cast<std::size_t>(intervals)]) {
    index = static_cast<int>(std::floor((x - grid[0]) / (grid[1] - grid[0])));
    if (index > intervals - 1) index = intervals - 1;  // rounding just below the last point
    return 0;
  }
  return regularSearchFailure(x, grid[0], grid[static_cast<std::size_t>(intervals)]);
}

int regularSearchFailure(double x, double lo, double hi) {
  logMsg(3) << "Regular search failure " << "X = " << x << " X_min = " << lo << " X_max = " << hi << "\n";
  return -1;
}

// Least-squares fit with the aqueous vertex as origin, solved from the 2 x 2 normal equations. For
// unit vertices w, g, o and z = (0.5, 0.3, 0.2), det = -3, b = 0.2, c = 0.3 and a = 0.5. Fractions
// are not clipped, so a point outside the triangle gets a negative one.
void CSATTable::projectOnTieSimplex(const double* z, const double* v, double* fractions, double& d2) const {
  const double* w = v;
  const double* g = v + nc;
  const double* o = v + 2 * nc;
  double OO = 0.0, OG = 0.0, GG = 0.0, OZ = 0.0, GZ = 0.0;
  for (int i = 0; i < nc; ++i) {
    const double O = o[i] - w[i], G = g[i] - w[i], Z = z[i] - w[i];
    OO += O * O;
    OG += O * G;
    GG += G * G;
    OZ += O * Z;
    GZ += G * Z;
  }
  const double det = OG * OG - OO * GG;
  // Both quantities are divisors below; GG is zero when the gas and aqueous vertices coincide.
  if (det == 0.0 || GG == 0.0) {
    // A tie-simplex without area has no plane to project on: never a match.
    fractions[0] = fractions[1] = fractions[2] = 0.0;
    d2 = std::numeric_limits<double>::infinity();
    return;
  }
  const double b = (OG * GZ - OZ * GG) / det;
  const double c = (GZ - b * OG) / GG;
  const double a = 1.0 - b - c;
  fractions[0] = b;
  fractions[1] = c;
  fractions[2] = a;
  // What remains of z after the fit is its offset from the plane, summed as squares to compare
  // with toleranceSquared without a root.
  d2 = 0.0;
  for (int i = 0; i < nc; ++i) {
    const double r = z[i] - a * w[i] - c * g[i] - b * o[i];
    d2 += r * r;
  }
}

// Returns the first table within the tolerance, not the nearest, so the order of the list matters.
bool CSATTable::findTieSimplex(const double* z, int& entry, bool& coinciding) {
  const int ip = pressureIndex, it = temperatureIndex;
  const double wP = pressureWeight, wT = temperatureWeight;
  const std::size_t width = cornerVertices.size();
  double smallest = 1e6;
  double fractions[3];
  for (std::size_t e = 0; e < flashHelper->tables.size(); ++e) {
    const TieSimplexTable& t = *flashHelper->tables[e];
    const double* corners[4] = {t.tieLine(ip, it), t.tieLine(ip + 1, it), t.tieLine(ip, it + 1),
                                t.tieLine(ip + 1, it + 1)};
    // Bilinear blend of the corner vertices: weights wP = 0.25 and wT = 0.5 give the corners
    // 0.375, 0.125, 0.375 and 0.125.
    for (std::size_t k = 0; k < width; ++k)
      cornerVertices[k] = (1.0 - wT) * ((1.0 - wP) * corners[0][k] + wP * corners[1][k]) +
                          wT * ((1.0 - wP) * corners[2][k] + wP * corners[3][k]);
    double d2 = 0.0;
    projectOnTieSimplex(z, cornerVertices.data(), fractions, d2);
    if (d2 < toleranceSquared) {
      entry = static_cast<int>(e);
      coinciding = false;
      // Corners less than 1e-15 apart usually mean that the tabulation copied a neighbour where no
      // split was found. One such pair is enough for interpolate to leave the cell to the fluid's
      // flash.
      for (int a = 0; a < 4 && !coinciding; ++a)
        for (int b = a + 1; b < 4 && !coinciding; ++b) {
          double s = 0.0;
          for (std::size_t k = 0; k < width; ++k) s += (corners[a][k] - corners[b][k]) * (corners[a][k] - corners[b][k]);
          coinciding = s < 1e-30;
        }
      return true;
    }
    if (d2 < smallest) smallest = d2;
  }
  logMsg(3) << "CSAT: Distance to simplex " << std::sqrt(smallest) << "\n";
  return false;
}

// The distance is dropped, because the tolerance was already checked against the blended
// tie-simplex; only the fractions in nu are used.
void CSATTable::projectAtCorner(const double* z, int entry, int p, int t) {
  double d2 = 0.0;
  projectOnTieSimplex(z, flashHelper->tables[static_cast<std::size_t>(entry)]->tieLine(p, t), nu.data(), d2);
}

int CSATTable::cornerStatus(const double* z, int entry) {
  const int nodes[4][2] = {{pressureIndex, temperatureIndex},
                           {pressureIndex + 1, temperatureIndex},
                           {pressureIndex, temperatureIndex + 1},
                           {pressureIndex + 1, temperatureIndex + 1}};
  int statuses[4] = {-1, -1, -1, -1};
  for (int c = 0; c < 4; ++c) {
    projectAtCorner(z, entry, nodes[c][0], nodes[c][1]);
    // One corner without an answer decides the result, so the rest are skipped, which saves their
    // flashes.
    if (!statusAtCorner(nu.data(), entry, nodes[c][0], nodes[c][1], statuses[c])) break;
  }
  if (statuses[0] >= 0 && statuses[0] == statuses[1] && statuses[0] == statuses[2] && statuses[0] == statuses[3])
    return statuses[0];
  // Counts only real disagreement, where every corner had a status.
  if (statuses[0] >= 0 && statuses[1] >= 0 && statuses[2] >= 0 && statuses[3] >= 0) ++Statistics::instance().diffAmgPT;
  return -1;
}

// Status stays -1 unless all four corners agree. A miss may tabulate z as a new tie-simplex and
// then repeats the search once.
bool CSATTable::interpolate(const ADScalar& P, const ADScalar& T, const ADScalar* z, ADScalar*, const int*,
                            int* status) {
  Statistics& stats = Statistics::instance();
  *status = -1;
  const int stored = static_cast<int>(flashHelper->tables.size());
  const int pFound = regularSearch(pressureGrid, nPressureIntervals, P.val, pressureIndex);
  const int tFound = regularSearch(temperatureGrid, nTemperatureIntervals, T.val, temperatureIndex);
  if (pFound < 0 || tFound < 0) {
    logMsg(3) << "Incorrect Pressure/Temperature for CSATInterpolation, P= " << P << "\n";
    return false;
  }
  const auto ip = static_cast<std::size_t>(pressureIndex), it = static_cast<std::size_t>(temperatureIndex);
  // With one temperature there is no next grid point to divide by, so the weight is 0.
  temperatureWeight = temperatureVaries
                          ? (T.val - temperatureGrid[it]) / (temperatureGrid[it + 1] - temperatureGrid[it])
                          : 0.0;
  pressureWeight = (P.val - pressureGrid[ip]) / (pressureGrid[ip + 1] - pressureGrid[ip]);
  for (int i = 0; i < nc; ++i) zValues_[static_cast<std::size_t>(i)] = z[i].val;
  const double* zv = zValues_.data();

  int entry = -1;
  bool coinciding = false;
  if (findTieSimplex(zv, entry, coinciding)) {
    if (!coinciding) {
      const int s = cornerStatus(zv, entry);
      if (s >= 0) {
        *status = s;
        ++stats.csatComputedStatuses;
        return true;
      }
    }
    ++stats.csatPreciseChecks;
    return false;
  }
  // The counter starts above the threshold, so the first miss adds a table at once. After that it
  // restarts at 0 and the 100th further miss may add the next. A failed addition does not reset
  // it, so the next miss tries again.
  ++missCount;
  if (stored > maxTieSimplexes || missCount < missesPerAddition) {
    ++stats.csatPreciseChecks;
    return false;
  }
  logMsg(3) << "CSAT: Adding new simplex\n";
  if (!flashHelper->addTieSimplex(z)) {
    ++stats.csatPreciseChecks;
    return false;
  }
  missCount = 0;
  ++stats.csatTieSimplexes;
  // The new table can still miss z, since some of its corners may be copies of neighbours instead
  // of splits of z.
  if (!findTieSimplex(zv, entry, coinciding)) {
    logMsg(3) << "------------------CSAT fail----------------" << "\n";
    ++stats.diffAmgPT;
    return false;
  }
  if (coinciding) {
    ++stats.csatPreciseChecks;
    return false;
  }
  const int s = cornerStatus(zv, entry);
  if (s >= 0) {
    *status = s;
    logMsg(3) << "CSAT done" << "\n";
    return true;
  }
  logMsg(3) << "CSAT fail" << "\n";
  ++stats.csatPreciseChecks;
  return false;
}

// Looks for a grid cell around the oil fraction v[0] and gas fraction v[1] whose four corner
// points share one status. It starts with wide cells, which need few flashes in uniform regions,
// and narrows the gas stride and then the oil stride when they disagree.
bool CSATTable::statusAtCorner(const double* v, int entry, int p, int t, int& status) {
  Statistics& stats = Statistics::instance();
  TieSimplexTable& e = *flashHelper->tables[static_cast<std::size_t>(entry)];
  const std::size_t node = e.node(p, t);
  // The grid of a node is built on first use and only once, as prepareNuGrid requires.
  if (!e.nuGridDefined[node]) flashHelper->prepareNuGrid(e, p, t);
  const NuGridRecord& g = e.nuGrids[node];
  std::map<int, int>& statuses = e.statusTables[node];
  const int n = flashHelper->gridSize, w = e.keyWidth, S = coarseStride;
  status = -1;
  for (int s = S; s >= 1; s -= 2) {
    // Rounds up to the next row that is a multiple of s. With nu1Min = 0, step 0.1 and v[0] =
    // 0.34, s = 3 gives rows 3 and 6, and s = 1 gives rows 3 and 4.
    const int i1 = s * static_cast<int>(std::ceil((v[0] - g.nu1Min) / (s * g.nu1Step)));
    const int i0 = i1 - s;
    // A wide cell can overrun the grid where a narrow one fits: for n = 11 and v[0] = 0.95 in that
    // grid, s = 3 asks for row 12 but s = 1 for row 10. Hence only stride 1 counts as out of
    // bounds.
    if (i1 < s || i1 > n - 1) {
      if (s == 1) ++stats.csatOutOfBounds;
      continue;
    }
    const double a0 = g.nu1Min + i0 * g.nu1Step, a1 = g.nu1Min + i1 * g.nu1Step;
    const auto r0 = static_cast<std::size_t>(i0), r1 = static_cast<std::size_t>(i1);
    for (int r = S; r >= 1; r -= 2) {
      int j1 = -1;
      // Number of multiples of r below n: for n = 11 and r = 3 it is 4, the columns 0, 3, 6 and 9.
      const int kCount = (n + r - 1) / r;
      for (int k = 0; k < kCount; ++k) {
        const double L = g.rowLower[r0] + k * r * g.rowSteps[r0];
        const double U = g.rowLower[r1] + k * r * g.rowSteps[r1];
        // The rows have different gas ranges, so a column is a slanted line from (a0, L) to (a1,
        // U). A negative value puts the point below that line, and the first such column closes
        // the cell from above.
        if ((v[1] - L) * (a1 - a0) - (U - L) * (v[0] - a0) < 0.0) {
          j1 = k * r;
          break;
        }
      }
      // Covers both a point above the last column (-1) and one below column 0, which has no lower
      // neighbour.
      if (j1 < r || j1 > n - 1) {
        if (s == 1 && r == 1) ++stats.csatOutOfBounds;
        continue;
      }
      const int corners[4][2] = {{i1, j1 - r}, {i1, j1}, {i0, j1 - r}, {i0, j1}};
      int found[4];
      for (int c = 0; c < 4; ++c) {
        const int key = corners[c][0] + w * corners[c][1];
        e.lastKey = key;
        const auto at = statuses.find(key);
        // Only points not yet stored are flashed; strides that share a point reuse its status.
        found[c] = at != statuses.end() ? at->second
                                        : flashHelper->computeNodeStatus(e, p, t, corners[c][0], corners[c][1]);
        cornerKeys[c] = key;
      }
      if (found[0] >= 0 && found[0] == found[1] && found[0] == found[2] && found[0] == found[3]) {
        status = found[0];
        return true;
      }
      // Disagreement is counted only at the finest cell, since wider ones are followed by another
      // try.
      if (s == 1 && r == 1) ++stats.diffAmgSupportPoints;
    }
  }
  return false;
}
