#include "LinearSolvers/TrueIMPESPre.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <type_traits>

#include "LinearSolvers/AMGPre.h"
#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/CellAdjacency.h"
#include "LinearSolvers/CsrKernels.h"
#include "core/DenseBlockKernels.h"
#include "platform/KernelTarget.h"
#include "platform/ThreeLanes.h"
#include "core/DoublePair.h"
#include "LinearSolvers/HeldBytes.h"
#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/NFPre.h"
#include "LinearSolvers/ResFacBILUPre.h"
#include "LinearSolvers/SAMGPre.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "model/FacilityRows.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {
// The timer registry keeps the counters' addresses: one pair for all instances.
int64_t cprSetupTicks = 0;
int64_t cprSolveTicks = 0;

const std::vector<PerforationRecord> kNoRecords;

bool changed(const std::vector<bool>& partChanged, int part) {
  return part < static_cast<int>(partChanged.size()) && partChanged[part];
}
}  // namespace

TrueIMPESPre::TrueIMPESPre(int cells, int primary, const CellAdjacency& adj, GlobalData* globalData, int first,
                           int second, bool eliminate)
    : nCells(cells),
      nConns(cells > 0 ? adj.rowPtr[cells] : 0),
      nPrimary(primary),
      nPrimary2(primary * primary),
      scratch(static_cast<size_t>(primary) * primary + 1),
      pivots(2 * static_cast<size_t>(primary) + 1),
      firstStageChoice(first),
      secondStageChoice(second),
      eliminateWells(eliminate),
      adjacency(adj) {
  Statistics::instance().registerTimer(&cprSetupTicks, " CPR prec. setup");
  Statistics::instance().registerTimer(&cprSolveTicks, " CPR prec. solve");
  if (first == 1)
    firstStage = std::make_unique<AMGPre>(nCells, nCells + nConns);
  else if (first == 2)
    firstStage = std::make_unique<SAMGPre>(nCells, nCells + nConns);
  else if (first == 3)
    firstStage = makeNestedStage(globalData);
  else
    fatalError(1, "Illegal first-stage preconditioner choice in TrueIMPESPre\n");
  if (second == 0 || second == 1)
    secondStage = std::make_unique<ResFacBILUPre>(second, false);
  else
    fatalError(1, "Illegal second-stage preconditioner choice in TrueIMPESPre\n");
}

// The nested factorisation works on the grid's columns: every cell must sit
// at one block of the DIMENS grid (the map of the set-up grid, or the
// identity when no cell was removed).
std::unique_ptr<Preconditioner> TrueIMPESPre::makeNestedStage(GlobalData* globalData) {
  if (!globalData) fatalError(1, "LINEAR keyword: GMRES_CPRNF needs the run's grid. Exit...\n");
  const GridInputData& grid = globalData->grid;
  const long long blocks = 1LL * grid.nx * grid.ny * grid.nz;
  bool fits = grid.nx >= 1 && grid.ny >= 1 && grid.nz >= 1;
  if (fits && grid.cellMap.empty() && blocks == nCells) {
    blockToCell.resize(static_cast<size_t>(blocks));
    for (int i = 0; i < nCells; ++i) blockToCell[i] = i;
  } else if (fits && static_cast<long long>(grid.cellMap.size()) == blocks) {
    blockToCell = grid.cellMap;
    std::vector<char> seen(static_cast<size_t>(nCells), 0);
    int placed = 0;
    for (int& c : blockToCell) {
      if (c >= nCells || (c >= 0 && seen[c])) fits = false;
      if (c >= 0 && c < nCells && !seen[c]) seen[c] = 1, ++placed;
      if (c >= nCells) c = -1;
    }
    fits = fits && placed == nCells;
  } else {
    fits = false;
  }
  if (!fits)
    fatalError(1, "LINEAR keyword: GMRES_CPRNF needs every cell at a block of the DIMENS grid, which this run's "
                  "cells are not. Exit...\n");
  auto nf = std::make_unique<NFPre>(nCells, nCells + nConns);
  nf->setGrid(grid.nx, grid.ny, grid.nz, blockToCell.data());
  return nf;
}

