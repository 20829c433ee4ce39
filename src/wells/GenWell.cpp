/*
 * Prepares a multisegment well for the Newton iteration, condenses its linear system for the
 * coupling record, and prints, saves and restores its state. setup() runs the chain: node and
 * segment objects, perforation lists and matrix patterns, then a first state drawn from the
 * perforated cells. Node states come before segment rates, because the rates are summed from
 * perforation flows that depend on them. Unknowns live in the shared unknown set, so guessed and
 * restored numbers go into the value part alone, with boundaryRow as scratch for the flashes.
 */
#include "wells/GenWell.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <set>

#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysMatwrapper_GenWell.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "reservoir/NonlinearFormulation.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"
#include "model/UnknownSet.h"
#include "wells/WellFluid.h"
#include "wells/WellStateRecord.h"

GenWell::GenWell(const std::string& name, int sign, const std::vector<int>& cells, const std::vector<double>& depths,
                 const std::vector<double>& indices, const std::vector<int>& nodesOfPerforations,
                 std::vector<WellControl> list, const WellSpec& spec)
    : Well(name, sign, kGenWell, static_cast<int>(spec.nodes.size()), static_cast<int>(spec.connections.size()),
           cells, depths, indices, std::move(list)),
      segmentFlowModel(spec.segmentFlowModel),
      accelerationCode(spec.pressureDropTerms),
      frictionOn(spec.frictionTerm != 0),
      accumulation(spec.segmentAccumulation != 0),
      nodeInput(spec.nodes),
      connections(spec.connections) {
  perforationNodes = nodesOfPerforations;
  const WellInputData& w = getGlobalData().wells;
  driftFluxParameters = w.driftFluxParameters;
  kutateladzeX = w.driftFluxTableX;
  kutateladzeY = w.driftFluxTableY;
  valuesPerLink = 1;
}

GenWell::~GenWell() = default;

// A node is as wide as a cell; the formulation's counts are known only once the model is made.
int GenWell::assignUnknownOffsets(int& counter) {
  const PropertyLayout& L = propertyLayout();
  valuesPerBlock = L.cellRowCount;
  primaryPerBlock = L.conservationRowCount;
  valuesPerLink = 1;
  return Well::assignUnknownOffsets(counter);
}

// firstSegmentRow skips the kind-1 rows that stand before this well's. With firstSegmentRow 10 and
// width 4, segment 2 starts at value (10 + 2) * 4 = 48.
ADScalar* GenWell::segmentRow(int j) const {
  UnknownBlock& b = unknowns->blocks[1];
  return &b.values[static_cast<size_t>(firstSegmentRow + j) * static_cast<size_t>(b.width)];
}

Fluid& GenWell::runFluid() const {
  Fluid* f = fluid ? fluid->model() : nullptr;
  if (!f) fatalError(1, "Well " + wellName + ": a multisegment well needs the run's own fluid. Exit...\n");
  return *f;
}

CellFlashState& GenWell::flashState(int i) const { return *fluid->flashState(i); }

// A reference, so initializeState() sets node 0's pressure by writing to it. Before setup() there
// is no node and the base class's own pressure stands in.
ADScalar& GenWell::getWellPressure() { return nodes.empty() ? Well::getWellPressure() : nodes[0]->row()[propertyLayout().PRES]; }

ADScalar& GenWell::getBHP() { return getWellPressure(); }

// Positive when the cell pushes fluid into the node. The head factor carries the node pressure to
// the perforation's depth: cell 200, node 180, factor 0.01 and density 500 give 200 - 180 - 5 =
// 15.
double GenWell::getDrawdown(int i) {
  const int P = propertyLayout().PRES;
  const GenWellNode& n = *nodes[static_cast<size_t>(perforationNodes[static_cast<size_t>(i)])];
  return cellRow(perforationCells[static_cast<size_t>(i)])[P].val - n.row()[P].val -
         headFactors[static_cast<size_t>(i)] * n.mixtureDensity.val;
}

// Adds to x instead of setting it, so the caller must give it a starting value. Segments between
// two nodes only move fluid inside the well and are passed over.
void GenWell::getTotalRate(ADScalar& x) {
  for (const auto& s : segments) {
    if (!s->isOutlet()) continue;
    for (const ADScalar& q : s->volumetricComponentFlux) x += q;
  }
}

