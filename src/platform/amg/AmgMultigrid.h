#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Classical (Ruge-Stueben) algebraic multigrid behind the multigrid entry
// points of the platform layer. Plain CSR, 0-based, rows with any entry order.
namespace platform::amg {

struct Csr {
  int nRows = 0;
  int nCols = 0;
  std::vector<int> rowPtr;  // nRows + 1
  std::vector<int> col;
  std::vector<double> val;
  int64_t nnz() const { return rowPtr.empty() ? 0 : rowPtr[nRows]; }
  size_t bytes() const {  // in use
    return rowPtr.size() * sizeof(int) + col.size() * sizeof(int) + val.size() * sizeof(double);
  }
};

// Sized to n entries whose old contents the caller overwrites: grown to
// exactly n, where resize would double a kept array, and the heap's reused
// pages make the unused part resident.
template <class T>
void resizeForOverwrite(std::vector<T>& v, size_t n) {
  if (n > v.capacity())
    v = std::vector<T>(n);
  else
    v.resize(n);
}
// A kept matrix formed in room reserved for a bound of its entries gives
// the rest of that room back to the heap.
void fitCapacity(Csr& A);

// Each row's columns less the row's own first column (row i's at
// scale * i), 16 bits each, when every one fits (a mesh's neighbours lie
// within a few planes): the passes then stream 2 bytes a column in place
// of 4, the same products in the same order. Empty when one does not fit.
std::vector<int16_t> columnsLessRows(const std::vector<int>& rowPtr, const std::vector<int>& col, int rows,
                                     int scale);
// Where columns of type C (int: whole; int16_t: less their row) of a row
// whose own first column is i index x from.
template <typename C>
inline const double* columnBase(const double* x, int i) {
  if constexpr (std::is_same_v<C, int16_t>)
    return x + i;
  else
    return x;
}

// Error codes handed back as IERR by the entry points (0 is success).
enum AmgError : int {
  AMG_OK = 0,
  AMG_ERR_STORAGE = 1,          // an array dimension is too small
  AMG_ERR_ARGUMENT = 2,         // an invalid control value or size
  AMG_ERR_MATRIX = 3,           // invalid matrix: bad pointers/index, diagonal <= 0, non-finite entry
  AMG_ERR_NO_HIERARCHY = 4,     // solve or reuse asked for without a matching hierarchy
  AMG_ERR_SINGULAR_COARSE = 5,  // the coarsest level cannot be solved
  AMG_ERR_NONFINITE = 6,        // the iteration produced a non-finite value
};

enum class Accel { None, CG, BiCGStab };
enum class StopRule { FixedCycles, RelativeToInitial, RelativeToRhs };

struct Settings {
  double theta = 0.25;         // strength threshold
  double truncation = 0.2;     // drop interpolation weights below this share of the row's largest
  int maxInterpPoints = 0;     // 0: no cap on interpolatory points per row
  bool standardInterp = true;  // false: direct interpolation
  double dominanceF = 0.0;     // rows with off-diagonal sum <= this * diagonal become F at once
  int maxLevels = 25;
  int coarsestSize = 100;      // stop coarsening at or below this many rows
  int preSweeps = 1;           // forward Gauss-Seidel on the way down
  int postSweeps = 1;          // backward Gauss-Seidel on the way up
  bool cfOrderDown = false;    // relax C points first, then F points
  bool cfOrderUp = false;      // the same order, reversed, on the way up
  bool zeroRowSums = false;    // the caller declares vanishing row sums
  int cycleGamma = 1;          // 1 V-cycle, 2 W-cycle
  bool transposedRestriction = false;  // R from the transpose's interpolation, not P^T
  // 3: the finest rows are nodes of three interleaved unknowns, relaxed by
  // node-block Gauss-Seidel (natural order only); 0: by rows.
  int nodeBlockSmoothing = 0;
  // Rows labelled as nodes of three unknowns in turn are split into C and F
  // by whole nodes (each unknown still interpolated from its own kind).
  bool nodalCoarsening = false;
  bool operator==(const Settings&) const = default;
};

struct SolveControl {
  Accel accel = Accel::None;
  StopRule stop = StopRule::FixedCycles;
  int maxIterations = 1;
  double eps = 0.0;
  bool zeroStart = true;
};

struct SolveResult {
  int iterations = 0;
  double residualIn = 0.0;
  double residualOut = 0.0;
};

struct Complexities {
  double operatorComplexity = 0.0;  // nnz of all levels / nnz of the finest
  double gridComplexity = 0.0;      // rows of all levels / rows of the finest
  double interpolationAverage = 0.0;  // interpolation weights per interpolated row
  int levels = 0;
  int coarsestRows = 0;
  int64_t totalNnz = 0;
  int64_t totalRows = 0;
};

// A labelled level's couplings within each kind (its entries off the
// diagonal whose column carries the row's label), in the rows' order, each
// by its column and its place in the level's matrix: what its strength and
// interpolation read, with no label to test (a third of a displacement
// row). Room for every entry of the level, laid only as far as written.
struct KindRows {
  std::vector<int> rowPtr;
  std::unique_ptr<int[]> col, pos;
  size_t room = 0;
  void reserve(size_t n) {
    if (n <= room) return;
    col = std::make_unique_for_overwrite<int[]>(n);
    pos = std::make_unique_for_overwrite<int[]>(n);
    room = n;
  }
  void release() { *this = {}; }
};

// Scratch arrays of the set-up's building blocks, shared by its levels and
// released when the set-up ends.
struct SetupWork {
  std::vector<int> ints[4];
  std::vector<double> diag, vals;
  struct Column {
    int row = 0;
    int mark = 0;
    double sum = 0.0;
  };
  std::vector<Column> columns;
  std::vector<int> cols, interp;
  std::vector<char> marks;
  std::vector<std::pair<double, int>> kept;
};

// A level's rows as nodes of three unknowns: per node its column nodes (by
// their first row, 3 J) and 3x3 blocks (row-major, single precision: the
// relaxation streams them and only smooths), and the inverse of its diagonal
// block (by columns). Both value arrays hold one entry past their last block.
struct NodeBlocks {
  int nodes = 0;  // 0: none
  std::vector<int> rowPtr, col;
  // Per block, its column node's first row less its row node's (3 J - 3 I),
  // when every one fits: the passes then stream 2 bytes a block for its
  // column in place of 4, and col is given back (empty).
  std::vector<int16_t> offset;
  std::vector<float> val;
  std::vector<double> inv;
  // Per node, the run of its blocks with earlier nodes, when every node's
  // are in one run (else empty).
  std::vector<int> lowerBegin, lowerEnd;
  // Per node, where the run of its blocks with later nodes begins (it runs
  // to the row's end), when every node's are so (else empty).
  std::vector<int> upperBegin;
  // With both runs, val holds every row's blocks before its later ones, row
  // after row, then every row's later blocks: a sweep from zero and the
  // residual after it each stream their half alone. laterAt, per node,
  // where its later blocks stand in val (else empty: val by rows).
  std::vector<int> laterAt;
  bool allInverted = false;  // no diagonal block fell back to its diagonal
  size_t bytes() const {
    return rowPtr.size() * sizeof(int) + col.size() * sizeof(int) + offset.size() * sizeof(int16_t) +
           val.size() * sizeof(float) + inv.size() * sizeof(double) +
           (lowerBegin.size() + lowerEnd.size() + upperBegin.size() + laterAt.size()) * sizeof(int);
  }
};
// Builds B from A (3 n rows; every row's entries summed into their blocks).
// A diagonal block that cannot be inverted keeps only its diagonal, from
// diag (the rows' diagonal sums). Returns false when A has no whole nodes.
// split: false keeps val by rows.
bool buildNodeBlocks(const Csr& A, const double* diag, NodeBlocks& B, SetupWork* work = nullptr, bool split = true);
// Block Gauss-Seidel sweeps (forward in node order, or backward); fromZero:
// they start from zero and x is not read (every entry is written).
void relaxNodeBlocks(const NodeBlocks& B, const double* b, double* x, int sweeps, bool forward, bool fromZero);
void nodeBlockResidual(const NodeBlocks& B, const double* b, const double* x, double* r);
// r = minus the products of the blocks right of each node's own (the
// residual after one forward sweep from zero).
void nodeBlockUpperResidual(const NodeBlocks& B, const double* x, double* r);

class Hierarchy {
 public:
  // A level's entries of earlier columns in C/F order, for its sweep from zero.
  struct EarlyRows {
    const int* ptr;
    const uint16_t* pos;
  };
  struct ChainPlaces {
    uint16_t early, forward, backward;
  };
  static constexpr uint16_t kNoChain = 0xFFFF;
  // Full set-up. unknowns (optional, one label per row) restricts strength and
  // interpolation to equal labels. Returns an AmgError.
  // validated: fine is known to pass the checks (importOneBased made it).
  int setup(Csr fine, const Settings& settings, std::vector<int> unknowns = {}, bool validated = false);
  // Keeps the splitting and interpolation and recomputes the coarse operators'
  // values from new fine values along their kept patterns. A matrix of the same
  // size but another pattern gets a full set-up with the last settings and
  // unknowns instead. Returns an AmgError; an invalid matrix leaves the
  // hierarchy as it was.
  int resetValues(Csr fine);
  // The same for new values along the pattern of fineMatrix() (its nnz values).
  int resetValues(const double* values);
  // New values for the finest level only (its smoothing and residuals); the
  // coarse operators and the coarsest factorisation stay those of the last
  // set-up, which then stands for a nearby matrix.
  int resetFineValues(const double* values);
  // Solves A x = b; x holds the start value unless control.zeroStart.
  int solve(const double* b, double* x, const SolveControl& control, SolveResult* result = nullptr);
  // One cycle for A x = b from the given x (x updated).
  void cycle(const double* b, double* x) { cycleLevel(0, b, x); }
  double residualNorm(const double* b, const double* x);

