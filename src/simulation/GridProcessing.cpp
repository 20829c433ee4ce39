/*
 * Reshapes the input grid in two stages that share the cell arrays and the connection list. The
 * first drops inactive cells, lumps those beyond a window boundary into the boundary cell, and
 * moves arrays and connections to a compact numbering through cellMap, which gives the new index
 * of an old cell or -1. The second appends one cell per pseudo well entry, with connections to its
 * host and to its neighbour in the list. It takes grid.nb as the present cell count and reads host
 * indices in that numbering, so nb must be set before it runs.
 */
#include "simulation/GridProcessing.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include "core/ADUtils.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"

namespace {

constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kPipeConstant = 13571680263.507906;  // pi * 4.32e9

void printCoefficient(std::ostream& os, const ADScalar& x) {
  os << "[ ";
  printScientific(os, x.val);
  os << " ]   ";
  printDerivList(os, x.derivs);
}

// Collector among the fixed coefficients of each group, -1 for none.
int collectorOf(int kind, int group) {
  // Rows are kinds 1 to 3 and columns are groups; the value is a position in the stencil's
  // coefficients. Kind 3, group 1 gives coefficient 4.
  static const int collectors[4][4] = {{1, 3, 5, 7}, {1, 3, -1, -1}, {2, 4, -1, -1}, {-1, -1, -1, -1}};
  if (kind < 1 || kind > 3 || group < 0 || group > 3) return -1;
  return collectors[kind - 1][group];
}

int groupCountOf(int kind) { return kind == 1 ? 4 : (kind >= 2 && kind <= 5 ? 2 : 0); }

template <class T>
void compactArray(std::vector<T>& v, const std::vector<int>& cellMap, int nb) {
  // An empty array means the property was not given, and it must stay empty. With the map 0, -1, 1
  // the values a, b, c become a, c; new cells that a short array does not reach keep a zero value.
  if (v.empty()) return;
  std::vector<T> out(nb);
  const std::size_t n = std::min(v.size(), cellMap.size());
  for (std::size_t i = 0; i < n; ++i)
    if (cellMap[i] >= 0) out[cellMap[i]] = v[i];
  v.swap(out);
}

template <class T>
void appendFromHost(std::vector<T>& v, int host) {
  if (v.empty()) return;
  const T value = v[host];  // copy first: push_back may reallocate
  v.push_back(value);
}

// Every index the rebuild follows lies inside the grid and the record.
bool stencilFits(const ConnectionFluxStencil& s, int cellCount) {
  const int n = s.cellCount;
  if (n < 2 || s.indices.size() < static_cast<std::size_t>(n)) return false;
  for (int p = 0; p < n; ++p)
    if (s.indices[p] < 0 || s.indices[p] >= cellCount) return false;
  if (s.kind == 0) return s.coefficients.size() >= static_cast<std::size_t>(n) &&
                          s.conductionCoefficients.size() >= static_cast<std::size_t>(n);
  if (s.kind < 0 || s.kind > 5) return false;
  // The indices hold the n cells, then one size per group, then the entries of all groups, each a
  // position among the n cells. The coefficients hold the fixed ones, then one per entry. Kind 2
  // with four cells and group sizes 2 and 1 needs 4 + 2 + 3 = 9 indices and three coefficients
  // beyond the fixed ones.
  const std::size_t groups = groupCountOf(s.kind);
  if (s.indices.size() < n + groups) return false;
  std::size_t entries = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    // A negative size would wrap around in the unsigned sum and defeat the length tests below.
    if (s.indices[n + g] < 0) return false;
    entries += s.indices[n + g];
  }
  if (s.indices.size() < n + groups + entries) return false;
  const std::size_t coefficients = ConnectionFluxStencil::fixedCoefficientCount(s.kind) + entries;
  if (s.coefficients.size() < coefficients || s.conductionCoefficients.size() < coefficients) return false;
  for (std::size_t e = 0; e < entries; ++e) {
    const int local = s.indices[n + groups + e];
    if (local < 0 || local >= n) return false;
  }
  return true;
}

}  // namespace

