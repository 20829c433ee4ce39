#pragma once
// The flow models: "FLOW_TRANSPORT" (fully coupled reservoir flow with the
// wells and, optionally, the mechanics), and its sequential halves "FLOW"
// (pressure) and "TRANSPORT". Each owns its formulation, reservoir module,
// facility manager, adaptive-implicit controller and Newton solver; it lays
// out the unknowns, applies each new input section, limits the growth of the
// next step and runs the active window.
#include <memory>
#include <string>

#include "geomechanics/solver/GeomechanicsSolver.h"
#include "output/ResultsDumper.h"
#include "reservoir/Streamlines.h"
#include "simulation/AimController.h"
#include "simulation/Model.h"

class FacilityManager;
class MlsbHandler;
class WellFluidSource;
class FluidCellEvaluations;
class NonlinearFormulation;
class ReservoirModule;

// The formulation class and the adaptive-implicit controller of a model
// kind (0 FLOW_TRANSPORT, 2 FLOW, 3 TRANSPORT) for the MODEL formulation code
// and the RXNMODEL code; a code the model cannot take ends the run.
struct FormulationChoice {
  std::string className;
  bool naturalController;  // the natural-variable adaptive-implicit controller
};
FormulationChoice chooseFormulation(int modelKind, int formulationCode, int reactionModel);

class FlowTransportModel : public Model, public ResultsSource {
 public:
  FlowTransportModel();
  ~FlowTransportModel() override;

  void setup(int index) override;
  void initialize(int fresh) override;
  void printStatistics() override;
  void applyInputSection() override;
  void rebuildSystem() override;
  // With the mechanics solved apart: the cells' properties anew, on the pore
  // volumes the mechanics' last solve left.
  void takeStateFrom(Model& other) override;
  // With the mechanics solved apart, the first pass solves the flow on the
  // mechanics of the last step: its pressures agreeing with them says
  // nothing of the step (a load raised at its start moves the mechanics
  // after the flow's pass, and only the next pass sees the move).
  int minimumSequentialPasses() const override;
  void readRestartState(const std::string& file, int index, ADVector& rows) override;
  void writeNewtonOutput(int iteration) override;
  void writeReportOutput(int index) override;
  void updateForTime(double time) override;
  double timeStepMultiplier(double dt, double growthLimit) override;
  void buildUnknownLayout() override;
  // The slots of the cells' step-start rows this run keeps; none: every slot.
  std::vector<int> stepStartSlots() const;
  void setupLinearSystem() override;
  // What the results writer reads beside the unknown set.
  LargestChanges largestChanges() const override;
  void restoreLargestChanges(const LargestChanges& c) override;
  StepRuleState stepRuleState() const override;
  void restoreStepRuleState(const StepRuleState& s) override;
  const std::vector<char>* heldCellChoices() const override;
  const std::vector<double>* connectionValues() const override;
  const std::vector<double>* heldCellValues(int& width) const override;
  const std::vector<WellStateRecord>& wellStates() const override;
  const std::vector<int>& activeCells() const override;
  // The controller's state for the "AIM" records, and back on restart.
  AimState aimState() const;
  void restoreAimState(const AimState& s);

  ReservoirModule* reservoirModule() override { return reservoir.get(); }
  FacilityManager* facilityManager() override { return facilities.get(); }
  const std::vector<Streamline>& streamlines() const override { return streamlineSet.lines; }
  // Streamlines of the current state from the injectors' first perforated cells.
  void traceStreamlines();
  StreamlineSet streamlineSet;

  void startActiveWindow();
  // True when the grid was processed again; the caller rebuilds the system.
  bool updateActiveWindow();
  // The window's update at a report time, and the rebuild when it moved.
  void moveActiveWindow();
  void copyWindowToFull(const std::vector<int>& cellMap);
  void copyFullToWindow(const std::vector<int>& cellMap);
  void takeMechanicsStatuses();

  StateSnapshot fullGridCopy;
  std::vector<int>* kind0Status = nullptr;
  std::unique_ptr<AimController> aimController;
  std::unique_ptr<NonlinearFormulation> ownedFormulation;
  std::unique_ptr<ReservoirModule> reservoir;
  std::unique_ptr<WellFluidSource> wellFluid;  // the run's fluid as the wells copy it
  std::unique_ptr<FacilityManager> facilities;
  std::unique_ptr<FluidCellEvaluations> fluidEvaluations;  // the run's fluid for the explicit treatment
  GeomechanicsSolver* geomechanicsLink = nullptr;
  GeomechanicsState mechanicsState;  // the coupled solver's saved state
  // The saved state as the results file's "GEO_STATES" element (coupled runs).
  const WellStateRecord* geomechanicsState() const override;
  const std::vector<double>* geomechanicsPlasticState() const override;
  mutable WellStateRecord geoRecord_;
  std::unique_ptr<ResultsDumper> resultsDumper;  // also the base's dumper
  int windowFront = 0;
  // The full grid's state at the window's start: what the run has changed since.
  std::vector<double> windowStartValues;
  std::vector<int> windowStartStatus;
  int farthestChangedColumn() const;
  bool lumpBeyond(int boundary);
  bool streamlinesRefused = false;  // the grid cannot be traced; said once

