#pragma once
// Run counters and the registry of named timers. Timers are plain tick
// counters owned by the timed objects; the registry only points at them so
// the end-of-run report can list them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PerformanceCounter.h"

struct TimerEntry {
  int64_t* counter;
  std::string name;
};

// A timer accumulates (stop reading - start reading) over any number of
// start/stop pairs: no lookup, one counter read and one addition each.
inline void startTimer(int64_t& counter) { counter -= platform::queryPerformanceCounter(); }
inline void stopTimer(int64_t& counter) { counter += platform::queryPerformanceCounter(); }

class Statistics {
 public:
  static Statistics& instance();

  // Start of a run: empty registry, runTimer (zeroed) becomes the total,
  // every counter back to 0.
  void resetForRun(int64_t* runTimer);

  void registerTimer(int64_t* counter, const std::string& name);
  int64_t* getTimer(const std::string& name);

  void printSeparator();
  void printNewtonIteration(bool withEquilibriumReactions = false);
  void printStepSummary(double time, double timeStep);
  // The step's Newton and linear iterations, summed over its passes and models.
  void printSequentialSummary(int newton, int linear);
  void printStatistics();
  void printTimers();
  void printTotals(bool bypass, bool csat);

  double stepCfl = 0.0;
  double cflSum = 0.0;
  double residualTR = 0.0, residualFG = 0.0, residualW = 0.0, residualER = 0.0;
  int locationTR[2] = {0, 0};
  int locationFG[2] = {0, 0};
  int locationW[2] = {0, 0};
  int locationER[2] = {0, 0};
  int stepsPerformed = 0;
  int stepsWasted = 0;
  int sequentialPasses = 0;
  int newtonIterations = 0;
  // The Newton iterations of the last accepted step: its one solve, or in a
  // sequential run every solve of both halves in every pass (the rates and
  // FIPS files' "Newton" column; the last solve alone read 0 whenever the
  // closing transport pass found its balances already met).
  int stepNewtonIterations = 0;
  int totalNewtonIterations = 0;
  int wastedNewtonIterations = 0;
  int lastLinearIterations = 0;
  int linearIterations = 0;
  int totalLinearIterations = 0;
  int wastedLinearIterations = 0;
  double equilibriumIterations = 0.0;
  int csatTieSimplexes = 0;
  int csatSupportingPoints = 0;
  int csatComputedStatuses = 0;
  int csatPreciseChecks = 0;
  int csatTieLines = 0;
  int csatOutOfBounds = 0;
  int diffAmgSupportPoints = 0;
  int diffAmgPT = 0;
  int phaseChanges = 0;
  int flashCount = 0;
  int flashCountHigh = 0;
  int previousKUsed = 0;
  int stabilityTests = 0;
  // Cells' stability tests that reached their iteration limit without a
  // result, and the cell of the last one (-1 before any).
  int unresolvedStabilityTests = 0;
  int lastUnresolvedCell = -1;
  int bypassedStabilityTests = 0;
  int bypassPressureRejects = 0;  // by-pass tests failed on pressure (not printed)
  int bypassCompositionRejects = 0;
  double tickFrequency = 0.0;
  std::vector<TimerEntry> timerRegistry;
  int64_t* totalTimer = nullptr;

 private:
  Statistics();
  double totalSeconds() const;
};
