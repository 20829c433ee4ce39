#pragma once
// One synthetic reservoir group assembled into a cell block, as the block
// linear system assembles its reservoir block.
#include <memory>
#include <vector>

#include "LinearSolvers/SubRRBlk.h"
#include "block_reference.h"

namespace blockfixture {

// One reservoir group assembled into a cell block, as the block system does.
struct CellBlockRun {
  System sys;
  std::vector<int> levels;
  std::vector<unsigned char> flags;
  std::vector<double> full, reduced;
  std::unique_ptr<SubRRBlk> block;

  CellBlockRun(int nx, int ny, int nP, int nEq, std::vector<int> actives, std::vector<int> levelCycle,
               bool withFlags, unsigned seed = 3) {
    sys.addGroup(nx * ny, nP, nEq, gridAdjacency(nx, ny), actives);
    sys.fill(seed);
    const int n = nx * ny;
    for (int i = 0; i < n; ++i) levels.push_back(levelCycle.empty() ? nP : levelCycle[i % levelCycle.size()]);
    if (withFlags) {
      flags.assign(n * nP, 0);
      for (int i = 0; i < n; i += 2) flags[i * nP + nP - 1] = 1;  // the last primary made implicit
    }
    full.assign(sys.rows, 0.0);
    reduced.assign(n * nP, 0.0);
    block = std::make_unique<SubRRBlk>(n, nP, nEq, levels.data(), withFlags ? flags.data() : nullptr,
                                       sys.groups[0].adjacency, 0, full.data(), reduced.data(),
                                       sys.groups[0].unknowns);
    block->updateSize();
  }

  int assemble() {
    ResidualView& v = residualView();
    v.residual = &sys.residual[0];
    v.fullVectorBase = full.data();
    v.rowOffset = 0;
    return block->assemble(sys.residual);
  }

  // Assembled, reduced and its storage laid out as the block system's
  // reservoir block's (a large block's storage reads its blocks in place);
  // false unless assembling and reducing succeed.
  bool lend() {
    const bool ok = assemble() == 1 && block->reduceImplicitLevel() == 1;
    block->lendsBlocks = true;
    block->buildBlockCsr();
    block->fillBlockCsr();
    return ok;
  }

  Reference reference() const {
    return referenceOf(sys, {layoutOf(sys.groups[0], levels, flags.empty() ? nullptr : &flags)});
  }
};

}  // namespace blockfixture