const std::vector<PerforationRecord>& TrueIMPESPre::records() const {
  return facilities ? facilities->couplingRecords : kNoRecords;
}

int TrueIMPESPre::setup(BlockMatrix& A, const std::vector<bool>& partChanged) {
  startTimer(cprSetupTicks);
  assert(A.getMatType() == WRAPPER_BLOCK && "A->getMatType() == WRAPPER_BLOCK");
  matrix = static_cast<BlockMatrixWrapper*>(&A);
  pRRJ = static_cast<SubRRBlk*>(matrix->partBlock(RESERVOIR));
  assert(pRRJ != nullptr && "pRRJ != NULL");
  auto* FF = static_cast<SysFFJwrapper*>(matrix->partBlock(FACILITIES));
  const bool facilitiesChanged = changed(partChanged, FACILITIES) || pressureMatrix.nRows == 0;
  const bool reservoirChanged = changed(partChanged, RESERVOIR) || valueOffsets == nullptr;
  if (facilitiesChanged || reservoirChanged) facilities = FF ? FF->facilities : nullptr;
  if (facilitiesChanged) {
    if (facilities) facilities->gatherPerforationRecords();
    const std::vector<PerforationRecord>& recs = records();
    pressureMatrix.values.view(nullptr, 0);
    buildBlockIndex(pressureMatrix, adjacency.rowPtr.data(), adjacency.cols.data(), nCells, recs, eliminateWells);
    formValuesInPlace();
    std::fill(pressureMatrix.values.data, pressureMatrix.values.data + pressureMatrix.nnz, 0.0);
    pressureRhs.newsize(pressureMatrix.nRows);
    pressureSolution.newsize(pressureMatrix.nRows);
    nWells = static_cast<int>(recs.size());
    wellScale.assign(nWells, 0.0);
    wellPressures.assign(nWells, 0.0);
    wellDiagonal.assign(nWells, 0.0);
    wellRowOffsets.assign(nWells + 1, 0);
    for (int k = 0; k < nWells; ++k) wellRowOffsets[k + 1] = wellRowOffsets[k] + recs[k].wellUnknownCount;
    if (nWells > 0 && (!FF || wellRowOffsets[nWells] > FF->nRows))
      fatalError(1, "TrueIMPESPre: the wells' unknowns exceed the facility rows\n");
  }
  if (reservoirChanged) {
    levels = pRRJ->levels;
    rowOffsets = pRRJ->rowOffsets.data();
    pRRJ->buildBlockCsr();
    valueOffsets = pRRJ->valueOffsets.data();
    weights.assign(static_cast<size_t>(rowOffsets[nCells]), 0.0);
    cellBlock.assign(static_cast<size_t>(nPrimary2), 0.0);
    transposeAdjacency();
  }
  pRRJ->fillBlockCsr();
  // The reservoir block leads the system's rows and columns (and its product).
  leadsSystem = matrix->partIndex[RESERVOIR] == 0;
  if (!facilitiesChanged && facilities) facilities->gatherPerforationRecords();
  if (!facilitiesChanged) formValuesInPlace();
  int result = setupFirstStage();
  // The multigrid set-up's work arrays are freed before the block ILU takes
  // its factors, which then reuse their memory: built inside the first
  // application, they would come on top of the factors.
  if (auto* amg = dynamic_cast<AMGPre*>(firstStage.get()); amg && result == 0) amg->buildHierarchy();
  if (result == 0 && secondStage->setup(A, partChanged) != 0) result = -2;
  stopTimer(cprSetupTicks);
  return result;
}

// The first stage's own copy of the pressure matrix's values, where it has
// one, is where they are formed: the matrix is not held twice.
void TrueIMPESPre::formValuesInPlace() {
  if (double* values = firstStage->valuesInPlace(pressureMatrix.nRows, pressureMatrix.nnz))
    pressureMatrix.values.view(values, pressureMatrix.nnz);
}

size_t TrueIMPESPre::bytes() const {
  return sumHeldBytes(weights, columnStart, columnEntry, columnRow, cellBlock, pressureColumns, scratch, pivots, wellScale, wellPressures, wellDiagonal,
                      pressureMatrix, pressureSolution, pressureRhs, residualAfterPressure, wellRowOffsets,
                      blockToCell) +
         (firstStage ? firstStage->bytes() : 0) + (secondStage ? secondStage->bytes() : 0);
}

