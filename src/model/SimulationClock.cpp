/*
 * Keeps one clock and one cell count, shared by reference with every caller.
 */
#include "model/SimulationClock.h"

SimulationClock& simulationClock() {
  static SimulationClock clock;
  return clock;
}

int& processCellCount() {
  static int count = 0;
  return count;
}
