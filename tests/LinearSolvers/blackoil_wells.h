/*
 * Holds one test system in two forms: sys, with the equations as rows of values and derivatives
 * from which the dense reference is solved, and ls, the block solver under test. The constructor
 * adds the cells as group 0 and well w as group w + 1, fills the values, sets up the solver and
 * then attaches the well blocks, and each of these steps uses what the earlier ones sized. The
 * facilities read the same well blocks when the pressure stage asks for its records. solutionError
 * compares the two forms, so it has a meaning only after ls has solved the values that sys holds
 * at that moment.
 */
#pragma once
// A black-oil-shaped block system with wells for the CPR tests: three
// primaries per cell (pressure, two saturations), a secondary unknown in some
// cells, phase fluxes driven by pressure differences with upstream
// saturations, and wells of one unknown (the bottom-hole pressure) coupled to
// their perforated cells; the facility manager gathers the pressure stage's
// records from the assembled coupling blocks.
#include <memory>
#include <vector>

#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "LinearSolvers/SysFRJwrapper.h"
#include "LinearSolvers/SysRFJwrapper.h"
#include "block_reference.h"
#include "wells/FacilityManager.h"

namespace blockfixture {

// Facilities seen by the pressure stage only: records read from the blocks.
class RecordFacilities : public FacilityManager {
 public:
  const std::vector<Well*>& wellList() const override { return wells; }
  // The empty overrides and constant answers only complete the interface: these wells have no
  // state, change limits or update of their own.
  void countUnknowns() override {}
  void addIndexRanges(UnknownSet&) override {}
  void setupWells(UnknownSet*, StateSnapshot*, NonlinearFormulation*, bool) override {}
  void createHandlers(LinearSystem&, UnknownSet&) override {}
  bool isConverged() override { return true; }
  bool allChangesConverged() override { return true; }
  void setChangeLimits(double, double, double) override {}
  void gatherIndices(std::vector<std::vector<int>>&) override {}
  void scatterIndices(std::vector<std::vector<int>>&) override {}
  void assembleWells(ADVector&, std::vector<double>&, double, double*) override {}
  int applyNewtonUpdate(const double*) override { return 0; }
  void saveStates() override {}
  void restoreStates(bool) override {}

  // Rebuilds all records from the current block values, so the blocks must be assembled before the
  // call. The counter lets a test see how often the records were gathered.
  void gatherPerforationRecords() override {
    ++gathered;
    couplingRecords.clear();
    for (size_t w = 0; w < wellBlocks.size(); ++w) {
      PerforationRecord& r = couplingRecords.emplace_back();
      const SubCOOBlk& toWell = *couplingsRF[w];   // cell rows, well column
      const SubCOOBlk& fromWell = *couplingsFR[w]; // well row, cell columns
      const int nP = toWell.blockRows;
      r.wellUnknownCount = 1;
      r.perforationCount = toWell.nBlocks;
      r.pressureMask = {1};
      r.residualWeight = {1.0};
      // One index l serves both couplings, which works because both were built from the same
      // perforation list in the same order.
      for (int l = 0; l < toWell.nBlocks; ++l) {
        r.cells.push_back(toWell.rowCells[l]);
        for (int e = 0; e < nP; ++e) r.couplingColumns.push_back(toWell.block(l)[e]);
        // Blocks are stored column by column, so a step of blockRows reads the first row of column
        // e; with a one-row well block the index is e itself.
        for (int e = 0; e < nP; ++e) r.wellRows.push_back(fromWell.block(l)[e * fromWell.blockRows]);
      }
      r.diagonal = wellBlocks[w]->diagonal(0)[0];
      // Changes the record only, not the block, and needs at least one perforation in the well.
      r.wellRows[0] *= firstWellRowScale;
    }
  }

  std::vector<Well*> wells;
  std::vector<SubRRBlk*> wellBlocks;
  std::vector<SubCOOBlk*> couplingsRF, couplingsFR;
  int gathered = 0;
  double firstWellRowScale = 1.0;  // 0: a well row without pressure derivative at its first perforation
};

// Cells are numbered i + nx * (j + ny * k), and each pair is listed once, from its lower cell. In
// a 3 x 2 x 2 grid cell 4 has i = 1, j = 1, k = 0 and gives the pairs (4, 5) and (4, 10).
inline CellAdjacency layeredAdjacency(int nx, int ny, int nz) {
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(3 * static_cast<size_t>(nx) * ny * nz);
  for (int c = 0; c < nx * ny * nz; ++c) {
    const int i = c % nx, j = (c / nx) % ny, k = c / (nx * ny);
    if (i + 1 < nx) pairs.push_back({c, c + 1});
    if (j + 1 < ny) pairs.push_back({c, c + nx});
    if (k + 1 < nz) pairs.push_back({c, c + nx * ny});
  }
  return CellAdjacency::fromPairs(nx * ny * nz, pairs);
}

struct BlackOilWells {
  int nx, ny, cells, nP = 3, nEq;
  System sys;
  UnknownSet unknowns;
  std::vector<int> levels;
  std::vector<std::vector<int>> perforations;
  RecordFacilities facilities;
  // Declared last and so destroyed first, while the facilities it points to still exist. As ls
  // keeps the address of that member, the fixture must not be moved or copied after construction.
  std::unique_ptr<BlockLinearSystem> ls;