// The source must have passed stencilFits and its first two cells must be active. The target is
// cleared before the source is read, so the two must be different objects; an earlier stencil left
// in the target does no harm.
void rebuildStencil(const ConnectionFluxStencil& from, const int* cellMap, ConnectionFluxStencil& to) {
  const int kind = from.kind;
  const int n = from.cellCount;
  to.multiplier = from.multiplier;
  to.direction = from.direction;
  to.area = from.area;
  to.kind = kind;
  to.indices.clear();
  to.coefficients.clear();
  to.conductionCoefficients.clear();

  if (kind == 0) {
    for (int p = 0; p < n; ++p) {
      const int m = cellMap[from.indices[p]];
      if (m >= 0) {
        to.indices.push_back(m);
        to.coefficients.push_back(from.coefficients[p]);
        to.conductionCoefficients.push_back(from.conductionCoefficients[p]);
        continue;
      }
      ADScalar& first = to.coefficients.front();  // the first two points are active
      std::cout << "inactive connection in active flux adding ";
      printCoefficient(std::cout, from.coefficients[p]);
      std::cout << " to ";
      printCoefficient(std::cout, first);
      std::cout << std::endl;
      // Folding the dropped coefficient into the first one keeps their sum: 5, -3, -2 without its
      // last point becomes 3, -3.
      first += from.coefficients[p];
    }
    to.cellCount = static_cast<int>(to.indices.size());
    return;
  }

  // Nonlinear kinds: new local index per stencil point, -1 when dropped.
  std::vector<int> local(n, -1);
  int kept = 0;
  for (int p = 0; p < n; ++p) {
    const int m = cellMap[from.indices[p]];
    if (m >= 0) {
      // Positions close up over dropped points: if the third of four goes, local becomes 0, 1, -1,
      // 2.
      local[p] = kept++;
      to.indices.push_back(m);
    } else {
      std::cout << "inactive connection in active flux" << std::endl;
    }
  }
  to.cellCount = kept;
  const int groups = groupCountOf(kind);
  const int fixed = ConnectionFluxStencil::fixedCoefficientCount(kind);
  to.coefficients.assign(from.coefficients.begin(), from.coefficients.begin() + fixed);
  to.conductionCoefficients.assign(from.conductionCoefficients.begin(), from.conductionCoefficients.begin() + fixed);
  const std::size_t sizesAt = to.indices.size();
  // The group sizes stand before the entries but are known only once each group has been filtered,
  // so their places are reserved here and filled at the end of each pass.
  to.indices.resize(sizesAt + groups, 0);
  int entry = n + groups;  // first group entry in the old cells
  int coefficient = fixed;
  for (int grp = 0; grp < groups; ++grp) {
    const int size = from.indices[n + grp];
    int appended = 0;
    // Entry and coefficient advance in the loop header, so a skipped entry does not shift the
    // pairing of those after it.
    for (int e = 0; e < size; ++e, ++entry, ++coefficient) {
      const int oldLocal = from.indices[entry];
      const bool active = cellMap[from.indices[oldLocal]] >= 0;
      if (!active) {
        std::cout << "inactive connection in active transverse flux" << std::endl;
        const int collector = collectorOf(kind, grp);
        // The collector takes up the dropped entry with the opposite sign: a collector of 5 and an
        // entry of 2 leave 3. Groups without a collector just lose the entry.
        if (collector >= 0) to.coefficients[collector] -= from.coefficients[coefficient];
        continue;
      }
      // An active cell received its local number in the first loop, which applied the same map
      // test.
      if (local[oldLocal] < 0) std::cout << "oops" << std::endl;
      to.indices.push_back(local[oldLocal]);
      to.coefficients.push_back(from.coefficients[coefficient]);
      to.conductionCoefficients.push_back(from.conductionCoefficients[coefficient]);
      ++appended;
    }
    to.indices[sizesAt + grp] = appended;
  }
}