  bool ready() const { return ready_; }
  int rows() const { return levels_.empty() ? 0 : levels_[0].A.nRows; }
  int64_t fineNnz() const { return levels_.empty() ? 0 : levels_[0].A.nnz(); }
  const Csr& fineMatrix() const { return levels_[0].A; }  // only when ready()
  // The finest values, for a caller that forms its next matrix's values in
  // place along the same pattern (only when ready() and holdsFineMatrix()).
  double* fineValues() { return levels_[0].A.val.data(); }
  const Settings& settings() const { return s_; }
  // The unknown labels of the finest rows (empty for a scalar system).
  const std::vector<int>& fineUnknowns() const { return levels_[0].unknown; }
  const Complexities& complexities() const { return cx_; }
  void clear();  // releases all storage
  // Storage held: levels, coarsest factorisation and set-up and solve work.
  size_t bytes() const;
  // For a caller whose solves are single cycles from zero reading no norm:
  // a finest level relaxed by node blocks gives back the columns and values
  // of its rows (the cycles read only the blocks). Solves that read the
  // matrix then fail (AMG_ERR_NO_HIERARCHY), as do new values for it; a
  // matrix of the same pattern gets a full set-up.
  void dropFineMatrix();
  // The same caller's promise before a set-up: the finest rows then go as
  // soon as the first coarse operator is formed, not at the set-up's end.
  void setCyclesOnly(bool on) { cyclesOnly_ = on; }
  // Whether the finest rows' columns and values are held.
  bool holdsFineMatrix() const {
    return !levels_.empty() && static_cast<int64_t>(levels_[0].A.val.size()) >= levels_[0].A.nnz();
  }
  // The coordinates (x, y, z per node) of the nodes of a system of three
  // displacements per node: its full set-ups that coarsen by nodes then
  // bring the C nodes' rigid rotations into the first coarse level (see
  // addRotations), when the finest rows are three per node of these. On
  // the stiffness of the 50,000-cell poroelastic deck (cells ten times
  // wider than thick) a V-cycle's residual factor went from 0.84 to 0.66.
  // Empty, or a value not finite: none. Kept until set again or clear().
  void setNodeCoordinates(const double* xyz, int nodes);
  // Coordinates other than those of the last set-up were set since: its
  // hierarchy is not what a set-up now would build.
  bool coordinatesChanged() const { return coordinatesChanged_; }
  // The finest matrix's storage, for the caller to fill with the next
  // matrix of a full set-up (its pages are then not faulted in afresh);
  // the hierarchy is not ready until that set-up.
  Csr takeFineStorage();