size_t TrueIMPESPre::untouchedBytes() const {
  return (firstStage ? firstStage->untouchedBytes() : 0) + (secondStage ? secondStage->untouchedBytes() : 0);
}

void TrueIMPESPre::transposeAdjacency() {
  const int* adjPtr = adjacency.rowPtr.data();
  const int* adjCols = adjacency.cols.data();
  columnStart.assign(static_cast<size_t>(nCells) + 1, 0);
  for (int p = 0; p < nConns; ++p) ++columnStart[adjCols[p] + 1];
  for (int c = 0; c < nCells; ++c) columnStart[c + 1] += columnStart[c];
  columnEntry.resize(static_cast<size_t>(nConns));
  columnRow.resize(static_cast<size_t>(nConns));
  std::vector<int> next(columnStart.begin(), columnStart.end() - 1);
  for (int i = 0; i < nCells; ++i)
    for (int p = adjPtr[i]; p < adjPtr[i + 1]; ++p) {
      const int q = next[adjCols[p]]++;
      columnEntry[q] = p;
      columnRow[q] = i;
    }
  if (std::equal(columnStart.begin(), columnStart.end(), adjPtr) &&
      std::equal(columnRow.begin(), columnRow.end(), adjCols)) {
    std::vector<int>().swap(columnStart);
    std::vector<int>().swap(columnRow);
  }
}

int TrueIMPESPre::uniformLevel() const {
  return rowOffsets[nCells] == nCells * nPrimary ? nPrimary : 0;
}

int TrueIMPESPre::setupFirstStage() {
  // A large system at one level keeps its blocks' pressure columns in one
  // single-precision stream for the product with the pressure correction at
  // every application (the blocks themselves lie apart, each column read
  // in place would bring in its whole block).
  const int n = uniformLevel();
  const bool stream = leadsSystem && n >= 2 && n <= 4 && nCells * n >= kLargeSystemRows;
  // One float past the columns: the product of three reads each column as four.
  pressureColumns.resize(stream ? static_cast<size_t>(nCells + nConns) * n + 1 : 0);
  blockkernel::withBlockSizes(n, levels, [&](auto level) { kernelTarget::run([&] { formCellRows(level); }); });
  const int* rowStart = pressureMatrix.rowStart.data;
  const int* col = pressureMatrix.colIndex.data;
  double* P = pressureMatrix.values.data;

  // Wells: their couplings reduced by the same weights
  for (int k = 0; k < nWells; ++k) {
    PerforationRecord& w = facilities->couplingRecords[k];
    const int n = w.perforationCount;
    for (int l = 0; l < n; ++l) {
      const int c = w.cells[l];
      const int m = levels[c];
      double* g = &w.couplingColumns[static_cast<size_t>(l) * nPrimary];
      if (m > 1) blockMatVecSub(1, m - 1, g, weights.data() + rowOffsets[c] + 1, 1, g + 1);
    }
    wellDiagonal[k] = w.diagonal;
    if (!eliminateWells) {
      const double h0 = n > 0 ? w.wellRows[0] : 0.0;
      const double t = n > 0 && std::fabs(h0) >= 1e-8 ? -w.couplingColumns[0] / h0 : -1.0;
      wellScale[k] = t;
      const int row = nCells + k;
      int e = rowStart[row];
      P[e++] = t * w.diagonal;
      for (int l = 0; l < n; ++l) {
        P[e++] = t * w.wellRows[static_cast<size_t>(l) * nPrimary];
        const int c = w.cells[l];
        int q = rowStart[c] + 1;
        while (col[q] != row) ++q;
        P[q] = -w.couplingColumns[static_cast<size_t>(l) * nPrimary];
      }
    } else {
      const double dinv = 1.0 / w.diagonal;
      w.diagonal = dinv;
      for (int l = 0; l < n; ++l) w.couplingColumns[static_cast<size_t>(l) * nPrimary] *= dinv;
      for (int l = 0; l < n; ++l) {
        const int c = w.cells[l];
        const double g = w.couplingColumns[static_cast<size_t>(l) * nPrimary];
        for (int u = 0; u < n; ++u) {
          const int cu = w.cells[u];
          int q = rowStart[c];
          while (col[q] != cu) ++q;  // the diagonal leads, the merged columns follow
          P[q] += w.wellRows[static_cast<size_t>(u) * nPrimary] * g;
        }
      }
    }
  }
  firstStage->setupCSR(pressureMatrix);
  return 0;
}