void GenWell::setup(int nodeRow0, int segmentRow0, UnknownSet* set, StateSnapshot* previous, NonlinearFormulation* f,
                    const WellFluidSource& source, bool keepState) {
  const int n = static_cast<int>(nodeInput.size());
  flashStateCount = n + 2;
  Well::setup(nodeRow0, segmentRow0, set, previous, f, source, keepState);
  const PropertyLayout& L = propertyLayout();
  valuesPerBlock = L.cellRowCount;
  primaryPerBlock = L.conservationRowCount;
  referenceOilDensity = 700.0;
  boundaryRow.assign(static_cast<size_t>(unknowns->blocks[0].width), ADScalar(0.0));

  nodes.clear();
  segments.clear();
  for (int i = 0; i < n; ++i) nodes.push_back(std::make_unique<GenWellNode>(*this, nodeInput[static_cast<size_t>(i)], i));
  for (size_t j = 0; j < connections.size(); ++j) {
    const int a = connections[j].node0, b = connections[j].node1;
    // An outlet has a node at one end only and stays homogeneous even with drift flux chosen. So
    // does a level segment whose ends both have a first drift parameter of 1: depths 1000 and 1000
    // give the homogeneous model, 1000 and 1010 the drift-flux one.
    bool homogeneous = segmentFlowModel == 0 || a < 0 || b < 0;
    if (!homogeneous) {
      const SegmentNode& A = nodeInput[static_cast<size_t>(a)];
      const SegmentNode& B = nodeInput[static_cast<size_t>(b)];
      auto plain = [this](const SegmentNode& s) {
        return std::fabs(driftFluxParameters[static_cast<size_t>(s.location)][0] - 1.0) < 1e-12;
      };
      homogeneous = std::fabs(A.depth - B.depth) < 1e-12 && plain(A) && plain(B);
    }
    if (homogeneous)
      segments.push_back(std::make_unique<SegmentFlowModel>(*this, a, b, static_cast<int>(j)));
    else
      segments.push_back(std::make_unique<DriftFluxSegmentFlowModel>(*this, a, b, static_cast<int>(j)));
  }
  // A segment holds its rate: status 0, or 3 where the mechanics nodes share the kind.
  const GlobalData& g = getGlobalData();
  std::fill(linkIndexMap.begin(), linkIndexMap.end(), g.coupledGeomechanics || g.sequentialGeomechanics ? 3 : 0);
  // The order counts: initializeState() reads the active control and the perforation lists that
  // attachPerforations() fills.
  setControl(0, true);
  attachPerforations();
  initializeState();
}

void GenWell::attachPerforations() {
  const double grav = fluid->grav;
  nodePerforations.assign(nodes.size(), {});
  headFactors.assign(perforationCells.size(), 0.0);
  for (size_t i = 0; i < perforationCells.size(); ++i) {
    const int k = perforationNodes[i];
    headFactors[i] = (perforationDepths[i] - nodeInput[static_cast<size_t>(k)].depth) * grav;
    nodePerforations[static_cast<size_t>(k)].push_back(static_cast<int>(i));
  }
  for (auto& node : nodes) node->computeGeometry();
  buildNodePattern();
  buildSegmentPattern();
}

