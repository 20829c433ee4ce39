#pragma once
// Abstract linear system of one Newton solver: Jacobian and right-hand side
// from the residual, solve, correction in global unknown numbering.
#include <memory>
#include <string>
#include <vector>

class ADVector;
class FacilityRows;
class GlobalData;
class ImplicitLevels;
class MechanicsRows;
class ReservoirRows;
class UnknownSet;

enum SystemPart { RESERVOIR = 0, FACILITIES = 1, GEOMECHANICS = 2 };

// Solver ids of the LINEAR keyword's option words.
enum class LinearSolverId : int {
  PARDISO = 0,
  PARDISO_TRANSPOSE = 1,
  SUPERLU = 2,
  SUPERLU_TRANSPOSE = 3,
  GMRES_BILU0 = 4,
  GMRES_CPR0 = 5,
  GMRES_CPRS0 = 6,
  GMRES_BILU1 = 7,
  GMRES_CPR1 = 8,
  GMRES_CPRS1 = 9,
  GMRES_CPRNF = 10,
  GMRES_CPRCNF = 11,
  NO_LIBRARY_SOLVER = 12,
  GMRES_GEO_SLU_SLU = 101,
  GMRES_GEO_CPR0_SLU = 102,
  GMRES_GEO_CPR1_SLU = 103,
  GMRES_GEO_CPR0_AMG = 104,
  GMRES_GEO_CPR1_AMG = 105,
  GMRES_GEO_CPR0_SAMG = 106,
  GMRES_GEO_CPR1_SAMG = 107,
  GMRES_GEO_CPRS0_SAMG = 108,
  GMRES_GEO_CPRS1_SAMG = 109,
  GMRES_GEO_BILU0_SLU = 110,
  GMRES_GEO_BILU1_SLU = 111,
  GMRES_GEO_BILU0_AMG = 112,
  GMRES_GEO_BILU1_AMG = 113,
  GMRES_GEO_BILU0_SAMG = 114,
  GMRES_GEO_BILU1_SAMG = 115,
};

class LinearSystem {
 public:
  LinearSystem(int kind, int nCells, int nPrimary, int nEquations);
  LinearSystem(const LinearSystem&) = delete;
  LinearSystem& operator=(const LinearSystem&) = delete;
  virtual ~LinearSystem();

  virtual void setup(ReservoirRows* reservoir, FacilityRows* facilities, MechanicsRows* geomechanics,
                     ImplicitLevels* aim, UnknownSet& unknowns) = 0;
  virtual int assembleBlock(int part, const ADVector& residual);
  // Returns 1 on success.
  virtual int assemble(int nRhs, const ADVector& residual, const double* rhsValues) = 0;
  virtual int solveBlock(int part, int* iterations);
  // Returns 1 on success; the solution is then in rhs.
  virtual int solve(int* iterations) = 0;
  virtual void addBlockSolver(int part, int solverId);
  // Storage held: matrix, vectors and solver.
  virtual size_t bytes() const { return rhs.capacity() * sizeof(double); }
  // Room its solver allocated and never reached: no pages behind it.
  virtual size_t untouchedBytes() const { return 0; }
  // The solvers' kept analyses are dropped: the next solves depend on their
  // own matrices only, as in a run begun at this point.
  virtual void forgetAnalysis() {}

  int kind;  // 0 compressed-row, 1 block
  int nCells;
  int nPrimary;
  int nEquations;
  int nRhs = 1;
  int systemSize = 0;
  int reducedSize = 0;
  std::vector<double> rhs;
  std::vector<bool> partChanged;
};

// Cell count and unknowns per cell of the run, fixed by the Simulator at start.
struct LinearSystemLayout {
  int nCells = 0;
  int nPrimary = 0;
  int nEquations = 0;
};
LinearSystemLayout& linearSystemLayout();

// 0 compressed-row kind, 1 block kind, -1 an id that names neither.
int linearSystemKindOf(int solverId);

std::unique_ptr<LinearSystem> createLinearSystem(int solverId, double tolerance, int maxIterations,
                                                 int restart, const std::string& programDirectory,
                                                 GlobalData* globalData);
