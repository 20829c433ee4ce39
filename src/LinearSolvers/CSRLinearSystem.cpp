#include "LinearSolvers/CSRLinearSystem.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "LinearSolvers/Pardiso4.h"
#include "LinearSolvers/SuperLUSolver.h"
#include "core/ADVector.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "platform/KernelTarget.h"
#include "LinearSolvers/SystemParts.h"
#include "model/FacilityRows.h"
#include "model/UnknownSet.h"

namespace {
bool hasDerivative(const ADScalar& r) {
  for (const DerivEntry* d = r.derivs.begin; d != r.derivs.end(); ++d)
    if (d->d[0] != 0.0 || d->d[1] != 0.0 || d->d[2] != 0.0 || d->d[3] != 0.0) return true;
  return false;
}

// One row's nonzero derivatives appended at nnz to cols and vals, in order;
// returns the new count. Any value not finite turns a probe into NaN (one
// per place in a block: four short chains of additions in place of one long
// one).
int packRow(const DerivEntry* d, const DerivEntry* end, int* cols, double* vals, int nnz, double* probe) {
  for (; d != end; ++d) {
    const int64_t base = 4 * d->block;
    for (int j = 0; j < 4; ++j) {
      const double v = d->d[j];
      if (v == 0.0) continue;
      probe[j] += v * 0.0;
      cols[nnz] = static_cast<int>(base + j);
      vals[nnz++] = v;
    }
  }
  return nnz;
}

// Whether every column packed lies in [0, n): the columns met, read once
// after the packing in place of bounds kept per block (a negative one reads
// as a large unsigned).
[[gnu::always_inline]] inline bool columnsWithinIn(const int* cols, int nnz, int n) {
  unsigned highest = 0;
  for (int k = 0; k < nnz; ++k) highest = std::max(highest, static_cast<unsigned>(cols[k]));
  return nnz == 0 || highest < static_cast<unsigned>(n);
}
bool columnsWithin(const int* cols, int nnz, int n) { return columnsWithinIn(cols, nnz, n); }

#if defined(__x86_64__) && defined(__GNUC__)
// For each mask of a block's nonzero places: the places in order (padded
// with 0), and the 32-bit lanes that move those doubles to the front.
struct PackTables {
  alignas(16) int places[16][4];
  alignas(32) int lanes[16][8];
  constexpr PackTables() : places(), lanes() {
    for (int mask = 0; mask < 16; ++mask) {
      int count = 0;
      for (int j = 0; j < 4; ++j)
        if (mask >> j & 1) {
          places[mask][count] = j;
          lanes[mask][2 * count] = 2 * j;
          lanes[mask][2 * count + 1] = 2 * j + 1;
          ++count;
        }
    }
  }
};
constexpr PackTables kPack;

// packRow, a block at a time: its nonzero values moved to the front of a
// register and written whole (the places past the count are overwritten by
// the next block or left past the end), the probes taking every value's
// product with 0 (a zero adds a zero).
__attribute__((target("avx2"))) int packRowAvx2(const DerivEntry* d, const DerivEntry* end, int* cols,
                                                double* vals, int nnz, double* probe) {
  const __m256d zero = _mm256_setzero_pd();
  __m256d probes = _mm256_loadu_pd(probe);
  for (; d != end; ++d) {
    const __m256d v = _mm256_loadu_pd(d->d);
    const int mask = _mm256_movemask_pd(_mm256_cmp_pd(v, zero, _CMP_NEQ_UQ));
    probes = _mm256_add_pd(probes, _mm256_mul_pd(v, zero));
    const int64_t base = 4 * d->block;
    const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.lanes[mask]));
    _mm256_storeu_pd(vals + nnz, _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), lanes)));
    const __m128i places = _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.places[mask]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + nnz),
                     _mm_add_epi32(_mm_set1_epi32(static_cast<int>(base)), places));
    nnz += __builtin_popcount(static_cast<unsigned>(mask));
  }
  _mm256_storeu_pd(probe, probes);
  return nnz;
}

__attribute__((target("avx2"))) bool columnsWithinAvx2(const int* cols, int nnz, int n) {
  return columnsWithinIn(cols, nnz, n);
}
#endif