 protected:
  // The system and the wells rebuilt for a new active set.
  void takeNewActiveSet();
  void averageLumpedCells(const std::vector<int>& cellMap);
  // Common set-up; the variants differ in name, kind, formulation and solver.
  void setupAs(int index, const char* name, int kind);
  // The change rule of the growth limit over the quantities first .. last
  // (0 pressure, 1 temperature, 2 saturation, 3 composition).
  double limitByChanges(double dt, double growthLimit, int first, int last, int step = 1);
  // The "AIM" record of the restart record into the controller.
  void readAimRecord();
  // The rows from first on of the restart record as the run held them (and
  // their statuses), over what the cells' initialisation made of the
  // record's pressures and compositions; again for the wells' rows once the
  // wells took their saved states. Nothing with a file of an earlier
  // version, which does not hold them.
  void restoreRecordedRows(size_t first, bool statuses);
  std::vector<double> recordedRows_;
  std::vector<char> recordedChoices_;  // the formulation's held choices, with the rows
  std::vector<double> recordedConnections_;  // the connections' unknowns, with the rows
  mutable std::vector<double> connectionValues_;
  // The connections' unknowns as recorded (when the record holds them).
  void restoreRecordedConnections();
  std::vector<double> recordedValues_;  // and its held per-cell values
  std::vector<int> recordedStatuses_;
  int restoredNewtonIterations_ = -1;  // of the record's step, until the first growth limit
  // Makes the Newton solver of this model kind.
  virtual std::unique_ptr<SubProblem> createSubProblem(int index);

  // The physics this model is built from.
  virtual std::unique_ptr<NonlinearFormulation> createFormulation(const FormulationChoice& choice);
  virtual std::unique_ptr<ReservoirModule> createReservoirModule();
  virtual std::unique_ptr<FacilityManager> createFacilityManager();
  // Evaluations on the run's fluid, made after the reservoir module created it.
  virtual std::unique_ptr<FluidCellEvaluations> createFluidEvaluations();
  // The half of a sequential run about to work binds the shared wells to
  // itself; at set-up (rebind false) it only takes its linear-system handlers.
  void takeOverWells(bool rebind = true);
  void takeWellRowsFrom(const Model& other, bool whole);
  std::vector<std::unique_ptr<MlsbHandler>> wellHandlers_;  // while the other half holds the wells
  void restoreSequentialStart() override;
  // The sequential hand-over: when other is of otherKind, copy(mine, theirs,
  // stepStart, row offset) for every cell both hold, then the properties anew.
  template <class CopyCell>
  void takeCellValuesFrom(Model& other, int otherKind, CopyCell copy);
  // f(first value of the row, row) for the rows the halves hand over: the
  // cells, then the wells' nodes.
  template <class F>
  void forEachHandedRow(const UnknownBlock& mine, const UnknownBlock& theirs, size_t startRows, F f) const;
};

class FlowModel : public FlowTransportModel {
 public:
  void setup(int index) override;
  void takeStateFrom(Model& other) override;
  void takeStepEndFrom(Model& last) override;
  // The first pass solves with the saturations of the step start, which no
  // transport step of this step made: its pressures agreeing with them says
  // nothing of the pair (with the phase volumes summed they barely move).
  int minimumSequentialPasses() const override { return 2; }
  double timeStepMultiplier(double dt, double growthLimit) override;
  // The text tables of the pair are the transport half's: its rows hold the
  // step's pressures and saturations both. Its own results-file records stay.
  void writeReportOutput(int index) override;
  void writeStepOutput() override;

 protected:
  std::unique_ptr<SubProblem> createSubProblem(int index) override;
  void weighBalances();
  // Taken over the step end, the rows hold what the step's first pass
  // would take, their properties updated: while the transport has not
  // solved since, that pass takes nothing anew.
  const Model* stepEndFrom_ = nullptr;
  int stepEndSolves_ = 0;
};

class TransportModel : public FlowTransportModel {
 public:
  void setup(int index) override;
  void takeStateFrom(Model& other) override;
  double timeStepMultiplier(double dt, double growthLimit) override;
  void finishSequentialStep(double dt) override;

 protected:
  std::unique_ptr<SubProblem> createSubProblem(int index) override;
};
