#include "wells/WellBuild.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <utility>
#include <vector>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "wells/GenWell.h"
#include "wells/StdWell.h"

namespace {
// Active index of a grid cell; negative when the cell is inactive. With the
// active window a cell beyond the boundary lives on in the boundary cell that
// lumps it, and so do its perforations.
int activeCell(const GlobalData& g, int gridCell) {
  const std::vector<int>& map = g.grid.cellMap;
  if (map.empty()) return gridCell >= 0 && gridCell < g.grid.nb ? gridCell : -1;
  auto mapped = [&map](int c) { return c >= 0 && static_cast<size_t>(c) < map.size() ? map[c] : -1; };
  const int active = mapped(gridCell);
  if (active >= 0 || !g.control.activeWindow) return active;
  return mapped(windowBoundaryCell(g.grid, g.control.aw_i_last, gridCell));
}

// A perforation beyond the active window's boundary B reaches the window
// through the removed cells of its layer, which the boundary cells of the
// layer's rows lump: the boundary cell alone would bring the well up to the
// window's edge and lose the drop through those cells. Its index acts in
// series with their resistance (the rows in parallel, the columns B .. i - 1
// in series), less the part that the connections into the boundary cells
// already carry (up to the lumped mean pressure, set by the grid processing),
// and is shared over the boundary cells by each row's own conductance from B
// to i (equally where no row has one). Appends (window cell, index); false
// when the cell is not beyond the boundary, or when an ACTNUM of the deck left
// cells past the boundary active in its layer (the perforation then goes to
// its row's boundary cell as it stands).
bool beyondWindowShares(const GlobalData& g, int gridCell, double wi, std::vector<std::pair<int, double>>& out) {
  const GridInputData& grid = g.grid;
  const int B = g.control.aw_i_last, nx = grid.nx, ny = std::max(grid.ny, 1);
  const std::vector<double>& tx = grid.windowRowConductance;
  if (!g.control.activeWindow || windowBoundaryCell(grid, B, gridCell) < 0 ||
      static_cast<size_t>(gridCell) >= tx.size())
    return false;
  const int i = gridCell % nx, firstRow = gridCell / nx / ny * ny;
  if (static_cast<size_t>(firstRow + ny) * nx > std::min(tx.size(), grid.cellMap.size())) return false;
  std::vector<double> columns(static_cast<size_t>(i - B), 0.0);
  const size_t first = out.size();
  double rowSum = 0.0, inflow = 0.0;  // inflow: the rows' conductances up to the mean
  bool inflowEverywhere = true;
  for (int r = firstRow; r < firstRow + ny; ++r)
    if (grid.cellMap[static_cast<size_t>(r) * nx + B] >= 0 && !grid.windowLumpsRow(r, B)) return false;
  for (int r = firstRow; r < firstRow + ny; ++r) {
    const int cell = grid.cellMap[static_cast<size_t>(r) * nx + B];
    if (cell < 0) continue;
    for (int c = B; c < i; ++c) columns[static_cast<size_t>(c - B)] += tx[static_cast<size_t>(r) * nx + c];
    const double resistance = grid.windowRowResistance(r, B, i);
    out.emplace_back(cell, resistance < HUGE_VAL ? 1.0 / resistance : 0.0);
    rowSum += out.back().second;
    const double R = static_cast<size_t>(r) < grid.windowRowInflow.size() ? grid.windowRowInflow[r] : 0.0;
    if (R > 0.0) inflow += 1.0 / R;
    inflowEverywhere = inflowEverywhere && R > 0.0;
  }
  double slab = 0.0;
  for (double t : columns) slab = t > 0.0 ? slab + 1.0 / t : HUGE_VAL;
  if (inflowEverywhere && inflow > 0.0) slab = std::max(slab - 1.0 / inflow, 0.0);
  const double effective = slab < HUGE_VAL ? 1.0 / (1.0 / wi + slab) : 0.0;
  const double rows = static_cast<double>(out.size() - first);
  for (size_t k = first; k < out.size(); ++k)
    out[k].second = effective * (rowSum > 0.0 ? out[k].second / rowSum : 1.0 / rows);
  return true;
}

// An injector that injects needs a stream: the wellbore of an empty or
// all-zero composition flashes to whatever phase is left over and puts it
// into the cells while its surface rates read zero.
void requireInjectionStream(const GlobalData& g, const WellSpec& s) {
  if (s.wellSign != 1 || s.controlType == -1) return;
  const size_t nc = static_cast<size_t>(std::max(g.fluid.nc, 1));
  double sum = 0.0;
  for (size_t c = 0; c < nc && c < s.Z_inj.size(); ++c) sum += s.Z_inj[c];
  if (s.Z_inj.size() >= nc && sum > 0.0) return;
  fatalError(1, "Injector " + s.name + " has no injection composition: give its stream with WELLSTRE. Exit...\n");
}

double cellValue(const std::vector<double>& v, int c) {
  return c >= 0 && static_cast<size_t>(c) < v.size() ? v[static_cast<size_t>(c)] : 0.0;
}

// A node without length or bore is a pipe without area or volume: friction,
// storage and the initial rates divide by them.
void checkSegments(const WellSpec& s) {
  for (size_t i = 0; i < s.nodes.size(); ++i) {
    const SegmentNode& n = s.nodes[i];
    const char* fault = n.length <= 0.0     ? "a length"
                        : n.diameter <= 0.0 ? "a diameter"
                        : n.roughness < 0.0 ? "a roughness"
                        : n.location == 1 && n.outerDiameter <= n.diameter ? "an outer diameter"
                                                                            : nullptr;
    if (!fault) continue;
    fatalError(1, s.segmentsPlace + "WELSEGS: node " + std::to_string(i + 1) + " of well " + s.name + " has " + fault +
                      (n.location == 1 && n.outerDiameter <= n.diameter && n.length > 0.0 && n.diameter > 0.0
                           ? " not above its inner diameter"
                           : " that is not positive") +
                      ". Exit...\n");
  }
  // Without node records the perforations' nodes were never compared with
  // the one default node.
  const long long n = static_cast<long long>(s.nodes.size());
  for (const Perforation& p : s.perforations) {
    if (p.segment >= 0 && p.segment < n) continue;
    fatalError(1, s.segmentsPlace + "WELSEGS: Segment number for perforation " + std::to_string(p.cell[0]) + " " +
                      std::to_string(p.cell[1]) + " " + std::to_string(p.cell[2]) + " of well " + s.name +
                      (p.segment < 0 ? " is not specified" : " is greater than total number of segments") +
                      ". Exit...\n");
  }
}

std::ostream& cellPosition(LogTee& log, const Perforation& p) {
  log << std::setw(3) << p.cell[0] << " " << std::setw(3) << p.cell[1] << " " << std::setw(3) << p.cell[2];
  return std::cout;
}
}  // namespace