// Each entry with a nonzero derivative becomes a row packed by Pack: its end
// in rowPtr[k + 1], its entry in rowMap[k] and, with rhs, its value in
// rhs[k]. Returns the rows; nnz the entries. Inlined into each caller, so
// that the row packer is inlined in turn (the vector one where the CPU
// runs it).
template <auto Pack>
[[gnu::always_inline]] inline int packRowsIn(const ADVector& residual, int entries, int* cols, double* vals,
                                             int* rowPtr, int* rowMap, double* rhs, int& nnz, double* probe) {
  int k = 0;
  nnz = 0;
  rowPtr[0] = 0;
  for (int e = 0; e < entries; ++e) {
    const ADScalar& r = residual[e];
    const int start = nnz;
    nnz = Pack(r.derivs.begin, r.derivs.end(), cols, vals, nnz, probe);
    if (nnz == start) continue;
    rowPtr[++k] = nnz;
    rowMap[k - 1] = e;
    if (rhs) rhs[k - 1] = r.val;
  }
  return k;
}

// Row j of cell i where the cells' derivatives over the cells' unknowns
// lie in the dense blocks and the rest (wells) in the row's list: each
// derivative is the list's plus the block's, as the block solvers sum it, in
// ascending columns (the cells' unknowns ascend with the cells). The lists
// alone summed the same terms in the same order but where one column takes
// two well terms (two perforations in a cell): the last bit may differ.
int packCellRow(const ADScalar& r, const ResidualBlocks& blocks, const CellAdjacency& adjacency,
                const UnknownBlock& cells, int i, int j, int* cols, double* vals, int nnz, double* probe) {
  const DerivEntry* d = r.derivs.begin;
  const DerivEntry* const end = r.derivs.end();
  int at = 0;  // place in *d
  auto put = [&](int64_t col, double value) {
    probe[0] += value * 0.0;
    if (value == 0.0) return;
    cols[nnz] = static_cast<int>(col);
    vals[nnz++] = value;
  };
  auto listBelow = [&](int64_t col) {
    for (; d != end; ++d, at = 0)
      for (const int64_t base = 4 * d->block; at < 4; ++at) {
        if (base + at >= col) return;
        put(base + at, d->d[at]);
      }
  };
  const int rows = blocks.diagonalRows(i);
  const double* diagonal = j < rows ? blocks.diagonal(i) + static_cast<size_t>(j) * rows : nullptr;
  // k < 0: the cell's own block.
  int k = adjacency.rowPtr[i];
  const int last = adjacency.rowPtr[i + 1];
  const bool coupled = j < blocks.primary;
  auto segment = [&](int c, int k) {
    const int64_t first = static_cast<int64_t>(cells.firstUnknown[c]);
    const int count = cells.unknownCount[cells.status[c]];
    for (int u = 0; u < count; ++u) {
      double value = k >= 0 ? blocks.offColumn(k, u)[j] : diagonal ? diagonal[u] : 0.0;
      listBelow(first + u);
      if (d != end && 4 * d->block + at == first + u) {
        value = d->d[at] + value;
        if (++at == 4) ++d, at = 0;
      }
      put(first + u, value);
    }
  };
  if (coupled)
    for (; k < last && adjacency.cols[k] < i; ++k) segment(adjacency.cols[k], k);
  segment(i, -1);
  if (coupled)
    for (; k < last; ++k) segment(adjacency.cols[k], k);
  listBelow(INT64_MAX);
  return nnz;
}

using CellSegment = CSRLinearSystem::CellSegment;

// The segments of cell i's rows, in ascending columns: its neighbours' (the
// primary rows alone) and its own, at `own`.
int cellSegments(const ResidualBlocks& blocks, const CellAdjacency& adjacency, const UnknownBlock& cells, int i,
                 std::vector<CellSegment>& segments) {
  segments.clear();
  const int primary = blocks.primary;
  int own = -1;
  for (int k = adjacency.rowPtr[i]; k < adjacency.rowPtr[i + 1]; ++k) {
    const int c = adjacency.cols[k];
    if (own < 0 && c > i) {
      own = static_cast<int>(segments.size());
      segments.push_back({});
    }
    const int count = cells.unknownCount[cells.status[c]];
    segments.push_back({static_cast<int>(cells.firstUnknown[c]), std::min(count, primary), count,
                        blocks.offDiagonal(k), blocks.offExtra(k), static_cast<size_t>(primary)});
  }
  if (own < 0) {
    own = static_cast<int>(segments.size());
    segments.push_back({});
  }
  const int count = cells.unknownCount[cells.status[i]];
  segments[own] = {static_cast<int>(cells.firstUnknown[i]), count, count, blocks.diagonal(i), nullptr,
                   static_cast<size_t>(blocks.diagonalRows(i))};
  return own;
}

