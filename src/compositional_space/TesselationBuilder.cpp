/*
 * Locates a composition in the tabulated space and gives its barycentric weights on the vertices
 * of the simplex that holds it. buildOctree sets up the root cube, the work arrays and one of two
 * modes: Kuhn simplices inside the octree leaves, or a listed triangulation walked facet by facet.
 * locateSimplex then tries the block's last simplex, otherwise descends the octree, searches the
 * leaf and remembers the result for the next call. The members localPoint, weights and
 * currentMatrix carry data between these steps, so their order matters.
 */
#include "compositional_space/TesselationBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "core/DenseBlockKernels.h"

namespace {
constexpr const char* kPointsFile = "points.txt";
// How far (a share of the root cube's edge) a point may lie outside the cube
// and still be located at its face.
constexpr double kLocateSlack = 1e-3;

// A message for the log file at level 3 and the console at level 1.
void logFile3Console1(const char* text) {
  Logger& logger = getLogger();
  // Both switches of the logger's tee are set before writing, as an earlier message may have left
  // them otherwise.
  LogTee& tee = logger.tee;
  tee.toFile = logger.fileLevel >= 3 && logger.fileLevel != 0;
  tee.toConsole = logger.consoleLevel >= 1;
  tee << text;
}

int bit(int code, int i) { return (code >> i) & 1; }

// "0 1 3": vertex codes as ACSP_SIMPLEXES gives them.
std::string codeList(const std::vector<int>& codes) {
  std::string text;
  for (int c : codes) {
    if (!text.empty()) text += ' ';
    text += std::to_string(c);
  }
  return text;
}
}  // namespace

// Empties the points file, since appendCorners opens it in append mode and would otherwise add to
// an earlier run's corners. A file that cannot be opened is passed over.
TesselationBuilder::TesselationBuilder(int d) : dimension(d) {
  std::FILE* f = std::fopen(kPointsFile, "w");
  if (f) std::fclose(f);
}

void TesselationBuilder::buildOctree(int componentCount, int phaseCount, double prec, double marginPercent,
                                     GammaPointSet& pointSet) {
  nc = componentCount;
  np = phaseCount;
  const int d = nc - np;
  // The cast turns a negative d into a huge number, so one comparison refuses both ends. The limit
  // also keeps 1 << i within int, as i reaches at most 30.
  if (static_cast<unsigned>(d) >= 32u) {
    fatalError(1, "MODEL keyword: " + std::to_string(componentCount) + " components in " + std::to_string(phaseCount) +
                      " phases leave no compositional space to tabulate (the components beyond the phases must "
                      "number 0 to 31).\nCompositional space dimension is too high\n");
  }
  dimension = d;
  nVertices = d + 1;
  precision = prec;
  margin = marginPercent * 0.01;
  nCorners = int64_t{1} << d;
  point.assign(static_cast<std::size_t>(d), 0.0);
  localPoint.assign(static_cast<std::size_t>(d), 0.0);
  localPointAD.assign(static_cast<std::size_t>(d), ADScalar(0.0));
  weights.assign(static_cast<std::size_t>(d + 1), 0.0);
  // The root edge halved 11 times: a margin of 1 percent gives 0.98 / 2048, about 0.00048.
  finestSize = (1.0 - margin - margin) * std::ldexp(1.0, -11);
  if (finestSize > precision) {
    fatalError(1, "CSAT keyword: the octree precision (item 13) is " + messageNumber(precision) +
                      ", finer than the finest octree cell, " + messageNumber(finestSize) +
                      "; give at least that.\nPrecision for Octree is too high\n");
  }
  root = std::make_shared<OctreeCell>(d, precision, finestSize, std::vector<double>(static_cast<std::size_t>(d), margin),
                                      1.0 - 2.0 * margin);
  const GlobalData& g = getGlobalData();
  const auto nb = static_cast<std::size_t>(g.grid.nb > 0 ? g.grid.nb : 0);
  lastCell.assign(nb, 0);
  // -1 marks a block with no earlier simplex; tryLastSimplex and jumpAndWalk test for it.
  lastMatrix.assign(nb, -1);
  inverseWork_.assign(static_cast<std::size_t>((d + 1) * (d + 1)), 0.0);
  pivotWork_.assign(static_cast<std::size_t>(2 * (d + 1)), 0);
  leafCorner_.assign(static_cast<std::size_t>(d), 0.0);
  if (g.fluid.acspSimplexes.empty()) {
    // Must be set before addSimplex, which chooses by it where the matrix is stored. The codes 0,
    // 1, 2, 4 and so on are the cell's low corner and its neighbour along each axis; the empty key
    // sends the result to cornerMatrix.
    listedMode = false;
    std::vector<int> codes(static_cast<std::size_t>(d + 1), 0);
    for (int i = 0; i < d; ++i) codes[static_cast<std::size_t>(i + 1)] = 1 << i;
    addSimplex(codes, {});
    currentSimplex.assign(static_cast<std::size_t>(d), 0);
  } else {
    listedMode = true;
    // Sized first because addSimplex assigns by index in listed mode.
    simplexMatrices.assign(g.fluid.acspSimplexes.size(), {});
    currentSimplex.assign(1, 0);
    buildInitialTriangulation(pointSet);
  }
}

