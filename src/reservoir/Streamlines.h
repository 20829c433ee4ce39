#pragma once
// Streamlines for output: face velocities from the current connection rates,
// then Pollock's tracing cell by cell (velocity linear along each axis inside
// a cell, so the exit time and point of each axis are closed-form). Paths
// start on the side faces of the injectors' first perforated cells and end at
// a producer's, at the grid's boundary or at a stagnation point; every cell
// no such path crosses then gets a path of its own, traced back to where it
// comes from and forward to where it goes. Only Cartesian grids are traced.
#include <cstdint>
#include <string>
#include <vector>

#include "model/StreamlineRecord.h"

class ReservoirModule;
struct GlobalData;

// Darcy velocity (m/day) through the cell's high face per axis, positive
// towards the next cell, and the neighbours across the high and low faces.
struct CellFaceVelocity {
  double v[3] = {0.0, 0.0, 0.0};
  int next[3] = {-1, -1, -1};
  int prev[3] = {-1, -1, -1};
};

struct StreamlineSet {
  std::vector<Streamline> lines;
  std::vector<CellFaceVelocity> velocities;
  std::vector<std::uint8_t> visited;
  // Per active cell: lengths along x, y, z and porosity.
  std::vector<double> lengths;  // 3 per cell
  std::vector<double> porosity;
  int stepLimit = 0;       // steps per streamline; 0: from the cell count
  int stoppedAtLimit = 0;  // streamlines of the last trace cut by the limit
};

// Fills the lengths, porosities and face velocities from the grid and the
// current state. False (with the set's velocities cleared) when the grid has
// a connection that is not along x, y or z: why is put in `why`.
bool reconstructCellVelocities(StreamlineSet& set, ReservoirModule& module, const GlobalData& g, std::string& why);

// Extends the streamline from its last cell and point: dir +1 follows the
// velocity, -1 runs against it. Stops at one of endCells, when the path
// leaves the grid, at a stagnation point or at the step limit.
void traceStreamline(StreamlineSet& set, Streamline& line, int dir, const std::vector<int>& endCells);

// Rebuilds the streamlines from the set's velocities: n start points on each
// side face of every start cell, then paths through the unvisited cells.
void traceFromCells(StreamlineSet& set, int n, const std::vector<int>& startCells, const std::vector<int>& endCells);