  // levelCycle empty: fully implicit; withSecondary: a fourth unknown in every other cell.
  // nz layers of nx x ny cells (7-point stencil).
  BlackOilWells(int solverId, int nxIn, int nyIn, std::vector<std::vector<int>> perfs, bool withSecondary,
                std::vector<int> levelCycle = {}, double tolerance = 1e-10, int nz = 1, int maxIterations = 300,
                GlobalData* globalData = nullptr)
      : nx(nxIn), ny(nyIn), cells(nxIn * nyIn * nz), nEq(withSecondary ? 4 : 3), perforations(std::move(perfs)) {
    sys.addGroup(cells, nP, nEq, nz == 1 ? gridAdjacency(nx, ny) : layeredAdjacency(nx, ny, nz),
                 withSecondary ? std::vector<int>{3, 4} : std::vector<int>{3});
    int facilityRows = 0;
    for (size_t w = 0; w < perforations.size(); ++w) {
      // Well w is group w + 1 with couplings 2w and 2w + 1, which fill and addWells rely on: the
      // third well has group 3 and couplings 4 and 5. A well has the single cell 0, hence the zero
      // lists.
      sys.addGroup(1, 1, 1, CellAdjacency::fromPairs(1, {}), {1});
      Coupling rf{0, static_cast<int>(w) + 1, perforations[w], std::vector<int>(perforations[w].size(), 0)};
      Coupling fr{static_cast<int>(w) + 1, 0, std::vector<int>(perforations[w].size(), 0), perforations[w]};
      sys.couplings.push_back(rf);
      sys.couplings.push_back(fr);
      facilityRows += 1;
    }
    fill(0.0);
    unknowns.blocks.push_back(sys.groups[0].unknowns);
    // The cycle repeats over the cell numbers: {3, 1} gives level 3 to even cells and 1 to odd
    // ones.
    for (int i = 0; i < cells; ++i) levels.push_back(levelCycle.empty() ? nP : levelCycle[i % levelCycle.size()]);
    ls = std::make_unique<BlockLinearSystem>(solverId, 0, 0, 0, tolerance, maxIterations, 60, globalData);
    if (!levelCycle.empty()) ls->setImplicitLevels(levels.data(), nullptr);
    ls->setupCells(cells, nP, nEq, sys.groups[0].adjacency, facilityRows, unknowns);
    addWells();
  }