// Builds the adjacency that jumpAndWalk needs: the facets of each listed simplex, and the
// simplices that share each facet.
void TesselationBuilder::buildInitialTriangulation(GammaPointSet& pointSet) {
  simplices = getGlobalData().fluid.acspSimplexes;
  const int d = dimension;
  for (std::size_t k = 0; k < simplices.size(); ++k) {
    std::vector<int>& s = simplices[k];
    if (static_cast<int>(s.size()) != d + 1)
      fatalError(1, "ACSP_SIMPLEXES: every simplex needs nc - np + 1 vertex codes\n");
    // Sorted codes make a facet shared by two simplices come out as the same vector, so the search
    // below can match it. facetSeparates relies on this order too.
    std::sort(s.begin(), s.end());
    addSimplex(s, {static_cast<int>(k)});
    simplexBarycentres.push_back(barycentre(s));
    std::vector<int> own(static_cast<std::size_t>(d + 1), 0);
    // Facet j leaves out vertex j: codes 0 1 3 give the facets 1 3, 0 3 and 0 1.
    for (int j = 0; j <= d; ++j) {
      std::vector<int> facet;
      facet.reserve(static_cast<std::size_t>(d));
      for (int a = 0; a <= d; ++a)
        if (a != j) facet.push_back(s[static_cast<std::size_t>(a)]);
      const auto found = std::find(facets.begin(), facets.end(), facet);
      int n;
      if (found == facets.end()) {
        n = static_cast<int>(facets.size());
        facets.push_back(facet);
        facetSimplices.push_back({static_cast<int>(k)});
        facetNormals.push_back(facetNormal(facet));
        facetBarycentres.push_back(barycentre(facet));
      } else {
        n = static_cast<int>(found - facets.begin());
        // The normal and barycentre depend on the facet's codes alone, so a facet met again just
        // gains a neighbour.
        facetSimplices[static_cast<std::size_t>(n)].push_back(static_cast<int>(k));
      }
      own[static_cast<std::size_t>(j)] = n;
    }
    simplexFacets.push_back(own);
  }
  // Taken after the sorting, so the vertex order matches the order of the weights.
  pointSet.listedSimplices = simplices;
  nSimplices = static_cast<int>(simplices.size());
}

