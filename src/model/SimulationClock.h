#pragma once
// Run-wide time state. Only the Simulator (and the restart reader) writes it;
// the models read it during their solve.
struct SimulationClock {
  double currentTime = 0.0;      // end of the last converged step
  double timeStep = 0.0;         // step being taken or just taken
  double deltaMult = 0.0;        // growth limit handed to the models
  double inputTime = 0.0;        // time since the start of the input section
  double timeSinceReport = 0.0;  // time since the last completed report interval
  int reportIndex = 0;           // report interval within the section's TSTEP list
};

SimulationClock& simulationClock();

// Cell count of the processed grid, set by the Simulator for everyone to read.
int& processCellCount();
