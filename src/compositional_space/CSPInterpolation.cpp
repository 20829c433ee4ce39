/*
 * Gives phase compositions at a point of gamma space by blending the tie-lines of the simplex
 * around it, where each vertex has its own table in csat. A call runs setUp, which fixes the grid
 * interval and its weights, then locateWithPoints, which fixes the vertices and theirs; the
 * blending methods read that shared state and are meaningless before it. Where the tables are too
 * coarse or a vertex lost its tie-line, the cell flashes its own and keeps it in a memo.
 * interpolateGamma evaluates at known coordinates, while FindGamma solves for the coordinates and
 * phase fraction that reproduce a feed.
 */
#include "compositional_space/CSPInterpolation.h"

#include <algorithm>
#include <cmath>

#include "compositional_space/TabulationFluid.h"
#include "compositional_space/TieSimplexTable.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"

namespace {
// A free function because the base class needs the value before the object exists. With 4
// components and 2 phases the space has 2 dimensions and its simplices are triangles with 3
// vertices.
int spaceDimension() { return propertyLayout().nc - propertyLayout().np; }
}  // namespace

// pMax reads shared before the move into csat empties it, and thermal reads csat after that move.
// Members are initialised in the order of their declaration, so pMax has to stay declared ahead of
// csat, and csat ahead of thermal.
CSPInterpolation::CSPInterpolation(double margin, std::shared_ptr<CSATTwoPhase> shared)
    : TesselationBuilder(spaceDimension()),
      pMax(shared->pressureGrid.back()),
      csat(std::move(shared)),
      thermal(csat->nTemperatures > 1),
      stepMargin(margin),
      system_(std::max(spaceDimension() + 1, 1)) {
  const int nc = propertyLayout().nc, np = propertyLayout().np;
  buildOctree(nc, np, csat->octreePrecision, margin, pointSet);
  const int d = dimension;
  const auto n = static_cast<std::size_t>(d + 1), width = static_cast<std::size_t>(nc * np);
  simplexWeights.assign(n, ADScalar(0.0));
  cornerCodes.assign(n, 0);
  vertexPoints.assign(n, 0);
  const auto cells = static_cast<std::size_t>(std::max(getGlobalData().grid.nb, 0));
  // -1 marks a cell that has no committed simplex yet; locateWithPoints tests for it before it
  // trusts a reused one.
  cellVertices.assign(cells * n, -1);
  cellVerticesWork.assign(cells * n, -1);
  lowAD_.assign(width, ADScalar(0.0));
  highAD_.assign(width, ADScalar(0.0));
  blendAD_.assign(width, ADScalar(0.0));
  low_.assign(width, 0.0);
  high_.assign(width, 0.0);
  blend_.assign(width, 0.0);
  residuals_.assign(n, ADScalar(0.0));
  working_.assign(n, ADScalar(0.0));
  saved_.assign(n, ADScalar(0.0));
  x_.assign(width, ADScalar(0.0));
  step_.assign(n, 0.0);
  gammaCoordinates_.assign(static_cast<std::size_t>(d), 0.0);
  flashGamma_.assign(static_cast<std::size_t>(nc), 0.0);
  flashK_.assign(static_cast<std::size_t>(nc), 0.0);
  flashOil_.assign(static_cast<std::size_t>(nc), 0.0);
  flashGas_.assign(static_cast<std::size_t>(nc), 0.0);
  ownTieLine_.assign(cells, 0);
  // Layout of one memo: pressure, temperature, d coordinates, nc oil values, nc gas values, then d
  // + 1 derivative columns of 2 nc. For nc = 4 and d = 2 that is 4 + 8 + 24 = 36, the same as 4 +
  // 4 * 8.
  flashMemoStride_ = static_cast<std::size_t>(2 + d) + static_cast<std::size_t>(nc) * static_cast<std::size_t>(2 * d + 4);
  flashMemo_.assign(cells * flashMemoStride_, 0.0);
  flashMemoHeld_.assign(cells, 0);
  Statistics::instance().registerTimer(&propertyTimer, "Gamma properties");
}

CSPInterpolation::~CSPInterpolation() {
  logMsg(1) << "Number of POINTS = " << static_cast<long long>(pointSet.points.size()) << "\n";
}

// Changes x in place. A sum above 1.001 is refused; one between 0.9999999999 and 1.001 is scaled
// down, so 1.0005 becomes 0.9999999999 and the sum stays just under 1; smaller sums are left
// alone.
bool CSPInterpolation::checkGammaSum(std::vector<double>& x) const {
  double s = 0.0;
  for (double v : x) s += v;
  if (s > 1.001) {
    // The run goes on: the caller drops the leaf and reports its own failure.
    logMsg(3) << "Octree problem, sum of gamma is > 1. Exit...\n";
    for (double v : x) logMsg(3) << v << "\t";
    logMsg(3) << "\n";
    return false;
  }
  if (s > 0.9999999999)
    for (double& v : x) v *= 0.9999999999 / s;
  return true;
}

