#pragma once
// What a flow model gives its results writer beside its unknown set. The
// model overrides what it has; the defaults stand for "none".
#include <vector>

#include "output/StateRows.h"
#include "model/StreamlineRecord.h"
#include "wells/WellStateRecord.h"

// Largest changes of the last step, as the reservoir module records them.
struct LargestChanges {
  double dp = 0.0, ds = 0.0, dx = 0.0, dt = 0.0;  // dt: temperature
};

// What the time-step rule learned by the last report, which the growth limit
// of the next step reads: the change targets learned from cuts (pressure,
// temperature, saturation, composition; 0 where none), the size of a failed
// step not yet learned from, and the Newton iterations of the last step.
struct StepRuleState {
  double target[4] = {0.0, 0.0, 0.0, 0.0};
  double failedStep = 0.0;
  int newtonIterations = 0;
};

// Adaptive-implicit data of a report, written and read back on restart.
struct AimState {
  std::vector<int> levels;        // implicit unknown count per cell
  std::vector<double> cfl;        // CFL number per cell
  std::vector<double> perNode;    // perNodeCount values per cell, cell-major
  int perNodeCount = 0;           // A
  double cflLimit = 0.0;
  double maxCfl = 0.0;
  double stepLimit = 0.0;         // CFL limit of one step, cflLimit / ratio on restart
};

// The adaptive-implicit arrays a report writes, read where they live: a copy
// would add their size to the run's peak at every report.
struct AimView {
  AimView(const std::vector<int>& l, const std::vector<double>& c, const std::vector<double>& p, int count,
          double limit, double largest)
      : levels(&l), cfl(&c), perNode(&p), perNodeCount(count), cflLimit(limit), maxCfl(largest) {}
  AimView(const AimState& s)  // NOLINT: a state is viewed where a view is asked for
      : AimView(s.levels, s.cfl, s.perNode, s.perNodeCount, s.cflLimit, s.maxCfl) {}
  const std::vector<int>* levels;
  const std::vector<double>* cfl;
  const std::vector<double>* perNode;
  int perNodeCount;
  double cflLimit;
  double maxCfl;
};

class ResultsSource {
 public:
  virtual ~ResultsSource() = default;
  virtual LargestChanges largestChanges() const { return {}; }
  virtual void restoreLargestChanges(const LargestChanges&) {}
  virtual StepRuleState stepRuleState() const { return {}; }
  virtual void restoreStepRuleState(const StepRuleState&) {}
  // The facility manager's saved state per well of the run's well list.
  virtual const std::vector<WellStateRecord>& wellStates() const;
  // The geomechanics coupling state; null without a coupled solver.
  virtual const WellStateRecord* geomechanicsState() const { return nullptr; }
  // The rest of its plastic state (hardening, cell-centre plastic strains).
  virtual const std::vector<double>* geomechanicsPlasticState() const { return nullptr; }
  // Cell list of the active window (empty without it).
  virtual const std::vector<int>& activeCells() const;
  virtual const std::vector<Streamline>& streamlines() const;
  // Unknowns of a fully implicit cell ("AIM_NA").
  virtual int fullyImplicitUnknowns() const;
  // Rows the fluid in place is summed over; by default the first block of the
  // model's unknown set (rows.rows == 0 asks for that default).
  virtual StateRows fluidInPlaceRows() { return {}; }
  // Per-cell choices of the formulation held within a step (null: none).
  virtual const std::vector<char>* heldCellChoices() const { return nullptr; }
  // The value of each connection's unknown (the total velocities), which a
  // Newton step starts from (null: the model has none).
  virtual const std::vector<double>* connectionValues() const { return nullptr; }
  // Per-cell values of the formulation carried between steps, width per cell (null: none).
  virtual const std::vector<double>* heldCellValues(int&) const { return nullptr; }
};