// Where each cell row's derivatives lie in the dense blocks, in ascending
// columns (a row past a cell's own block has none). The places hold while
// the cells' statuses and the blocks' storage do: the blocks are laid out by
// the statuses.
void placeCellRows(const ResidualBlocks& blocks, const CellAdjacency& adjacency, const UnknownBlock& cells,
                   std::vector<CellSegment>& segments, CSRLinearSystem::BlockPlaces& places) {
  const size_t rowCount = static_cast<size_t>(blocks.cells) * blocks.rows;
  int widest = 0;
  for (int count : cells.unknownCount) widest = std::max(widest, count);
  const size_t most = static_cast<size_t>(adjacency.connectionCount() + blocks.cells) * blocks.rows * widest;
  places.rowStart.resize(rowCount + 1);
  if (places.columns.size() < most) places.columns.resize(most), places.sources.resize(most);
  places.statuses.assign(cells.status.begin(), cells.status.begin() + blocks.cells);
  places.firsts.assign(cells.firstUnknown.begin(), cells.firstUnknown.begin() + blocks.cells);
  places.connections = adjacency.connectionCount();
  places.diagonals.resize(static_cast<size_t>(blocks.cells));
  places.off = blocks.offDiagonal(0);
  places.extra = blocks.offExtra(0);
  int* columns = places.columns.data();
  const double** sources = places.sources.data();
  int at = 0;
  size_t row = 0;
  places.rowStart[0] = 0;
  auto place = [&](int column, const double* source) { columns[at] = column, sources[at++] = source; };
  for (int i = 0; i < blocks.cells; ++i) {
    places.diagonals[i] = blocks.diagonal(i);
    const int own = cellSegments(blocks, adjacency, cells, i, segments);
    const CellSegment& mine = segments[own];
    for (int j = 0; j < blocks.rows; ++j) {
      const bool coupled = j < blocks.primary;
      for (size_t q = coupled ? 0 : own; q < (coupled ? segments.size() : own + 1u); ++q) {
        const CellSegment& s = segments[q];
        if (&s == &mine) {
          if (j >= static_cast<int>(mine.stride)) continue;  // rows past the own block are zero there
          for (int u = 0; u < s.count; ++u) place(s.first + u, s.column + static_cast<size_t>(j) * s.stride + u);
          continue;
        }
        for (int u = 0; u < s.head; ++u) place(s.first + u, s.column + u * s.stride + j);
        for (int u = s.head; u < s.count; ++u) place(s.first + u, s.extra + (u - s.head) * s.stride + j);
      }
      places.rowStart[++row] = at;
    }
  }
}

bool cellRowsPlaced(const ResidualBlocks& blocks, const CellAdjacency& adjacency, const UnknownBlock& cells,
                    const CSRLinearSystem::BlockPlaces& places) {
  const auto n = static_cast<ptrdiff_t>(blocks.cells);
  if (places.statuses.size() != static_cast<size_t>(n) || places.connections != adjacency.connectionCount() ||
      places.rowStart.size() != static_cast<size_t>(n) * blocks.rows + 1 || places.off != blocks.offDiagonal(0) ||
      places.extra != blocks.offExtra(0) || !std::equal(places.statuses.begin(), places.statuses.end(), cells.status.begin()) ||
      !std::equal(places.firsts.begin(), places.firsts.end(), cells.firstUnknown.begin()))
    return false;
  for (int i = 0; i < blocks.cells; ++i)
    if (places.diagonals[i] != blocks.diagonal(i)) return false;
  return true;
}

// The values at sources[from, to) for the columns at columns[from, to),
// each written and kept when not zero; returns the new count. Any value not
// finite turns the probe into NaN.
int gatherPlaces(const int* columns, const double* const* sources, int from, int to, int* cols, double* vals,
                 int nnz, double* probe) {
  for (int q = from; q < to; ++q) {
    const double value = *sources[q];
    probe[0] += value * 0.0;
    cols[nnz] = columns[q];
    vals[nnz] = value;
    nnz += value != 0.0;
  }
  return nnz;
}