// Fills vertexPoints for the corners of a simplex, building a table for a corner seen for the
// first time. Point number and table number must stay equal, since the tables are later read as
// csat->tables[vertexPoints[j]]; both lists therefore grow by one together. On failure, corners
// added before the failing one are kept.
bool CSPInterpolation::addPoints(const CellHandle& cell, const std::vector<int>& codes, GammaPointSet& points) {
  const LeafCell& leaf = *cell.leaf;
  for (int j = 0; j <= dimension; ++j) {
    const int code = codes[static_cast<std::size_t>(j)];
    // Neighbouring leaves share corners, and the lattice key lets them share the table too.
    // Comparing keys avoids matching points by rounded coordinates.
    cornerLatticeCoordinates(code, leaf.corner, leaf.size, key_);
    const auto found = points.pointIndex.find(key_);
    if (found != points.pointIndex.end()) {
      vertexPoints[static_cast<std::size_t>(j)] = found->second;
      continue;
    }
    // Bit k of the code picks the far side along axis k: code 2 in two dimensions is the corner
    // plus (0, size).
    for (int k = 0; k < dimension; ++k)
      gammaCoordinates_[static_cast<std::size_t>(k)] =
          leaf.corner[static_cast<std::size_t>(k)] + ((code >> k) & 1) * leaf.size;
    if (!checkGammaSum(gammaCoordinates_)) return false;
    if (!csat->buildPressureTables(gammaCoordinates_.data(), false)) {
      logMsg(3) << "Problem in MCP calculations\n";
      return false;
    }
    const int index = static_cast<int>(points.points.size());
    // The key is registered after the table exists, so a corner whose table failed is not mistaken
    // later for a finished point.
    points.pointIndex.emplace(key_, index);
    points.points.push_back(gammaCoordinates_);
    vertexPoints[static_cast<std::size_t>(j)] = index;
  }
  return true;
}

// Has to run first in each evaluation: it lends the fluid to csat for new tables and sets the
// interval indices and weights that the blending methods read.
void CSPInterpolation::setUp(const ADScalar& P, const ADScalar& T, TabulationFluid* fluid, int cell) {
  csat->setGammaFluid(fluid);
  const std::vector<double>& pg = csat->pressureGrid;
  const std::vector<double>& tg = csat->temperatureGrid;
  if (CSATTwoPhase::regularSearch(pg, csat->nPressureIntervals, P.val, pressureIndex) < 0 ||
      CSATTwoPhase::regularSearch(tg, csat->nTemperatureIntervals, T.val, temperatureIndex) < 0) {
    // A cell the tables cannot place: stop, never carry on with another fluid.
    logMsg(0) << "Incorrect Pressure/Temperature for CSPInterpolation, P= " << P.val << "\n"
              << "Cell " << getGlobalData().grid.cellPlace(cell) << " is at P = " << P.val << ", T = " << T.val
              << ", outside the CSAT tables (pressures " << pg.front() << " to " << pg.back() << ", temperatures "
              << tg.front() << " to " << tg.back() << "): widen the CSAT ranges\n";
    fatalExit(1);
  }
  const auto i = static_cast<std::size_t>(pressureIndex), k = static_cast<std::size_t>(temperatureIndex);
  const double dP = pg[i + 1] - pg[i];
  // With nodes at 100 and 110, P = 104 gives 0.4. The second form holds the same value with a
  // derivative of 1 / dP = 0.1 with respect to P.
  tP_ = (P.val - pg[i]) / dP;
  tPAD_ = (P.expr() - pg[i]) / dP;
  if (thermal) {
    upperTemperatureIndex = temperatureIndex + 1;
    const double dT = tg[k + 1] - tg[k];
    tT_ = (T.val - tg[k]) / dT;
    tTAD_ = (T.expr() - tg[k]) / dT;
  } else {
    // With one temperature both indices name the same node and the weight is a plain 0, so
    // temperature drops out of the blend.
    upperTemperatureIndex = temperatureIndex;
    tT_ = 0.0;
    tTAD_ = 0.0;
  }
}

// Returns 0 when weights and vertex points are ready, 1 when no simplex holds gamma, and 2 when a
// vertex table could not be built.
int CSPInterpolation::locateWithPoints(const ADScalar* gamma, int cell, bool constantWeights) {
  CellHandle& leaf = located_;
  leaf = {};
  bool reused = false;
  if (!locateSimplex(gamma, cell, pointSet, simplexWeights, cornerCodes, leaf, reused, constantWeights)) return 1;
  // The vertex points are committed with every simplex located, so that a
  // reused simplex is always read with its own points.
  const auto n = vertexPoints.size(), at = static_cast<std::size_t>(cell) * n;
  int* committed = cellVertices.data() + at;
  if (reused && committed[0] >= 0) {
    std::copy(committed, committed + n, vertexPoints.begin());
    return 0;
  }
  if (!addPoints(leaf, cornerCodes, pointSet)) {
    // Dropping the leaf keeps a simplex with missing vertices from being found again as if it were
    // complete.
    pointSet.leaves.erase(leaf.number);
    return 2;
  }
  std::copy(vertexPoints.begin(), vertexPoints.end(), committed);
  std::copy(vertexPoints.begin(), vertexPoints.end(), cellVerticesWork.begin() + static_cast<std::ptrdiff_t>(at));
  return 0;
}