// Stores the matrix T that turns local coordinates into weights. Row a of m is vertex a's
// coordinates with a 1 appended; T is the transposed inverse, so weight a is row a of T times (x,
// 1). In one dimension codes 0 and 1 give the rows (-1, 1) and (1, 0), hence the weights 1 - x and
// x.
void TesselationBuilder::addSimplex(const std::vector<int>& codes, const std::vector<int>& key) {
  const int n = dimension + 1;
  std::vector<double> m(static_cast<std::size_t>(n * n), 0.0);
  for (int a = 0; a < n; ++a) {
    for (int j = 0; j < dimension; ++j) m[static_cast<std::size_t>(a * n + j)] = bit(codes[static_cast<std::size_t>(a)], j);
    m[static_cast<std::size_t>(a * n + dimension)] = 1.0;
  }
  // The inverse of the transpose is the transpose of the inverse, so the
  // kernel's column-major layout does not matter here.
  if (!invertSmallBlock(n, m.data(), n, pivotWork_.data())) {
    // Only a listed simplex can be flat: the octree's own ones span their cell.
    fatalError(1, "ACSP_SIMPLEXES keyword: the simplex with vertex codes " + codeList(codes) +
                      " is flat (a code repeated, or its corners on one plane).\n"
                      "Unable to invert the matrix while adding simplex\n");
  }
  std::vector<double> t(static_cast<std::size_t>(n * n));
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) t[static_cast<std::size_t>(a * n + b)] = m[static_cast<std::size_t>(b * n + a)];
  if (listedMode) {
    simplexMatrices[static_cast<std::size_t>(key[0])] = std::move(t);
  } else if (key.empty()) {
    cornerMatrix = std::move(t);
  } else {
    // The number is the count of matrices stored so far, so it must be taken before the inserts
    // below. Matrices and keys grow in step, which lets keyOf find a key by number.
    kuhnNumbers.emplace(key, static_cast<int>(kuhnMatrices.size() / t.size()));
    kuhnMatrices.insert(kuhnMatrices.end(), t.begin(), t.end());
    kuhnKeys.insert(kuhnKeys.end(), key.begin(), key.end());
  }
}

// Finds the vector n that is perpendicular to the facet's edges and whose components sum to 1. The
// first d - 1 columns of a are the edges from vertex u[0] and the last is ones, so the last row of
// the inverse meets both conditions. For codes 0 and 1 in two dimensions the edge is (1, 0) and n
// is (0, 1).
std::vector<double> TesselationBuilder::facetNormal(const std::vector<int>& u) {
  const int d = dimension;
  std::vector<double> a(static_cast<std::size_t>(d * d), 0.0);
  for (int j = 0; j < d; ++j) {
    for (int c = 0; c + 1 < d; ++c)
      a[static_cast<std::size_t>(j * d + c)] = bit(u[static_cast<std::size_t>(c + 1)], j) - bit(u[0], j);
    a[static_cast<std::size_t>(j * d + d - 1)] = 1.0;
  }
  if (!invertSmallBlock(d, a.data(), d, pivotWork_.data())) {
    fatalError(1, "ACSP_SIMPLEXES keyword: the facet with vertex codes " + codeList(u) +
                      " has no normal whose components sum to 1 (its corners repeat, or it runs along the diagonal "
                      "of the space).\nUnable to invert the matrix while computing facet normal\n");
  }
  return std::vector<double>(a.begin() + static_cast<std::ptrdiff_t>((d - 1) * d), a.end());
}

// Vertex coordinates are 0 or 1, so the mean is a share of set bits: codes 0 1 3 in two dimensions
// give (2/3, 1/3).
std::vector<double> TesselationBuilder::barycentre(const std::vector<int>& codes) const {
  std::vector<double> b(static_cast<std::size_t>(dimension), 0.0);
  for (int j = 0; j < dimension; ++j) {
    int count = 0;
    for (int c : codes) count += bit(c, j);
    b[static_cast<std::size_t>(j)] = static_cast<double>(count) / static_cast<double>(codes.size());
  }
  return b;
}

// The pointer leads into a member vector. For a Kuhn simplex a later addSimplex may reallocate
// that vector, so the pointer must not be kept across one. The number plays no part for a corner
// simplex, which has a single matrix.
const double* TesselationBuilder::barycentricMatrix(CellKind kind, int number) const {
  if (kind == LISTED_SIMPLICES) return simplexMatrices[static_cast<std::size_t>(number)].data();
  if (kind == KUHN_SIMPLEX) {
    const auto n = static_cast<std::size_t>(dimension + 1);
    return kuhnMatrices.data() + static_cast<std::size_t>(number) * n * n;
  }
  return cornerMatrix.data();
}

