#pragma once
// Grid part of an input section: dimensions, the connection list, per-cell
// initial arrays (empty until a keyword fills them), the rock object and the
// grid flags. After the grid processing it describes the processed grid.
#include <algorithm>
#include <string>
#include <vector>

#include "input/ConnectionFluxStencil.h"
#include "model/RockCompressibility.h"

class GridInputData {
 public:
  GridInputData() = default;

  // Defaults that depend on nb; called by DIMENS. A negative nb ends the run.
  void finalize();
  // The input cell (i, j, k) of a processed cell, "(1, 1, 2)", for messages;
  // "number N" when the grid cannot tell.
  std::string cellPlace(int cell) const;
  // Active window with right boundary B: the series resistance of row `row`
  // (j + ny k) from column B to column i through the removed cells; HUGE_VAL
  // where a connection is missing.
  double windowRowResistance(int row, int B, int i) const;
  // Whether the boundary cell of row `row` lumps every cell beyond B in it:
  // an ACTNUM of the deck may leave cells past B active.
  bool windowLumpsRow(int row, int B) const;
  // Level-2 echo of the counts.
  void print() const;
  // Releases every array, string and connection; counts and scalars stay.
  void clear();
  // Storage of the per-cell arrays, connections apart.
  size_t arrayBytes() const;

  int nx = 1, ny = 1, nz = 1;
  int nb = 1;
  int nconns = 0;
  int connsBase = 0;
  std::vector<ConnectionFluxStencil> connections;
  std::vector<double> volume;
  std::vector<double> porosity;
  std::vector<double> depth;
  std::vector<double> pressure;
  std::vector<double> temperature;
  std::vector<double> swat;
  std::vector<double> sgas;
  std::vector<double> pbub;
  std::vector<double> rs;
  std::vector<double> composition;  // component-major
  std::vector<int> actnum;
  std::vector<int> gridnum;
  RockCompressibility rock;
  std::vector<double> effectiveConductivity;
  std::vector<double> thcGas;
  std::vector<double> thcOil;
  std::vector<double> thcWater;
  std::vector<double> thcRock;
  std::string cellPartitionFile;
  std::string solverPartitionFile;
  bool equilibrium = false;
  double depth_in = 0.0;
  double minpv = 1e-10;
  bool minpvFix = false;
  bool minpvGiven = false;
  std::vector<int> cellMap;  // input cell -> processed cell, -1 removed
  // Active window: per input cell beyond the boundary, the transmissibility to
  // its right neighbour in the row (0 where none). The window drops those
  // connections, but a perforation beyond the boundary still flows through them.
  std::vector<double> windowRowConductance;
  // Per row (j + ny k): the resistance added to its connection into the
  // boundary cell, from the boundary to the lumped region's mean pressure.
  std::vector<double> windowRowInflow;
  std::vector<int> cellOrder;  // 0 .. nb - 1 of the set-up grid
  std::vector<int> fipnum;
  int fipRegionCount = 0;
};

// With the active window (right boundary `boundary`): the input cell of the
// boundary cell that lumps cell, a removed input cell beyond the boundary in
// its row (every row of every layer has its own); else -1.
inline int windowBoundaryCell(const GridInputData& grid, int boundary, int cell) {
  if (boundary < 0 || boundary >= grid.nx || grid.nx <= 0 || cell < 0) return -1;
  const int row = cell / grid.nx, x = cell % grid.nx;
  if (row >= std::max(grid.ny, 1) * grid.nz || x <= boundary) return -1;
  if (static_cast<size_t>(cell) < grid.cellMap.size() && grid.cellMap[static_cast<size_t>(cell)] >= 0) return -1;
  return row * grid.nx + boundary;
}
