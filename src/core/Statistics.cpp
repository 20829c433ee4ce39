/*
 * Holds the counters of a run, prints them as iteration lines, step summaries and end-of-run
 * reports, and lists named timers with their share of the total time. instance() gives the one
 * shared object, whose public counters the printing methods read. Timers are raw tick counts
 * reached through pointers and become seconds by division by tickFrequency when they are printed.
 * A run begins with resetForRun, which empties the registry, so timers have to be registered after
 * it.
 */
#include "core/Statistics.h"

#include <cmath>
#include <iomanip>
#include <string>

#include "core/Logger.h"

namespace {
const std::string kDashes90(90, '-');
const char* const kDashes41 = "-----------------------------------------\n";
const char* const kDashes46 = "----------------------------------------------\n";
}  // namespace

Statistics::Statistics() : tickFrequency(static_cast<double>(platform::queryPerformanceFrequency())) {}

Statistics& Statistics::instance() {
  static Statistics stats;
  return stats;
}

// Assigns a fresh object over the shared one, so references from instance() stay valid. The total
// timer has to be set after that assignment, which clears it; with a null runTimer the total time
// reads 0 and printTimers prints nothing.
void Statistics::resetForRun(int64_t* runTimer) {
  *this = Statistics();
  if (runTimer) *runTimer = 0;
  totalTimer = runTimer;
}

// Zeroes the counter even when the name is already known; the old entry is then pointed at the new
// counter and keeps its place in the report. The counter must outlive its entry, as printTimers
// reads through the pointer.
void Statistics::registerTimer(int64_t* counter, const std::string& name) {
  *counter = 0;
  for (TimerEntry& e : timerRegistry) {
    if (e.name == name) {
      e.counter = counter;
      return;
    }
  }
  timerRegistry.push_back({counter, name});
}

// An unknown name yields null, so the caller has to test the result.
int64_t* Statistics::getTimer(const std::string& name) {
  for (TimerEntry& e : timerRegistry)
    if (e.name == name) return e.counter;
  logMsg(2) << "WARNING: NULL is returned in Statistics::getTimer()!\n";
  return nullptr;
}

// Clears the step's counts, so printStepSummary, which prints two of them, has to be called before
// it.
void Statistics::printSeparator() {
  newtonIterations = 0;
  lastLinearIterations = 0;
  linearIterations = 0;
  logMsg(2) << kDashes90 << std::endl;
}

void Statistics::printNewtonIteration(bool withEquilibriumReactions) {
  using std::setw;
  LogTee& t = logMsg(2);
  t.setFloatFormat(std::ios_base::scientific, 4);
  t << "#" << setw(2) << newtonIterations;
  t << ", TR(" << setw(4) << locationTR[0] << ", " << locationTR[1] << ") = " << setw(10) << residualTR;
  t << ", FG(" << setw(4) << locationFG[0] << ", " << locationFG[1] << ") = " << setw(10) << residualFG;
  t << ", W(" << setw(2) << locationW[0] << ", " << setw(4) << locationW[1] << ") = " << setw(10) << residualW;
  if (withEquilibriumReactions)
    t << ", ER(" << setw(2) << locationER[0] << ", " << setw(4) << locationER[1] << ") = " << setw(10)
      << residualER;
  t << " " << setw(3) << lastLinearIterations << std::endl;
  // Leaves the log in fixed notation, so that later numbers do not come out in the scientific
  // format set above.
  t.setFloatFormat(std::ios_base::fixed, 6);
}

// time is the start of the step and T its end: time = 10 and timeStep = 2.5 print T = 12.500.
void Statistics::printStepSummary(double time, double timeStep) {
  using std::setw;
  logMsg(1).setFloatFormat(std::ios_base::fixed, 3);
  logMsg(2) << kDashes90 << std::endl;
  logMsg(1) << "%% T = " << setw(9) << time + timeStep << ", DT = " << setw(7) << timeStep << ", NI = " << setw(3)
            << newtonIterations << ", LI = " << setw(5) << linearIterations << ", CFL = " << setw(5) << stepCfl
            << std::endl;
}

void Statistics::printSequentialSummary(int newton, int linear) {
  using std::setw;
  LogTee& t = logMsg(1);
  t.setFloatFormat(std::ios_base::fixed, 3);
  t << "SEQUENTIAL METHOD\n"
    << "  SEQ SI = " << setw(5) << sequentialPasses << ", SEQ NI = " << setw(5) << newton << ", SEQ LI = " << setw(5)
    << linear << std::endl;
  logMsg(2) << kDashes90 << std::endl;
}

