// The moles' rows over the mechanics nodes: written as one block per
// (cell, node) from the strain's slopes handed apart, or left in the rows'
// lists, they are one Jacobian, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/FlowMechanicsCoupling.h"
#include "module_fixture.h"

using moduletest::ModelRun;

namespace {
// Cell k's mechanical cell is k; its volumetric strain moves with the
// displacements of nodes k .. k + 3 (unknowns 3 n + i from nodeFirst on),
// in the strain's list or, while asked and for the cells marked, apart.
struct StrainMechanics : FlowMechanicsCoupling {
  bool flowCouplingOn() const override { return true; }
  bool sequential() const override { return false; }
  int mechanicalCell(int f) const override { return f; }
  double unitFactor() const override { return 1e5; }
  const PoroelasticCell& cell(int) const override { return params; }
  void computeCouplingTerms(int k, ADScalar* row) override {
    const PropertyLayout& L = propertyLayout();
    std::vector<int64_t> columns;
    for (int q = 0; q < 3 * kNodes; ++q) columns.push_back(nodeFirst + 3 * k + q);
    const double* s = slopes(k);
    apartNow[k] = apart && handApart[k];
    row[L.VSTRAIN].derivs.fromSparseRow(columns.data(), s, apartNow[k] ? 0 : columns.size());
    row[L.VSTRAIN].val = -2e-4 * (k + 1);
    row[L.VSTRAINP] = 0.0;
    row[L.VSTRESS] = 0.0;
    row[L.COUPLING] = row[L.PRES] * (1.0 / unitFactor());
    row[L.COUPLING + 1] = 0.0;
  }
  void handStrainSlopesApart(bool on) override { apart = on; }
  const double* strainSlopes(int k, int& nodes) const override {
    nodes = kNodes;
    return apartNow[k] ? slopes(k) : nullptr;
  }
  void scaledPressure(int, int, const ADScalar*, ADScalar&) override {}
  void temperatureChange(int, int, const ADScalar*, ADScalar&) override {}
  void harmonicConnectionValue(int, int, ADScalar& out) override { out = 1.0; }
  bool getUpdatedTransmissibility(int64_t, ADScalar&) override { return false; }
  bool connectionsUnscaled() const override { return true; }

  const double* slopes(int k) const { return &slopeValues[static_cast<size_t>(k) * 3 * kNodes]; }
  static constexpr int kNodes = 4;
  PoroelasticCell params;
  int64_t nodeFirst = 0;
  bool apart = false;
  std::vector<char> handApart, apartNow;
  std::vector<double> slopeValues;
};
}  // namespace

TEST(ReservoirNodeCouplings, BlocksFromTheStrainsSlopesAreTheListsOwn) {
  struct Case {
    const char* name;
    std::vector<char> handApart;  // per cell, when the blocks are read
  };
  for (const Case& k : {Case{"every cell apart", {1, 1, 1}}, Case{"one cell in its lists", {1, 0, 1}}}) {
    SCOPED_TRACE(k.name);
    GlobalData& g = getGlobalData();
    g.coupledGeomechanics = true;
    ModelRun run(false, {{1000.0, 180.0, 0.3}, {1010.0, 195.0, 0.6}, {1004.0, 170.0, 0.45}},
                 {{0, 1}, {1, 2}, {2, 0}}, 3.0);
    StrainMechanics m;
    m.params.biot = 0.8;
    m.params.flowBiot = 0.7;
    m.params.bulkModulus = 5e4;
    m.handApart = k.handApart;
    m.apartNow.assign(3, 0);
    for (int q = 0; q < 3 * 3 * StrainMechanics::kNodes; ++q) m.slopeValues.push_back(0.25 * std::sin(1.0 + q));
    m.slopeValues[5] = 0.0;  // a node unknown that leaves the strain as it is
    // The nodes' unknowns after the cells' six, from an odd place: a
    // derivative block holds a cell's unknown and a node's.
    m.nodeFirst = 7;
    const int nodes = 3 + StrainMechanics::kNodes - 1;
    UnknownBlock nodeUnknowns;
    nodeUnknowns.blockCount = nodes;
    nodeUnknowns.status.assign(nodes, 0);
    nodeUnknowns.unknownCount = {3};
    for (int n = 0; n < nodes; ++n) nodeUnknowns.firstUnknown.push_back(static_cast<size_t>(m.nodeFirst + 3 * n));
    std::vector<int> pairNodes;
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < StrainMechanics::kNodes; ++l) pairNodes.push_back(c + l);
    run.module->mechanics = &m;
    run.module->setup();
    run.module->residualBlocks.requested = true;
    run.initialize();
    const int64_t columns = m.nodeFirst + 3 * nodes;
    auto rows = [&](bool blocks) {
      CouplingWindows& w = run.module->nodeCouplings;
      w.requested = blocks;  // as the block linear system lays them out
      w.rows = propertyLayout().conservationRowCount;
      w.width = 3;
      w.rowStart = {0, 4, 8, 12};
      w.columnCells = pairNodes.data();
      w.columnUnknowns = &nodeUnknowns;
      run.module->updateProperties(nullptr, 3);
      run.assemble(2.0);
      EXPECT_EQ(w.active, blocks);
      run.module->residualBlocks.moveIntoRows(run.residual.begin, run.module->cellAdjacency, run.unknowns.blocks[0]);
      w.moveIntoRows(run.residual.begin, run.E());
      EXPECT_FALSE(w.active);
      std::vector<double> out(run.residual.size() * static_cast<size_t>(columns), 0.0);
      for (size_t r = 0; r < run.residual.size(); ++r) {
        run.residual[r].derivs.scatterToRow(&out[r * static_cast<size_t>(columns)], static_cast<size_t>(columns));
        out.push_back(run.residual[r].val);
      }
      return out;
    };
    const std::vector<double> lists = rows(false), dense = rows(true);
    ASSERT_EQ(lists.size(), dense.size());
    int overNodes = 0;
    for (size_t q = 0; q < lists.size(); ++q) {
      const bool node = q < run.residual.size() * static_cast<size_t>(columns) && q % columns >= 7;
      overNodes += node && lists[q] != 0.0;
      // Zeros of either sign alike: the lists leave some out. The dense
      // path sums the cell's own columns in another order: a few ulps.
      if (lists[q] == 0.0) EXPECT_EQ(dense[q], 0.0) << q;
      else EXPECT_NEAR(dense[q], lists[q], 1e-14 * std::abs(lists[q])) << q;
    }
    // Both moles rows of every cell over its twelve node unknowns but one.
    EXPECT_EQ(overNodes, 3 * 2 * 12 - 2);
    g.coupledGeomechanics = false;
  }
}
