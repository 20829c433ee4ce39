/*
 * Chooses and builds the linear system for a solver id, taking its dimensions from one shared
 * layout. That layout starts at zero and must be filled before createLinearSystem is called, since
 * its values are passed to the constructor then.
 */
#include "LinearSolvers/LinearSystem.h"

#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/CSRLinearSystem.h"
#include "core/Fatal.h"
#include "core/Logger.h"

LinearSystem::LinearSystem(int kindIn, int nCellsIn, int nPrimaryIn, int nEquationsIn)
    : kind(kindIn), nCells(nCellsIn), nPrimary(nPrimaryIn), nEquations(nEquationsIn),
      partChanged(3, true) {}

LinearSystem::~LinearSystem() = default;

// These defaults do no work: both calls return 1 at once, and solveBlock leaves the iteration
// count as it was.
int LinearSystem::assembleBlock(int, const ADVector&) { return 1; }
int LinearSystem::solveBlock(int, int*) { return 1; }
void LinearSystem::addBlockSolver(int, int) {}

LinearSystemLayout& linearSystemLayout() {
  // Every caller gets this same object, so a change made through the reference is seen by later
  // factory calls.
  static LinearSystemLayout layout;
  return layout;
}

int linearSystemKindOf(int id) {
  if (id >= 0 && id <= 3) return 0;
  // The range runs past the named ids: 116 to 150 also give the block kind, while 12 to 99 give
  // -1.
  if ((id >= 4 && id <= 11) || (id >= 100 && id <= 150)) return 1;
  // No other id reaches the factory; there is no fallback kind.
  return -1;
}

namespace {
// The selection messages go to the log file from file level 2 and to the
// console from console level 1.
void logSelection(const char* text) {
  Logger& logger = getLogger();
  // Both switches are set before the text is written and keep these values afterwards.
  logger.tee.toFile = logger.fileLevel >= 2;
  logger.tee.toConsole = logger.consoleLevel >= 1;
  logger.tee << text;
}
}  // namespace

std::unique_ptr<LinearSystem> createLinearSystem(int solverId, double tolerance, int maxIterations,
                                                 int restart, const std::string& programDirectory,
                                                 GlobalData* globalData) {
  const LinearSystemLayout& layout = linearSystemLayout();
  switch (linearSystemKindOf(solverId)) {
    case 0:
      logSelection("CSR Linear System is selected!\n");
      return std::make_unique<CSRLinearSystem>(solverId, layout.nCells, layout.nPrimary,
                                               layout.nEquations, programDirectory);
    case 1:
      logSelection("Block Linear System is selected!\n");
      return std::make_unique<BlockLinearSystem>(solverId, layout.nCells, layout.nPrimary, layout.nEquations,
                                                 tolerance, maxIterations, restart, globalData);
    default:
      // No system is returned on this path, so control must not come back from the call.
      fatalError(-1, "Incorrect Linear System selection!\n");
  }
}
