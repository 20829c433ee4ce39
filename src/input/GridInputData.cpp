/*
 * Fills the defaults of the grid arrays, sizes and releases them, and answers questions about
 * input cells, which are numbered with x fastest, then y, then z. A row is therefore nx
 * consecutive input cells. The window queries and cellPlace read cellMap and windowRowConductance,
 * so their answers change once clear has emptied these.
 */
#include "input/GridInputData.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/Fatal.h"
#include "core/Logger.h"

void GridInputData::finalize() {
  if (nb < 0) {
    getLogger().setDefaultMessageLevel() << "Number of grid blocks is not specified. Exit...\n";
    fatalExit(1);
  }
  if (temperature.empty()) temperature.assign(nb, 373.15);
  if (actnum.empty()) actnum.assign(nb, 1);
  if (fipnum.empty()) fipnum.assign(nb, 1);
  // With nb = 0 fipnum is still empty here, and max_element would return an end iterator that must
  // not be dereferenced.
  fipRegionCount = fipnum.empty() ? 0 : *std::max_element(fipnum.begin(), fipnum.end());
}

void GridInputData::print() const {
  logMsg(2) << "nx = " << nx << "\n";
  logMsg(2) << "ny = " << ny << "\n";
  logMsg(2) << "nz = " << nz << "\n";
  logMsg(2) << "nb = " << nb << "\n";
  logMsg(2) << "nconns = " << nconns << "\n";
  logMsg(2) << "depth_in = " << depth_in << std::endl;
}

// Counts capacity, not size, to report the memory held; a new per-cell array must join the lists
// here and in clear.
size_t GridInputData::arrayBytes() const {
  size_t n = 0;
  for (const std::vector<double>* v : {&volume, &porosity, &depth, &pressure, &temperature, &swat, &sgas, &pbub, &rs,
                                       &composition, &effectiveConductivity, &thcGas, &thcOil, &thcWater, &thcRock,
                                       &windowRowConductance, &windowRowInflow})
    n += v->capacity() * sizeof(double);
  for (const std::vector<int>* v : {&actnum, &gridnum, &cellMap, &cellOrder, &fipnum}) n += v->capacity() * sizeof(int);
  return n;
}

void GridInputData::clear() {
  // Swapping with an empty temporary gives up the storage, which a plain clear() would keep.
  for (std::vector<double>* v : {&volume, &porosity, &depth, &pressure, &temperature, &swat, &sgas, &pbub, &rs,
                                 &composition, &effectiveConductivity, &thcGas, &thcOil, &thcWater, &thcRock,
                                 &windowRowConductance, &windowRowInflow})
    std::vector<double>().swap(*v);
  for (std::vector<int>* v : {&actnum, &gridnum, &cellMap, &cellOrder, &fipnum}) std::vector<int>().swap(*v);
  std::vector<ConnectionFluxStencil>().swap(connections);
  cellPartitionFile.clear();
  solverPartitionFile.clear();
  rock = RockCompressibility();
}

double GridInputData::windowRowResistance(int row, int B, int i) const {
  double r = 0.0;
  // With nx = 10, row 2, B = 6 and i = 9 this sums cells 26, 27 and 28; i = B gives 0.
  for (long long c = 1LL * row * nx + B, end = 1LL * row * nx + i; c < end; ++c) {
    const double t = static_cast<size_t>(c) < windowRowConductance.size() ? windowRowConductance[c] : 0.0;
    // The negated test also catches NaN; a cell past the end of the array was read as 0 and ends
    // here too.
    if (!(t > 0.0)) return HUGE_VAL;
    r += 1.0 / t;
  }
  return r;
}

bool GridInputData::windowLumpsRow(int row, int B) const {
  const long long first = 1LL * row * nx, end = first + nx;
  // An empty or short cellMap gives false, as does a boundary cell that was itself removed.
  if (B < 0 || B >= nx || end > static_cast<long long>(cellMap.size()) || cellMap[first + B] < 0) return false;
  for (long long c = first + B + 1; c < end; ++c)
    if (cellMap[c] >= 0) return false;
  return true;
}

std::string GridInputData::cellPlace(int cell) const {
  const long long cells = 1LL * nx * ny * nz;
  long long input = -1;
  if (cellMap.empty()) {
    if (cell >= 0 && cell < cells) input = cell;
  } else if (static_cast<long long>(cellMap.size()) == cells) {
    // cellMap runs from input to processed cell, so the way back is a linear search.
    const auto it = std::find(cellMap.begin(), cellMap.end(), cell);
    if (it != cellMap.end()) input = it - cellMap.begin();
  }
  std::string text;
  if (input < 0 || nx < 1 || ny < 1) return text.append("number ").append(std::to_string(cell + 1));
  const long long x = nx, y = ny;
  // With nx = 10 and ny = 5, input cell 73 gives (4, 3, 2).
  text.append("(").append(std::to_string(input % x + 1)).append(", ").append(std::to_string(input / x % y + 1));
  return text.append(", ").append(std::to_string(input / (x * y) + 1)).append(")");
}
