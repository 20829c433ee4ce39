#pragma once
// The multisegment well: the wellbore as a graph of nodes joined by segments
// (WELSEGS). Every node carries a cell's property row with its own phase
// status and unknowns; every segment its mixture rate QM. Unknowns and rows
// of the well, in its index space:
//   node i : one block as wide as a cell's rows; the balance rows (one per
//            conserved quantity, at a cell's equation indices) hold
//            storage - storage at step start + dt (perforation inflow
//            + segment inflow), the other rows the formulation's local
//            constraints;
//   segment j: one row after the node blocks: the control equation for a
//            segment that leaves the well (outlet), else its momentum
//            equation.
// Node 0 carries the BHP.
//
// Files by role: GenWell.cpp (set-up, initial state, patterns, coupling
// record, tables, state), GenWellIteration.cpp (perforation rates, property
// update, assembly, Newton update), GenWellNode.cpp, SegmentFlowModel.cpp,
// DriftFluxSegmentFlowModel.cpp.
#include <array>
#include <memory>
#include <vector>

#include "wells/GenWellNode.h"
#include "wells/SegmentFlowModel.h"
#include "wells/Well.h"

class Fluid;
struct CellFlashState;

class GenWell : public Well {
 public:
  GenWell(const std::string& name, int sign, const std::vector<int>& cells, const std::vector<double>& depths,
          const std::vector<double>& indices, const std::vector<int>& perforationNodes,
          std::vector<WellControl> controls, const WellSpec& spec);
  ~GenWell() override;

  int assignUnknownOffsets(int& counter) override;
  int applyNewtonUpdate(const double* solution) override;
  void buildNodePattern() override;
  void buildSegmentPattern() override;
  void buildCouplingPattern() override;
  void setup(int firstNodeRow, int firstSegmentRow, UnknownSet* unknowns, StateSnapshot* previous,
             NonlinearFormulation* formulation, const WellFluidSource& fluid, bool keepState) override;
  void updateProperties() override;
  void assemble(ADVector& residual, std::vector<double>& scale, double dt) override;
  void getTotalRate(ADScalar& x) override;
  ADScalar& getWellPressure() override;
  ADScalar& getBHP() override;
  double getDrawdown(int i) override;
  void writeTables(double time) override;
  void saveState(WellStateRecord& r) override;
  void restoreState(const WellStateRecord& r, bool flag) override;

  void attachPerforations();
  void initializeState();
  void initializeSegmentRates();
  void updatePerforations();
  // Clears the scale of a node's balance of a component in trace amounts, so
  // that the convergence check passes it over (as for a cell).
  void unscaleTraceBalances(std::vector<double>& scale) const;
  // True in a half of a sequential run whose unknowns leave the node pressures out.
  bool nodePressureHeld() const;
  void defineNodeStatus(int node, const double* dx, bool limit, int& result);
  void writeNodeTable(std::ostream& out) const;
  void writeSegmentTable(std::ostream& out) const;

  int nodeCount() const { return static_cast<int>(nodes.size()); }
  int segmentCount() const { return static_cast<int>(segments.size()); }
  int nodeStatus(int i) const { return blockIndexMap ? blockIndexMap[i] : 0; }
  ADScalar* segmentRow(int j) const;
  Fluid& runFluid() const;
  CellFlashState& flashState(int i) const;
  // Position in the residual of node i's row k, of segment j's row.
  size_t nodeEquation(int i, int k) const {
    return static_cast<size_t>(firstEquation) + static_cast<size_t>(i) * static_cast<size_t>(valuesPerBlock) +
           static_cast<size_t>(k);
  }
  size_t segmentEquation(int j) const {
    return static_cast<size_t>(firstEquation) + static_cast<size_t>(nodeCount()) * valuesPerBlock +
           static_cast<size_t>(j);
  }
  int nq() const { return nc + (thermal ? 1 : 0); }

  // Input of WELSEGS.
  int segmentFlowModel = 0;   // "HO" 0, "DF" 1
  int accelerationCode = 0;   // 1 for "HFA"
  bool frictionOn = false;
  bool accumulation = true;   // "ACCU"
  std::vector<SegmentNode> nodeInput;
  std::vector<SegmentConnection> connections;
  std::vector<std::array<double, 9>> driftFluxParameters;
  std::vector<double> kutateladzeX, kutateladzeY;

  std::vector<std::unique_ptr<GenWellNode>> nodes;
  std::vector<std::unique_ptr<SegmentFlowModel>> segments;
  std::vector<std::vector<int>> nodePerforations;
  std::vector<double> headFactors;      // (perforation depth - node depth) * grav
  ADScalar outletMolarRate;             // what leaves through the outlet segments
  double referenceOilDensity = 700.0;
  ADVector boundaryRow;
  // Pair lists of the patterns: (node, segment) and, with "HFA", (cell, segment).
  std::vector<int> nodeSegmentNodes, nodeSegmentSegments;
  std::vector<int> cellSegmentCells, cellSegmentSegments;
  std::vector<std::pair<int, int>> nodePairs;

 private:
  ADScalar headTerm_, dp_, mobility_, total_;
  std::vector<ADScalar> segmentFlux_, segmentRows_;  // one segment's component flows, as the node rows take them
  std::vector<char> fedRows_;  // node rows a perforation feeds, in this assembly
  std::vector<char> fedComponents_;  // per node and component: something brings it in, in this assembly
};
