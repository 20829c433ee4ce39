#pragma once
// Triangulation of compositional space of d = nc - np dimensions (0..31): an
// octree over the cube [m, 1 - m]^d whose leaf cells are mapped onto the unit
// cube and cut into simplices, either the Kuhn simplices given by the order
// of the local coordinates (a leaf reaching beyond the plane where the
// coordinates sum to 1.001 uses the corner simplex and so extrapolates), or
// the simplices listed in the deck (ACSP_SIMPLEXES), searched by
// jump-and-walk over their facets.
// Vertex code: a cube corner as an int whose bit i is its coordinate i.
// Barycentric matrix of a simplex v_0..v_d: (d+1) x (d+1) row-major T with
// w_a = T(a, d) + sum_j T(a, j) y_j at the local point y.
// Every new leaf cell met appends its corners to "points.txt" in the working
// directory (emptied when a builder is made); nothing reads it back.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "compositional_space/OctreeCell.h"
#include "core/ADVector.h"

enum CellKind { LISTED_SIMPLICES = 0, KUHN_SIMPLEX = 1, CORNER_SIMPLEX = 2 };

struct LeafCell {
  int dimension;
  double size;
  std::vector<double> corner;
  CellKind kind;
};

// The tabulated points of the gamma space and the leaf cells met so far.
struct GammaPointSet {
  int cellCounter = 0;
  std::vector<std::vector<double>> points;
  std::map<int, std::shared_ptr<LeafCell>> leaves;
  std::map<std::vector<int>, int> pointIndex;  // lattice coordinates of a corner -> point
  std::vector<std::vector<int>> listedSimplices;
};

// One entry of the point set's leaf map.
struct CellHandle {
  int number = -1;
  LeafCell* leaf = nullptr;
};

class TesselationBuilder {
 public:
  explicit TesselationBuilder(int dimension);
  virtual ~TesselationBuilder() = default;
  TesselationBuilder(const TesselationBuilder&) = delete;
  TesselationBuilder& operator=(const TesselationBuilder&) = delete;

  void buildOctree(int nc, int np, double precision, double marginPercent, GammaPointSet& pointSet);
  void buildInitialTriangulation(GammaPointSet& pointSet);
  void addSimplex(const std::vector<int>& codes, const std::vector<int>& key);
  std::vector<double> facetNormal(const std::vector<int>& facet);
  std::vector<double> barycentre(const std::vector<int>& codes) const;
  // The matrix of a simplex by its number: the listed simplex's index, the
  // Kuhn matrix's place (kuhnNumbers), or anything for the corner simplex.
  const double* barycentricMatrix(CellKind kind, int number) const;
  bool insideSimplex(const double* matrix);
  bool kuhnSimplex(CellKind kind, std::vector<int>& codes, std::vector<int>& key);

  // The simplex of a point: weights (with the point's derivatives, or as
  // constants) and vertex codes in the same order; reused tells whether the
  // block's remembered cell and simplex served. False when none is found.
  bool locateSimplex(const ADScalar* point, int block, GammaPointSet& pointSet, ADVector& weights,
                     std::vector<int>& codes, CellHandle& cell, bool& reused, bool constantWeights);
  bool tryLastSimplex(int block, GammaPointSet& pointSet, std::vector<int>& codes, CellHandle& cell);
  // The weights of the point x in the simplex of the last location (in its
  // leaf cell), with x's derivatives.
  void weightsWithDerivatives(const ADScalar* x, const LeafCell& leaf, ADVector& weights);
  CellHandle createLeafCell(int number, GammaPointSet& pointSet, const std::vector<double>& corner, double size);
  bool jumpAndWalk(std::vector<int>& codes);
  int pickStartSimplex();
  int chooseExitFacet(int simplex, int incomingFacet);
  bool facetSeparates(int facet, int simplex) const;
  void localCoordinates(const ADScalar* point, const LeafCell& cell);
  void barycentricWeights(const double* matrix, ADVector& weights);
  void cornerLatticeCoordinates(int code, const std::vector<double>& corner, double size, std::vector<int>& out) const;

  int nc = 0, np = 0;
  int dimension;
  int nVertices = 0;
  int64_t nCorners = 0;
  double precision = 0.0;
  double margin = 0.0;
  double finestSize = 0.0;
  std::shared_ptr<OctreeCell> root;
  bool listedMode = false;
  std::vector<std::vector<int>> simplices;
  int nSimplices = 0;
  std::vector<std::vector<double>> simplexMatrices;
  std::vector<std::vector<double>> simplexBarycentres;
  std::vector<std::vector<int>> facets;
  std::vector<std::vector<int>> simplexFacets;
  std::vector<std::vector<int>> facetSimplices;
  std::vector<std::vector<double>> facetNormals;
  std::vector<std::vector<double>> facetBarycentres;
  // The Kuhn simplices' matrices met so far, back to back ((d + 1)^2 doubles
  // each), and each permutation's number among them. A block remembers the
  // number of its last simplex's matrix, so that testing that simplex again
  // (every cell at every location) reads it without a search.
  std::vector<double> kuhnMatrices;
  std::map<std::vector<int>, int> kuhnNumbers;
  std::vector<int> kuhnKeys;  // the permutation of each, d ints by number
  std::vector<double> cornerMatrix;
  std::vector<double> point;
  std::vector<double> localPoint;
  ADVector localPointAD;
  std::vector<double> weights;
  int blockIndex = 0;
  std::vector<int> currentSimplex;
  int currentMatrix = 0;  // the number of currentSimplex's matrix
  std::vector<int> lastCell;
  // Per block, the matrix number of its last simplex (its key follows from
  // it and the cell's kind); -1 before the first.
  std::vector<int> lastMatrix;

 private:
  void appendCorners(const LeafCell& cell) const;
  void codesOf(CellKind kind, const std::vector<int>& key, std::vector<int>& codes) const;
  void keyOf(CellKind kind, int number, std::vector<int>& key) const;
  std::vector<double> inverseWork_;
  std::vector<int> pivotWork_;
  std::vector<int> candidates_;
  std::vector<int> permutation_;
  std::vector<double> leafCorner_;
  // The walk's choices come from a generator of its own with a fixed seed,
  // so that runs repeat.
  std::minstd_rand random_{1u};
};