  // Phase r's balance: pressure-driven fluxes (mobility lambda_r), upstream
  // saturation terms from the lower-numbered cell, accumulation on the own
  // saturations; each well injects or produces through its perforations.
  // shift varies the values (a later Newton iteration on the same pattern).
  void fill(double shift) {
    const Group& g = sys.groups[0];
    const double lambda[3] = {0.6, 1.0, 0.3};
    const double wellIndex = 2.0;
    sys.residual.resize(sys.rows);
    std::vector<std::vector<int>> wellsOfCell(cells);
    for (size_t w = 0; w < perforations.size(); ++w)
      for (int c : perforations[w]) wellsOfCell[c].push_back(static_cast<int>(w));
    std::vector<std::pair<long long, double>> entries;
    std::vector<int64_t> cols;
    std::vector<double> vals;
    // Sorts the collected entries by column and adds up duplicates, so the derivatives get
    // strictly increasing columns: (5, 1.0), (2, 0.5), (5, -0.25) become columns 2 and 5 with 0.5
    // and 0.75. A sum of zero keeps its column, so the pattern does not depend on the values.
    auto store = [&](ADScalar& x, double value) {
      std::sort(entries.begin(), entries.end());
      cols.clear();
      vals.clear();
      for (auto& [c, v] : entries) {
        if (!cols.empty() && cols.back() == c) {
          vals.back() += v;
        } else {
          cols.push_back(c);
          vals.push_back(v);
        }
      }
      x = ADScalar(0.0);
      x.val = value;
      x.derivs.fromSparseRow(cols.data(), vals.data(), cols.size());
    };
    for (int c = 0; c < cells; ++c)
      for (int r = 0; r < nEq; ++r) {
        ADScalar& x = sys.residual[g.rowStart + c * nEq + r];
        x = ADScalar(0.0);
        // Rows of unknowns a cell does not have stay zero without derivatives, which keeps the row
        // stride at nEq.
        if (r >= g.active[c]) continue;
        entries.clear();
        const double lam = r < nP ? lambda[r] * (1.0 + 0.2 * std::sin(0.7 * c + shift)) : 0.0;
        if (r >= nP) {
          // The secondary equation sees its own cell only, and its diagonal of 2.0 outweighs the
          // three other terms of at most 0.1 each.
          for (int s = 0; s < g.active[c]; ++s) entries.push_back({g.first[c] + s, s == r ? 2.0 : 0.1 * std::sin(0.37 * c + s)});
        } else {
          const int degree = g.adjacency.rowPtr[c + 1] - g.adjacency.rowPtr[c];
          // With the -lam of each neighbour the pressure entries sum to 0.05 before well terms:
          // for lam = 1 and four neighbours, 4.05 - 4. Without that rest a system with no wells
          // would have a singular pressure part.
          entries.push_back({g.first[c], lam * degree + 0.05});
          for (int s = 1; s < g.active[c]; ++s)
            entries.push_back({g.first[c] + s, s < nP ? (s == r ? 1.0 : 0.2 * std::sin(0.37 * (c + r + s))) : 0.3});
          for (int q = g.adjacency.rowPtr[c]; q < g.adjacency.rowPtr[c + 1]; ++q) {
            const int f = g.adjacency.cols[q];
            entries.push_back({g.first[f], -lam});
            // Upstream is decided by cell number and not by pressure, so the pattern stays the
            // same for every shift.
            if (f < c)
              for (int s = 1; s < std::min(nP, g.active[f]); ++s) entries.push_back({g.first[f] + s, -0.1 * lam});
          }
          for (int w : wellsOfCell[c]) {
            entries.push_back({g.first[c], wellIndex * lam});
            // Cancels the term added to the cell's pressure, as the flow depends only on the
            // difference to the well's pressure.
            entries.push_back({sys.groups[w + 1].first[0], -wellIndex * lam});
          }
        }
        store(x, std::cos(0.1 * c + r + shift));
      }
    for (size_t w = 0; w < perforations.size(); ++w) {
      const Group& wg = sys.groups[w + 1];
      entries.clear();
      double total = 0.0;
      for (int c : perforations[w]) {
        const double t = wellIndex * (1.5 + 0.3 * std::sin(c + shift));
        total += t;
        entries.push_back({g.first[c], -t});
        entries.push_back({g.first[c] + 1, 0.2 * t});
      }
      // The total balances the -t entries, so the pressure columns of the well row sum to zero.
      entries.push_back({wg.first[0], total});
      store(sys.residual[wg.rowStart], 0.5 + shift);
    }
  }

  // Must follow setupCells, since the well blocks take pointers into the solver's rhs and reduced
  // vectors.
  void addWells() {
    SubRRBlk* R = ls->reservoirBlock();
    auto& FF = *static_cast<SysFFJwrapper*>(ls->wrapper->partBlock(FACILITIES));
    auto& RF = *static_cast<SysRFJwrapper*>(ls->wrapper->block(RESERVOIR, FACILITIES));
    auto& FR = *static_cast<SysFRJwrapper*>(ls->wrapper->block(FACILITIES, RESERVOIR));
    // The reduced vector has nP entries per cell and then one per well: with 20 cells, wells 0 and
    // 1 are at 60 and 61.
    int at = cells * nP;
    for (size_t w = 0; w < perforations.size(); ++w) {
      const Group& G = sys.groups[w + 1];
      auto* well = new SubRRBlk(1, 1, 1, nullptr, nullptr, G.adjacency, 0, ls->rhs.data() + G.rowStart,
                                ls->reduced.data() + at, G.unknowns);
      at += 1;
      FF.addSubMatrix(well);
      const Coupling& rf = sys.couplings[2 * w];
      const Coupling& fr = sys.couplings[2 * w + 1];
      auto* toWell = new SubCOOBlk(static_cast<int>(rf.rowCells.size()), rf.rowCells.data(), rf.colCells.data(), R, well);
      auto* fromWell = new SubCOOBlk(static_cast<int>(fr.rowCells.size()), fr.rowCells.data(), fr.colCells.data(), well, R);
      RF.addSubMatrix(toWell);
      FR.addSubMatrix(fromWell);
      facilities.wellBlocks.push_back(well);
      facilities.couplingsRF.push_back(toWell);
      facilities.couplingsFR.push_back(fromWell);
    }
    ls->setFacilityManager(&facilities);
  }

  std::vector<CellLayout> layouts() const {
    std::vector<CellLayout> L;
    for (size_t g = 0; g < sys.groups.size(); ++g)
      L.push_back(layoutOf(sys.groups[g], g == 0 ? levels : std::vector<int>{}, nullptr));
    return L;
  }

  // Largest difference of the solution in the full-length vector from the dense one.
  double solutionError() const {
    const Reference ref = referenceOf(sys, layouts());
    double e = 0.0;
    for (const Group& g : sys.groups)
      for (int i = 0; i < g.nCells; ++i)
        for (int k = 0; k < g.active[i]; ++k)
          e = std::max(e, std::fabs(ls->rhs[g.rowStart + i * g.nEquations + k] - ref.solution[g.first[i] + k]));
    return e;
  }
};

}  // namespace blockfixture
