/*
 * Turns connection rates into face velocities and follows particles through them from cell to
 * cell. The velocities must be reconstructed before a trace, which reads them with the lengths and
 * porosities of the same set. Paths from the start cells run first and mark the cells they enter;
 * each cell still unmarked then seeds a path traced backwards, reversed and continued forwards.
 */
#include "reservoir/Streamlines.h"

#include <algorithm>
#include <cmath>

#include "input/GlobalData.h"
#include "reservoir/ReservoirModule.h"

namespace {
constexpr double kNever = 4294967295.0;

bool contains(const std::vector<int>& cells, int c) { return std::find(cells.begin(), cells.end(), c) != cells.end(); }

// Time for a particle at velocity vp to reach the face whose velocity is vf,
// over the distance d (> 0) with the gradient a. A velocity that falls to 0
// before the face never gets there; a near-uniform axis moves in a straight line.
double timeToFace(double vp, double vf, double d, double a, bool uniform) {
  if (uniform) return d / std::fabs(vp);
  if (vf * vp <= 0.0) return kNever;
  // Along an axis the velocity grows as exp(a * t), hence the logarithm. In a cell of length 1
  // with face velocities 0 and 2, a particle at the middle has vp = 1 and a = 2, so it needs ln(2)
  // / 2 = 0.35.
  return std::log(vf / vp) / a;
}
}  // namespace

bool reconstructCellVelocities(StreamlineSet& set, ReservoirModule& module, const GlobalData& g, std::string& why) {
  const GridInputData& grid = g.grid;
  const GeometryArrays& geo = g.geometry;
  const int n = grid.nb;
  set.velocities.assign(static_cast<size_t>(n), CellFaceVelocity());
  // All connections are checked before any velocity is stored, so a refusal leaves an empty set,
  // from which a trace makes no lines.
  for (size_t c = 0; c < grid.connections.size(); ++c) {
    const ConnectionFluxStencil& st = grid.connections[c];
    if (st.kind != 0 || st.cellCount != 2 || st.direction < 0 || st.direction > 2) {
      why = "connection " + std::to_string(c + 1) + " is not between two neighbours along x, y or z";
      set.velocities.clear();
      return false;
    }
  }
  // Cell lengths are kept on the full grid: the active cells' places there.
  const long long full = 1LL * grid.nx * grid.ny * grid.nz;
  // Full-grid position of each active cell; a cell left at -1 keeps the default lengths of 1.
  std::vector<long long> place(static_cast<size_t>(n), -1);
  if (grid.cellMap.empty()) {
    for (int i = 0; i < n; ++i) place[static_cast<size_t>(i)] = i;
  } else {
    for (size_t i = 0; i < grid.cellMap.size(); ++i)
      if (grid.cellMap[i] >= 0 && grid.cellMap[i] < n) place[static_cast<size_t>(grid.cellMap[i])] = static_cast<long long>(i);
  }
  const std::vector<double>* axes[3] = {&geo.DX, &geo.DY, &geo.DZ};
  set.lengths.assign(3 * static_cast<size_t>(n), 1.0);
  set.porosity.assign(static_cast<size_t>(n), 1.0);
  for (int i = 0; i < n; ++i) {
    const long long at = place[static_cast<size_t>(i)];
    for (int a = 0; a < 3; ++a)
      if (at >= 0 && at < full && static_cast<size_t>(at) < axes[a]->size())
        set.lengths[3 * static_cast<size_t>(i) + a] = (*axes[a])[static_cast<size_t>(at)];
    if (static_cast<size_t>(i) < grid.porosity.size()) set.porosity[static_cast<size_t>(i)] = grid.porosity[static_cast<size_t>(i)];
  }
  for (size_t c = 0; c < grid.connections.size(); ++c) {
    const ConnectionFluxStencil& st = grid.connections[c];
    const int a = st.indices[0], b = st.indices[1], m = st.direction;
    if (a < 0 || b < 0 || a >= n || b >= n) continue;
    const double q = module.connectionVolumeRate(static_cast<int>(c));
    // Each face is stored once, as the high face of the connection's first cell; the second cell
    // finds it through prev.
    set.velocities[static_cast<size_t>(a)].v[m] = st.area > 0.0 ? q / st.area : 0.0;
    set.velocities[static_cast<size_t>(a)].next[m] = b;
    set.velocities[static_cast<size_t>(b)].prev[m] = a;
  }
  return true;
}