 private:
  struct Level {
    Csr A;
    Csr P;                  // to the next level
    Csr R;                  // from it when not P^T; with node blocks P^T, kept for the cycle (else empty)
    std::vector<int> unknown;
    std::vector<int> order; // relaxation order when cfOrder
    std::vector<double> diag;  // sum of each row's diagonal entries
    std::vector<double> x, b, r;
    NodeBlocks blocks;      // the finest level's, with node-block smoothing
    std::vector<float> lowVal;  // a coarse level's values then, single precision
    std::vector<int16_t> lowCol;  // and its columns less their rows, when all fit (else empty)
    std::vector<int> upper;     // then, per row, where its diagonal stands (splitRowsAtDiagonal)
    // Relaxed in C/F order: per place in that order, the places within its
    // row of the entries whose columns come earlier, in row order (the sweep
    // from zero reads only them). Laid out with the pattern, kept while only
    // values change.
    std::vector<int> earlyPtr;
    std::vector<uint16_t> earlyPos;
    // Relaxed in C/F order: per place, where the row relaxed just before it
    // stands: in its early entries, in its row going forward, in its row going
    // backward (kNoChain where not a neighbour or past a place's range).
    std::vector<ChainPlaces> chain;
    // The nodes of a level with rotations (rows nodeStart[I] .. nodeStart[I
    // + 1] - 1), for its own coarsening (else empty).
    std::vector<int> nodeStart;
  };
  Level spareLevel();
  // The restriction of a level whose coarse operator is being formed.
  const Csr& restrictionOf(const Level& L) const { return L.R.nRows > 0 ? L.R : restriction_; }
  void dropLevels();
  void releaseSetupWork();
  int buildCoarseLevels(int from);
  int recomputeCoarseValues();
  int factorCoarsest();
  static void sumDiagonals(Level& L);
  void formCoarseOperator(size_t l, Csr& C, size_t hint);
  void multiplyProduct(size_t l);
  void layFineBlocksEarly();
  void releaseProducts();
  void prepareNodeBlocks(bool fineOnly = false, bool releaseCopied = false);
  static void columnsFromRows(Level& L);
  void splitRowsAtDiagonal(Level& L);
  bool splitsByNodes(const Level& L) const;
  // Whether level l's coarsening brings in the rotations of its C nodes.
  bool addsRotations(int l) const;
  // Level l's splitting and interpolation (L.P) by nodes, with rotations;
  // next: the level below (its labels and nodes). Returns the coarse rows.
  // kinds: level l's couplings within each kind, from its strength.
  int coarsenWithRotations(int l, Level& next, const KindRows* kinds);
  void prepareEarlyRows(Level& L);
  // The residual after one forward sweep from zero; false when the level
  // has no split rows to take it from.
  bool residualAfterSweep(const Level& L, const double* x, double* r) const;
  // A stiffness's Galerkin products cancel to round-off in a quarter of a
  // coarse level's entries: a system of node blocks drops them, and its
  // cycles and the coarser products no longer carry them.
  bool thinsCoarseOperators() const { return s_.nodeBlockSmoothing == 3; }
  // summed: the levels above the coarsest hold their divisors already.
  int finish(bool summed = false);
  void relax(Level& L, const double* b, double* x, int sweeps, bool forward, bool ordered, bool fromZero = false);
  // fromZero: the cycle starts from zero and x is not read (every entry is
  // written).
  void cycleLevel(int l, const double* b, double* x, bool fromZero = false);
  void matvec(const Csr& A, const double* x, double* y) const;
  void residual(const Csr& A, const double* b, const double* x, double* r) const;
  // The level's residual, by its node blocks when it has them.
  void levelResidual(const Level& L, const double* b, const double* x, double* r) const;
  void computeComplexities();
  void applyPrec(const double* r, double* z);