#if defined(__x86_64__) && defined(__GNUC__)
// gatherPlaces four places at a time (the sources' addresses are the
// gather's indices), packed and probed as packRowAvx2 packs a block.
__attribute__((target("avx2"))) int gatherPlacesAvx2(const int* columns, const double* const* sources, int from,
                                                     int to, int* cols, double* vals, int nnz, double* probe) {
  const __m256d zero = _mm256_setzero_pd();
  __m256d probes = _mm256_loadu_pd(probe);
  int q = from;
  for (; q + 4 <= to; q += 4) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources + q));
    const __m256d v = _mm256_i64gather_pd(nullptr, at, 1);
    probes = _mm256_add_pd(probes, _mm256_mul_pd(v, zero));
    const int mask = _mm256_movemask_pd(_mm256_cmp_pd(v, zero, _CMP_NEQ_UQ));
    const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.lanes[mask]));
    _mm256_storeu_pd(vals + nnz, _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), lanes)));
    const __m128i places = _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.places[mask]));
    const __m128 column = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + q)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + nnz), _mm_castps_si128(_mm_permutevar_ps(column, places)));
    nnz += __builtin_popcount(static_cast<unsigned>(mask));
  }
  _mm256_storeu_pd(probe, probes);
  return gatherPlaces(columns, sources, q, to, cols, vals, nnz, probe);
}
#endif

// packRows over a residual whose cell rows hold part of their derivatives
// in dense blocks (cell i's row j is entry firstEntry + i * rows + j). A
// row without a list (no well) takes the blocks' values at its places,
// each written and kept when not zero, and probed as it is read. Inlined as
// packRowsIn.
template <auto Gather>
[[gnu::always_inline]] inline int packRowsWithBlocksIn(const ADVector& residual, int entries,
                                                       const ResidualBlocks& blocks, const CellAdjacency& adjacency,
                                                       const UnknownBlock& cells, int firstEntry,
                                                       const CSRLinearSystem::BlockPlaces& places, int* cols,
                                                       double* vals, int* rowPtr, int* rowMap, double* rhs, int& nnz,
                                                       double* probe) {
  int k = 0;
  nnz = 0;
  rowPtr[0] = 0;
  const int64_t cellEntries = static_cast<int64_t>(blocks.cells) * blocks.rows;
  const int* columns = places.columns.data();
  const double* const* sources = places.sources.data();
  for (int e = 0; e < entries; ++e) {
    const ADScalar& r = residual[e];
    const int start = nnz;
    const int64_t at = static_cast<int64_t>(e) - firstEntry;
    if (at < 0 || at >= cellEntries) {
      nnz = packRow(r.derivs.begin, r.derivs.end(), cols, vals, nnz, probe);
    } else if (!r.derivs.empty()) {
      nnz = packCellRow(r, blocks, adjacency, cells, static_cast<int>(at / blocks.rows),
                        static_cast<int>(at % blocks.rows), cols, vals, nnz, probe);
    } else {
      nnz = Gather(columns, sources, places.rowStart[at], places.rowStart[at + 1], cols, vals, nnz, probe);
    }
    if (nnz == start) continue;
    rowPtr[++k] = nnz;
    rowMap[k - 1] = e;
    if (rhs) rhs[k - 1] = r.val;
  }
  return k;
}

int packRowsWithBlocks(const ADVector& residual, int entries, const ResidualBlocks& blocks,
                       const CellAdjacency& adjacency, const UnknownBlock& cells, int firstEntry,
                       const CSRLinearSystem::BlockPlaces& places, int* cols, double* vals, int* rowPtr, int* rowMap,
                       double* rhs, int& nnz, double* probe) {
  return packRowsWithBlocksIn<gatherPlaces>(residual, entries, blocks, adjacency, cells, firstEntry, places, cols,
                                            vals, rowPtr, rowMap, rhs, nnz, probe);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) int packRowsWithBlocksAvx2(const ADVector& residual, int entries,
                                                           const ResidualBlocks& blocks,
                                                           const CellAdjacency& adjacency, const UnknownBlock& cells,
                                                           int firstEntry, const CSRLinearSystem::BlockPlaces& places,
                                                           int* cols, double* vals, int* rowPtr, int* rowMap,
                                                           double* rhs, int& nnz, double* probe) {
  return packRowsWithBlocksIn<gatherPlacesAvx2>(residual, entries, blocks, adjacency, cells, firstEntry, places, cols,
                                                vals, rowPtr, rowMap, rhs, nnz, probe);
}
#endif

