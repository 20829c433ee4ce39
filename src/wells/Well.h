#pragma once
// The abstract well: one object per well of the deck, owned by GlobalData and
// driven by the model's FacilityManager. The base holds what every well model
// shares: perforations with their cells, depths and well indices, the control
// list with the control in force, the own fluid copy, the perforation and
// well rates, the linear rate model that tests the controls, and the well
// file. Sign convention: a perforation rate is positive for flow from the
// cell into the well; a producer has the sign -1, an injector +1.
//
// Files by role: Well.cpp (construction, set-up, state), WellControls.cpp
// (control choice, switching, control equation), WellInflow.cpp (perforation
// inflow and the rate split), EconomicLimits.cpp, WellFiles.cpp.
#include <memory>
#include <string>
#include <vector>

#include "core/ADVector.h"
#include "model/SolverModule.h"
#include "wells/MlsbHandler.h"
#include "model/PerforationRecord.h"
#include "wells/WellControl.h"
#include "wells/WellFluid.h"

class UnknownSet;
class StateSnapshot;
class NonlinearFormulation;
struct WellStateRecord;

class Well : public SolverModule {
 public:
  enum { kStdWell = 0, kGenWell = 1 };

  Well(const std::string& name, int sign, int wellType, int nodeCount, int segmentCount,
       const std::vector<int>& cells, const std::vector<double>& depths, const std::vector<double>& indices,
       std::vector<WellControl> controls);
  ~Well() override;

  // What the driver reads of every well.
  virtual const std::string& name() const { return wellName; }
  virtual int sign() const { return injectorSign; }
  virtual bool isOpen() const { return hasPerforations() && hasControlMode(); }
  virtual bool hasPerforations() const { return !perforationCells.empty(); }
  virtual bool hasControlMode() const { return currentControl >= 0 && controls[currentControl].type != kShutControl; }
  // Placed in a linear system (a block system's handler or a compressed-row system).
  virtual bool hasFacilityHandler() const { return placedInSystem; }
  // False at the first violated WECON or WECONINJ limit, after logging it.
  virtual bool checkEconomicLimits();

  // Model slots. The defaults serve wells that have no such part.
  int applyNewtonUpdate(const double*) override { return 0; }
  int assignUnknownOffsets(int& counter) override;
  virtual void buildNodePattern() {}
  virtual void buildSegmentPattern() {}
  virtual void buildCouplingPattern() {}
  virtual void resizePerforationArrays() {}
  virtual void setup(int firstNodeRow, int firstSegmentRow, UnknownSet* unknowns, StateSnapshot* previous,
                     NonlinearFormulation* formulation, const WellFluidSource& fluid, bool keepState);
  virtual void updateProperties() {}
  // Perforation sources into the cell rows, the well's own rows.
  virtual void assemble(ADVector&, std::vector<double>&, double) {}
  virtual void assembleAuxiliaryTerm(ADVector&, std::vector<double>&, double) {}
  // Adds the well's total rate at reservoir conditions to x.
  virtual void getTotalRate(ADScalar&) {}
  virtual void checkControl();
  // The last control choice asks for the step's iterations to begin again
  // from the step's start under the control it chose.
  bool restartWanted() const { return restartWanted_; }
  // The next restore (to the step's start) keeps the control in force.
  void keepControlThroughRestore() { keepControlOnRestore_ = true; }
  virtual void setControl(int position, bool report);
  virtual ADScalar& getWellPressure() { return zero_; }
  virtual ADScalar& getBHP() { return zero_; }
  virtual double getDrawdown(int) { return 0.0; }
  virtual void writeTables(double) {}
  virtual bool isConstraintSatisfied();
  virtual void reportControlSwitch();
  virtual bool computePerforationFlow(const ADScalar& dp, const ADScalar* row, int perforation);
  virtual void findBHPIndex();
  virtual void saveState(WellStateRecord& r);
  virtual void restoreState(const WellStateRecord& r, bool flag);

  void computeRateCoefficients();
  void assembleControlEquation(ADScalar& residual, double& scale, const ADScalar& x);
  void writePerforationTable(std::ostream& out) const;
  // Opens the well file when OUTPUT carries WELLS and none is open yet.
  void openWellFile();

  const WellControl& control() const { return controls[currentControl]; }
  ADScalar rateTarget(const WellControl& c) const { return c.rateTarget; }
  ADScalar bhpValue(const WellControl& c) const { return c.bhp; }
  // The rate a control or constraint of this type limits, as an AD value.
  void controlledRate(int type, ADScalar& out);
  // Surface phase rates of molarRate moles per day of the composition in
  // surfaceRow, flashed at surface conditions (compositions as constants); a
  // producer's component below the flash's trace reports only what it carries.
  void surfacePhaseRates(const ADScalar& molarRate);
  void requireControlledPhaseInStream();
  // Well phase rate of the phase the current control (constraint) names; a
  // constant 0 for a phase the run does not have.
  const ADScalar& controlPhaseRate() const { return phaseRate(control().type); }
  const ADScalar& constraintPhaseRate() const { return phaseRate(control().secondaryType); }
  const ADScalar& phaseRate(int type) const;
  static int phaseOfType(int type);
  int perforationCount() const { return static_cast<int>(perforationCells.size()); }
  // Property row of cell c (reservoir) and of the well's first node.
  ADScalar* cellRow(int c) const;
  ADScalar* nodeRow() const;
  // Position of cell c's first residual row, and of its conserved quantity k.
  size_t cellFirstEquation(int c) const {
    return static_cast<size_t>(reservoirFirstEquation) + static_cast<size_t>(c) * cellEquationStride;
  }
  size_t cellEquation(int c, int k) const {
    return static_cast<size_t>(reservoirFirstEquation) + static_cast<size_t>(c) * cellEquationStride +
           static_cast<size_t>(equationIndex[static_cast<size_t>(k)]);
  }