// Fills weights as it tests. They are complete on a true result; on false the loop stopped early
// and later entries may still belong to another point.
bool TesselationBuilder::insideSimplex(const double* T) {
  const int n = dimension + 1;
  for (int a = 0; a < n; ++a) {
    const double* row = &T[static_cast<std::size_t>(a * n)];
    double w = row[dimension];
    for (int j = 0; j < dimension; ++j) w += row[j] * localPoint[static_cast<std::size_t>(j)];
    weights[static_cast<std::size_t>(a)] = w;
    // The tolerance keeps round-off from making both neighbours refuse a point on their shared
    // face.
    if (w < -1e-12 || w > 1.000000000001) return false;
  }
  return true;
}

void TesselationBuilder::codesOf(CellKind kind, const std::vector<int>& key, std::vector<int>& codes) const {
  const int d = dimension;
  codes.resize(static_cast<std::size_t>(d + 1));
  if (kind == LISTED_SIMPLICES) {
    codes = simplices[static_cast<std::size_t>(key[0])];
    return;
  }
  codes[0] = 0;
  // A Kuhn simplex is a path from corner 0 to the opposite corner that steps along the largest
  // coordinate first. The local point (0.2, 0.7) has key 0 1, so the codes are 0, 2 and 3, with
  // weights 0.3, 0.5 and 0.2.
  for (int i = 1; i <= d; ++i)
    codes[static_cast<std::size_t>(i)] =
        kind == KUHN_SIMPLEX ? codes[static_cast<std::size_t>(i - 1)] + (1 << key[static_cast<std::size_t>(d - i)])
                             : 1 << (i - 1);
}

void TesselationBuilder::keyOf(CellKind kind, int number, std::vector<int>& key) const {
  const auto d = static_cast<std::size_t>(dimension);
  if (kind == LISTED_SIMPLICES) {
    key.assign(1, number);
  } else if (kind == KUHN_SIMPLEX) {
    // kuhnKeys holds d entries per matrix, in the order of kuhnMatrices.
    const int* first = kuhnKeys.data() + static_cast<std::size_t>(number) * d;
    key.assign(first, first + d);
  } else {
    key.assign(d, 0);
  }
}

// Finds the simplex of a leaf outside listed mode. localPoint must be set; weights and
// currentMatrix are left for locateSimplex.
bool TesselationBuilder::kuhnSimplex(CellKind kind, std::vector<int>& codes, std::vector<int>& key) {
  const int d = dimension;
  if (kind == CORNER_SIMPLEX) {
    currentMatrix = 0;
    key.assign(static_cast<std::size_t>(d), 0);
    codesOf(CORNER_SIMPLEX, key, codes);
    const int n = d + 1;
    // There is no inside test here: beyond the corner simplex the weights extrapolate. The local
    // point (0.8, 0.7) gives -0.5, 0.8 and 0.7, which still sum to 1.
    for (int a = 0; a < n; ++a) {
      double w = cornerMatrix[static_cast<std::size_t>(a * n + d)];
      for (int j = 0; j < d; ++j) w += cornerMatrix[static_cast<std::size_t>(a * n + j)] * localPoint[static_cast<std::size_t>(j)];
      weights[static_cast<std::size_t>(a)] = w;
    }
    return true;
  }
  key.resize(static_cast<std::size_t>(d));
  std::iota(key.begin(), key.end(), 0);
  // The order of the coordinates names the Kuhn simplex, so no search is needed. The stable sort
  // settles ties by the lower index.
  std::stable_sort(key.begin(), key.end(), [this](int a, int b) {
    return localPoint[static_cast<std::size_t>(a)] < localPoint[static_cast<std::size_t>(b)];
  });
  codesOf(KUHN_SIMPLEX, key, codes);
  auto found = kuhnNumbers.find(key);
  // Matrices are made on first use, so just the orderings met are inverted and stored.
  if (found == kuhnNumbers.end()) {
    addSimplex(codes, key);
    found = kuhnNumbers.find(key);
  }
  currentMatrix = found->second;
  // The weights are the gaps between the sorted coordinates, with 0 and 1 as the ends, so the test
  // fails for a local point outside the unit cube.
  return insideSimplex(barycentricMatrix(KUHN_SIMPLEX, currentMatrix));
}