int packRows(const ADVector& residual, int entries, int* cols, double* vals, int* rowPtr, int* rowMap, double* rhs,
             int& nnz, double* probe) {
  return packRowsIn<packRow>(residual, entries, cols, vals, rowPtr, rowMap, rhs, nnz, probe);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) int packRowsAvx2(const ADVector& residual, int entries, int* cols, double* vals,
                                                 int* rowPtr, int* rowMap, double* rhs, int& nnz, double* probe) {
  return packRowsIn<packRowAvx2>(residual, entries, cols, vals, rowPtr, rowMap, rhs, nnz, probe);
}
#endif
}  // namespace

CSRLinearSystem::CSRLinearSystem(int id, int cells, int primary, int equations,
                                 const std::string& programDirectory)
    : LinearSystem(0, cells, primary, equations), solverId(id), matrix(new CsrMatrix) {
  const std::string path = libraryParameterFilePath(programDirectory);
  if (std::ifstream(path).is_open()) {
    solverParameters = new ParametersForLibrarySolvers(path);
  } else {
    // The file is optional: without it the defaults are meant, and only a
    // file that is there but cannot be read is worth a word.
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec);
    logMsg(present ? 1 : 3) << "Cannot open file: " << path << "\n";
    logMsg(present ? 1 : 3) << "Using default options for linear solver\n";
    solverParameters = new ParametersForLibrarySolvers();
  }
  switch (id) {
    case 0:
    case 1:
      librarySolver = new Pardiso4(solverParameters);
      break;
    case 2:
    case 3:
      librarySolver = new SuperLUSolver(solverParameters);
      break;
    case static_cast<int>(LinearSolverId::NO_LIBRARY_SOLVER):
      break;
    default:
      logMsg(0) << "Incompatible solver for CSR Linear System!" << std::endl;
      fatalExit(-1);
  }
  if (librarySolver) librarySolver->transposed = id == 1 || id == 3;
}

CSRLinearSystem::~CSRLinearSystem() {
  delete solverParameters;
  delete librarySolver;
  delete matrix;
}

void CSRLinearSystem::setup(ReservoirRows* reservoir, FacilityRows* facilities,
                            MechanicsRows* geomechanics, ImplicitLevels*, UnknownSet& unknowns) {
  systemSize = 0;
  // The rows' lists hold every derivative.
  // The cells' derivatives over their own and their neighbours' unknowns
  // are read from the dense blocks, which the assembly forms for less than
  // the lists; the lists then hold the wells' terms.
  cellBlocks = nullptr;
  if (reservoir) {
    ResidualBlocks& blocks = reservoir->residualBlocks;
    blocks.lendsDiagonals = false;
    blocks.requested = blocks.inListOrder = !unknowns.blocks.empty();
    if (blocks.requested) {
      cellBlocks = &blocks;
      cellAdjacency = &reservoir->cellAdjacency;
      cellUnknowns = &unknowns.blocks[0];
    }
  }
  if (geomechanics) geomechanics->residualBlocks.requested = geomechanics->flowCouplings.requested = false;
  if (reservoir) reservoir->nodeCouplings.requested = false;
  if (reservoir) systemSize += reservoir->valueCount;
  cellCount = reservoir && reservoir->valuesPerBlock > 0 ? reservoir->blockCount : 0;
  cellValues = reservoir ? reservoir->valuesPerBlock : 0;
  cellValue0 = reservoir ? std::max(reservoir->firstUnknown, 0) : 0;
  if (facilities) systemSize += facilities->unknownCount;
  if (geomechanics) systemSize += geomechanics->valueCount;
  sizedBySetup = true;
}

