/*
 * Sizes the arrays of one tabulation record at construction and gives them their starting marks,
 * where -1 stands for a pressure or index not yet found.
 */
#include "compositional_space/TieSimplexTable.h"

// width is declared ahead of the two tie-line arrays, so it is already set when their sizes are
// computed from it; keep that order in the class.
TieSimplexTable::TieSimplexTable(int phases, int components, int pressureCount, int temperatureCount,
                                 int refinedLevels, int nuGridSize)
    : np(phases),
      nc(components),
      nPressures(pressureCount),
      nTemperatures(temperatureCount),
      width(static_cast<std::size_t>(phases) * components),
      tieLines(static_cast<std::size_t>(pressureCount) * temperatureCount * width, 0.0),
      refinedTieLines(static_cast<std::size_t>(refinedLevels > 0 ? refinedLevels : 0) * temperatureCount * width, 0.0),
      mcpPressure(static_cast<std::size_t>(temperatureCount), -1.0),
      mcpIndex(static_cast<std::size_t>(temperatureCount), -1),
      mcpCritical(static_cast<std::size_t>(temperatureCount), 1),
      refinedStart(static_cast<std::size_t>(temperatureCount), -1),
      refinedFailed(static_cast<std::size_t>(temperatureCount), 0),
      keyWidth(phases == 3 && nuGridSize > 0 ? nuGridSize : -1) {
  // Otherwise the per-node grids and status tables stay empty and must not be indexed.
  if (keyWidth > 0) {
    const std::size_t nodes = static_cast<std::size_t>(pressureCount) * temperatureCount;
    nuGrids.resize(nodes);
    for (NuGridRecord& g : nuGrids) g.resize(nuGridSize);
    nuGridDefined.assign(nodes, 0);
    statusTables.resize(nodes);
  }
}