namespace {
// Before the window drops them: the two-point connections from each cell at
// or beyond the boundary B to its right neighbour in the row.
void keepWindowRowConductance(GridInputData& grid, int B, int N, int C) {
  grid.windowRowConductance.assign(static_cast<std::size_t>(N), 0.0);
  for (int k = 0; k < C && k < static_cast<int>(grid.connections.size()); ++k) {
    const ConnectionFluxStencil& s = grid.connections[k];
    if (s.kind != 0 || s.cellCount != 2) continue;
    const int a = std::min(s.indices[0], s.indices[1]), b = std::max(s.indices[0], s.indices[1]);
    // Only neighbours within one row at or beyond B pass. With nx = 10 and B = 6, the pair 6-7 is
    // kept, 5-6 starts before the boundary, and 9-10 wraps into the next row.
    if (a < 0 || b >= N || b != a + 1 || a % grid.nx < B || b % grid.nx == 0) continue;
    // Several connections between the same two cells act in parallel, so their conductances add
    // up; the absolute value makes the order of the cells irrelevant.
    grid.windowRowConductance[a] += std::fabs(s.coefficients[1].val * s.multiplier.val);
  }
}

// A well beyond the boundary draws the lumped region down toward itself, so
// its pore-volume weighted mean pressure, which the boundary cell holds, lies
// below the pressure at the boundary. Each row's connection into the boundary
// cell takes in series the resistance from the boundary to that mean; the
// wells beyond take the rest of the way (see the well build). The nearest
// open perforation of the layer sets it, so no well is left a negative rest.
void addWindowInflowResistance(GlobalData& g, int B, int N, int C) {
  GridInputData& grid = g.grid;
  const int nx = grid.nx, ny = std::max(grid.ny, 1), rows = ny * grid.nz;
  grid.windowRowInflow.assign(static_cast<std::size_t>(rows), 0.0);
  // With the boundary in the first column no connection leads into the boundary cell from the
  // left.
  if (B < 1) return;
  // A column of nx means that the layer has no open perforation beyond the boundary; its rows are
  // then skipped.
  std::vector<int> nearest(static_cast<std::size_t>(grid.nz), nx);
  for (const auto& entry : g.wells.wellSpecs)
    for (const Perforation& p : entry.second.perforations) {
      if (p.status != 0 || windowBoundaryCell(grid, B, p.cellIndex) < 0) continue;
      int& i = nearest[static_cast<std::size_t>(p.cellIndex / nx / ny)];
      i = std::min(i, p.cellIndex % nx);
    }
  for (int r = 0; r < rows && (r + 1) * static_cast<long long>(nx) <= N; ++r) {
    const int i = nearest[static_cast<std::size_t>(r / ny)];
    if (i >= nx || !grid.windowLumpsRow(r, B)) continue;
    double pv = 0.0, weighted = 0.0, resistance = 0.0;
    // Each cell is weighted with the resistance from the boundary to it, which stops growing at
    // the perforation's column. Four cells of equal pore volume, conductances of 0.5 and the
    // perforation in the third give resistances 0, 2, 4, 4 and a mean of 2.5.
    for (int c = B; c < nx && resistance < HUGE_VAL; ++c) {
      const int cell = r * nx + c;
      pv += grid.volume[cell] * grid.porosity[cell];
      weighted += grid.volume[cell] * grid.porosity[cell] * resistance;
      const double t = grid.windowRowConductance[cell];
      // A gap before the perforation makes the resistance infinite, which ends the loop and leaves
      // the row's inflow resistance at zero.
      if (c < i) resistance = t > 0.0 ? resistance + 1.0 / t : HUGE_VAL;
    }
    if (resistance < HUGE_VAL && pv > 0.0) grid.windowRowInflow[static_cast<std::size_t>(r)] = weighted / pv;
  }
  for (int k = 0; k < C && k < static_cast<int>(grid.connections.size()); ++k) {
    ConnectionFluxStencil& s = grid.connections[k];
    if (s.kind != 0 || s.cellCount != 2) continue;
    const int a = std::min(s.indices[0], s.indices[1]), b = std::max(s.indices[0], s.indices[1]);
    if (a < 0 || b >= N || b != a + 1 || b % nx != B) continue;
    const double R = grid.windowRowInflow[static_cast<std::size_t>(b / nx)];
    const double T = std::fabs(s.coefficients[1].val * s.multiplier.val);
    if (!(R > 0.0) || !(T > 0.0)) continue;
    // Series resistance: T / (1 + R T) equals 1 / (1/T + R). With T = 0.5 and R = 2 the factor is
    // 0.5 and the conductance 0.25. Both coefficients take the same factor, so their ratio stays.
    const double f = 1.0 / (1.0 + R * T);
    for (std::size_t m = 0; m < 2; ++m) s.coefficients[m] = s.coefficients[m] * f;
  }
}
}  // namespace

