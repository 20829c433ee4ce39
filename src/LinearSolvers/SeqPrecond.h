#pragma once
// Preconditioner of the coupled flow-mechanics system: the flow part
// (RESERVOIR, FACILITIES) and the mechanics part (GEOMECHANICS) each with its
// own solver, combined in one forward block Gauss-Seidel sweep:
//   x_f = M_f^-1 b_f,   x_m = M_m^-1 (b_m - A_mf x_f).
// The split is a small tree: a root over the three parts with a flow leaf
// and a mechanics leaf, each node with a reference-mode wrapper over the
// system's blocks of its parts. A part the system does not have is left
// out; a leaf without any part is skipped (without mechanics the flow
// solver preconditions the whole system).
#include <memory>
#include <vector>

#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/LinearSolver.h"
#include "core/MV_Vector.h"

struct CellAdjacency;
class GlobalData;

struct PreconditionerNode {
  bool leaf = false;
  std::unique_ptr<BlockMatrixWrapper> matrix;  // none until the first set-up, or when no part is present
  std::vector<int> parts;
  std::vector<std::unique_ptr<PreconditionerNode>> children;
  // Per child; a solution views the node's output, a right-hand side may
  // view its input (see applyNode).
  std::vector<MV_Vector_double> rhs, solution;
  // Per child of a single sweep: the rows of the input its right-hand side
  // starts from, until the first update forms it as those rows less the
  // coupling product (no copy first); null once formed.
  std::vector<const double*> rhsSource;
  // Per child, its correction in the sweeps after the first.
  std::vector<MV_Vector_double> correction;
  int sweeps = 1;
  std::unique_ptr<LinearSolver> solver;  // of a leaf
};

class SeqPrecond : public Preconditioner {
 public:
  // solverId: a "GMRES_GEO_" id (101 .. 115), which picks the two solvers;
  // outerTolerance: that of the GMRES served (0: unknown), which sets how
  // far an iterative mechanics solver goes.
  SeqPrecond(int solverId, int nCells, int nPrimary, const CellAdjacency& adjacency, GlobalData* globalData,
             double outerTolerance = 0.0);
  // The same sweep with the flow solver given and the AMG mechanics stage
  // (the stage of the "_AMG" ids, which scales with the mesh).
  SeqPrecond(std::unique_ptr<LinearSolver> flow, GlobalData* globalData, double outerTolerance);

  int setup(BlockMatrix& A, const std::vector<bool>& partChanged) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
  void forgetAnalysis() override;
  // Replaces an iterative mechanics stage by the direct one and sets it up
  // on A's mechanics block; false when the stage is direct already.
  bool useDirectMechanics(const BlockMatrix& A);

  PreconditionerNode root;

 private:
  int setupNode(PreconditionerNode& node, const BlockMatrixWrapper& A, const std::vector<bool>& flags);
  int applyNode(PreconditionerNode& node, const MV_Vector_double& in, MV_Vector_double& out);
  int gaussSeidelSweep(PreconditionerNode& node, bool firstSweep, bool lastSweep);
  void updateRhs(PreconditionerNode& node, int j, MV_Vector_double& x, int firstTarget);
  void buildTree(std::unique_ptr<LinearSolver> flow, std::unique_ptr<LinearSolver> mechanics);
  std::unique_ptr<LinearSolver> amgMechanics(GlobalData* globalData, double outerTolerance);
  MV_Vector_double product;  // one block's product in updateRhs
  // The mechanics leaf (AMG inside the outer GMRES) is given a tolerance
  // at every application, from the norms of the input's flow rows
  // (flowNorm_, -1 when not asked) and of its right-hand side.
  bool mechanicsToTolerance_ = false;
  bool directMechanics_ = false;
  double flowNorm_ = -1.0;
};
