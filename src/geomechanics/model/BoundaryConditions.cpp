// Boundary lists from the input in force: loaded faces (normal tractions,
// traction components, stress components), prescribed displacements and the
// constrained equations. Rebuilt at set-up and at every input section.
#include <algorithm>
#include <cmath>
#include <locale>
#include <set>
#include <sstream>
#include <string>

#include "core/Logger.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/SetupInput.h"
#include "input/DeckLocation.h"
#include "input/GeomechanicsInputData.h"

namespace {
// The largest side of the box around the nodes.
double meshExtent(const std::vector<std::vector<double>>& nodes) {
  double extent = 0.0;
  // The emptiness test stands first in the condition, so nodes[0] is not touched for an empty list
  // and the extent stays 0. The number of axes comes from the first node, so the other nodes must
  // have at least as many coordinates.
  for (std::size_t k = 0; !nodes.empty() && k < nodes[0].size(); ++k) {
    double low = nodes[0][k], high = nodes[0][k];
    for (const std::vector<double>& p : nodes) low = std::min(low, p[k]), high = std::max(high, p[k]);
    extent = std::max(extent, high - low);
  }
  return extent;
}

int component(double value, int count, const char* keyword) {
  return checkedIndex(value, 1, count, keyword, "component");
}

// Face records of (face, value) or (face, value, component) entries.
void readFaceRecords(const GeomechanicsInputData& in, int kind, const char* keyword, int width, int components,
                     int faceCount, int base, std::vector<BoundaryRecord>& records, int& count) {
  const auto values = in.data(kind);
  // Integer division drops an unfinished last record: 7 values at width 3 give 2 records.
  // Assigning the list anew replaces what an earlier call left, and records of width 2 keep the
  // default component.
  count = static_cast<int>(values.size() / width);
  records.assign(count, BoundaryRecord{});
  for (int i = 0; i < count; ++i) {
    const double* v = values.data() + static_cast<std::size_t>(width) * i;
    records[i].index = checkedIndex(v[0], base, faceCount, keyword, "face");
    records[i].value = v[1];
    if (width == 3) records[i].component = component(v[2], components, keyword);
  }
}
}  // namespace

// Replaces each list it fills, so it can run again: setup(), update() and
// prepareGeomechanicalInitialization() all call it. The mesh must already be in place, because the
// index limits, the displacement limit and the nodes of a face are read from it.
void GeomechanicalDataSet::setupBoundaryConditions() {
  const GeomechanicsInputData& in = *inputData;
  readFaceRecords(in, GM_FACE_TRACTION_N, "GMFACE_TRACTION_N", 2, 1, faceCount, indexBase, normalTractionRecords,
                  normalTractionCount);
  readFaceRecords(in, GM_FACE_TRACTION_TXYZ, "GMFACE_TRACTION_TXYZ", 3, 3, faceCount, indexBase, tractionRecords,
                  tractionCount);
  readFaceRecords(in, GM_BCSTRESSFACES, "GMBCSTRESSFACES", 3, 6, faceCount, indexBase, stressFaceRecords,
                  stressFaceCount);
  logMsg(3) << "Neumann faces in model   : \t" << normalTractionCount + tractionCount + stressFaceCount << "\n";

  dirichletRecords.clear();
  auto add = [this](int node, double value, int comp) {
    dirichletRecords.push_back(BoundaryRecord{node, comp, value, value != 0.0});
  };
  // A node moved farther than the mesh is long turns its elements inside
  // out: no deck means it (a hexadecimal 0x7fffffff read as 2147483647 m).
  const double extent = meshExtent(nodeCoordinates);
  // Returns the value itself when it is finite and no larger in magnitude than the mesh: with an
  // extent of 500, -500 passes and 500.1 stops the set-up. There is no value to return after
  // setupError, so that call must not come back.
  auto prescribed = [extent](double value, const char* keyword, std::size_t at, int node, int comp) {
    if (std::isfinite(value) && std::fabs(value) <= extent) return value;
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << valueLocation(keyword, at) << keyword << " keyword: the displacement " << value << " prescribed in "
       << "xyz"[comp] << " at node " << node + 1 << " is larger than the mechanics mesh, which spans " << extent
       << ". Exit...\n";
    setupError(os.str());
  };
  const int axisKinds[3] = {GM_NODE_BCDISPX, GM_NODE_BCDISPY, GM_NODE_BCDISPZ};
  const char* axisNames[3] = {"GMNODE_BCDISPX", "GMNODE_BCDISPY", "GMNODE_BCDISPZ"};
  for (int axis = 0; axis < 3; ++axis) {
    // A node repeated within one array keeps its first value.
    std::set<int> seen;
    const auto values = in.data(axisKinds[axis]);
    // Writing the test as i + 1 < size keeps it right for an empty array, where size - 1 would
    // wrap round, and skips an unpaired last value.
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
      const int node = checkedIndex(values[i], indexBase, nodeCount, axisNames[axis], "node");
      // The node is inserted before the displacement is checked, so a repeat is dropped without
      // its value being looked at. The set is per axis, so one node may still be held in x, y and
      // z.
      if (seen.insert(node).second) add(node, prescribed(values[i + 1], axisNames[axis], i + 1, node, axis), axis);
    }
  }
  {
    const auto values = in.data(GM_BCDISPFACES);
    for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
      const int face = checkedIndex(values[i], indexBase, faceCount, "GMBCDISPFACES", "face");
      const int comp = component(values[i + 2], 3, "GMBCDISPFACES");
      // One entry becomes a record per node of the face. Nothing is merged here, so a node shared
      // by two listed faces gets two records for the same component.
      for (int node : faces[face].nodes) add(node, prescribed(values[i + 1], "GMBCDISPFACES", i + 1, node, comp), comp);
    }
  }
  {
    const auto values = in.data(GM_BCDISPNODES);
    for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
      const int node = checkedIndex(values[i], indexBase, nodeCount, "GMBCDISPNODES", "node");
      const int comp = component(values[i + 2], 3, "GMBCDISPNODES");
      add(node, prescribed(values[i + 1], "GMBCDISPNODES", i + 1, node, comp), comp);
    }
  }
  dirichletCount = static_cast<int>(dirichletRecords.size());
  logMsg(3) << "Dirichlet nodes in model : \t" << dirichletCount << "\n";

  // Equations: n, n nodes, n components, n coefficients, weight.
  constraints.clear();
  InputCursor eq(in, GM_EQCONSTRAINT, "GMEQCONSTRAINT", true);
  while (!eq.atEnd()) {
    ConstraintRecord r;
    // An equation with 2 terms takes 8 values: the count, two nodes, two components, two
    // coefficients and the weight. The reads must stay in this order, as the cursor hands out
    // values one after another.
    r.termCount = eq.nextCount("term count");
    r.nodes.resize(r.termCount);
    r.components.resize(r.termCount);
    for (int& n : r.nodes) n = eq.nextIndex(1, nodeCount, "node");
    for (int& c : r.components) c = eq.nextIndex(1, 3, "component");
    std::vector<double> coefficients(r.termCount);
    for (double& c : coefficients) c = eq.next();
    r.weight = eq.next();
    // Stores one copy of the coefficient row per term, so the matrix is square with equal rows:
    // coefficients 1 and -1 give {1, -1} twice.
    r.coefficients.assign(r.termCount, coefficients);
    constraints.push_back(std::move(r));
  }
  constraintCount = static_cast<int>(constraints.size());
  logMsg(3) << "Constrained equations in model : \t" << constraintCount << "\n";
}