void removeInactiveCells(int componentCount, int boundary) {
  removeInactiveCells(getGlobalData(), componentCount, boundary);
}

// B is the column of the window's boundary; a value outside 0 to nx - 1 switches the lumping off.
// The composition array holds c blocks, one per component, each with a value for every cell.
void removeInactiveCells(GlobalData& g, int c, int B) {
  GridInputData& grid = g.grid;
  const int N = static_cast<int>(grid.volume.size());
  const int C = grid.nconns;
  if (grid.porosity.size() != static_cast<std::size_t>(N))
    fatalError(1, "ERROR! PORO must have one value per cell of VOLUME. Exit...\n");

  // A cell beyond ACTNUM counts as active.
  auto active = [&grid](int i) { return static_cast<std::size_t>(i) >= grid.actnum.size() || grid.actnum[i] == 1; };
  grid.cellMap.assign(N, -1);
  g.inactiveCells.clear();
  for (int i = 0; i < N; ++i) {
    const double pv = grid.volume[i] * grid.porosity[i];
    if (grid.minpvFix) {
      // With minpvFix a small cell is enlarged instead of removed, so only ACTNUM can drop it. A
      // pore volume of 3 under a minpv of 10 becomes porosity 1 and a volume just above 10.
      if (grid.minpv > pv) {
        grid.porosity[i] = 1.0;
        grid.volume[i] = grid.minpv + 1e-10;
      }
      if (active(i)) grid.cellMap[i] = 0;
    } else if (grid.minpv <= pv && active(i)) {
      grid.cellMap[i] = 0;
    }
  }
  int nb = 0;
  for (int i = 0; i < N; ++i)
    if (grid.cellMap[i] == 0) {
      // The first pass marked kept cells with 0; each mark is read before its number replaces it.
      // Numbers follow the old order, so a new index never exceeds the old one.
      grid.cellMap[i] = nb++;
      // This list receives the old index of each kept cell, the inverse of cellMap. If cell 1 of
      // four is removed, the map is 0, -1, 1, 2 and the list 0, 2, 3.
      g.inactiveCells.push_back(i);
    }
  grid.nb = nb;
  if (nb == 0 && N > 0)
    fatalError(1, "ERROR! Every cell is inactive after ACTNUM and MINPV, so there is nothing to simulate. Exit...\n");

  grid.windowRowConductance.clear();
  grid.windowRowInflow.clear();
  if (nb != N) {
    // Lump, per row of every layer, the removed cells beyond the window's
    // boundary into it. The boundary cell holds their pore volume: the sum of
    // the porosities over the summed volume would hold the pore volume many
    // times over, and a cell beyond the boundary that stays active (an ACTNUM of a
    // later section) would count twice; either way the fluid in place would
    // jump at every window move.
    if (B >= 0 && B < grid.nx) {
      // Both calls need the grid as it was before lumping and before connections are dropped, and
      // the second divides by the conductances the first collects.
      keepWindowRowConductance(grid, B, N, C);
      addWindowInflowResistance(g, B, N, C);
    }
    std::vector<double> volume = grid.volume, porosity = grid.porosity;
    if (B >= 0 && B < grid.nx) {
      const int rows = std::max(grid.ny, 1) * grid.nz;
      for (int r = 0; r < rows; ++r) {
        const long long at = static_cast<long long>(r) * grid.nx + B;
        if (at + (grid.nx - B) > N) break;
        double pv = 0.0, v = 0.0;
        for (int x = B; x < grid.nx; ++x) {
          const long long c = r * static_cast<long long>(grid.nx) + x;
          // The boundary cell itself is counted whatever its status; other cells that stay active
          // keep their own volume and are left out.
          if (c != at && grid.cellMap[c] >= 0) continue;
          pv += grid.porosity[c] * grid.volume[c];
          v += grid.volume[c];
        }
        // Volumes 100, 100, 200 with porosities 0.2, 0.3, 0.1 hold a pore volume of 70 in 400, so
        // the boundary cell gets porosity 0.175. A zero volume keeps the old porosity instead of
        // dividing by zero.
        porosity[at] = v > 0.0 ? pv / v : grid.porosity[at];
        volume[at] = v;
      }
    }
    grid.volume.swap(volume);
    grid.porosity.swap(porosity);
    for (std::vector<double>* v : {&grid.volume, &grid.porosity, &grid.depth, &grid.temperature, &grid.pressure,
                                   &grid.swat, &grid.sgas, &grid.pbub, &grid.rs, &grid.thcWater, &grid.thcRock,
                                   &grid.thcOil, &grid.thcGas})
      compactArray(*v, grid.cellMap, nb);
    compactArray(grid.fipnum, grid.cellMap, nb);
    compactArray(grid.gridnum, grid.cellMap, nb);
    if (!grid.composition.empty()) {
      std::vector<double> out(static_cast<std::size_t>(c) * nb);
      for (int j = 0; j < c; ++j)
        for (int i = 0; i < N; ++i) {
          // Both the cell index and the stride change. With N = 4 and nb = 3, component 1 of old
          // cell 2, now cell 1, moves from position 6 to 4.
          const std::size_t from = i + static_cast<std::size_t>(j) * N;
          if (grid.cellMap[i] >= 0 && from < grid.composition.size())
            out[grid.cellMap[i] + static_cast<std::size_t>(j) * nb] = grid.composition[from];
        }
      grid.composition.swap(out);
    }

    // Connections: survivors keep their order and are rebuilt in place.
    const int* map = grid.cellMap.data();
    int kept = 0;
    ConnectionFluxStencil rebuilt;
    for (int k = 0; k < C && k < static_cast<int>(grid.connections.size()); ++k) {
      ConnectionFluxStencil& old = grid.connections[k];
      // The check must precede the map lookups, which use the stencil's indices as offsets without
      // a test of their own.
      if (!stencilFits(old, N))
        fatalError(1, "ERROR! Connection " + std::to_string(k + 1) + " refers to a cell outside the grid. Exit...\n");
      // Only the first two cells decide whether a connection survives; inactive cells further on
      // are folded in by the rebuild, which relies on these two being active.
      if (map[old.indices[0]] < 0 || map[old.indices[1]] < 0) continue;
      rebuildStencil(old, map, rebuilt);
      // The write position never passes the read position, so no connection still to be read is
      // overwritten. The swap also hands the old storage to the next rebuild.
      std::swap(grid.connections[kept++], rebuilt);
    }
    grid.connections.resize(kept);
    grid.nconns = kept;
  }

  LogTee& log = getLogger().setDefaultMessageLevel();
  log << "\nGrid Dimension: " << grid.nx << "  " << grid.ny << "  " << grid.nz << "\n";
  getLogger().setDefaultMessageLevel() << "Number of Cells: " << N << "\n";
  getLogger().setDefaultMessageLevel() << "Number of Active Cells: " << nb << "\n";
  getLogger().setDefaultMessageLevel() << "Number of Connections: " << C << "\n";
  getLogger().setDefaultMessageLevel() << "Number of Active Connections: " << grid.nconns << "\n";
  getLogger().setDefaultMessageLevel() << std::endl;
}