namespace {
// D (m x m) += the columns 1 .. m - 1 of O (leading dimension ld) over its
// first rows, column by column.
template <class M, class R>
inline void addColumnsOf(M m, R rows, double* D, const double* O, int ld) {
  for (int j = 1; j < m; ++j)
    for (int r = 0; r < rows; ++r) D[r + j * m] += O[r + j * ld];
}

// S := S^-1 (s x s, leading dimension ld) when S is far enough from
// singular that its weights mean something; false when a pivot fails, an
// entry is not finite, S has cancelled to round-off of the scale of the
// cell's own block (the summed columns undo its own derivatives), or
// max|S| max|S^-1| passes 1e13 (weights with fewer than three sound digits).
template <class N>
inline bool invertWell(N s, double* S, int ld, int* pivots, double scale) {
  auto largest = [&] {
    double a = 0.0;
    for (int j = 0; j < s; ++j)
      for (int r = 0; r < s; ++r) a = std::max(a, std::fabs(S[r + j * ld]));
    return a;
  };
  const double before = largest();
  if (!std::isfinite(before) || !(before > 1e-12 * scale) || !blockkernel::invertAny(s, S, ld, pivots)) return false;
  const double after = largest();
  return std::isfinite(after) && before * after <= 1e13;
}

// The secondary count m - 1 of a cell with m implicit unknowns, fixed when m is.
template <class M>
inline auto secondaries(M m) {
  if constexpr (blockkernel::isFixed<M>)
    return Fixed<M::value - 1>{};
  else
    return m - 1;
}
}  // namespace