int CSRLinearSystem::assemble(int nRhsIn, const ADVector& residual, const double* given) {
  assembled = false;
  const int entries = static_cast<int>(residual.size());
  // A system used without set-up (a local system) has one unknown per entry.
  if (!sizedBySetup) systemSize = entries;
  if (entries != systemSize) {
    logMsg(1) << "CSR Linear System: the residual has " << entries << " equations but the system "
              << systemSize << " unknowns; the linear solve failed.\n";
    return kFailed;
  }
  const size_t total = static_cast<size_t>(nRhsIn) * systemSize;
  rhs.assign(total, 0.0);
  solution.assign(total, 0.0);

  // Rows are the entries with a derivative other than 0, in order; an entry
  // without one has no row. Columns are the unknowns' global numbers, which
  // are compact: a cell with fewer unknowns than rows leaves its last rows
  // constant. Row k's solution is scattered back to its entry (rowMap), where
  // the modules read the correction of the cell's k-th unknown. The lists
  // only grow, so one pass writes them in place; a bad derivative is only
  // noted on the way and named afterwards.
  size_t bound = 0;
  for (int e = 0; e < entries; ++e) bound += residual[e].derivs.size();
  bound = 4 * bound + 4;  // a block's four places written whole
  const bool split = cellBlocks && cellBlocks->active;
  if (split) {
    if (cellBlocks->cells != cellCount || cellBlocks->rows != cellValues ||
        cellAdjacency->cellCount() != cellBlocks->cells) {
      logMsg(1) << "CSR Linear System: the cells' dense blocks do not match its rows; the linear solve failed.\n";
      return kFailed;
    }
    if (!cellRowsPlaced(*cellBlocks, *cellAdjacency, *cellUnknowns, blockPlaces))
      placeCellRows(*cellBlocks, *cellAdjacency, *cellUnknowns, segmentScratch, blockPlaces);
    bound += static_cast<size_t>(blockPlaces.rowStart.back());
  }
  if (colList.size() < bound) colList.resize(bound), valueList.resize(bound);
  if (rowPtrList.size() < static_cast<size_t>(entries) + 1) rowPtrList.resize(static_cast<size_t>(entries) + 1);
  if (rowMap.size() < static_cast<size_t>(entries)) rowMap.resize(static_cast<size_t>(entries));
  int* cols = colList.data();
  double* vals = valueList.data();
  int nnz = 0;
  double probe[4] = {0.0, 0.0, 0.0, 0.0};
  double* values = given ? nullptr : rhs.data();
#if defined(__x86_64__) && defined(__GNUC__)
  const bool avx2 = kernelTarget::avx2();
  const int k = split ? (avx2 ? packRowsWithBlocksAvx2 : packRowsWithBlocks)(
                            residual, entries, *cellBlocks, *cellAdjacency, *cellUnknowns, cellValue0, blockPlaces,
                            cols, vals, rowPtrList.data(), rowMap.data(), values, nnz, probe)
                      : (avx2 ? packRowsAvx2 : packRows)(residual, entries, cols, vals, rowPtrList.data(),
                                                         rowMap.data(), values, nnz, probe);
#else
  const int k = split ? packRowsWithBlocks(residual, entries, *cellBlocks, *cellAdjacency, *cellUnknowns, cellValue0,
                                           blockPlaces, cols, vals, rowPtrList.data(), rowMap.data(), values, nnz, probe)
                      : packRows(residual, entries, cols, vals, rowPtrList.data(), rowMap.data(), values, nnz, probe);
#endif
  rowMap.resize(static_cast<size_t>(k));
  const int n = k;
  const bool finite = (probe[0] + probe[1]) + (probe[2] + probe[3]) == 0.0;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool within = avx2 ? columnsWithinAvx2(cols, nnz, n) : columnsWithin(cols, nnz, n);
#else
  const bool within = columnsWithin(cols, nnz, n);
#endif
  if (!finite || !within) {
    reportBadDerivative(residual, n);
    return kFailed;
  }
  if (given)
    for (int row = 0; row < n; ++row)
      for (int i = 0; i < nRhsIn; ++i)
        rhs[row + static_cast<size_t>(i) * n] = given[rowMap[row] + static_cast<size_t>(i) * systemSize];
  if (librarySolver && librarySolver->transposed) {
    if (!matrix->ownsArrays || !matrix->rowPtr || matrix->nRows != k || matrix->nnz != nnz)
      matrix->allocate(k, k, nnz);
    // The transposed solvers solve with the transpose of what they are given:
    // given the Jacobian's transpose, they return the Newton correction.
    std::fill(matrix->rowPtr, matrix->rowPtr + k + 1, 0);
    for (int at = 0; at < nnz; ++at) ++matrix->rowPtr[cols[at] + 1];
    for (int r = 0; r < k; ++r) matrix->rowPtr[r + 1] += matrix->rowPtr[r];
    for (int r = 0; r < k; ++r)
      for (int at = rowPtrList[r]; at < rowPtrList[r + 1]; ++at) {
        const int slot = matrix->rowPtr[cols[at]]++;
        matrix->colInd[slot] = r;
        matrix->values[slot] = vals[at];
      }
    for (int r = k; r > 0; --r) matrix->rowPtr[r] = matrix->rowPtr[r - 1];
    matrix->rowPtr[0] = 0;
  } else {
    matrix->view(k, k, nnz, rowPtrList.data(), cols, vals);
  }
  nRhs = nRhsIn;
  if (!librarySolver) {
    assembled = true;
    return 1;
  }
  if (k == 0) {
    assembled = true;  // nothing to factorise: every correction is 0
    return 1;
  }
  // Rows keep their residual entry's number for the solver, whatever the
  // cells' statuses leave out of this matrix.
  librarySolver->placeRows(rowMap.data(), k, entries);
  // Each row's cell, so that a solver can eliminate the cells' own rows.
  rowCell.assign(static_cast<size_t>(k), -1);
  for (int r = 0; r < k && sizedBySetup; ++r) {
    const int at = rowMap[r] - cellValue0;
    if (at >= 0 && at < cellCount * cellValues) rowCell[r] = at / cellValues;
  }
  librarySolver->groupRows(sizedBySetup && cellCount > 0 ? rowCell.data() : nullptr, k);
  if (!librarySolver->analyse(matrix, nRhs) || !librarySolver->factorise()) {
    logMsg(1) << "CSR Linear System: factorisation failed.\n";
    return kFailed;
  }
  assembled = true;
  return 1;
}