double equivalentRadius(double a, double b, double ka, double kb) {
  const bool noA = ka <= 1e-12, noB = kb <= 1e-12;
  if (noA && noB) return std::sqrt(a * a + b * b);
  if (noA) return b;
  if (noB) return a;
  return 0.28 * std::sqrt(std::sqrt(kb / ka) * a * a + std::sqrt(ka / kb) * b * b) /
         (std::pow(ka / kb, 0.25) + std::pow(kb / ka, 0.25));
}

double perforationWellIndex(const GlobalData& g, const Perforation& p) {
  if (p.wellIndex > 0.0) return p.wellIndex;
  const GeometryArrays& G = g.geometry;
  if (G.DX.empty() || G.DY.empty() || G.DZ.empty() || G.PERMX.empty() || G.PERMY.empty() || G.PERMZ.empty() ||
      p.diameter < 0.0)
    return -1.0;
  const int c = p.cellIndex;
  double a, b, L, ka, kb;
  switch (p.direction) {
    case 0:
      a = cellValue(G.DY, c), b = cellValue(G.DZ, c), L = cellValue(G.DX, c);
      ka = cellValue(G.PERMY, c), kb = cellValue(G.PERMZ, c);
      break;
    case 1:
      a = cellValue(G.DX, c), b = cellValue(G.DZ, c), L = cellValue(G.DY, c);
      ka = cellValue(G.PERMX, c), kb = cellValue(G.PERMZ, c);
      break;
    case 2:
      a = cellValue(G.DX, c), b = cellValue(G.DY, c), L = cellValue(G.DZ, c);
      ka = cellValue(G.PERMX, c), kb = cellValue(G.PERMY, c);
      break;
    default:
      return -1.0;  // no such direction: no index
  }
  const double kh = p.kh >= 0.0 ? p.kh : L * std::sqrt(ka * kb);
  const double r0 = equivalentRadius(a, b, ka, kb);
  const double F = std::log(2.0 * r0 / p.diameter) + p.skin;
  if (F > 1e-64) return 0.05357492834509528 * kh / F;
  return -1.0;
}