void traceStreamline(StreamlineSet& set, Streamline& line, int dir, const std::vector<int>& endCells) {
  const int cells = static_cast<int>(set.velocities.size());
  // Bounds paths that circle: 10 cells allow 120 steps by default.
  const long long limit = set.stepLimit > 0 ? set.stepLimit : 2LL * cells + 100;
  for (long long step = 0; !line.cells.empty(); ++step) {
    const int c = line.cells.back();
    if (c < 0 || c >= cells || contains(endCells, c)) return;
    if (step >= limit) {
      ++set.stoppedAtLimit;
      return;
    }
    const StreamlinePoint p = line.points.back();
    const double xi[3] = {p.x, p.y, p.z};
    const CellFaceVelocity& cv = set.velocities[static_cast<size_t>(c)];
    const double phi = std::max(set.porosity[static_cast<size_t>(c)], 1e-12);
    double vlo[3], vp[3], grad[3], len[3];
    bool uniform[3];
    double dt = kNever;
    int axis = -1;
    for (int a = 0; a < 3; ++a) {
      len[a] = std::max(set.lengths[3 * static_cast<size_t>(c) + a], 1e-12);
      const double vhi = dir * cv.v[a] / phi;
      // The low face's velocity is the previous cell's high-face value, divided by this cell's
      // porosity; without a neighbour it is 0.
      vlo[a] = cv.prev[a] >= 0 ? dir * set.velocities[static_cast<size_t>(cv.prev[a])].v[a] / phi : 0.0;
      grad[a] = (vhi - vlo[a]) / len[a];
      // Positions are fractions of the cell length, so this interpolates between the two face
      // velocities.
      vp[a] = vlo[a] + xi[a] * (vhi - vlo[a]);
      const double scale = std::max(std::fabs(vhi), std::fabs(vlo[a]));
      // A velocity below a tiny share of the axis's own is no motion; a tiny
      // gradient is a uniform velocity (its logarithm would lose all digits).
      uniform[a] = std::fabs(vhi - vlo[a]) <= 1e-9 * scale;
      // Written as a negation so that a NaN velocity also skips the axis.
      if (!(std::fabs(vp[a]) > 1e-12 * scale) || scale == 0.0) continue;
      const double t = vp[a] > 0.0 ? timeToFace(vp[a], vhi, (1.0 - xi[a]) * len[a], grad[a], uniform[a])
                                   : timeToFace(vp[a], vlo[a], xi[a] * len[a], grad[a], uniform[a]);
      if (t < dt) {
        dt = t;
        axis = a;
      }
    }
    if (axis < 0 || !(dt < kNever)) return;  // a stagnation point
    // For a point already on its exit face, rounding can make the logarithm slightly negative.
    dt = std::max(dt, 0.0);
    StreamlinePoint q;
    double* to[3] = {&q.x, &q.y, &q.z};
    for (int a = 0; a < 3; ++a) {
      double x = xi[a];
      // The other axes move for the same dt: the velocity reached is converted back to a position.
      // With face velocities 0 and 2, length 1, a start at 0.5 and dt = 0.2, x = exp(0.4) / 2 =
      // 0.75.
      if (a != axis && std::fabs(vp[a]) > 0.0)
        x = uniform[a] ? xi[a] + vp[a] * dt / len[a] : (vp[a] * std::exp(grad[a] * dt) - vlo[a]) / (grad[a] * len[a]);
      *to[a] = std::clamp(std::isfinite(x) ? x : xi[a], 0.0, 1.0);
    }
    // The particle leaves at one face and enters the neighbour at the opposite one: 1 here is 0
    // there.
    const bool high = vp[axis] > 0.0;
    const int b = high ? cv.next[axis] : cv.prev[axis];
    if (b < 0) return;  // leaves the grid
    *to[axis] = high ? 0.0 : 1.0;
    // Time counts only once a neighbour is entered, so the stay in the path's last cell is not
    // included.
    line.timeOfFlight += dt;
    line.cells.push_back(b);
    line.points.push_back(q);
    set.visited[static_cast<size_t>(b)] = 1;
  }
}

void traceFromCells(StreamlineSet& set, int n, const std::vector<int>& startCells, const std::vector<int>& endCells) {
  const int cells = static_cast<int>(set.velocities.size());
  set.lines.clear();
  set.visited.assign(static_cast<size_t>(cells), 0);
  set.stoppedAtLimit = 0;
  const double h = 1.0 / (n + 1);
  for (int s : startCells) {
    if (s < 0 || s >= cells) continue;
    set.visited[static_cast<size_t>(s)] = 1;
    // The quotient j / 4 picks the position along a face and the remainder the face: with n = 3, j
    // = 5 starts at 0.5 on the low x side.
    for (int j = 0; j < 4 * n; ++j) {
      const double w = (j / 4 + 1) * h;
      static constexpr double kIn = 0.01;
      const StreamlinePoint faces[4] = {{w, kIn, 0.5}, {kIn, w, 0.5}, {w, 1.0 - kIn, 0.5}, {1.0 - kIn, w, 0.5}};
      Streamline& line = set.lines.emplace_back();
      line.cells = {s};
      line.points = {faces[j % 4]};
    }
  }
  for (Streamline& line : set.lines) traceStreamline(set, line, +1, endCells);
  Streamline back;
  for (int u = 0; u < cells; ++u) {
    if (set.visited[static_cast<size_t>(u)]) continue;
    set.visited[static_cast<size_t>(u)] = 1;
    back.cells.assign(1, u);
    back.points.assign(1, StreamlinePoint{0.5, 0.5, 0.5});
    back.timeOfFlight = 0.0;
    traceStreamline(set, back, -1, startCells);
    // Nothing was found upstream of this cell, so it gets no line.
    if (back.cells.size() < 2) continue;
    Streamline& line = set.lines.emplace_back();
    // Reversed, the path runs downstream and ends at the centre of cell u, where the forward trace
    // takes over and adds to the time already gathered.
    line.cells.assign(back.cells.rbegin(), back.cells.rend());
    line.points.assign(back.points.rbegin(), back.points.rend());
    line.timeOfFlight = back.timeOfFlight;
    traceStreamline(set, line, +1, endCells);
  }
}