// The first bad derivative in the rows' order, named by its equation.
void CSRLinearSystem::reportBadDerivative(const ADVector& residual, int n) const {
  for (size_t e = 0; e < residual.size(); ++e) {
    const ADScalar& r = residual[e];
    if (!hasDerivative(r)) continue;
    for (const DerivEntry* d = r.derivs.begin; d != r.derivs.end(); ++d)
      for (int j = 0; j < 4; ++j) {
        const double v = d->d[j];
        if (v == 0.0) continue;
        if (!std::isfinite(v)) {
          logMsg(1) << "CSR Linear System: equation " << e
                    << " has a derivative that is not finite; the linear solve failed.\n";
          return;
        }
        const int64_t unknown = 4 * d->block + j;
        if (unknown < 0 || unknown >= n) {
          logMsg(1) << "CSR Linear System: equation " << e << " depends on unknown " << unknown << ", but only " << n
                    << " equations have derivatives; the linear solve failed.\n";
          return;
        }
      }
  }
  // Not in the lists: in the cells' dense blocks.
  logMsg(1) << "CSR Linear System: a cell's derivative is not finite; the linear solve failed.\n";
}

void CSRLinearSystem::forgetAnalysis() {
  if (librarySolver) librarySolver->forgetAnalysis();
}

int CSRLinearSystem::solve(int* iterations) {
  if (!assembled) return kFailed;
  if (!librarySolver) {
    logMsg(1) << "CSR Linear System: no library solver to solve with.\n";
    return kFailed;
  }
  const int rows = matrix->nRows;
  bool ok = true;
  if (rows > 0) ok = librarySolver->solve(solution.data(), rhs.data());
  *iterations = librarySolver->iterations;
  if (!ok) {
    logMsg(1) << "CSR Linear System: the solve failed.\n";
    return kFailed;
  }
  for (int i = 0; i < nRhs; ++i)
    for (int j = 0; j < rows; ++j)
      if (!std::isfinite(solution[j + static_cast<size_t>(i) * rows])) {
        logMsg(1) << "CSR Linear System: the solution is not finite; the solve failed.\n";
        return kFailed;
      }
  std::fill(rhs.begin(), rhs.end(), 0.0);
  for (int i = 0; i < nRhs; ++i)
    for (int j = 0; j < rows; ++j)
      rhs[static_cast<size_t>(i) * systemSize + rowMap[j]] =
          solution[j + static_cast<size_t>(i) * rows];
  return 1;
}