std::vector<WellControl> buildWellControls(const GlobalData& g, const WellSpec& s) {
  WellControl base;
  base.bhp = s.bhp;
  base.injectionTemperature = s.injectionTemperature > 0.0 ? s.injectionTemperature : cellValue(g.grid.temperature, 0);
  base.injectionComposition = s.Z_inj;
  base.steamQuality = s.winjQuality;
  base.steamTemperature = s.winjTemperature;
  base.steamPressure = s.winjPressure;
  base.steamEnthalpy = s.winjEnthalpy;
  base.steamGiven = s.thermalFlag;
  base.heaterOn = s.heaterOn;
  base.heaterCoefficient = s.heaterCoefficient;
  base.heaterSetPoint = s.heaterSetPoint;

  std::vector<WellControl> list;
  const int m = s.controlType;
  // A rate control with a zero target lets nothing flow: the well is shut
  // from the first step, not held at its pressure limit when the controlled
  // rate starts at zero.
  const double rates[] = {0.0, s.gasRate, s.oilRate, s.waterRate, s.liquidRate, s.reservoirRate};
  const bool rateControl = m >= kGasRate && m <= kReservoirRate;
  const bool zeroRate = rateControl && (s.wellSign == -1 ? rates[m] : s.injectionRate) == 0.0;
  if (m != -1 && !zeroRate) {
    int secondary = -1;
    double target = 0.0;
    if (s.wellSign == -1) {
      if (m == kBhpControl) {
        for (int t = kGasRate; t <= kReservoirRate; ++t)
          if (rates[t] > 0.0) {
            secondary = t;
            target = rates[t];
            break;
          }
      } else {
        secondary = kBhpControl;
        target = m >= 1 && m <= 5 ? rates[m] : 0.0;
      }
    } else {
      target = s.injectionRate;  // stored negated by the reader
      if (m == kBhpControl && target < 0.0) {
        static const int phaseRate[] = {kWaterRate, kGasRate, kGasRate, kOilRate};
        secondary = s.injectedPhase >= 0 && s.injectedPhase <= 3 ? phaseRate[s.injectedPhase] : kGasRate;
      } else if (m == kGasRate || m == kOilRate || m == kWaterRate) {
        // An oil injector's rate is held to its BHP limit as a water or gas
        // injector's is: without it the log states a limit the run ignores.
        secondary = kBhpControl;
      }
    }
    WellControl c = base;
    c.type = m;
    c.secondaryType = secondary;
    c.rateTarget = target;
    list.push_back(c);
    if (secondary != -1) {
      c.type = secondary;
      c.secondaryType = m;
      list.push_back(c);
    }
  }
  WellControl shut = base;
  shut.type = kShutControl;
  shut.secondaryType = -1;
  shut.rateTarget = 0.0;
  shut.bhp = 0.0;
  list.push_back(shut);
  return list;
}

