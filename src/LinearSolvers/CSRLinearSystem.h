#pragma once
// Compressed-row linear system: the whole Jacobian of the residual in one
// scalar compressed-row matrix, solved by a direct library solver.
#include <string>
#include <vector>

#include "LinearSolvers/LinearSystem.h"

class CsrMatrix;
class LibrarySolver;
class ParametersForLibrarySolvers;

class CSRLinearSystem : public LinearSystem {
 public:
  // Failure code of assemble and solve: a failed factorisation or solve, or
  // residual rows that do not match the unknowns.
  static constexpr int kFailed = 32;

  CSRLinearSystem(int solverId, int nCells, int nPrimary, int nEquations,
                  const std::string& programDirectory);
  ~CSRLinearSystem() override;

  void setup(ReservoirRows* reservoir, FacilityRows* facilities,
             MechanicsRows* geomechanics, ImplicitLevels* aim, UnknownSet& unknowns) override;
  int assemble(int nRhs, const ADVector& residual, const double* rhsValues) override;
  int solve(int* iterations) override;
  void forgetAnalysis() override;

  std::vector<double> solution;  // in matrix-row numbering
  std::vector<int> rowMap;       // matrix row -> residual entry
  int solverId;
  LibrarySolver* librarySolver = nullptr;                // owned; none for NO_LIBRARY_SOLVER
  ParametersForLibrarySolvers* solverParameters = nullptr;  // owned
  CsrMatrix* matrix = nullptr;                            // owned

 private:
  void reportBadDerivative(const ADVector& residual, int n) const;
  bool sizedBySetup = false;
  // The reservoir's cells: their first value and values per cell.
  int cellValue0 = 0, cellValues = 0, cellCount = 0;
  std::vector<int> rowCell;  // matrix row -> cell, -1 outside the cells
  bool assembled = false;
  // Assembly lists, only ever grown; the matrix views them unless a
  // transposed solver needs its own arrays.
  std::vector<int> rowPtrList, colList;
  std::vector<double> valueList;
};
