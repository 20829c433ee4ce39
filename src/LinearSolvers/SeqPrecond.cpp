#include "LinearSolvers/SeqPrecond.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "LinearSolvers/AMGPre.h"
#include "LinearSolvers/AMGSolver.h"
#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/ResFacBILUPre.h"
#include "LinearSolvers/SAMGSolver.h"
#include "LinearSolvers/SuperLUSolver.h"
#include "LinearSolvers/TrueIMPESPre.h"
#include "core/Logger.h"
#include "input/GlobalData.h"

namespace {
// Flow part: 0 SuperLU, 1 .. 2 CPR with that first stage, 3 BILU; then the
// CPR's second stage or the BILU level. Mechanics part: 0 SuperLU, 1 AMG1R5,
// 2 SAMG.
struct GeoChoice {
  int id;
  int flow, level, firstStage, mechanics;
};
constexpr int kSlu = 0, kCpr = 1, kBilu = 3;
constexpr int kMechSlu = 0, kMechAmg = 1, kMechSamg = 2;
const GeoChoice kGeoChoices[] = {
    {101, kSlu, 0, 0, kMechSlu},   {102, kCpr, 0, 1, kMechSlu},   {103, kCpr, 1, 1, kMechSlu},
    {104, kCpr, 0, 1, kMechAmg},   {105, kCpr, 1, 1, kMechAmg},   {106, kCpr, 0, 1, kMechSamg},
    {107, kCpr, 1, 1, kMechSamg},  {108, kCpr, 0, 2, kMechSamg},  {109, kCpr, 1, 2, kMechSamg},
    {110, kBilu, 0, 0, kMechSlu},  {111, kBilu, 1, 0, kMechSlu},  {112, kBilu, 0, 0, kMechAmg},
    {113, kBilu, 1, 0, kMechAmg},  {114, kBilu, 0, 0, kMechSamg}, {115, kBilu, 1, 0, kMechSamg},
};

std::unique_ptr<PreconditionerNode> leaf(std::vector<int> parts, std::unique_ptr<LinearSolver> solver) {
  auto node = std::make_unique<PreconditionerNode>();
  node->leaf = true;
  node->parts = std::move(parts);
  node->solver = std::move(solver);
  return node;
}

// View of n entries of v from offset.
MV_Vector_double slice(MV_Vector_double& v, int offset, int n) {
  return MV_Vector_double(v.data + offset, n, mvReference);
}

double norm(const double* v, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

// The mechanics solve's tolerance for one sweep (0: one V-cycle). Where the
// mechanics rows dominate (the geomechanical initialisation, whose flow
// barely moves), one V-cycle a sweep left the outer GMRES many iterations,
// each with a flow solve that gained nothing: the mechanics are then solved
// to a tenth of their right-hand side (on the 50,000-cell poroelastic deck
// the fewest cycles and outer iterations: tighter, the outer iteration needs
// hardly fewer and each sweep more steps). Below the flow rows' norm they
// gain the outer residual nothing, so that sets a looser tolerance; from
// half on, one V-cycle (the time steps, where the flow rows dominate).
double mechanicsTolerance(double flowNorm, double mechanicsNorm) {
  constexpr double kLoosest = 0.1, kOneCycle = 0.5;
  if (!(mechanicsNorm > 0.0)) return 0.0;
  const double t = std::max(kLoosest, flowNorm / mechanicsNorm);
  return t < kOneCycle ? t : 0.0;
}
}  // namespace

SeqPrecond::SeqPrecond(int id, int nCells, int nPrimary, const CellAdjacency& adjacency, GlobalData* globalData,
                       double outerTolerance) {
  if (!globalData || !globalData->coupledGeomechanics) {
    Logger& logger = getLogger();
    logger.tee.toConsole = logger.consoleLevel >= 1;
    logger.tee.toFile = logger.fileLevel >= 2;
    logger.tee << "Selected linear solver only valid with coupled geomechanics\n";
  }
  const GeoChoice* c = nullptr;
  for (const GeoChoice& g : kGeoChoices)
    if (g.id == id) c = &g;
  assert(c != nullptr);
  std::unique_ptr<LinearSolver> flow, mechanics;
  if (c->flow == kSlu) {
    flow = std::make_unique<SuperLUSolver>();
  } else if (c->flow == kCpr) {
    auto cpr = std::make_unique<TrueIMPESPre>(nCells, nPrimary, adjacency, globalData, c->firstStage, c->level, false);
    if (c->firstStage == 1) cpr->firstStage->setFlag(PARAM_DETECT_MATRIX_TYPE, true);
    flow = std::move(cpr);
  } else {
    flow = std::make_unique<ResFacBILUPre>(c->level, true);
  }
  directMechanics_ = c->mechanics == kMechSlu;
  if (directMechanics_)
    mechanics = std::make_unique<SuperLUSolver>();
  else if (c->mechanics == kMechAmg)
    mechanics = amgMechanics(globalData, outerTolerance);
  else
    mechanics = std::make_unique<SAMGSolver>();
  buildTree(std::move(flow), std::move(mechanics));
}

SeqPrecond::SeqPrecond(std::unique_ptr<LinearSolver> flow, GlobalData* globalData, double outerTolerance) {
  buildTree(std::move(flow), amgMechanics(globalData, outerTolerance));
}

std::unique_ptr<LinearSolver> SeqPrecond::amgMechanics(GlobalData* globalData, double outerTolerance) {
  mechanicsToTolerance_ = outerTolerance > 0.0;
  return std::make_unique<AMGSolver>(outerTolerance, globalData ? &globalData->mechanicsNodeCoordinates : nullptr);
}

void SeqPrecond::buildTree(std::unique_ptr<LinearSolver> flow, std::unique_ptr<LinearSolver> mechanics) {
  root.parts = {RESERVOIR, FACILITIES, GEOMECHANICS};
  root.children.push_back(leaf({RESERVOIR, FACILITIES}, std::move(flow)));
  root.children.push_back(leaf({GEOMECHANICS}, std::move(mechanics)));
  root.rhs.resize(2);
  root.solution.resize(2);
  root.rhsSource.resize(2);
}

int SeqPrecond::setup(BlockMatrix& A, const std::vector<bool>& partChanged) {
  assert(A.getMatType() == WRAPPER_BLOCK && "A->getMatType() == WRAPPER_BLOCK");
  return setupNode(root, static_cast<const BlockMatrixWrapper&>(A), partChanged);
}

// Each node refers to the system's own blocks of the parts it has; a node
// whose parts are all absent keeps no matrix and is skipped.
int SeqPrecond::setupNode(PreconditionerNode& node, const BlockMatrixWrapper& A, const std::vector<bool>& flags) {
  if (!node.matrix) {
    std::vector<int> present;
    for (int p : node.parts)
      if (A.partBlock(p)) present.push_back(p);
    if (present.empty()) return 0;
    node.parts = present;
    node.matrix = std::make_unique<BlockMatrixWrapper>(static_cast<int>(present.size()), true);
    node.matrix->referTo(A, present);
  } else {
    // A new set-up of the linear system makes new blocks: look them up again
    // (the lookup also recomputes the sizes).
    node.matrix->referTo(A, node.parts);
  }
  if (node.leaf) return node.solver->setup(*node.matrix, flags);
  for (auto& child : node.children)
    if (const int r = setupNode(*child, A, flags)) return r;
  return 0;
}

// The AMG stage barely shrinks the errors of a stiffness whose cells are far
// wider than thick (300 m by 6 m: ten accelerated cycles a sweep left half to
// all of the residual, and the outer GMRES stalled at its limit): the
// direct stage then serves for the rest of the run.
bool SeqPrecond::useDirectMechanics(const BlockMatrix& A) {
  if (directMechanics_ || root.children.size() < 2) return false;
  PreconditionerNode& mechanics = *root.children[1];
  if (!mechanics.matrix) return false;
  directMechanics_ = true;
  mechanicsToTolerance_ = false;
  flowNorm_ = -1.0;
  mechanics.solver = std::make_unique<SuperLUSolver>();
  const auto& wrapper = static_cast<const BlockMatrixWrapper&>(A);
  const std::vector<bool> changed(wrapper.partIndex.size(), true);
  return setupNode(mechanics, wrapper, changed) == 0;
}

void SeqPrecond::forgetAnalysis() {
  std::vector<PreconditionerNode*> open{&root};
  while (!open.empty()) {
    PreconditionerNode* node = open.back();
    open.pop_back();
    if (node->solver) node->solver->forgetAnalysis();
    for (auto& child : node->children) open.push_back(child.get());
  }
}

int SeqPrecond::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!root.matrix) return 0;
  if (!out.isReference) out.newsize(root.matrix->nRows);
  const PreconditionerNode* flow = root.children[0].get();
  flowNorm_ = !mechanicsToTolerance_ ? -1.0 : flow->matrix ? norm(in.data, flow->matrix->nRows) : 0.0;
  return applyNode(root, in, out);
}