// Adds the leaf's 2^d corners, one per line, with coordinate 0 changing fastest. If the file
// cannot be opened these lines are lost and the run goes on.
void TesselationBuilder::appendCorners(const LeafCell& cell) const {
  std::FILE* f = std::fopen(kPointsFile, "a");
  if (!f) return;
  for (int64_t k = 0; k < nCorners; ++k) {
    for (int i = 0; i < dimension; ++i)
      std::fprintf(f, "%10g", cell.corner[static_cast<std::size_t>(i)] + static_cast<double>((k >> i) & 1) * cell.size);
    std::fputc('\n', f);
  }
  std::fclose(f);
}

// The point set owns the leaf; the handle returned holds a bare pointer, good while the entry
// stays there.
CellHandle TesselationBuilder::createLeafCell(int number, GammaPointSet& pointSet, const std::vector<double>& corner,
                                              double size) {
  CellKind kind = listedMode ? LISTED_SIMPLICES : KUHN_SIMPLEX;
  if (!listedMode) {
    double q = dimension * size;
    for (double c : corner) q += c;
    // The same sum and limit as in OctreeCell::locate, so a cell that passes here was divided down
    // to below twice the finest size.
    if (q > 1.001) {
      logFile3Console1("Boundary cube encountered! Extrapolation used\n");
      kind = CORNER_SIMPLEX;
    }
  }
  auto leaf = std::make_shared<LeafCell>(LeafCell{dimension, size, corner, kind});
  LeafCell* raw = leaf.get();
  pointSet.leaves[number] = std::move(leaf);
  return {number, raw};
}

// A shortcut for a block whose point moved little: the last simplex is tested with the new point,
// which spares the descent and the search. A failed try may leave localPoint changed, so the
// caller sets it again.
bool TesselationBuilder::tryLastSimplex(int block, GammaPointSet& pointSet, std::vector<int>& codes,
                                        CellHandle& cell) {
  const auto b = static_cast<std::size_t>(block);
  if (lastMatrix[b] < 0) return false;
  const auto found = pointSet.leaves.find(lastCell[b]);
  // The cell is looked up in the point set passed now; one that it does not hold counts as a miss.
  if (found == pointSet.leaves.end()) return false;
  const LeafCell& leaf = *found->second;
  for (int i = 0; i < dimension; ++i)
    localPoint[static_cast<std::size_t>(i)] =
        (point[static_cast<std::size_t>(i)] - leaf.corner[static_cast<std::size_t>(i)]) / leaf.size;
  // In a boundary cell this accepts points inside the corner simplex; one that needs extrapolation
  // takes the full path again.
  if (!insideSimplex(barycentricMatrix(leaf.kind, lastMatrix[b]))) return false;
  cell = {found->first, found->second.get()};
  currentMatrix = lastMatrix[b];
  // codesOf reads the key, so currentSimplex must be set first.
  keyOf(leaf.kind, currentMatrix, currentSimplex);
  codesOf(leaf.kind, currentSimplex, codes);
  return true;
}