  // Driver-facing mirrors of the module's numbering.
  int equationCount = 0;
  int firstEquation = 0;
  std::vector<int> perforationCells;  // active cells, perforation order

  std::string wellName;
  int injectorSign = -1;
  int wellType = kStdWell;
  std::vector<double> perforationDepths;
  std::vector<ADScalar> wellIndices;  // constants
  std::vector<int> perforationNodes;  // node of each perforation
  std::vector<WellControl> controls;
  int currentControl = -1;  // position in controls; -1 until the set-up
  int flashStateCount = 2;
  int surfaceFlashIndex = 1;
  int surfaceFlashStatus = 2;
  std::unique_ptr<WellFluid> fluid;
  ADVector surfaceRow;
  std::vector<double> surfaceComposition_;  // the surface row's fractions before its flash
  ADVector perforationComponentRates;  // (nc + thermal) per perforation
  // The perforations' component rates a sequential transport step holds for
  // an injector, as the flow step left them (empty: its own rates).
  std::vector<double> heldInjection;
  // A producer's perforation totals (the sum of its component rates weighed
  // as the pressure equation weighs them) as the flow step left them, which a
  // sequential transport step splits by its own rates (empty: its own rates).
  std::vector<double> heldTotals;
  void holdPerforationTotals();
  // Perforation i's rates q (nq of them), scaled to its held total.
  const ADScalar* splitHeldTotal(int i, const ADScalar* q, int nq);
  // Perforation i's component rates (nc values) as the last assembly took
  // them out of its cell: held or split as above.
  void appliedPerforationRates(int i, double* out);
  // The well's component rates (nc values) as its surface phase rates report
  // them; false where the rates are not stated at surface conditions.
  bool reportedComponentRates(double* out) const;
  ADVector perforationPhaseRates;      // np per perforation
  ADVector wellPhaseRates;             // np, then the energy rate
  ADScalar totalMolarRate;
  std::vector<double> rateA, rateB;  // phase rate ~ A * BHP + B
  double SA = 0.0, SB = 0.0, RA = 0.0, RB = 0.0;
  double referenceDepth = -1.0;
  int switchCounter = 0;
  // Control switches of the current step attempt: their count bounds them,
  // the history (the control types from the one the step began with, -1
  // shut) goes to the log with the accepted step.
  int switchesThisStep = 0;
  bool returnedThisStep() const;
  std::vector<int> switchHistory;
  int bhpIndex = -1000;
  bool crossflowAllowed = true;
  bool wellFlowing = false;
  int wellFile = -1;
  PerforationRecord couplingRecord;
  std::unique_ptr<MlsbHandler> mlsbHandler;
  WellBlockLists blockLists;  // what the handler's blocks borrow
  bool placedInSystem = false;

  // Links of the set-up.
  int firstNodeRow = 0;
  int firstSegmentRow = 0;
  int cellEquationStride = 0;     // residual entries per reservoir cell
  std::vector<int> equationIndex;  // row of each conserved quantity in a cell's equations
  int reservoirFirstEquation = 0;
  int nc = 0, np = 0;             // components and phases of the run
  bool thermal = false;
  std::vector<int> perforationGridCells;  // full-grid index of each perforated cell (for MULTPERM)

 protected:
  Well();  // for stand-ins of the driver tests

 private:
  // Whether control position i can be taken now; economicOnly tells that
  // only the well's economic limits refused it.
  bool selectable(int i, bool& economicOnly);
  void logSwitchHistory();
  bool leftThisStep(int i) const;
  // The cells' residual (the last check's) when the well last switched.
  double switchResidual_ = 0.0;
  // The control choice wanted another control and was held back.
  bool pendingSwitch_ = false;
  // A converged state broke the control's constraint: the next choice may
  // shut the well or switch past the per-step bound.
  bool convergedViolation_ = false;
  int violationTarget_ = -1;
  bool restartWanted_ = false;
  bool restartedThisStep_ = false;
  bool keepControlOnRestore_ = false;
  bool settledByConvergence_ = false;  // a converged state chose the control this step  // position of the control the broken constraint names
  void beginStepControls();
  double bhpNeeded(int type, double target) const;
  ADScalar zero_;
  ADScalar rateScratch_;  // the controlled rate, reused
  ADScalar molarRate_;    // one phase's molar rate at a perforation, reused
  ADScalar heldSum_, heldRatio_;
  std::vector<ADScalar> heldSplit_;
};