// A child's solution is the view of its rows of out: the child writes them
// in place. A right-hand side no update changes (the first child's, in a
// single sweep) is the view of its rows of in, the others copies (in a
// single sweep formed by their first update, see updateRhs).
int SeqPrecond::applyNode(PreconditionerNode& node, const MV_Vector_double& in, MV_Vector_double& out) {
  if (node.leaf) {
    if (!node.solver->writesWholeOutput()) std::fill(out.data, out.data + out.size, 0.0);
    return node.solver->apply(in, out);
  }
  int offset = 0;
  for (size_t j = 0; j < node.children.size(); ++j) {
    const BlockMatrixWrapper* m = node.children[j]->matrix.get();
    const int n = m ? m->nRows : 0;
    node.rhsSource[j] = nullptr;
    if (j == 0 && node.sweeps == 1) {
      node.rhs[j].view(const_cast<double*>(in.data) + offset, n);  // read only
    } else {
      if (node.rhs[j].isReference) node.rhs[j].view(nullptr, 0);
      node.rhs[j].newsize(n);
      if (node.sweeps == 1)
        node.rhsSource[j] = in.data + offset;
      else
        std::copy(in.data + offset, in.data + offset + n, node.rhs[j].data);
    }
    node.solution[j].view(out.data + offset, n);
    offset += n;
  }
  std::fill(out.data + offset, out.data + out.size, 0.0);
  for (int s = 0; s < node.sweeps; ++s)
    if (const int r = gaussSeidelSweep(node, s == 0, s + 1 == node.sweeps)) return r;
  return 0;
}