// Guesses one composition, temperature, density and set of saturations for the whole well, then a
// pressure for each node from its depth. A producer averages its perforated cells with equal
// weight; an injector takes composition and temperature from the injected stream.
void GenWell::initializeState() {
  const PropertyLayout& L = propertyLayout();
  const int n = perforationCount();
  const size_t P = static_cast<size_t>(np), C = static_cast<size_t>(nc);
  std::vector<double> fractions(P, 0.0), z(C, 1e-8);
  double density = 0.0, temperature = 0.0;
  for (int i = 0; i < n; ++i) {
    const ADScalar* c = cellRow(perforationCells[static_cast<size_t>(i)]);
    double total = 0.0, denominator = 0.0;
    for (int p = 0; p < np; ++p) total += c[L.MOBILITY + p].val;
    // Without a mobile phase the shares become 0 / 1 instead of 0 / 0. Otherwise phases count by
    // mobility: 1 and 3 give 0.25 and 0.75.
    if (total <= 0.0) total = 1.0;
    for (int p = 0; p < np; ++p) {
      const double lambda = c[L.MOBILITY + p].val;
      fractions[static_cast<size_t>(p)] += lambda / total;
      double sum = 0.0;
      for (int k = 0; k < nc; ++k) sum += c[L.xcp(p, k)].val;
      denominator += lambda * c[L.DENSITY + p].val * sum;
      density += lambda / total * c[L.MASS_DENSITY + p].val;
    }
    for (int k = 0; k < nc; ++k) {
      double numerator = 0.0;
      for (int p = 0; p < np; ++p) numerator += c[L.MOBILITY + p].val * c[L.DENSITY + p].val * c[L.xcp(p, k)].val;
      if (denominator > 0.0) z[static_cast<size_t>(k)] += numerator / denominator;
    }
    temperature += c[L.TEMP].val;
  }
  // A well whose perforations all lie in inactive cells has none: it starts
  // from the first node's own state and a unit count.
  const double count = n > 0 ? n : 1.0;
  for (double& s : fractions) s /= count;
  if (injectorSign == -1) {
    for (double& v : z) v /= count;
    temperature /= count;
  } else {
    const WellControl& w = control();
    temperature = w.injectionTemperature;
    for (size_t k = 0; k < C; ++k) {
      const double zi = k < w.injectionComposition.size() ? w.injectionComposition[k] : 0.0;
      // The 1e-8 keeps an absent component above zero, and the divisor takes the added C * 1e-8
      // out of the sum again: for inputs 1 and 0 the results are 1.00000001 / 1.00000002 and 1e-8
      // / 1.00000002, together 1.
      z[k] = (zi + 1e-8) / (static_cast<double>(C) * 1e-8 + 1.0);
    }
    if (runFluid().classKind == Fluid::BLACK_OIL)
      for (size_t p = 0; p < P && p < w.injectionComposition.size(); ++p) fractions[p] = w.injectionComposition[p];
  }
  density /= count;
  if (n == 0) {
    temperature = nodes[0]->row()[L.TEMP].val;
    if (temperature <= 0.0) temperature = fluid->temp_sc;
  }

  const double grav = fluid->grav;
  const double depth0 = nodeInput[0].depth;
  ADScalar& bhp = getBHP();
  // Without BHP control the start is 0.9 (producer) or 1.1 (injector) times the first perforated
  // cell's pressure, carried to node 0's depth. If that breaks the BHP limit, the mean of static
  // pressure and limit replaces it. Producer, cell 200, head -20, limit 170: 180 - 20 = 160 is too
  // low, so (-20 + 200 + 170) / 2 = 175.
  if (n > 0 && control().type != kBhpControl) {
    const int k = perforationNodes[0];
    const double head = (depth0 - nodeInput[static_cast<size_t>(k)].depth) * grav * density;
    const double cellPressure = cellRow(perforationCells[0])[L.PRES].val;
    double value = head + (injectorSign == -1 ? 0.9 : 1.1) * cellPressure;
    const double limit = control().bhp.val;
    const bool violates = injectorSign == -1 ? value - limit < 1e-8 : value - limit > -1e-8;
    if (violates) value = 0.5 * (head + cellPressure + limit);
    bhp.val = value;
  } else if (control().type == kBhpControl) {
    bhp.val = control().bhp.val;
  }
  const double bhpValue = bhp.val;

  Fluid& f = runFluid();
  ADScalar* b = &boundaryRow[0];
  for (int i = 0; i < nodeCount(); ++i) {
    GenWellNode& node = *nodes[static_cast<size_t>(i)];
    ADScalar* r = node.row();
    // The flash runs on a copy that carries values only; the results go back through .val, so the
    // derivative seeds in the node's row survive.
    for (size_t k = 0; k < boundaryRow.size(); ++k) b[k] = r[k].val;
    const double dz = nodeInput[static_cast<size_t>(i)].depth - depth0;
    b[L.PRES] = grav * density * dz + bhpValue;
    b[L.TEMP] = temperature;
    for (int k = 0; k < nc; ++k) b[L.ZC + k] = z[static_cast<size_t>(k)];
    for (int p = 0; p < np; ++p) {
      b[L.SAT + p] = fractions[static_cast<size_t>(p)];
      b[L.PC + p] = 0.0;
    }
    int status = nodeStatus(i);
    formulation->initializeCell(b, flashState(i), i, status, f);
    // Pressure and density depend on each other, so each pass flashes at the current pressure,
    // takes the node's mixture density and recomputes the pressure from it. At node 0 dz is 0 and
    // the pressure stays the BHP.
    for (int pass = 0; pass < 3; ++pass) {
      formulation->defineStatus(b, flashState(i), i, status, f);
      if (status < 0)
        fatalError(1, "Well " + wellName + ": no phase state for the initial state of node " + std::to_string(i + 1) +
                          " (WELSEGS). Exit...\n");
      node.updateProperties(b, status);
      b[L.PRES] = node.mixtureDensity.val * (dz * grav) + bhpValue;
    }
    if (blockIndexMap) blockIndexMap[i] = status;
    for (size_t k = 0; k < boundaryRow.size(); ++k) r[k].val = b[k].val;
    // As in the cells: a fresh state makes every status check flash afresh and
    // overwrite the node's phase compositions, undoing each Newton update.
    flashState(i).isFresh = false;
  }
  // Repeats the properties on the nodes' own rows, now with derivatives and at the last pressure.
  // The perforation rates are brought up to date next, because the segment rates are summed from
  // them.
  for (int i = 0; i < nodeCount(); ++i) nodes[static_cast<size_t>(i)]->updateProperties(nodes[static_cast<size_t>(i)]->row(), nodeStatus(i));
  updatePerforations();
  initializeSegmentRates();
}