  Settings s_;
  std::vector<Level> levels_;
  // dense LU of the coarsest level (row-major) with pivots
  std::vector<double> lu_;
  std::vector<int> piv_;
  int pinnedRow_ = -1;     // row replaced by a unit row when row sums vanish
  bool denseCoarse_ = true;
  bool ready_ = false;
  bool cyclesOnly_ = false;  // see setCyclesOnly
  Complexities cx_;
  std::vector<Level> spare_;  // storage of the previous levels during a set-up
  std::vector<int> mark_;     // product work
  std::vector<double> acc_;   // product work, all zeros between products
  Csr strong_, strongT_;      // set-up work: strong connections and their transpose
  Csr product_;               // set-up work: A * P of the level being coarsened
  KindRows kindRows_;         // set-up work: a labelled level's couplings within each kind
  std::vector<size_t> productSizes_;  // per level, its last A * P's entries (a size hint)
  Csr restriction_;           // set-up work: P's transpose, for the coarse operator
  SetupWork work_;
  int setups_ = 0;  // set-ups and coarse recomputations since the last clear()
  std::vector<char> splitting_;
  std::vector<int> placeInOrder_;  // prepareEarlyRows' work
  std::vector<double> k1_, k2_, k3_, k4_, k5_, k6_, k7_;  // Krylov work
  std::vector<double> nodeCoordinates_;  // see setNodeCoordinates
  bool coordinatesChanged_ = false;
};

// Building blocks, exposed for the tests (work: scratch, a local one when null).
void gatherKinds(const Csr& A, const std::vector<int>& unknown, KindRows& kinds);
// kinds: where a labelled level's couplings within each kind are gathered
// (and kept for its interpolation); a local copy when null.
void strength(const Csr& A, const std::vector<int>& unknown, double theta, Csr& S, KindRows* kinds = nullptr);
void transpose(const Csr& A, Csr& T, SetupWork* work = nullptr);
// cf[i] = 1 coarse, 0 fine. Returns the coarse count.
int splitFirstPass(const Csr& A, const Csr& S, const Csr& ST, double dominanceF, std::vector<char>& cf,
                   SetupWork* work = nullptr);
// The same over nodes of three unknowns in turn (rows 3I .. 3I + 2), S the
// rows' strong connections: every row takes its node's side. nodeS, nodeST:
// the node graph and its transpose (scratch). Returns the coarse row count.
int splitNodes(const Csr& S, std::vector<char>& cf, Csr& nodeS, Csr& nodeST, SetupWork* work = nullptr);
// Rows of a level that keeps rigid rotations: per node its displacements
// (labels 0 .. 2), then those of its rotations about the x, y, z axis that
// it has (labels 3 .. 5).
constexpr int kDisplacements = 3, kRotations = 3;
// splitNodes over nodes of rows nodeStart[I] .. nodeStart[I + 1] - 1, the
// first three of each its displacements, whose strong connections alone
// join nodes.
int splitDisplacementNodes(const Csr& S, const std::vector<int>& nodeStart, std::vector<char>& cf, Csr& nodeS,
                           Csr& nodeST, SetupWork* work = nullptr);
// Over nodes of three displacements with coordinates coords (x, y, z per
// node) split by nodes (cf): P from Pu, which interpolates each displacement
// from its own kind, with the C nodes' rotations brought in. coarseUnknown,
// coarseNodeStart: the coarse level's labels and nodes.
void addRotations(const Csr& Pu, const std::vector<char>& cf, const std::vector<double>& coords, Csr& P,
                  std::vector<int>& coarseUnknown, std::vector<int>& coarseNodeStart);
// Over such a coarse level (labels unknown, nodes nodeStart) split by
// nodes: P from Pu with the C nodes' displacements alone for coarse
// unknowns (three per node in turn).
void dropRotations(const Csr& Pu, const std::vector<char>& cf, const std::vector<int>& unknown,
                   const std::vector<int>& nodeStart, Csr& P);
// diagonalSums: each row's diagonal entries summed in row order, when the
// caller has them (else summed here).
void interpolation(const Csr& A, const Csr& S, const std::vector<char>& cf,
                   const std::vector<int>& unknown, const Settings& s, Csr& P, SetupWork* work = nullptr,
                   const double* diagonalSums = nullptr, const KindRows* kinds = nullptr);
// C = A * B: the pattern (columns in order of first appearance), then values
// along it; acc must hold zeros and is left so.
void multiplyPattern(const Csr& A, const Csr& B, Csr& C, std::vector<int>& mark);
void multiplyValues(const Csr& A, const Csr& B, Csr& C, std::vector<double>& acc);
// Both passes in one (the first product of a set-up).
// exactSize: storage too small for the bound is taken at the product's
// size rather than at the bound: at hint (the size of a like product before)
// and an eighth, grown where it runs short, or without a hint at the exact
// size, counted in a pass of its own.
void multiplyWithValues(const Csr& A, const Csr& B, Csr& C, std::vector<int>& mark, std::vector<double>& acc,
                        bool exactSize = false, size_t hint = 0);
void multiply(const Csr& A, const Csr& B, Csr& C);
// Drops in place the off-diagonal entries of at most tolerance times their
// row's largest magnitude.
void dropRoundOff(Csr& A, double tolerance);
// C = R * (A * P), the rows of A * P formed in order as the rows of C come
// to read them and dropped once no later row does: a restriction whose rows
// read nearby fine rows holds a band of A * P, not the whole (the same sums
// in the same order as R times the whole A * P). window: the rows of A * P
// in hand (rowPtr: their offsets in the whole); mark and acc as for
// multiplyWithValues. hint: C taken at a like product's size and an eighth
// and grown where it runs short (0: at a bound). roundOff > 0: each row of C
// as dropRoundOff leaves it. Returns the entries of the rows of A * P formed.
size_t galerkin(const Csr& R, const Csr& A, const Csr& P, Csr& C, Csr& window, std::vector<int>& mark,
                std::vector<double>& acc, size_t hint = 0, double roundOff = 0.0);

}  // namespace platform::amg