// After the first sweep the right-hand sides hold the residual: a child's
// solve gives its correction, added to its solution, and the residual then
// loses the coupling blocks times that correction.
int SeqPrecond::gaussSeidelSweep(PreconditionerNode& node, bool firstSweep, bool lastSweep) {
  for (size_t j = 0; j < node.children.size(); ++j) {
    PreconditionerNode& child = *node.children[j];
    if (!child.matrix) continue;
    if (const double* from = node.rhsSource[j]) {  // no update reached it
      std::copy(from, from + node.rhs[j].size, node.rhs[j].data);
      node.rhsSource[j] = nullptr;
    }
    const int firstTarget = lastSweep ? static_cast<int>(j) + 1 : 0;
    if (&node == &root && j == 1 && flowNorm_ >= 0.0 && firstSweep) {
      const double t = mechanicsTolerance(flowNorm_, norm(node.rhs[j].data, node.rhs[j].size));
      child.solver->setReal(PARAM_TOLERANCE, t);
    }
    if (firstSweep) {
      if (const int r = applyNode(child, node.rhs[j], node.solution[j])) return r;
      updateRhs(node, static_cast<int>(j), node.solution[j], firstTarget);
      continue;
    }
    MV_Vector_double& solution = node.solution[j];
    node.correction.resize(node.children.size());
    MV_Vector_double& correction = node.correction[j];
    if (correction.size != solution.size) correction.newsize(solution.size);
    if (const int r = applyNode(child, node.rhs[j], correction)) return r;
    for (int i = 0; i < solution.size; ++i) solution.data[i] += correction.data[i];
    updateRhs(node, static_cast<int>(j), correction, firstTarget);
  }
  return 0;
}

// Every child's right-hand side from the first given loses the coupling
// blocks times x (child j's solution, or its correction), part by part. In the last sweep the
// children up to j are not solved again: their right-hand sides are left
// alone (with the mechanics solved last, its whole stiffness product and the
// flow part's own product went to right-hand sides nothing read).
void SeqPrecond::updateRhs(PreconditionerNode& node, int j, MV_Vector_double& x, int firstTarget) {
  const BlockMatrixWrapper& M = *node.matrix;
  PreconditionerNode& source = *node.children[j];
  for (size_t i = static_cast<size_t>(firstTarget); i < node.children.size(); ++i) {
    PreconditionerNode& target = *node.children[i];
    if (!target.matrix) continue;
    // Rows still to be formed from the input: the first product taken from
    // them makes them (the value the copy and the subtraction made).
    const double* from = node.rhsSource[i];
    node.rhsSource[i] = nullptr;
    int rowAt = 0;
    for (int p : target.parts) {
      const BlockMatrix* rowsOfP = M.partBlock(p);
      const int nRows = rowsOfP->nRows;
      double* rhs = node.rhs[i].data + rowAt;
      const double* rowsFrom = from ? from + rowAt : nullptr;
      int colAt = 0;
      for (int q : source.parts) {
        const BlockMatrix* colsOfQ = M.partBlock(q);
        BlockMatrix* b = M.block(M.partIndex[p], M.partIndex[q]);
        if (b) {
          product.newsize(nRows);
          MV_Vector_double part = slice(x, colAt, colsOfQ->nCols);
          b->multiplyAssign(part, product);
          if (rowsFrom) {
            for (int r = 0; r < nRows; ++r) rhs[r] = rowsFrom[r] - product.data[r];
            rowsFrom = nullptr;
          } else {
            for (int r = 0; r < nRows; ++r) rhs[r] -= product.data[r];
          }
        }
        colAt += colsOfQ->nCols;
      }
      if (rowsFrom) std::copy(rowsFrom, rowsFrom + nRows, rhs);
      rowAt += nRows;
    }
  }
}