// Spreads the perforation flows over the segments by walking the graph from its tips, or from the
// last node when there is no tip, as in a ring. What enters a node leaves through its segments not
// yet set. A node is queued once, and a segment gets its rate from whichever end comes up first.
void GenWell::initializeSegmentRates() {
  const PropertyLayout& L = propertyLayout();
  const int n = nodeCount();
  std::vector<int> ends(static_cast<size_t>(n), 0);
  for (const SegmentConnection& c : connections) {
    if (c.node0 >= 0) ++ends[static_cast<size_t>(c.node0)];
    if (c.node1 >= 0) ++ends[static_cast<size_t>(c.node1)];
  }
  std::vector<int> queue;
  std::vector<char> queued(static_cast<size_t>(n), 0), visited(segments.size(), 0);
  for (int i = 0; i < n; ++i)
    if (ends[static_cast<size_t>(i)] == 1) {
      queue.push_back(i);
      queued[static_cast<size_t>(i)] = 1;
    }
  if (queue.empty() && n > 0) {
    queue.push_back(n - 1);
    queued[static_cast<size_t>(n - 1)] = 1;
  }
  for (size_t q = 0; q < queue.size(); ++q) {
    const int w = queue[q];
    double total = 0.0;
    for (int i : nodePerforations[static_cast<size_t>(w)])
      for (int p = 0; p < np; ++p) total += perforationPhaseRates[static_cast<size_t>(i * np + p)].val;
    double areas = 0.0;
    for (size_t j = 0; j < segments.size(); ++j) {
      const SegmentFlowModel& s = *segments[j];
      if (s.node0 != w && s.node1 != w) continue;
      if (visited[j]) {
        // A positive rate runs from node1 to node0, so it is inflow to w when w is node0.
        total += (s.node0 == w ? 1.0 : -1.0) * s.segmentRow()[0].val;
      } else {
        const int other = s.node0 == w ? s.node1 : s.node0;
        areas += std::max(nodes[static_cast<size_t>(other >= 0 ? other : w)]->input.area, 1e-8);
      }
    }
    for (size_t j = 0; j < segments.size(); ++j) {
      SegmentFlowModel& s = *segments[j];
      if (visited[j] || (s.node0 != w && s.node1 != w)) continue;
      const int other = s.node0 == w ? s.node1 : s.node0;
      // The flow splits by the area at the far end, or w's own for an outlet: a total of 8 over
      // areas 1 and 3 gives 2 and 6. The floor of 1e-8 keeps the divisor above zero. The sign
      // below is the reverse of the inflow sign, since this flow leaves w.
      const double area = std::max(nodes[static_cast<size_t>(other >= 0 ? other : w)]->input.area, 1e-8);
      ADScalar* row = s.segmentRow();
      row[0].val = (s.node0 == w ? -1.0 : 1.0) * total * area / areas;
      if (other >= 0 && !queued[static_cast<size_t>(other)]) {
        queue.push_back(other);
        queued[static_cast<size_t>(other)] = 1;
      }
      const ADScalar* r = nodes[static_cast<size_t>(w)]->row();
      // Values only: the slots hold the segment's unknowns and keep their seeds.
      for (int p = 0; p < np; ++p) row[1 + p].val = row[0].val * r[L.SAT + p].val;
      visited[j] = 1;
    }
  }
}