template <class Level>
void TrueIMPESPre::formCellRows(Level level) {
  using namespace blockkernel;
  const int* rowStart = pressureMatrix.rowStart.data;
  const int* col = pressureMatrix.colIndex.data;
  double* P = pressureMatrix.values.data;
  const int* adjPtr = adjacency.rowPtr.data();
  const int* adjCols = adjacency.cols.data();
  // A symmetric adjacency is its own transpose: only the entries are held.
  const int* colStart = columnStart.empty() ? adjPtr : columnStart.data();
  const int* colRow = columnRow.empty() ? adjCols : columnRow.data();
  constexpr Fixed<1> one{};
  float* stream = pressureColumns.empty() ? nullptr : pressureColumns.data();
  const BlockCSRStorage& storage = pRRJ->storage;
  const int* positions = pRRJ->storagePositions.data();
  const double* connections = pRRJ->offDiagonal(0);
  const size_t stride = pRRJ->connectionStride;
  double* D = cellBlock.data();
  // A block's first column to the stream: the stream is kept only at one
  // level, where the column's length is fixed (no library copy per block).
  auto toStream = [&stream, this](const double* O) {
    if constexpr (isFixed<decltype(level(0))>) {
      constexpr int N = decltype(level(0))::value;
      for (int r = 0; r < N; ++r) stream[r] = static_cast<float>(O[r]);
      stream += N;
    } else {
      stream = std::copy(O, O + nPrimary, stream);
    }
  };
  // The column sums read the blocks above and below a cell, in rows far
  // apart: no hardware stream follows them, so the blocks of a cell a few
  // ahead are requested here (each its columns past the first).
  constexpr int kAhead = 6;
  for (int i = 0; i < nCells; ++i) {
    if (i + kAhead < nCells && nPrimary > 1) {
      const int a = i + kAhead;
      for (int q = colStart[a]; q < colStart[a + 1]; ++q) {
        const char* O = reinterpret_cast<const char*>(connections + static_cast<size_t>(columnEntry[q]) * stride);
        __builtin_prefetch(O + nPrimary * sizeof(double));
        __builtin_prefetch(O + (nPrimary * nPrimary - 1) * sizeof(double));
      }
    }
    const auto m = level(i);
    const auto s = secondaries(m);
    // The cell's diagonal block, its columns past the first summed with
    // those of the blocks above and below it.
    const double* Dii = storage.blockAt(i, positions[i]);
    copyBlock(m, Dii, D);
    // The own secondary block's size, before the sums: what they may cancel.
    double ownScale = 0.0;
    for (int j = 1; j < m; ++j)
      for (int r = 1; r < m; ++r) ownScale = std::max(ownScale, std::fabs(D[r + j * m]));
    if constexpr (isFixed<decltype(level(i))>) {
      // Every cell at one level: its block's width, columns together, summed
      // in a local copy the compiler keeps in registers (D may alias O).
      constexpr int K = decltype(level(i))::value * (decltype(level(i))::value - 1);
      if constexpr (K > 0) {
        double sum[K];
        std::copy(D + m, D + m + K, sum);
        for (int q = colStart[i]; q < colStart[i + 1]; ++q)
          addPairs<1>(sum, connections + static_cast<size_t>(columnEntry[q]) * stride + m, K);
        std::copy(sum, sum + K, D + m);
      }
    } else if (m > 1) {
      for (int q = colStart[i]; q < colStart[i + 1]; ++q) {
        const double* O = connections + static_cast<size_t>(columnEntry[q]) * stride;
        addColumnsOf(m, std::min<int>(m, level(colRow[q])), D, O, nPrimary);
      }
    }
    double* w = weights.data() + rowOffsets[i];
    // The stream takes the row's diagonal then its neighbours', in adjacency
    // order (the neighbours' with the row's pressure entries below).
    if (stream) toStream(pRRJ->diagonal(i));
    if (m > 1) {
      if (!invertWell(s, D + 1 + m, m, pivots.data(), ownScale)) {
        // The cell keeps only its first equation's pressure row (weights
        // 1, 0, ...): the rest of the system keeps its decoupling and the
        // second stage still sees the whole cell.
        logMsg(2) << "Breakdown in TrueIMPESPre::setupFirstStage() cell : " << i << "\n";
        for (int j = 0; j < s; ++j) D[m + j * m] = w[1 + j] = 0.0;
      } else {
        // L_i over D_i(0, 1..m-1)
        matMulAny<false>(one, s, s, scratch.data(), 1, D + m, m, D + 1 + m, m);
        for (int j = 0; j < s; ++j) D[m + j * m] = w[1 + j] = scratch[j];
        matVecSub(one, s, D, D + m, m, D + 1);
      }
    }
    int e = rowStart[i];
    P[e++] = -D[0];
    for (int p = adjPtr[i]; p < adjPtr[i + 1]; ++p) {
      const int c = adjCols[p];
      while (col[e] != c) P[e++] = 0.0;
      const double* O = pRRJ->offDiagonal(p);  // its first column
      if (stream) toStream(O);
      double v = O[0];
      if (m > 1) matVecSub(one, s, &v, D + m, m, O + 1);
      P[e++] = -v;
    }
    for (; e < rowStart[i + 1]; ++e) P[e] = 0.0;
  }
}

template <class Level>
void TrueIMPESPre::formPressureRhs(Level level, const double* r) {
  for (int i = 0; i < nCells; ++i) {
    const auto m = level(i);
    const double* s = r + rowOffsets[i];
    double s0 = s[0];
    if (m > 1) blockkernel::matVecSub(Fixed<1>{}, secondaries(m), &s0, weights.data() + rowOffsets[i] + 1, 1, s + 1);
    pressureRhs[i] = -s0;
  }
}

namespace {
#if defined(__x86_64__) && defined(__GNUC__)
// The streamed product of cells of three unknowns in the AVX2 build: a
// cell's rows in one register, the fourth lane unused; each lane takes the
// scalar loop's products and sums in its order (the same bits).
__attribute__((target("avx2"))) void streamedProductOfThree(int nCells, const int* adjPtr, const int* adjCols,
                                                            const float* column, const double* pressures, double* y) {
  // Columns read as four floats (the fourth lane's sum is never stored) and
  // rows stored as four doubles, the fourth overwritten by the next row's:
  // plain loads and stores stream faster than masked ones.
  for (int i = 0; i < nCells; ++i, column += 3) {
    __m256d acc = _mm256_mul_pd(threelanes::loadFour(column), _mm256_broadcast_sd(pressures + i));
    for (int k = adjPtr[i]; k < adjPtr[i + 1]; ++k) {
      column += 3;
      acc = threelanes::plusProduct(acc, threelanes::loadFour(column), _mm256_broadcast_sd(pressures + adjCols[k]));
    }
    if (i + 1 < nCells)
      _mm256_storeu_pd(y + static_cast<size_t>(i) * 3, acc);
    else
      threelanes::store(y + static_cast<size_t>(i) * 3, acc);
  }
}
#endif
}  // namespace