// Tie-line of vertex j at the call's pressure (and temperature), values only.
const double* CSPInterpolation::vertexComposition(int j) {
  // The result lies in low_ and is overwritten by the next call, so callers add one vertex into
  // their sum before asking for the next.
  const TieSimplexTable& table = *csat->tables[static_cast<std::size_t>(vertexPoints[static_cast<std::size_t>(j)])];
  const std::vector<double>& pg = csat->pressureGrid;
  const auto i = static_cast<std::size_t>(pressureIndex);
  const double P = pg[i] + tP_ * (pg[i + 1] - pg[i]);
  // False comes from a vertex whose refined band failed to build. There is no value to blend then,
  // and the run stops.
  if (!csat->tieLineAt(P, temperatureIndex, pressureIndex, tP_, table, low_.data()))
    fatalError(1, "CSP FAIL TO INTERPOLATE\n");
  if (thermal) {
    if (!csat->tieLineAt(P, upperTemperatureIndex, pressureIndex, tP_, table, high_.data()))
      fatalError(1, "CSP FAIL TO INTERPOLATE\n");
    for (std::size_t e = 0; e < low_.size(); ++e) low_[e] += tT_ * (high_[e] - low_[e]);
  }
  return low_.data();
}

// Strips the derivatives and leaves the values in blend_, gas block first, the same form in which
// blendValues hands a start to flashCompositions.
const double* CSPInterpolation::startValues(const ADVector& x) {
  for (std::size_t e = 0; e < blend_.size(); ++e) blend_[e] = x[e].val;
  return blend_.data();
}

// Derivatives enter through the simplex weights alone and the vertex tie-lines are plain numbers,
// because FindGamma searches at fixed pressure and temperature.
void CSPInterpolation::searchCompositions(ADVector& x) {
  const std::size_t width = x.size();
  for (std::size_t e = 0; e < width; ++e) x[e] = 0.0;
  for (int j = 0; j <= dimension; ++j) {
    const double* y = vertexComposition(j);
    const ADScalar& w = simplexWeights[static_cast<std::size_t>(j)];
    for (std::size_t e = 0; e < width; ++e) x[e] += w.expr() * y[e];
  }
}

void CSPInterpolation::blendValues() {
  std::fill(blend_.begin(), blend_.end(), 0.0);
  for (int j = 0; j <= dimension; ++j) {
    const double* y = vertexComposition(j);
    const double w = simplexWeights[static_cast<std::size_t>(j)].val;
    for (std::size_t e = 0; e < blend_.size(); ++e) blend_[e] += w * y[e];
  }
}

// Sets values without touching derivatives, and leaves the same numbers in blend_, where
// interpolateGamma picks them up as the start of a flash.
void CSPInterpolation::compositionValues(ADScalar* x) {
  blendValues();
  for (std::size_t e = 0; e < blend_.size(); ++e) x[e].val = blend_[e];
}

// The full form for properties: the product of weight and tie-line carries derivatives from the
// simplex weights, from pressure and, in a thermal run, from temperature.
void CSPInterpolation::interpolateCompositions(ADScalar* x) {
  const std::size_t width = blend_.size();
  for (std::size_t e = 0; e < width; ++e) x[e] = 0.0;
  const double P0 = csat->pressureGrid[static_cast<std::size_t>(pressureIndex)];
  const double dP = csat->pressureGrid[static_cast<std::size_t>(pressureIndex) + 1] - P0;
  ADScalar& P = pressureAD_;  // a member: a local would take new derivative storage per cell
  // Rebuilds P from its weight, so the value and derivatives agree with the interval chosen in
  // setUp.
  P = tPAD_.expr() * dP + P0;
  for (int j = 0; j <= dimension; ++j) {
    const TieSimplexTable& table = *csat->tables[static_cast<std::size_t>(vertexPoints[static_cast<std::size_t>(j)])];
    if (!csat->tieLineAtAD(P, temperatureIndex, pressureIndex, tPAD_, table, lowAD_))
      fatalError(1, "CSP FAIL TO INTERPOLATE\n");
    // A pointer picks between the single tie-line and the temperature blend, which avoids copying
    // the derivative entries.
    const ADVector* y = &lowAD_;
    if (thermal) {
      if (!csat->tieLineAtAD(P, upperTemperatureIndex, pressureIndex, tPAD_, table, highAD_))
        fatalError(1, "CSP FAIL TO INTERPOLATE\n");
      for (std::size_t e = 0; e < width; ++e)
        blendAD_[e] = lowAD_[e].expr() + tTAD_.expr() * (highAD_[e].expr() - lowAD_[e].expr());
      y = &blendAD_;
    }
    const ADScalar& w = simplexWeights[static_cast<std::size_t>(j)];
    for (std::size_t e = 0; e < width; ++e) x[e] += w.expr() * (*y)[e].expr();
  }
}