void GenWell::buildNodePattern() {
  nodeSegmentNodes.clear();
  nodeSegmentSegments.clear();
  cellSegmentCells.clear();
  cellSegmentSegments.clear();
  // Sets drop repeats: a cell perforated twice, or met from both ends of a segment, gives one
  // entry.
  std::set<std::pair<int, int>> pairs, cellPairs, nodeSegment;
  for (size_t j = 0; j < connections.size(); ++j) {
    const int s = static_cast<int>(j);
    for (int node : {connections[j].node0, connections[j].node1}) {
      if (node < 0) continue;
      nodeSegment.insert({node, s});
      if (accelerationCode == 1)
        for (int i : nodePerforations[static_cast<size_t>(node)])
          cellPairs.insert({s, perforationCells[static_cast<size_t>(i)]});
    }
    if (connections[j].node0 >= 0 && connections[j].node1 >= 0) {
      pairs.insert({connections[j].node0, connections[j].node1});
      pairs.insert({connections[j].node1, connections[j].node0});
    }
  }
  // Sorted by node, then segment: a coupling block's blocks go by ascending column within a row.
  for (const auto& [node, s] : nodeSegment) {
    nodeSegmentNodes.push_back(node);
    nodeSegmentSegments.push_back(s);
  }
  for (const auto& [s, cell] : cellPairs) {
    cellSegmentSegments.push_back(s);
    cellSegmentCells.push_back(cell);
  }
  nodePairs.assign(pairs.begin(), pairs.end());
}

// Nothing left to do: buildNodePattern() also gathers the segments' pairs with nodes and cells.
void GenWell::buildSegmentPattern() {}