template <class Level>
void TrueIMPESPre::pressureProduct(Level level, const MV_Vector_double& x, MV_Vector_double& y) {
  const double* pressures = pressureSolution.data;  // x's first row of each cell
  // The reservoir rows: x is zero but in each cell's first row, so only the
  // blocks' first columns count, read in place; the sums take their terms in
  // the order of the full product and start from the zero it would be added
  // to (a sum from +0 is never -0, so the zero terms left out change no bit).
  // The streamed columns take those first rows from the cells' pressures,
  // which lie together (a third of the bytes of x's rows).
  constexpr Fixed<1> one{};
  const int* adjPtr = adjacency.rowPtr.data();
  const int* adjCols = adjacency.cols.data();
  if constexpr (blockkernel::isFixed<decltype(level(0))>) {
    constexpr int N = decltype(level(0))::value;
    if (!pressureColumns.empty()) {
      kernelTarget::runTagged([&](auto build) {
#if defined(__x86_64__) && defined(__GNUC__)
        if constexpr (N == 3 && std::is_same_v<decltype(build), kernelTarget::Avx2>) {
          streamedProductOfThree(nCells, adjPtr, adjCols, pressureColumns.data(), pressures, y.data);
          return;
        }
#endif
        const float* column = pressureColumns.data();
        for (int i = 0; i < nCells; ++i) {
          double acc[N];
          const double xi = pressures[i];
          for (int r = 0; r < N; ++r) acc[r] = column[r] * xi;
          column += N;
          for (int k = adjPtr[i]; k < adjPtr[i + 1]; ++k, column += N) {
            const double xk = pressures[adjCols[k]];
            for (int r = 0; r < N; ++r) acc[r] += column[r] * xk;
          }
          for (int r = 0; r < N; ++r) y[i * N + r] = acc[r];
        }
      });
    } else {
      constexpr Fixed<N> n{};
      kernelTarget::run([&] {
        for (int i = 0; i < nCells; ++i) {
          double acc[N] = {};
          blockkernel::matVec<1>(n, one, acc, pRRJ->diagonal(i), N, x.data + static_cast<size_t>(i) * N);
          for (int k = adjPtr[i]; k < adjPtr[i + 1]; ++k)
            blockkernel::matVec<1>(n, one, acc, pRRJ->offDiagonal(k), N,
                                   x.data + static_cast<size_t>(adjCols[k]) * N);
          for (int r = 0; r < N; ++r) y[i * N + r] = acc[r];
        }
      });
    }
  } else {
    for (int i = 0; i < nCells; ++i) {
      const int m = level(i);
      double* yi = y.data + rowOffsets[i];
      std::fill(yi, yi + m, 0.0);
      blockkernel::matVec<1>(m, one, yi, pRRJ->diagonal(i), nPrimary, x.data + rowOffsets[i]);
      for (int k = adjPtr[i]; k < adjPtr[i + 1]; ++k)
        blockkernel::matVec<1>(m, one, yi, pRRJ->offDiagonal(k), nPrimary, x.data + rowOffsets[adjCols[k]]);
    }
  }
  // The facility rows, then every other block in the order of the full product.
  const int cellRows = rowOffsets[nCells];
  std::fill(y.data + cellRows, y.data + y.size, 0.0);
  for (const auto& c : pRRJ->couplings) c->multiply(x, y);
  matrix->multiply(x, y, pRRJ);
}