void addPseudoWellCells(int componentCount) { addPseudoWellCells(getGlobalData(), componentCount); }

void addPseudoWellCells(GlobalData& g, int c) {
  const std::vector<PwellCell>& entries = g.wells.pwellCells;
  const int P = static_cast<int>(entries.size());
  // Without entries the connection count formed at the end would come out one too low.
  if (P == 0) return;
  GridInputData& grid = g.grid;
  const int n = grid.nb;
  const int C0 = grid.nconns;
  // Hosts are checked against the count before the new cells, so a pseudo well cell cannot host
  // another one.
  for (const PwellCell& e : entries)
    if (e.cellIndex < 0 || e.cellIndex >= n)
      fatalError(1, "PWELLS: host cell " + std::to_string(e.cellIndex + 1) + " is outside the grid. Exit...\n");
  grid.nb = n + P;

  // The composition is stored by component, so new cells belong at the end of each block and the
  // whole array must be laid out with the larger nb. The other cell arrays simply grow at their
  // end.
  if (!grid.composition.empty()) {
    std::vector<double> out(static_cast<std::size_t>(c) * grid.nb, 0.0);
    for (int j = 0; j < c; ++j)
      for (int i = 0; i < n; ++i) {
        const std::size_t from = i + static_cast<std::size_t>(j) * n;
        if (from < grid.composition.size()) out[i + static_cast<std::size_t>(j) * grid.nb] = grid.composition[from];
      }
    grid.composition.swap(out);
  }

  grid.connections.reserve(grid.connections.size() + 2 * P);
  for (int k = 0; k < P; ++k) {
    const PwellCell& e = entries[k];
    const int m = e.cellIndex;
    const int q = n + k;
    if (!grid.actnum.empty()) grid.actnum.push_back(1);
    // The cell is a cylinder whose whole volume is open, hence porosity 1: a diameter of 0.2 and a
    // length of 10 give about 0.314.
    if (!grid.volume.empty()) grid.volume.push_back(kQuarterPi * e.diameter * e.diameter * e.length);
    if (!grid.porosity.empty()) grid.porosity.push_back(1.0);
    for (std::vector<double>* v : {&grid.depth, &grid.temperature, &grid.pressure, &grid.swat, &grid.sgas, &grid.pbub,
                                   &grid.rs})
      appendFromHost(*v, m);
    appendFromHost(grid.fipnum, m);
    if (!grid.gridnum.empty()) grid.gridnum.push_back(0);
    for (std::vector<double>* v : {&grid.thcWater, &grid.thcRock, &grid.thcOil, &grid.thcGas,
                                   &grid.effectiveConductivity})
      if (!v->empty()) v->push_back(0.0);
    if (!grid.composition.empty())
      for (int j = 0; j < c; ++j)
        grid.composition[q + static_cast<std::size_t>(j) * grid.nb] = grid.composition[m + static_cast<std::size_t>(j) * grid.nb];

    auto twoPoint = [&grid](int a, int b, double ca, double cb) {
      ConnectionFluxStencil s;
      s.resize(2);
      s.indices = {a, b};
      s.coefficients[0] = ca;
      s.coefficients[1] = cb;
      s.conductionCoefficients[0] = 0.0;
      s.conductionCoefficients[1] = 0.0;
      s.multiplier = 1.0;
      s.area = 0.0;
      s.direction = -1;
      grid.connections.push_back(std::move(s));
    };
    // Entries form one chain in list order, each linked to the one before it; the first has no
    // predecessor.
    if (k >= 1) {
      const double r = e.diameter * 2.0 * 0.25;
      const double W = (entries[k - 1].length + e.length) * kPipeConstant * r * r * r * r * 0.125;
      twoPoint(q - 1, q, W, -W);
    }
    twoPoint(q, m, -e.transmissibility, e.transmissibility);
  }
  // Each new cell adds a host connection and all but the first a link in the chain: three entries
  // add 3 + 2 = 5.
  grid.nconns = C0 + 2 * P - 1;

  getLogger().setDefaultMessageLevel() << "\nGrid PWELL processing...\n";
  getLogger().setDefaultMessageLevel() << "Number of Original Cells: " << n << "\n";
  getLogger().setDefaultMessageLevel() << "Number of New Cells: " << grid.nb << "\n";
  getLogger().setDefaultMessageLevel() << "Number of Original Connections: " << C0 << "\n";
  getLogger().setDefaultMessageLevel() << "Number of New Connections: " << grid.nconns << "\n";
  getLogger().setDefaultMessageLevel() << std::endl;
}