// Condenses the well into one equation: a weight per well row, a block of values per perforation
// in each direction, and a single diagonal. Node unknowns come first, then segments: U = 3 with 4
// nodes and 4 segments makes 16 rows, the first segment's at 12.
void GenWell::buildCouplingPattern() {
  PerforationRecord& r = couplingRecord;
  const int n = perforationCount();
  const int U = primaryPerBlock;
  const int rows = U * nodeCount() + segmentCount();
  auto* h = dynamic_cast<MlsbGenWellBlocks*>(mlsbHandler.get());
  const int width = h ? h->reservoirBlockWidth : U;
  const size_t values = static_cast<size_t>(n) * static_cast<size_t>(width);
  if (r.residualWeight.size() != static_cast<size_t>(rows) || r.couplingColumns.size() != values) {
    r.wellUnknownCount = rows;
    r.perforationCount = n;
    r.cells = perforationCells;
    r.pressureMask.assign(static_cast<size_t>(rows), 0);
    for (int i = 0; i < nodeCount(); ++i) r.pressureMask[static_cast<size_t>(i * U)] = 1;
    r.residualWeight.assign(static_cast<size_t>(rows), 0.0);
    r.couplingColumns.assign(values, 0.0);
    r.wellRows.assign(values, 0.0);
  }
  const int first = U * nodeCount();
  std::fill(r.residualWeight.begin(), r.residualWeight.end(), 0.0);
  // With the BHP given, or a rate target of practically zero, the first segment's row stands alone
  // with weight 1, diagonal 1 and no coupling to the cells. Without a handler there are no matrix
  // blocks to read, and the same form serves.
  const bool pressureOnly =
      control().type == kBhpControl || (control().type > 0 && std::fabs(controlPhaseRate().val) <= 1e-8);
  if (pressureOnly || !h) {
    if (rows > first) r.residualWeight[static_cast<size_t>(first)] = 1.0;
    std::fill(r.couplingColumns.begin(), r.couplingColumns.end(), 0.0);
    std::fill(r.wellRows.begin(), r.wellRows.end(), 0.0);
    r.diagonal = 1.0;
    return;
  }
  // Factor of the first segment's row when it is added to the balance rows, which have weight 1.
  // It stays 1 for a control without a phase, a zero time step or a zero divisor.
  double e = 1.0;
  if (control().type > 0 && simulationClock().timeStep != 0.0) {
    const int p = phaseOfType(control().type);
    const PropertyLayout& L = propertyLayout();
    const double nu = p >= 0 ? surfaceRow[static_cast<size_t>(L.NU + p)].val : 0.0;
    if (p >= 0 && nu != 0.0) e = surfaceRow[static_cast<size_t>(L.DENSITY + p)].val / nu;
  }
  for (int i = 0; i < first; ++i) r.residualWeight[static_cast<size_t>(i)] = 1.0;
  if (rows > first) r.residualWeight[static_cast<size_t>(first)] = e;
  SysMatwrapper_GenWell& w = *h->wellBlock;
  for (int k = 0; k < n; ++k)
    std::copy_n(h->reservoirWell->block(k), width, &r.couplingColumns[static_cast<size_t>(k * width)]);
  const int nq = primaryPerBlock;
  for (int j = 0; j < n; ++j) {
    // These blocks come in an order of their own; frPerforation turns position j into the
    // perforation, so that wellRows and couplingColumns share the index k.
    const int k = blockLists.frPerforation[static_cast<size_t>(j)];
    const double* B = h->wellReservoir->block(j);
    for (int l = 0; l < width; ++l) {
      double sum = 0.0;
      for (int q = 0; q < nq; ++q) sum += B[q + l * nq];
      r.wellRows[static_cast<size_t>(k * width + l)] = sum;
    }
  }
  // Sums the first column of the blocks, the unknown that pressureMask marks, which treats the
  // node pressures as moving together. The control row's entry takes the same factor e as its
  // weight.
  double d = w.FR->nBlocks > 0 ? e * w.FR->block(0)[0] : 0.0;
  SubRRBlk& RR = *w.RR;
  for (int i = 0; i < RR.nCells; ++i)
    for (int q = 0; q < nq; ++q) d += RR.diagonal(i)[q];
  for (int k = 0; k < RR.nConns; ++k)
    for (int q = 0; q < nq; ++q) d += RR.offDiagonal(k)[q];
  r.diagonal = d;
}

void GenWell::writeNodeTable(std::ostream& out) const {
  // One name per column of the node rows: pressure, then temperature.
  out << std::setw(6) << "NODE" << std::setw(12) << "p" << std::setw(12) << "T";
  for (int p = 0; p < np; ++p) out << std::setw(11) << "S" << p;
  for (int c = 0; c < nc; ++c) out << std::setw(11) << "Z" << c;
  out << std::setw(6) << "STAT" << "\n";
}

void GenWell::writeSegmentTable(std::ostream& out) const {
  out << std::setw(6) << "NODE0" << std::setw(6) << "NODE1" << std::setw(12) << "QM";
  for (int p = 0; p < np; ++p) out << std::setw(11) << "QP" << p;
  out << "\n";
}

void GenWell::writeTables(double time) {
  std::ostream* out = getLogger().namedLog(wellFile);
  if (!out) return;
  *out << "Time = " << time << "\n";
  writeNodeTable(*out);
  for (int i = 0; i < nodeCount(); ++i) nodes[static_cast<size_t>(i)]->writeTableRow(*out, nodeStatus(i));
  writeSegmentTable(*out);
  for (const auto& s : segments) s->writeTableRow(*out);
  writePerforationTable(*out);
  *out << "\n";
  out->flush();
}