// Sets w, codes and cell for the point x; reused tells whether the block's last simplex still
// served. False means that no simplex was found, and lastCell and lastMatrix then keep their
// earlier values.
bool TesselationBuilder::locateSimplex(const ADScalar* x, int block, GammaPointSet& pointSet, ADVector& w,
                                       std::vector<int>& codes, CellHandle& cell, bool& reused, bool constantWeights) {
  blockIndex = block;
  // A point a hair outside the root cube (a Newton step, the closure's
  // round-off) is located at its face; its weights below still come from x
  // and extrapolate by as little. Farther out the octree refuses it.
  const double low = root->corner.empty() ? 0.0 : root->corner[0], high = low + root->size;
  // A root edge of 0.98 gives a slack of 0.00098. One pair of limits serves all coordinates
  // because the root starts at the same margin on each axis.
  const double slack = kLocateSlack * root->size;
  for (int i = 0; i < dimension; ++i) {
    double v = x[i].val;
    if (v < low && v >= low - slack) v = low;
    else if (v > high && v <= high + slack) v = high;
    point[static_cast<std::size_t>(i)] = v;
  }
  cell = {};
  reused = tryLastSimplex(block, pointSet, codes, cell);
  if (!reused) {
    int number = -1;
    double size = 0.0;
    root->locate(point.data(), number, leafCorner_, size, pointSet.cellCounter);
    const auto found = pointSet.leaves.find(number);
    if (found == pointSet.leaves.end()) {
      cell = createLeafCell(number, pointSet, leafCorner_, size);
      appendCorners(*cell.leaf);
    } else {
      cell = {number, found->second.get()};
    }
    const LeafCell& leaf = *cell.leaf;
    // Local coordinates run from 0 to 1 across the leaf, so one matrix serves cells of different
    // place and size.
    for (int i = 0; i < dimension; ++i)
      localPoint[static_cast<std::size_t>(i)] =
          (point[static_cast<std::size_t>(i)] - leaf.corner[static_cast<std::size_t>(i)]) / leaf.size;
    const bool found2 = listedMode ? jumpAndWalk(codes) : kuhnSimplex(leaf.kind, codes, currentSimplex);
    if (!found2) {
      logMsg(1) << "TesselationBuilder: unable to locate simplex!\n";
      return false;
    }
  }
  w.resize(static_cast<std::size_t>(dimension + 1));
  // The plain weights are those the search left behind, taken at the clamped point. The other
  // branch computes them again from x to carry its derivatives.
  if (constantWeights) {
    for (int a = 0; a <= dimension; ++a) w[static_cast<std::size_t>(a)] = weights[static_cast<std::size_t>(a)];
  } else {
    weightsWithDerivatives(x, *cell.leaf, w);
  }
  lastCell[static_cast<std::size_t>(block)] = cell.number;
  lastMatrix[static_cast<std::size_t>(block)] = currentMatrix;
  return true;
}

// Steps across facets that separate the current simplex from localPoint until insideSimplex
// accepts, which also leaves the weights filled. The block's last simplex is the start if there is
// one, as a point that moved little is near it.
bool TesselationBuilder::jumpAndWalk(std::vector<int>& codes) {
  const int last = lastMatrix[static_cast<std::size_t>(blockIndex)];
  int s = last >= 0 ? last : pickStartSimplex();
  // Without a dimension no start can be drawn: the first simplex serves.
  if (s < 0 && nSimplices > 0) s = 0;
  int incoming = -1;
  for (int count = 0;; ++count) {
    // The limit ends a walk that circles, or one for a point that no listed simplex holds.
    if (count >= nSimplices || s < 0) {
      logFile3Console1("Jump-and-walk: reached max number of simpleces visited (loop detected)\n");
      return false;
    }
    if (insideSimplex(simplexMatrices[static_cast<std::size_t>(s)].data())) {
      codes = simplices[static_cast<std::size_t>(s)];
      currentSimplex.assign(1, s);
      currentMatrix = s;
      return true;
    }
    const int f = chooseExitFacet(s, incoming);
    if (f < 0) {
      logFile3Console1("Jump-and-walk: intersected facet not found\n");
      return false;
    }
    const std::vector<int>& sharing = facetSimplices[static_cast<std::size_t>(f)];
    // Crosses to the other simplex on the facet. The facet is then remembered as incoming, so the
    // next step does not turn straight back while another way is open.
    s = sharing[0] != s ? sharing[0] : (sharing.size() > 1 ? sharing[1] : s);
    incoming = f;
  }
}

// Draws at most d simplices at random, repeats allowed, and returns the one whose barycentre is
// nearest to localPoint.
int TesselationBuilder::pickStartSimplex() {
  const int draws = std::min(dimension, nSimplices);
  // The squared diagonal of the unit cube, which bounds the squared distances inside it.
  double best = dimension;
  int choice = -1;
  for (int k = 0; k < draws; ++k) {
    const int r = static_cast<int>(random_() % static_cast<unsigned>(nSimplices));
    double d2 = 0.0;
    for (int j = 0; j < dimension; ++j) {
      const double e = simplexBarycentres[static_cast<std::size_t>(r)][static_cast<std::size_t>(j)] - localPoint[static_cast<std::size_t>(j)];
      d2 += e * e;
    }
    if (d2 < best) {
      best = d2;
      choice = r;
    }
  }
  return choice;
}