void Statistics::printStatistics() {
  using std::setw;
  LogTee& t = getLogger().setDefaultMessageLevel();
  t << "\n" << kDashes41 << "               Statistics\n" << kDashes41;
  t << "Number of timesteps performed  : " << setw(7) << stepsPerformed << "\n";
  t << "Total Newton iterations        : " << setw(7) << totalNewtonIterations << "\n";
  t << "Total linear solver iterations : " << setw(7) << totalLinearIterations << "\n";
  t << "Number of timesteps wasted     : " << setw(7) << stepsWasted << "\n";
  t << "Wasted Newton iterations       : " << setw(7) << wastedNewtonIterations << "\n";
  t << "Wasted linear solver iterations: " << setw(7) << wastedLinearIterations << "\n";
  // No performed step: an average of nothing is reported as 0, not 0/0.
  double averageCfl = stepsPerformed != 0 ? cflSum / stepsPerformed : 0.0;
  t << kDashes41 << "MaxCFL averaged by timesteps = " << std::setprecision(3) << setw(9) << averageCfl << "\n";
  t << "-----------------------------------------\n\n";
}

// Between startTimer and stopTimer a counter holds its sum less the start reading, so it has to be
// stopped before its seconds mean anything.
double Statistics::totalSeconds() const { return totalTimer ? static_cast<double>(*totalTimer) / tickFrequency : 0.0; }

void Statistics::printTimers() {
  if (!totalTimer) return;
  using std::setw;
  LogTee& t = getLogger().setDefaultMessageLevel();
  const double total = totalSeconds();
  t << kDashes46 << " Total simulation time: " << std::setprecision(4) << setw(12) << total << " seconds\n"
    << kDashes46;
  for (const TimerEntry& e : timerRegistry) {
    const double seconds = static_cast<double>(*e.counter) / tickFrequency;
    // A zero total gives no share (0 %) rather than a division by zero.
    const double share = seconds * 100.0 / total + 0.5;
    // The added 0.5 makes the truncating cast round to nearest: 1 s of 8 s gives 12.5 + 0.5,
    // printed as 13. The finite test has to precede the cast, which is undefined for infinity and
    // NaN.
    const long long percent = std::isfinite(share) ? static_cast<long long>(share) : 0;
    t << "  " << std::left << setw(20) << e.name << std::right << " : " << setw(10) << seconds << " [" << setw(3)
      << percent << "%]" << std::endl;
  }
  t << kDashes46;
}

void Statistics::printTotals(bool bypass, bool csat) {
  LogTee& t = getLogger().setDefaultMessageLevel();
  t.setFloatFormat(std::ios_base::fixed, 1);
  // Each number in brackets is the wasted counterpart of the one before it.
  t << "Totals: " << totalSeconds() << ", " << stepsPerformed << "(" << stepsWasted << "), " << totalNewtonIterations
    << "(" << wastedNewtonIterations << "), " << totalLinearIterations << "(" << wastedLinearIterations << "), "
    << equilibriumIterations << ", " << flashCount << ", " << flashCountHigh << std::endl;
  if (unresolvedStabilityTests > 0)
    t << "Stability tests that did not converge within the EOS iteration limit: " << unresolvedStabilityTests << "\n";
  if (bypass)
    t << "\n\nstatistics for by-pass:" << "\nNumber of using previous K: " << previousKUsed
      << "\nNumber of total stability: " << stabilityTests << "\nNumber of bypassed total stability: "
      << bypassedStabilityTests << "\n\n";
  if (csat)
    t << "\n\nNumber of CSAT Tie-Lines: " << csatTieLines << "\nNumber of CSAT Tie-Simplexes: " << csatTieSimplexes
      << "\nNumber of CSAT Supporting pts: " << csatSupportingPoints
      << "\nNumber of CSAT Computed Phase Statuses: " << csatComputedStatuses
      << "\nNumber of CSAT Precise Checks: " << csatPreciseChecks << "\nNumber of Phase Change: " << phaseChanges
      << "\nNumber of CSAT Out of Bounds: " << csatOutOfBounds
      << "\nNumber of diff amg. supp. pts: " << diffAmgSupportPoints << "\nNumber of diff amg. PT: " << diffAmgPT
      << "\n";
  t << "\n";
}
