#pragma once
// One part's rows over the unknowns of the cells of another, a dense block
// per coupling pair, written by the rows' owner as it assembles them: pair
// k's row j over its cell's local unknown u (the cell's first unknown + u)
// at block(k)[j + rows * u]. While active, the rows' derivative lists leave
// these columns out and a reader takes them from here; active with width 0,
// every block is zero.
#include <cstddef>
#include <cstdint>
#include <vector>

class ADScalar;
class UnknownBlock;

struct CouplingWindows {
  bool requested = false;  // the linear system reads them
  bool active = false;     // the current residual's couplings are here
  int rows = 0, width = 0;
  // The writer's pair list, counted up as it changes, and the one the
  // reader took its pairs from: the blocks are written only for that one.
  int64_t layout = 0, readLayout = -1;
  std::vector<double> values;
  // Given by a reader whose pairs come by row cell, for a writer without a
  // pair list of its own: row cell a's pairs are rowStart[a] .. rowStart[a +
  // 1] - 1, pair k's column cell columnCells[k], whose unknowns are numbered
  // in columnUnknowns from its block columnTop + columnCells[k].
  std::vector<int> rowStart;
  const int* columnCells = nullptr;
  const UnknownBlock* columnUnknowns = nullptr;
  int columnTop = 0;

  size_t blockSize() const { return static_cast<size_t>(rows) * width; }
  double* block(size_t k) { return values.data() + k * blockSize(); }
  const double* block(size_t k) const { return values.data() + k * blockSize(); }
  // Laid out by row cell, the active blocks added into their row cells' rows
  // (row cell a's row j at residual[a rowStride + j]) for readers of the
  // lists alone, such as the Jacobian dump; inactive afterwards.
  void moveIntoRows(ADScalar* residual, int rowStride);
  size_t pairs() const { return blockSize() > 0 ? values.size() / blockSize() : 0; }
};