// Compares P with the vertices' critical pressures blended by the simplex weights, less the
// margin. With weights of 0.5, one MCP at 200, one vertex without, a top of 300 and a margin of 2,
// M is 0.5 * 200 + 0.5 * 302 = 251 and the answer turns true at 249.
bool CSPInterpolation::isSuperCritical(double P, double margin) const {
  double M = 0.0;
  if (!thermal)
    for (int j = 0; j <= dimension; ++j) {
      const TieSimplexTable& t = *csat->tables[static_cast<std::size_t>(vertexPoints[static_cast<std::size_t>(j)])];
      const double mcp = t.mcpPressure[0];
      // A tie-line still open at the grid's top has no critical point in the
      // tables: they place it up to the top, where the run must stop anyway.
      // Nor has one that the gamma flash lost before it shrank.
      M += simplexWeights[static_cast<std::size_t>(j)].val * (mcp < 0.0 || !t.mcpCritical[0] ? pMax + margin : mcp);
    }
  return P >= M - margin;
}

// One vertex is enough. The test begins a band width below the loss, where the refined levels of
// that vertex lead up to a tie-line that ended while still long.
bool CSPInterpolation::pastLostTieLine(double P) const {
  if (thermal) return false;
  for (int j = 0; j <= dimension; ++j) {
    const TieSimplexTable& t = *csat->tables[static_cast<std::size_t>(vertexPoints[static_cast<std::size_t>(j)])];
    const double M = t.mcpPressure[0];
    if (M > 0.0 && !t.mcpCritical[0] && P >= M - csat->shiftP) return true;
  }
  return false;
}

// Tests the blend against a flash at the simplex's barycentre, at three pressures of the current
// interval. The verdict is stored, so the flashes are done once per simplex and interval. With a
// table tolerance of 1e-2 a component may miss by 2.5e-3.
bool CSPInterpolation::simplexWithinTolerance(double T, TabulationFluid* fluid) {
  if (thermal || !fluid) return true;
  const auto n = static_cast<std::size_t>(dimension + 1);
  checkKey_.assign(vertexPoints.begin(), vertexPoints.end());
  // Sorting makes the key independent of the order in which the vertices were listed; the pressure
  // interval is added afterwards so that it keeps its place at the end.
  std::sort(checkKey_.begin(), checkKey_.end());
  checkKey_.push_back(pressureIndex);
  const auto known = simplexChecked_.find(checkKey_);
  if (known != simplexChecked_.end()) return known->second != 0;
  const int nc = propertyLayout().nc;
  const auto ncs = static_cast<std::size_t>(nc), width = 2 * ncs;
  checkGamma_.assign(ncs, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const std::vector<double>& g = pointSet.points[static_cast<std::size_t>(vertexPoints[j])];
    // The barycentre is the plain mean of the vertex coordinates: gammas of 0.1, 0.2 and 0.6 on
    // one axis give 0.3.
    for (int k = 0; k < dimension; ++k)
      checkGamma_[static_cast<std::size_t>(k)] += g[static_cast<std::size_t>(k)] / static_cast<double>(n);
  }
  checkTable_.assign(width, 0.0);
  checkBlend_.assign(width, 0.0);
  // A quarter of the tables' tolerance: near a phase boundary the gas
  // fraction moves by the composition's miss over the tie-line's length, and
  // misses of 1.5e-3 to 2.4e-3 put cells 5e-3 off in it.
  const double tolerance = 0.25 * std::sqrt(csat->acceptTolerance2);
  const std::vector<double>& pg = csat->pressureGrid;
  const auto i = static_cast<std::size_t>(pressureIndex);
  bool within = true;
  // Both ends of the interval and its middle, at the barycentre, where the
  // vertices' tie-lines weigh alike.
  for (double w : {0.0, 0.5, 1.0}) {
    const double P = pg[i] + w * (pg[i + 1] - pg[i]);
    std::fill(checkBlend_.begin(), checkBlend_.end(), 0.0);
    bool read = true;
    for (std::size_t j = 0; j < n && read; ++j) {
      const TieSimplexTable& table = *csat->tables[static_cast<std::size_t>(vertexPoints[j])];
      read = csat->tieLineAt(P, temperatureIndex, pressureIndex, w, table, checkTable_.data());
      for (std::size_t e = 0; e < width; ++e) checkBlend_[e] += checkTable_[e] / static_cast<double>(n);
    }
    // A failed read leaves the sum incomplete, so this pressure is passed over and does not count
    // against the simplex.
    if (!read) continue;
    bool usable = true;
    for (std::size_t c = 0; c < ncs; ++c) {
      // Once a component is not positive in both phases the flag stays false, and the K-values are
      // replaced as a set below instead of being mixed from two sources.
      usable = usable && checkBlend_[c] > 0.0 && checkBlend_[ncs + c] > 0.0;
      flashK_[c] = usable ? checkBlend_[c] / checkBlend_[ncs + c] : 1.0;
    }
    if (!usable) fluid->gasPhaseKValues(P, T, flashK_.data());
    // Where the barycentre has no tie-line of its own the tables stand.
    if (fluid->gammaFlash(P, T, checkGamma_.data(), flashK_, flashOil_, flashGas_, false) < 0) continue;
    double length2 = 0.0, miss = 0.0;
    for (std::size_t c = 0; c < ncs; ++c) {
      length2 += (flashGas_[c] - flashOil_[c]) * (flashGas_[c] - flashOil_[c]);
      miss = std::max({miss, std::fabs(flashGas_[c] - checkBlend_[c]), std::fabs(flashOil_[c] - checkBlend_[ncs + c])});
    }
    // A flash whose two ends lie closer than 1e-5 (1e-10 squared) has collapsed to one phase and
    // says nothing about the tables' error.
    if (length2 >= 1e-10 && miss > tolerance) {
      within = false;
      break;
    }
  }
  simplexChecked_.emplace(checkKey_, within ? 1 : 0);
  return within;
}

