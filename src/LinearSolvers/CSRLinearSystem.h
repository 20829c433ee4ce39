#pragma once
// Compressed-row linear system: the whole Jacobian of the residual in one
// scalar compressed-row matrix, solved by a direct library solver.
#include <string>
#include <vector>

#include "LinearSolvers/LinearSystem.h"

class CsrMatrix;
class ResidualBlocks;
struct CellAdjacency;
class UnknownBlock;
class LibrarySolver;
class ParametersForLibrarySolvers;

class CSRLinearSystem : public LinearSystem {
 public:
  // A cell's row over one cell's unknowns: from the block at column (stride
  // apart, from row 0 on) for its first `head`, the rest from extra.
  struct CellSegment {
    int first, head, count;
    const double *column, *extra;
    size_t stride;
  };
  // Where each cell row's derivatives lie in the dense blocks, and the
  // cells' statuses and the blocks' storage they were found for.
  struct BlockPlaces {
    std::vector<int> rowStart, columns, statuses;
    std::vector<const double*> sources, diagonals;
    std::vector<size_t> firsts;
    const double *off = nullptr, *extra = nullptr;
    int connections = -1;
  };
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
  // The reservoir's dense blocks, read beside the lists while active.
  const ResidualBlocks* cellBlocks = nullptr;
  const CellAdjacency* cellAdjacency = nullptr;
  const UnknownBlock* cellUnknowns = nullptr;
  std::vector<CellSegment> segmentScratch;
  BlockPlaces blockPlaces;
  bool assembled = false;
  // Assembly lists, only ever grown; the matrix views them unless a
  // transposed solver needs its own arrays.
  std::vector<int> rowPtrList, colList;
  std::vector<double> valueList;
};