std::unique_ptr<Well> computeWellIndices(GlobalData& g, const WellSpec& s) {
  std::vector<int> cells;
  std::vector<double> depths, indices;
  std::vector<int> nodes;  // node of each perforation of a multisegment well
  std::vector<std::pair<int, double>> shares;
  // Legal but surely not meant: a well whose perforations all lie in inactive
  // cells cannot flow, so it is shut rather than left on a control it cannot meet.
  const bool noActivePerforation =
      !s.perforations.empty() && std::none_of(s.perforations.begin(), s.perforations.end(),
                                              [&g](const Perforation& p) { return activeCell(g, p.cellIndex) >= 0; });
  if (noActivePerforation)
    logMsg(1) << "Warning: Well " << s.name << " has no perforation in an active cell; it is shut.\n";
  for (const Perforation& p : s.perforations) {
    const int active = activeCell(g, p.cellIndex);
    if (active < 0) {
      LogTee& log = logMsg(3);
      log << "Warning: Well " << std::setw(8) << s.name << ", Perforation [ ";
      cellPosition(log, p);
      log << " ] ignored because of inactive cells \n";
      continue;
    }
    if (p.status != 0) continue;
    const double wi = perforationWellIndex(g, p);
    shares.clear();
    if (wi > 0.0 && beyondWindowShares(g, p.cellIndex, wi, shares)) {
      for (const auto& [cell, index] : shares) {
        if (!(index > 0.0)) continue;
        size_t at = 0;
        while (at < cells.size() && (cells[at] != cell || nodes[at] != p.segment)) ++at;
        if (at < cells.size()) {
          indices[at] += index;
          continue;
        }
        cells.push_back(cell);
        depths.push_back(cellValue(g.grid.depth, cell));
        indices.push_back(index);
        nodes.push_back(p.segment);
      }
      double total = 0.0;
      for (const auto& share : shares) total += share.second;
      LogTee& log = logMsg(3);
      log << "Well Index for Well " << s.name << " at Perforation [ ";
      cellPosition(log, p);
      log << " ] = " << total << " through the cells beyond the active window\n";
    } else if (wi > 0.0) {
      cells.push_back(active);
      depths.push_back(cellValue(g.grid.depth, active));
      indices.push_back(wi);
      nodes.push_back(p.segment);
      LogTee& log = logMsg(3);
      log << "Well Index for Well " << s.name << " at Perforation [ ";
      cellPosition(log, p);
      log << " ] = " << wi << "\n";
    } else {
      LogTee& log = logMsg(1);
      log << "Warning: Cannot compute Well Index for Well " << std::setw(8) << s.name << " at Perforation [ ";
      cellPosition(log, p);
      log << " ]; \n";
    }
  }
  requireInjectionStream(g, s);
  if (s.multisegment) checkSegments(s);
  if (s.multisegment) {
    // Its control equation sits on a segment that leaves the well, and its
    // initial state is taken from its perforated cells.
    const bool outlet = std::any_of(s.connections.begin(), s.connections.end(),
                                    [](const SegmentConnection& c) { return c.node0 < 0 || c.node1 < 0; });
    if (!outlet)
      fatalError(1, s.segmentsPlace + "WELSEGS: well " + s.name +
                        " has no segment that leaves the well (a connection from node 0). Exit...\n");
  }
  if (noActivePerforation) {
    std::vector<WellControl> shut = buildWellControls(g, s);
    shut.erase(shut.begin(), shut.end() - 1);  // the shut control alone
    auto w = std::make_unique<StdWell>(s.name, s.wellSign, cells, depths, indices, std::move(shut));
    w->referenceDepth = s.refDepth;
    return w;
  }
  // A multisegment well without an open perforation (shut by a limit or by
  // COMPDAT ... SHUT) keeps its place as a shut standard well until a later
  // section opens it again.
  if (s.multisegment && !cells.empty()) {
    auto w = std::make_unique<GenWell>(s.name, s.wellSign, cells, depths, indices, nodes, buildWellControls(g, s), s);
    w->referenceDepth = s.nodes.empty() ? depths[0] : s.nodes[0].depth;
    return w;
  }
  auto w = std::make_unique<StdWell>(s.name, s.wellSign, cells, depths, indices, buildWellControls(g, s));
  w->referenceDepth = s.refDepth >= 1e-12 ? s.refDepth : (depths.empty() ? s.refDepth : depths[0]);
  if (s.multisegment && !s.nodes.empty()) w->referenceDepth = s.nodes[0].depth;
  return w;
}

namespace {
// A well that no section perforates can never flow: its columns read 0 and
// its BHP 0 bar for the whole run, which reads as a result. It is refused;
// one perforated only in a later section waits for it, said once.
void requirePerforations(const GlobalData& g, const WellSpec& spec) {
  if (!spec.perforations.empty()) return;
  for (const auto& section : g.inputSections) {
    auto it = section->wells.wellSpecs.find(spec.name);
    if (it == section->wells.wellSpecs.end() || !it->second.perforationsGiven || it->second.perforations.empty())
      continue;
    if (spec.controlType >= 0)
      logMsg(1) << "Warning: Well " << spec.name << " has no perforation until a later section gives one with "
                << "COMPDAT; it does not flow until then.\n";
    return;
  }
  fatalError(1, "WELSPECS: well " + spec.name + " is never perforated: no COMPDAT record names it. Give its "
                "perforations with COMPDAT, or leave the well out. Exit...\n");
}
}  // namespace

void buildWellPerforations(GlobalData& g) {
  g.clearWells();
  for (const auto& [name, spec] : g.wells.wellSpecs) {
    requirePerforations(g, spec);
    // Legal (a well may be opened later), but easily a control left out.
    if (spec.controlType < 0 && !spec.perforations.empty())
      logMsg(1) << "Warning: Well " << name << " is given no control (WCONPROD or WCONINJE): it does not flow "
                << "until a later section gives one.\n";
    g.wellObjects.push_back(computeWellIndices(g, spec));
    // The run lays out a multisegment well's rows when it starts: one shut
    // then has none to open into later.
    if (g.currentSectionIndex == 0 && spec.multisegment && !g.wellObjects.back()->hasPerforations() &&
        std::any_of(spec.perforations.begin(), spec.perforations.end(),
                    [&g](const Perforation& p) { return activeCell(g, p.cellIndex) >= 0; }))
      fatalError(1, spec.segmentsPlace + "WELSEGS: well " + name + " has no open perforation in an active cell. A "
                        "multisegment well starts open: to start it later, give it a zero rate before the first "
                        "TSTEP and its rate in the section where it starts. Exit...\n");
  }
}

void applyWellControls(GlobalData& g, Well& w, const WellSpec& spec) {
  requireInjectionStream(g, spec);
  w.controls = buildWellControls(g, spec);
  w.setControl(0, true);
}