// 0 means the tables serve, 1 that a vertex lost its tie-line, 2 that the blend misses the
// tolerance. A nonzero answer sticks until releaseOwnTieLines, so a cell does not switch between
// table and flash as its pressure moves; 0 is examined again at the next call.
char CSPInterpolation::needsOwnTieLine(int cell, double P, double T, TabulationFluid* fluid) {
  char& held = ownTieLine_[static_cast<std::size_t>(cell)];
  if (!held) held = pastLostTieLine(P) ? 1 : !simplexWithinTolerance(T, fluid) ? 2 : 0;
  return held;
}

void CSPInterpolation::releaseOwnTieLines() { std::fill(ownTieLine_.begin(), ownTieLine_.end(), 0); }

// Releases first, so that cells beyond the end of a shorter record start at 0 and not with an old
// reason.
void CSPInterpolation::restoreOwnTieLines(const std::vector<char>& held) {
  releaseOwnTieLines();
  std::copy_n(held.begin(), std::min(held.size(), ownTieLine_.size()), ownTieLine_.begin());
}

// One flag, pressure, temperature, the coordinates and both compositions: 3 + 2 + 8 = 13 for two
// dimensions and 4 components.
int CSPInterpolation::tieLineWidth() const { return 3 + dimension + 2 * propertyLayout().nc; }

// Copies the leading part of each memo behind a flag of 1 and leaves out the derivative columns,
// which recallFlash can compute again. Cells without a memo are rows of zeros. The returned
// reference is to a member that the next call refills.
const std::vector<double>& CSPInterpolation::lastTieLines() const {
  const auto w = static_cast<std::size_t>(tieLineWidth()), cells = flashMemoHeld_.size();
  tieLineRecord_.assign(cells * w, 0.0);
  for (std::size_t c = 0; c < cells; ++c) {
    if (!flashMemoHeld_[c]) continue;
    double* out = tieLineRecord_.data() + c * w;
    out[0] = 1.0;
    std::copy_n(flashMemo_.data() + c * flashMemoStride_, w - 1, out + 1);
  }
  return tieLineRecord_;
}

// Rows not flagged 1 leave their cell without a memo. The others are marked as a tie-line without
// slopes, so recallFlash must complete them before they are used.
void CSPInterpolation::restoreLastTieLines(const std::vector<double>& values) {
  const auto w = static_cast<std::size_t>(tieLineWidth());
  const std::size_t cells = std::min(flashMemoHeld_.size(), values.size() / w);
  std::fill(flashMemoHeld_.begin(), flashMemoHeld_.end(), 0);
  for (std::size_t c = 0; c < cells; ++c) {
    const double* in = values.data() + c * w;
    if (in[0] != 1.0) continue;
    std::copy_n(in + 1, w - 1, flashMemo_.data() + c * flashMemoStride_);
    flashMemoHeld_[c] = kTieLineOnly;
  }
}

// flashGamma_ must be set beforehand. A hit leaves flashOil_, flashGas_ and flashDerivatives_ as a
// fresh flash would.
bool CSPInterpolation::recallFlash(int cell, double P, double T, TabulationFluid* fluid) {
  char& held = flashMemoHeld_[static_cast<std::size_t>(cell)];
  if (!held) return false;
  double* memo = flashMemo_.data() + static_cast<std::size_t>(cell) * flashMemoStride_;
  const std::size_t n = flashOil_.size();
  // The comparison is exact on purpose: a nearby state must be flashed anew, and an identical one
  // returns the very same tie-line.
  if (memo[0] != P || memo[1] != T) return false;
  for (int k = 0; k < dimension; ++k)
    if (memo[2 + k] != flashGamma_[static_cast<std::size_t>(k)]) return false;
  double* oil = memo + 2 + dimension;
  double* slopes = oil + 2 * n;
  if (held == kTieLineOnly) {
    // Read back from a restart record: the slopes as the flash took them, at
    // the same tie-line.
    if (!fluid || !fluid->gammaFlashDerivatives(P, T, flashGamma_.data(), oil, oil + n, flashDerivatives_)) {
      held = 0;
      return false;
    }
    std::copy(flashDerivatives_.begin(), flashDerivatives_.end(), slopes);
    held = 1;
  }
  std::copy(oil, oil + n, flashOil_.begin());
  std::copy(oil + n, oil + 2 * n, flashGas_.begin());
  flashDerivatives_.assign(slopes, memo + flashMemoStride_);
  return true;
}

