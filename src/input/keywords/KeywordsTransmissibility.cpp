// Cartesian transmissibility and multiplier keywords. Connections of a
// Cartesian grid are numbered in three blocks (x, y, z), each with i fastest,
// then j, then k; a connection carries the value of its lower cell.
#include <algorithm>
#include <climits>
#include <string>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/Keywords.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
const char* const kTranNames[3] = {"TRANX", "TRANY", "TRANZ"};
const char* const kMultNames[3] = {"MULTX", "MULTY", "MULTZ"};

struct CartesianBlocks {
  long long first[3];
  long long count[3];
  long long total() const { return first[2] + count[2]; }
};

CartesianBlocks cartesianBlocks(const GridInputData& g) {
  const long long nx = g.nx, ny = g.ny, nz = g.nz;
  CartesianBlocks b{};
  b.count[0] = std::max(0LL, nz * ny * (nx - 1));
  b.count[1] = std::max(0LL, nz * (ny - 1) * nx);
  b.count[2] = std::max(0LL, (nz - 1) * nx * ny);
  b.first[0] = 0;
  b.first[1] = b.count[0];
  b.first[2] = b.count[0] + b.count[1];
  return b;
}

// Calls f(connection number, lower cell, neighbour) for every connection of
// block d, in block order.
template <class F>
void forEachConnection(const GridInputData& g, const CartesianBlocks& b, int d, F f) {
  const int nx = g.nx, ny = g.ny, nz = g.nz;
  const int di = d == 0, dj = d == 1, dk = d == 2;
  const int step = d == 0 ? 1 : d == 1 ? nx : nx * ny;
  long long conn = b.first[d];
  for (int k = 0; k < nz - dk; ++k)
    for (int j = 0; j < ny - dj; ++j)
      for (int i = 0; i < nx - di; ++i) {
        const int c = i + nx * (j + ny * k);
        f(static_cast<std::size_t>(conn++), c, c + step);
      }
}

std::vector<double> readPerCell(Keywords& kw) {
  std::vector<double> values;
  readDoubles(*kw.currentStream, values);
  const GridInputData& g = kw.currentSection->grid;
  expandOneOrN(values, g.nx * g.ny * g.nz);
  checkPositive(values);
  return values;
}

// A list made by the connection-list keywords may be shorter than the
// Cartesian block that a direction keyword addresses.
void requireBlock(const std::vector<ConnectionFluxStencil>& list, const CartesianBlocks& b, int d, const char* name) {
  if (static_cast<long long>(list.size()) < b.first[d] + b.count[d])
    fatalError(1, std::string(name) + " keyword: The connection list is shorter than the Cartesian connections of " +
                      "this direction. Exit...\n");
}

void readTransmissibility(Keywords& kw, int d) {
  GridInputData& grid = kw.currentSection->grid;
  const CartesianBlocks blocks = cartesianBlocks(grid);
  if (blocks.total() > INT_MAX)
    fatalError(1, std::string(kTranNames[d]) + " keyword: The grid has too many connections. Exit...\n");
  grid.nconns = static_cast<int>(blocks.total());
  const std::vector<double> tran = readPerCell(kw);
  if (grid.connections.empty()) grid.connections.resize(static_cast<std::size_t>(blocks.total()));
  requireBlock(grid.connections, blocks, d, kTranNames[d]);
  forEachConnection(grid, blocks, d, [&](std::size_t conn, int c, int neighbour) {
    ConnectionFluxStencil& rec = grid.connections[conn];
    rec.resize(2);
    rec.indices[0] = c;
    rec.indices[1] = neighbour;
    rec.coefficients[0] = -tran[c];
    rec.coefficients[1] = tran[c];
    rec.conductionCoefficients[0] = 0.0;
    rec.conductionCoefficients[1] = 0.0;
    rec.multiplier = 1.0;
    rec.direction = d;
  });
}

void readMultiplier(Keywords& kw, int d) {
  GridInputData& grid = kw.currentSection->grid;
  const std::vector<double> mult = readPerCell(kw);
  GeometryArrays& geometry = kw.currentSection->geometry;
  if (grid.connections.empty()) {
    std::vector<ADScalar>& target = d == 0 ? geometry.multX : d == 1 ? geometry.multY : geometry.multZ;
    target.assign(mult.begin(), mult.end());
    return;
  }
  const CartesianBlocks blocks = cartesianBlocks(grid);
  requireBlock(grid.connections, blocks, d, kMultNames[d]);
  forEachConnection(grid, blocks, d, [&](std::size_t conn, int c, int) { grid.connections[conn].multiplier = mult[c]; });
  logMsg(3) << kMultNames[d] << " modified connection up to " << blocks.first[d] + blocks.count[d] << " index\n";
}
}  // namespace

void Keywords::TRANXKeyword() { readTransmissibility(*this, 0); }
void Keywords::TRANYKeyword() { readTransmissibility(*this, 1); }
void Keywords::TRANZKeyword() { readTransmissibility(*this, 2); }
void Keywords::MULTXKeyword() { readMultiplier(*this, 0); }
void Keywords::MULTYKeyword() { readMultiplier(*this, 1); }
void Keywords::MULTZKeyword() { readMultiplier(*this, 2); }

void Keywords::MULTXYZKeyword() {
  GridInputData& grid = currentSection->grid;
  GeometryArrays& geometry = currentSection->geometry;
  std::vector<double> values;
  readDoubles(*currentStream, values);
  if (grid.connections.empty()) {
    // The connections come later from cell sizes; each value stays the factor
    // of its own connection (a per-cell array would also scale the cell's
    // other connections).
    expandOneOrN(values, static_cast<int>(cartesianBlocks(grid).total()));
    checkPositive(values);
    geometry.connectionMult = std::move(values);
    logMsg(1) << "MULTXYZ applied to permeability field.\n";
    return;
  }
  expandOneOrN(values, grid.nconns);
  checkPositive(values);
  for (std::size_t i = 0; i < grid.connections.size(); ++i) {
    ConnectionFluxStencil& rec = grid.connections[i];
    if (rec.direction >= 0 && rec.direction <= 2) {
      // A deck error: said at every verbosity, and the run ends as for any other.
      logMsg(0) << keywordLocation() << "Error: MULTXYZ keyword cannot be used with TRANX, TRANY or TRANZ, "
                << "use MULTX, MULTY and MULTZ instead." << std::endl;
      fatalExit(1);
    }
    if (i >= values.size())
      fatalError(1, "MULTXYZ keyword: Fewer multipliers than connections are specified. Exit...\n");
    rec.multiplier = values[i];
  }
  logMsg(3) << "MULTXYZ modified connection up to " << grid.nconns - 1 << " index\n";
}
