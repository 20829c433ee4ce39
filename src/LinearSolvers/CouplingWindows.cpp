/*
 * Turns the active dense blocks back into sparse derivative terms, row by row, and adds them to
 * the residual's own lists; the active flag drops first, so a second call adds nothing.
 */
#include "LinearSolvers/CouplingWindows.h"

#include "core/ADScalar.h"
#include "model/UnknownSet.h"

void CouplingWindows::moveIntoRows(ADScalar* residual, int rowStride) {
  if (!active) return;
  active = false;
  if (width == 0 || !columnUnknowns || rowStart.empty()) return;
  std::vector<int64_t> columns;
  std::vector<double> row;
  DerivList add;
  const UnknownBlock& u = *columnUnknowns;
  for (size_t a = 0; a + 1 < rowStart.size(); ++a)
    for (int j = 0; j < rows; ++j) {
      columns.clear();
      row.clear();
      for (int k = rowStart[a]; k < rowStart[a + 1]; ++k) {
        const size_t g = static_cast<size_t>(columnTop + columnCells[k]);
        const int count = u.unknownCount[u.status[g]];
        // The unknown count follows the cell's status; block columns at or past it belong to no
        // unknown of that cell and are left out.
        for (int l = 0; l < count && l < width; ++l) {
          columns.push_back(static_cast<int64_t>(u.firstUnknown[g]) + l);
          row.push_back(block(static_cast<size_t>(k))[j + rows * l]);
        }
      }
      add.fromSparseRow(columns.data(), row.data(), columns.size());
      residual[a * static_cast<size_t>(rowStride) + j].derivs.addScaled(1.0, add);
    }
}