// K is gas over oil, so gas 0.6 and oil 0.2 give 3. A memo stores oil first and a table blend gas
// first, and fromTieLine swaps the offsets to suit. After false the K-values are not fit to start
// a flash.
bool CSPInterpolation::startKValues(const double* start, bool fromTieLine) {
  const std::size_t n = flashK_.size();
  bool usable = true;
  for (std::size_t i = 0; i < n; ++i) {
    const double y = start[fromTieLine ? n + i : i], xo = start[fromTieLine ? i : n + i];
    usable = usable && y > 0.0 && xo > 0.0;
    flashK_[i] = usable ? y / xo : 1.0;
  }
  return usable;
}

// Gives the cell its own tie-line, from the memo or from a flash. On false x has not been touched,
// so a caller that already put the tables' values there can go on with them. derivatives selects
// what is written: values alone, or also the slopes in gamma, with or without pressure.
bool CSPInterpolation::flashCompositions(const ADScalar& P, double T, const ADScalar* gamma, int cell,
                                         TabulationFluid* fluid, FlashDerivatives derivatives, const double* start,
                                         ADScalar* x) {
  const int nc = propertyLayout().nc;
  const auto n = static_cast<std::size_t>(nc);
  for (int k = 0; k < dimension; ++k) flashGamma_[static_cast<std::size_t>(k)] = gamma[k].val;
  if (!recallFlash(cell, P.val, T, fluid)) {
    double* memo = flashMemo_.data() + static_cast<std::size_t>(cell) * flashMemoStride_;
    char& held = flashMemoHeld_[static_cast<std::size_t>(cell)];
    // Started from the cell's last tie-line (its iterations move it little),
    // else from the interpolated one, else (a vertex's lost tie-line can
    // leave it without a positive K) from Wilson's K-values. From the last
    // tie-line the flash takes a Newton step even when the start is within
    // the tolerance: else the tie-line would depend on the cell's history by
    // up to the tolerance, a noise that costs the run's iterations Newton
    // steps and cuts.
    bool found = held && startKValues(memo + 2 + dimension, true) &&
                 fluid->gammaFlash(P.val, T, flashGamma_.data(), flashK_, flashOil_, flashGas_, true) >= 0;
    // Cleared before the outcome is known, so that a failed flash cannot leave an old tie-line
    // marked as current. It is set again once the new one is stored.
    held = 0;
    if (!found)
      found = startKValues(start, false) &&
              fluid->gammaFlash(P.val, T, flashGamma_.data(), flashK_, flashOil_, flashGas_, false) >= 0;
    if (!found) {
      fluid->gasPhaseKValues(P.val, T, flashK_.data());
      if (fluid->gammaFlash(P.val, T, flashGamma_.data(), flashK_, flashOil_, flashGas_, false) < 0) return false;
    }
    double length2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double y = flashGas_[i], xo = flashOil_[i];
      // Written as a negated comparison so that a value that is not a number is refused along with
      // a negative one.
      if (!(y >= 0.0 && xo >= 0.0)) return false;
      length2 += (y - xo) * (y - xo);
    }
    if (length2 < 1e-10) return false;
    // The derivatives now, while the fluid still holds the flash's last
    // system: the property evaluation that follows the status one takes them
    // from the memo.
    const bool slopes = fluid->gammaFlashDerivatives(P.val, T, flashGamma_.data(), flashOil_.data(),
                                                     flashGas_.data(), flashDerivatives_);
    // Without slopes the compositions can still answer a status call, but no memo is written and
    // the next call flashes again.
    if (!slopes && derivatives != FlashDerivatives::none) return false;
    if (slopes) {
      memo[0] = P.val;
      memo[1] = T;
      std::copy(flashGamma_.begin(), flashGamma_.begin() + dimension, memo + 2);
      double* oil = memo + 2 + dimension;
      std::copy(flashOil_.begin(), flashOil_.end(), oil);
      std::copy(flashGas_.begin(), flashGas_.end(), oil + n);
      std::copy(flashDerivatives_.begin(), flashDerivatives_.end(), oil + 2 * n);
      held = 1;
    }
  }
  if (derivatives != FlashDerivatives::none) {
    // Entry e of x (gas block first) is entry (e + nc) mod 2 nc of a column.
    const std::size_t width = 2 * n;
    // Column 0 holds the pressure slopes and column k + 1 those of gamma k. With nc = 4, gas entry
    // 0 reads row 4 and oil entry 5 reads row 1.
    for (std::size_t e = 0; e < width; ++e) {
      const std::size_t r = (e + n) % width;
      ADScalar& v = x[e];
      v = 0.0;
      if (derivatives == FlashDerivatives::pressureAndGamma) v += P.expr() * flashDerivatives_[r];
      for (int k = 0; k < dimension; ++k)
        v += gamma[k].expr() * flashDerivatives_[static_cast<std::size_t>(k + 1) * width + r];
    }
  }
  // The values must come last: the sums above were built for their derivatives, and the value they
  // leave behind is not a composition.
  for (std::size_t i = 0; i < n; ++i) {
    x[i].val = flashGas_[i];
    x[n + i].val = flashOil_[i];
  }
  return true;
}