int TrueIMPESPre::apply(const MV_Vector_double& r, MV_Vector_double& z) {
  startTimer(cprSolveTicks);
  blockkernel::withBlockSizes(uniformLevel(), levels, [&](auto level) { formPressureRhs(level, r.data); });
  const std::vector<PerforationRecord>& recs = records();
  const int facilityStart = rowOffsets[nCells];
  for (int k = 0; k < nWells; ++k) {
    const PerforationRecord& w = recs[k];
    const int at = facilityStart + wellRowOffsets[k];
    double a = 0.0;
    for (int j = 0; j < w.wellUnknownCount; ++j) a += w.residualWeight[j] * r[at + j];
    if (!eliminateWells) {
      pressureRhs[nCells + k] = wellScale[k] * a;
    } else {
      wellScale[k] = a;
      for (int l = 0; l < w.perforationCount; ++l)
        pressureRhs[w.cells[l]] += w.couplingColumns[static_cast<size_t>(l) * nPrimary] * a;
    }
  }
  firstStage->apply(pressureRhs, pressureSolution);

  if (!z.isReference) z.newsize(r.size);
  // x1: the pressures in the cells' first rows, zero elsewhere (the wells'
  // pressure rows are set below). A cell's few rows are cleared in line: a
  // clearing call per cell cost more than the stores.
  blockkernel::withBlockSizes(uniformLevel(), levels, [&](auto level) {
    for (int i = 0; i < nCells; ++i) {
      double* zi = z.data + rowOffsets[i];
      const int m = level(i);
      zi[0] = pressureSolution[i];
      for (int u = 1; u < m; ++u) zi[u] = 0.0;
    }
  });
  std::fill(z.data + facilityStart, z.data + z.size, 0.0);
  for (int k = 0; k < nWells; ++k) {
    const PerforationRecord& w = recs[k];
    double xw;
    if (!eliminateWells) {
      xw = pressureSolution[nCells + k];
    } else {
      double s = wellScale[k];
      for (int l = 0; l < w.perforationCount; ++l)
        s -= w.wellRows[static_cast<size_t>(l) * nPrimary] * pressureSolution[w.cells[l]];
      xw = s / wellDiagonal[k];
    }
    wellPressures[k] = xw;
    const int at = facilityStart + wellRowOffsets[k];
    for (int j = 0; j < w.wellUnknownCount; ++j) z[at + j] = w.pressureMask[j] * xw;
  }

  MV_Vector_double& q = residualAfterPressure;
  if (q.isReference && q.size != z.size) q.view(nullptr, 0);  // a lent vector serves at z's length only
  if (!q.isReference) q.newsize(z.size);
  // The reservoir block leads the system's rows and columns (and its product).
  if (leadsSystem) {
    blockkernel::withBlockSizes(uniformLevel(), levels, [&](auto level) { pressureProduct(level, z, q); });
  } else {
    std::fill(q.data, q.data + q.size, 0.0);
    matrix->multiply(z, q);
  }
  // z := x1 + M2^-1 (r - q): the second stage writes z, the pressures are
  // added back. Its ILU forms r - q as it reads the rows where it can (no
  // pass over the three vectors of its own).
  int result = 0;
  if (!secondStage->applyToDifference(r, q, z, result)) {
    for (int i = 0; i < q.size; ++i) q[i] = r[i] - q[i];
    result = secondStage->apply(q, z);
  }
  blockkernel::withBlockSizes(uniformLevel(), levels, [&](auto level) {
    if constexpr (blockkernel::isFixed<decltype(level(0))>) {  // rows at i times the level: no offsets read
      constexpr int N = decltype(level(0))::value;
      for (int i = 0; i < nCells; ++i) {
        double& zi = z.data[static_cast<size_t>(i) * N];
        zi = pressureSolution[i] + zi;
      }
    } else {
      for (int i = 0; i < nCells; ++i) z[rowOffsets[i]] = pressureSolution[i] + z[rowOffsets[i]];
    }
  });
  for (int k = 0; k < nWells; ++k) {
    const PerforationRecord& w = recs[k];
    const int at = facilityStart + wellRowOffsets[k];
    for (int j = 0; j < w.wellUnknownCount; ++j) z[at + j] = w.pressureMask[j] * wellPressures[k] + z[at + j];
  }
  stopTimer(cprSolveTicks);
  return result;
}
