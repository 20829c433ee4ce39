#pragma once
// Why the last Newton solve failed, and the bounds that stop a run whose
// steps keep failing. The solvers note a reason when an iteration fails; the
// Simulator names the last one when it gives up, so that "Time step is too
// small" never stands alone.
#include <string>

class ADVector;
class FacilityManager;
class GeomechanicsSolver;
class GlobalData;

// The reason of the solve under way; cleared when a solve starts.
void clearStepFailure();
void noteStepFailure(const std::string& reason);
const std::string& stepFailure();

// "(I, J, K)" of a processed cell, 1-based; "number N" when the cell has no
// place in a Cartesian grid (connection lists, pseudo-well cells).
std::string cellPlace(const GlobalData& g, int cell);
// What residual row r stands for: "mass balance of OIL in cell (1, 1, 2)",
// "equation 2 of well PROD", "force balance in x of mechanics node 7".
std::string residualRowName(const GlobalData& g, int row, int cellCount, const FacilityManager* facilities);
// Row r of the mechanics module (from 0): "force balance in z of mechanics node 23".
std::string mechanicsRowName(const GeomechanicsSolver& mechanics, int row);
// First of the count rows whose value is not finite; -1 when all are.
int firstNonFiniteRow(const ADVector& residual, int count);
// The same for the rows' derivatives.
int firstNonFiniteDerivativeRow(const ADVector& residual, int count);
// First of the count rows from first whose derivatives are all 0; -1 when none.
int firstRowWithoutDerivatives(const ADVector& residual, int first, int count);

// What in the input may have made the run fail ("Check the input: DENSITY is
// not specified: ..."), empty when nothing is suspect.
std::string inputSuspects(const GlobalData& g);
// The end of a stop message: ". ", the suspects, "Exit...\n".
std::string stopEnd(const GlobalData& g);

// Starts the counts below afresh: they belong to one run.
void resetStepOutcomes();
// Counts a step's outcome and ends the run (status 1, the last reason named)
// when more than a bounded number of steps failed within one report interval
// (reportInterval, its index), or when the steps taken, converged or not,
// pass a bound derived from the deck.
void countStepOutcome(const GlobalData& g, bool converged, int newtonIterations, long long stepsTaken, double time,
                      int reportInterval);