// Status mode writes values and decides superCritical; property mode writes compositions with
// derivatives and leaves that flag alone.
bool CSPInterpolation::interpolateGamma(const ADScalar& P, const ADScalar& T, ADScalar*, ADScalar* gamma, int cell,
                                        TabulationFluid* fluid, bool statusMode, ADScalar* x, ADScalar*, ADScalar*,
                                        bool& superCritical) {
  setUp(P, T, fluid, cell);
  // The weights' derivatives are wanted only where the tables' compositions are.
  const int located = locateWithPoints(gamma, cell, true);
  if (located == 1) {
    logMsg(0) << "Interpolate gamma, unable to find simplex\n";
    return false;
  }
  if (located == 2) {
    logMsg(0) << "Interpolate gamma, unable to add points into the gamma space\n";
    return false;
  }
  // The simplex was located with constant weights, so they are recomputed with derivatives before
  // the tie-lines are blended.
  const auto withDerivatives = [&] {
    weightsWithDerivatives(gamma, *located_.leaf, simplexWeights);
    interpolateCompositions(x);
  };
  const char reason = needsOwnTieLine(cell, P.val, T.val, fluid);
  // A cell that takes its own tie-line needs the tables' values only to start
  // its flash (the same start in both modes, so that the property evaluation
  // may take the status one's tie-line), and their derivatives only when the
  // flash fails.
  if (statusMode) {
    compositionValues(x);
    // superCritical is read as well as written. A cell already marked gets a margin wider by 3, so
    // when the vertices have critical pressures it must fall 3 further below the limit before it
    // is released, which keeps it from flipping back and forth.
    superCritical = isSuperCritical(P.val, superCritical ? mcpMargin + 3.0 : mcpMargin);
  } else if (reason) {
    blendValues();
  } else {
    withDerivatives();
  }
  if (reason) {
    const bool flashed = flashCompositions(P, T.val, gamma, cell, fluid,
                                           statusMode ? FlashDerivatives::none : FlashDerivatives::pressureAndGamma,
                                           blend_.data(), x);
    // Status mode needs no such step, as compositionValues has already put the tables' values in
    // x.
    if (!flashed && !statusMode) withDerivatives();
    // Past a lost tie-line and no tie-line of its own either: the cell goes
    // on in molar variables. In a simplex that only misses the tolerance the
    // tables' tie-line stands in.
    if (statusMode && !flashed && reason == 1) superCritical = true;
  }
  return true;
}

double CSPInterpolation::boundaryStepFraction() const {
  const double m = stepMargin;
  double f = 1.0, g = 1.0;
  for (int k = 0; k < dimension; ++k) {
    const double a = saved_[static_cast<std::size_t>(k)].val, b = working_[static_cast<std::size_t>(k)].val;
    if (b < m) f = std::min(f, (2.0 * m - a) / (b - a));
    else if (b > 1.0 - m) g = std::min(g, (1.0 - 2.0 * m - a) / (b - a));
  }
  return std::min(f, g);
}

// Measures from the saved point, so a second call with a smaller factor replaces the first step
// instead of adding to it.
void CSPInterpolation::applyStep(double factor) {
  for (int k = 0; k < dimension; ++k)
    working_[static_cast<std::size_t>(k)].val = saved_[static_cast<std::size_t>(k)].val - factor * step_[static_cast<std::size_t>(k)];
  workingNu_.val = savedNu_.val - factor * step_[static_cast<std::size_t>(dimension)];
}