// Picks the facet to leave simplex s by. A random choice among several can break a cycle that a
// fixed choice would repeat.
int TesselationBuilder::chooseExitFacet(int s, int incoming) {
  candidates_.clear();
  // A facet with one simplex lies on the outside of the triangulation and leads nowhere.
  for (int f : simplexFacets[static_cast<std::size_t>(s)])
    if (f != incoming && facetSimplices[static_cast<std::size_t>(f)].size() >= 2 && facetSeparates(f, s))
      candidates_.push_back(f);
  // At a dead end the walk goes back through the facet it came by. In the start simplex incoming
  // is -1, which ends the walk.
  if (candidates_.empty()) return incoming;
  if (candidates_.size() == 1) return candidates_[0];
  return candidates_[random_() % candidates_.size()];
}

// True when localPoint and the vertex of s that is not on the facet lie on opposite sides of the
// facet's plane. Both distances use the same normal, so its sign does not matter. A point on the
// plane gives 0 and does not count as separated.
bool TesselationBuilder::facetSeparates(int f, int s) const {
  const std::vector<int>& facet = facets[static_cast<std::size_t>(f)];
  const std::vector<int>& simplex = simplices[static_cast<std::size_t>(s)];
  // The first place where the sorted lists differ is the vertex left out: simplex 0 1 3 against
  // facet 0 3 gives 1. If they do not differ, it is the last one.
  int opposite = simplex.back();
  for (std::size_t k = 0; k < facet.size(); ++k)
    if (facet[k] != simplex[k]) {
      opposite = simplex[k];
      break;
    }
  const std::vector<double>& n = facetNormals[static_cast<std::size_t>(f)];
  const std::vector<double>& b = facetBarycentres[static_cast<std::size_t>(f)];
  double s1 = 0.0, s2 = 0.0;
  for (int j = 0; j < dimension; ++j) {
    const auto at = static_cast<std::size_t>(j);
    s1 += (bit(opposite, j) - b[at]) * n[at];
    s2 += (localPoint[at] - b[at]) * n[at];
  }
  return s1 * s2 < 0.0;
}

// Needs currentMatrix from the search. localCoordinates must run first, as barycentricWeights
// reads localPointAD.
void TesselationBuilder::weightsWithDerivatives(const ADScalar* x, const LeafCell& leaf, ADVector& w) {
  w.resize(static_cast<std::size_t>(dimension + 1));
  localCoordinates(x, leaf);
  barycentricWeights(barycentricMatrix(leaf.kind, currentMatrix), w);
}

void TesselationBuilder::localCoordinates(const ADScalar* x, const LeafCell& cell) {
  // Derivatives scale by this factor too: in a cell of size 0.25 a local coordinate changes 4
  // times as fast as x.
  const double inv = 1.0 / cell.size;
  for (int i = 0; i < dimension; ++i)
    localPointAD[static_cast<std::size_t>(i)] = (x[i].expr() - cell.corner[static_cast<std::size_t>(i)]) * inv;
}

void TesselationBuilder::barycentricWeights(const double* T, ADVector& w) {
  const int n = dimension + 1;
  for (int a = 0; a < n; ++a) {
    const double* row = &T[static_cast<std::size_t>(a * n)];
    // The same sum as in insideSimplex, starting from the row's constant term, but without limits
    // on the result.
    ADExpr e(row[dimension]);
    for (int j = 0; j < dimension; ++j) e = e + localPointAD[static_cast<std::size_t>(j)].expr() * row[j];
    w[static_cast<std::size_t>(a)] = e;
  }
}

// Gives a cell vertex as whole numbers of finest cells from the root's low corner, so that a
// corner shared by cells of different size gets equal coordinates despite round-off in the
// doubles.
void TesselationBuilder::cornerLatticeCoordinates(int code, const std::vector<double>& corner, double size,
                                                  std::vector<int>& out) const {
  // Rounds to the nearest integer, as does the corner term below. Without a margin the finest size
  // is 1/2048: size 0.25 gives 512, a corner at 0.5 gives 1024, and a set bit makes that 1536.
  const double edge = std::floor(size / finestSize - 0.5) + 1.0;
  out.resize(static_cast<std::size_t>(dimension));
  for (int i = 0; i < dimension; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<int>(
        std::floor((corner[static_cast<std::size_t>(i)] - margin) / finestSize + 0.5) + bit(code, i) * edge);
}