// The first nc + 2 * np entries of vDoubleData are left as the base class has them; the oil
// density and the segment rates follow. With nc = 3 and np = 3 the density sits at 9 and segment
// 0's rate at 10. restoreState() relies on the same positions.
void GenWell::saveState(WellStateRecord& r) {
  Well::saveState(r);
  const PropertyLayout& L = propertyLayout();
  const size_t n = nodes.size();
  r.vPressures.assign(1, getBHP().val);
  r.vTemperatures.resize(n);
  r.vAverageDensity.resize(n);
  r.vZ.resize(static_cast<size_t>(nc) * n);
  for (size_t i = 0; i < n; ++i) {
    const ADScalar* row = nodes[i]->row();
    r.vTemperatures[i] = row[L.TEMP].val;
    r.vAverageDensity[i] = nodes[i]->mixtureDensity.val;
    for (int c = 0; c < nc; ++c) r.vZ[i * static_cast<size_t>(nc) + static_cast<size_t>(c)] = row[L.ZC + c].val;
  }
  const size_t at = static_cast<size_t>(nc + 2 * np);
  r.vDoubleData.resize(at + 1 + segments.size(), 0.0);
  if (oilPhaseIndex >= 0 && oilPhaseIndex < np)
    referenceOilDensity = surfaceRow[static_cast<size_t>(L.MASS_DENSITY + oilPhaseIndex)].val;
  r.vDoubleData[at] = referenceOilDensity;
  for (size_t j = 0; j < segments.size(); ++j) r.vDoubleData[at + 1 + j] = segments[j]->segmentRow()[0].val;
}

// The size checks let a shorter record restore what it holds and leave the other values as they
// are.
void GenWell::restoreState(const WellStateRecord& r, bool flag) {
  const PropertyLayout& L = propertyLayout();
  const size_t n = nodes.size();
  for (size_t i = 0; i < n; ++i) {
    ADScalar* row = nodes[i]->row();
    if (i < r.vTemperatures.size()) row[L.TEMP].val = r.vTemperatures[i];
    if (i < r.vAverageDensity.size()) nodes[i]->mixtureDensity.val = r.vAverageDensity[i];
    for (int c = 0; c < nc; ++c) {
      const size_t k = i * static_cast<size_t>(nc) + static_cast<size_t>(c);
      if (k < r.vZ.size()) row[L.ZC + c].val = r.vZ[k];
    }
  }
  // The record keeps the BHP alone: the nodes keep their pressures relative
  // to node 0, so that a restarted run reports and starts from the BHP it saved.
  if (!r.vPressures.empty() && n > 0) {
    // Saved BHP 150 with nodes at 140 and 145 gives a shift of 10, hence 150 and 155.
    const double shift = r.vPressures[0] - nodes[0]->row()[L.PRES].val;
    for (size_t i = 0; i < n; ++i) nodes[i]->row()[L.PRES].val += shift;
  }
  const size_t at = static_cast<size_t>(nc + 2 * np);
  if (r.vDoubleData.size() > at) {
    referenceOilDensity = r.vDoubleData[at];
    if (oilPhaseIndex >= 0 && oilPhaseIndex < np)
      surfaceRow[static_cast<size_t>(L.MASS_DENSITY + oilPhaseIndex)].val = referenceOilDensity;
    for (size_t j = 0; j < segments.size() && at + 1 + j < r.vDoubleData.size(); ++j)
      segments[j]->segmentRow()[0].val = r.vDoubleData[at + 1 + j];
  }
  // With the flag set, phase states and properties are rebuilt from the restored pressure,
  // temperature and composition, so this must follow the steps above. A negative status is not
  // stored: the node keeps its former one.
  if (flag) {
    Fluid& f = runFluid();
    ADScalar* b = &boundaryRow[0];
    for (size_t i = 0; i < n; ++i) {
      ADScalar* row = nodes[i]->row();
      for (size_t k = 0; k < boundaryRow.size(); ++k) b[k] = row[k].val;
      int status = nodeStatus(static_cast<int>(i));
      formulation->setVariablesFromFlash(b, flashState(static_cast<int>(i)), static_cast<int>(i), status, f);
      if (status >= 0 && blockIndexMap) blockIndexMap[i] = status;
      for (size_t k = 0; k < boundaryRow.size(); ++k) row[k].val = b[k].val;
      flashState(static_cast<int>(i)).isFresh = false;
      nodes[i]->updateProperties(row, nodeStatus(static_cast<int>(i)));
    }
  }
  Well::restoreState(r, flag);
}