// Newton's method on d + 1 unknowns, the gamma coordinates and the gas fraction nu, at fixed
// pressure and temperature. The equations ask that nu times gas plus (1 - nu) times oil give the
// feed for the first d + 1 components. The caller's gamma and nu change only on success.
bool CSPInterpolation::FindGamma(const ADScalar& P, const ADScalar& T, const ADScalar* z, ADScalar* nu,
                                 ADScalar* gamma, int cell, TabulationFluid* fluid, bool& superCritical) {
  setUp(P, T, fluid, cell);
  const int d = dimension, n = d + 1;
  const int nc = propertyLayout().nc;
  // Derivative column k belongs to gamma k and column d to nu. The matrix rows and step_ use the
  // same order.
  for (int k = 0; k < d; ++k) {
    working_[static_cast<std::size_t>(k)].val = gamma[k].val;
    working_[static_cast<std::size_t>(k)].makeIndependent(k);
  }
  workingNu_.val = nu[0].val;
  workingNu_.makeIndependent(d);
  for (int k = 0; k < d; ++k) saved_[static_cast<std::size_t>(k)].val = working_[static_cast<std::size_t>(k)].val;
  savedNu_.val = workingNu_.val;
  const auto c = static_cast<std::size_t>(cell) * static_cast<std::size_t>(n);
  std::copy_n(cellVertices.begin() + static_cast<std::ptrdiff_t>(c), n,
              cellVerticesWork.begin() + static_cast<std::ptrdiff_t>(c));
  for (int it = 0;; ++it) {
    const int located = locateWithPoints(working_.begin, cell, false);
    if (located == 1) {
      logMsg(0) << "Find gamma, unable to find simplex\n";
      return false;
    }
    if (located == 2) {
      logMsg(3) << "FindGamma, unable to add points into the gamma space\n";
      return false;
    }
    searchCompositions(x_);
    // Where the tables lost a vertex's tie-line or miss the tolerance, the
    // cell's own (as in its properties); past a lost one and none there
    // either, the cell stays in molar variables.
    const char reason = needsOwnTieLine(cell, P.val, T.val, fluid);
    // Reason 2 accepts the tables' compositions when the flash fails, since they are still in x_.
    // With reason 1 and no flash the point cannot count as converged, however small the residuals.
    const bool ownTieLine = !reason ||
                            flashCompositions(P, T.val, working_.begin, cell, fluid, FlashDerivatives::gamma,
                                              startValues(x_), x_.begin) ||
                            reason == 2;
    bool converged = ownTieLine;
    for (int e = 0; e < n; ++e) {
      const auto at = static_cast<std::size_t>(e);
      ADScalar& r = residuals_[at];
      oneMinusNu_ = 1.0 - workingNu_.expr();
      product_ = workingNu_.expr() * x_[at].expr();
      r = z[e].val - (product_.expr() + oneMinusNu_.expr() * x_[at + static_cast<std::size_t>(nc)].expr());
      if (std::fabs(r.val) > 1e-6) converged = false;
    }
    if (converged) {
      // Passes 0 to 99 may converge; a point reached on pass 100 is refused, in line with the
      // limit at the end of the loop.
      if (it >= 100) {
        logMsg(3) << "Super-Critical Gamma not converged\n";
        return false;
      }
      break;
    }
    // The rows are cleared first because the scatter writes the residuals' derivatives into a
    // matrix still holding the last pass.
    std::fill(system_.matrix, system_.matrix + n * n, 0.0);
    for (int e = 0; e < n; ++e) {
      residuals_[static_cast<std::size_t>(e)].derivs.scatterToRow(system_.matrix + e * n, static_cast<std::size_t>(n));
      system_.rhs[e] = residuals_[static_cast<std::size_t>(e)].val;
    }
    if (!system_.solve(step_.data())) {
      logMsg(1) << "Linear Solver Fail in Zc-Gamma calculations\n";
      return false;
    }
    for (int k = 0; k < d; ++k) saved_[static_cast<std::size_t>(k)].val = working_[static_cast<std::size_t>(k)].val;
    savedNu_.val = workingNu_.val;
    // Half a Newton step, to damp the jumps in slope between simplices. On a linear system the
    // residual would halve at each pass, so going from 1e-2 to 1e-6 takes 14 passes.
    applyStep(0.5);
    const double phi = boundaryStepFraction();
    if (phi < 1.0) applyStep(0.5 * phi);
    double sNew = 0.0, sOld = 0.0;
    for (int k = 0; k < d; ++k) {
      sNew += working_[static_cast<std::size_t>(k)].val;
      sOld += saved_[static_cast<std::size_t>(k)].val;
    }
    if (sNew >= 1.0) {
      // Shortens the step so that the coordinates sum to 0.99: from 0.9 to 1.1 it gives 0.09 / 0.2
      // = 0.45. phi stays in the product because the sum was measured after that cut.
      const double psi = (0.99 - sOld) / (sNew - sOld);
      if (psi < 1.0) applyStep(0.5 * phi * psi);
    }
    if (it + 1 > 100) {
      logMsg(3) << "Super-Critical Gamma not converged\n";
      return false;
    }
  }
  std::copy_n(cellVerticesWork.begin() + static_cast<std::ptrdiff_t>(c), n,
              cellVertices.begin() + static_cast<std::ptrdiff_t>(c));
  for (int k = 0; k < d; ++k) gamma[k].val = working_[static_cast<std::size_t>(k)].val;
  nu[0].val = workingNu_.val;
  // nu[1] is formed from nu[0] as an expression, so it carries the opposite derivatives and the
  // two sum to one.
  nu[1] = 1.0 - nu[0].expr();
  // Uses the wider margin, the one interpolateGamma applies to a cell already marked
  // supercritical.
  superCritical = isSuperCritical(P.val, mcpMargin + 3.0);
  return true;
}
