/*
 * Lets time stepping, control flow and facility coupling be exercised without solving any
 * equations. A test fills queues, flags or callbacks on the fakes beforehand, runs the real driver
 * code over them, then reads back the recorded step lengths and call counters. The model creates
 * its sub-problem in setup, and the sub-problem reports into the model's lists through a back
 * pointer. Much of the input lives in process-wide objects, so resetRun comes before the objects
 * that read them.
 */
#pragma once
// Stand-ins for the physics: a model whose steps converge or fail on a script
// and whose growth multiplier is the limit it is offered.
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "simulation/Model.h"
#include "model/SimulationClock.h"
#include "simulation/Simulator.h"
#include "simulation/SubProblem.h"
#include "reservoir/NonlinearFormulation.h"
#include "reservoir/ReservoirModule.h"
#include "support/reservoir_stub.h"
#include "wells/FacilityManager.h"
#include "wells/Well.h"

// Declared ahead because the two classes refer to each other; the sub-problem's bodies that touch
// the model therefore follow both definitions.
class FakeModel;

class FakeProblem : public SubProblem {
 public:
  FakeProblem(FakeModel* m, int index);
  bool checkConvergence(double dt) override;
  void assemble(double) override {}
  void setupSystem() override {}
  void resetSystem() override {}
  double getMaxCfl() override { return 0.0; }
  // Reports success without touching the unknowns, so a scripted failure comes from
  // checkConvergence alone.
  bool solveAndUpdate(double) override { return true; }
  void beginStep() override {}
  void acceptStep(double dt) override;
  // Not owned: the model holds this problem through subProblem.
  FakeModel* fake;
  // The verdict drawn at iteration 0, repeated for later checks of the same solve.
  bool current = true;
};

class FakeModel : public Model {
 public:
  void setup(int index) override {
    modelName = "FAKE";
    subProblem = std::make_unique<FakeProblem>(this, index);
  }
  void initialize(int) override { ++initialized; }
  void applyInputSection() override { ++sectionsApplied; }
  void readRestartState(const std::string&, int, ADVector&) override {}
  void writeReportOutput(int index) override { reports.push_back(index); }
  void writeStepOutput() override { ++stepOutputs; }
  void updateForTime(double) override {}
  double timeStepMultiplier(double, double limit) override { return limit; }
  // Hands out one scripted value per call, then 0.0 once the queue is empty.
  double sequentialChange() override {
    if (changes.empty()) return 0.0;
    const double c = changes.front();
    changes.pop_front();
    return c;
  }
  void buildUnknownLayout() override {}
  void setupLinearSystem() override {}

  std::deque<bool> outcomes;  // per attempted solve; converges when empty
  std::deque<double> changes;
  // Step lengths of the solves started, failed ones included, whereas accepted holds only those
  // passed to acceptStep.
  std::vector<double> attempted;
  std::vector<double> accepted;
  std::vector<int> reports;
  int stepOutputs = 0;
  int initialized = 0;
  int sectionsApplied = 0;
};

inline FakeProblem::FakeProblem(FakeModel* m, int index) : SubProblem(m, index, nullptr, nullptr, nullptr), fake(m) {}

// Draws one outcome per solve, not per check: with outcomes {false, true}, the first solve fails
// at every iteration and the second converges. A solve whose first check comes at a nonzero
// iteration count would reuse the previous verdict and go unrecorded.
inline bool FakeProblem::checkConvergence(double dt) {
  if (Statistics::instance().newtonIterations == 0) {  // the check of iteration 0
    fake->attempted.push_back(dt);
    current = fake->outcomes.empty() ? true : fake->outcomes.front();
    if (!fake->outcomes.empty()) fake->outcomes.pop_front();
  }
  return current;
}

inline void FakeProblem::acceptStep(double dt) { fake->accepted.push_back(dt); }

// Resets the process-wide input to sections with the given TSTEP lists.
inline void resetRun(const std::vector<std::vector<double>>& sections) {
  // Needs at least one section, since the first one's control becomes the active one. The lists
  // wellObjects and grid.connections are left alone, so a test that fills them clears them itself.
  GlobalData& g = getGlobalData();
  g.inputSections.clear();
  for (const auto& ts : sections) {
    auto s = std::make_unique<InputSection>();
    setControlDefaults(s->control);
    s->control.tstep = ts;
    // Summed afresh from the list: {1, 2, 0.5} gives 3.5.
    s->control.tstepSum = 0.0;
    for (double v : ts) s->control.tstepSum += v;
    g.inputSections.push_back(std::move(s));
  }
  // A copy, so later changes to g.control do not reach the stored section.
  g.control = g.inputSections[0]->control;
  g.currentSectionIndex = 0;
  g.modelTypes.clear();
  g.coupledGeomechanics = g.sequentialGeomechanics = false;
  g.wells = WellInputData();
  simulationClock() = SimulationClock();
  Statistics::instance().resetForRun(nullptr);  // no timers of an earlier run
}

// A factory that keeps a pointer to every model it makes.
template <class M>
struct KeepingFactory {
  // Raw pointers for inspection only; the caller of the factory owns the models, and an entry
  // dangles once its model is destroyed.
  std::vector<M*>* made;
  std::unique_ptr<Model> operator()(int, int, Model*) const {
    auto m = std::make_unique<M>();
    made->push_back(m.get());
    return m;
  }
};
using FakeFactory = KeepingFactory<FakeModel>;

class FakeWell : public Well {
 public:
  // The perforated flag only drives hasPerforations; it does not fill perforationCells, which a
  // test sets separately.
  explicit FakeWell(std::string n = "P1", int s = -1, bool perforated = true)
      : wellName(std::move(n)), wellSign(s), perforated(perforated) {}
  const std::string& name() const override { return wellName; }
  int sign() const override { return wellSign; }
  bool isOpen() const override { return true; }
  bool hasPerforations() const override { return perforated; }
  bool hasControlMode() const override { return true; }
  bool hasFacilityHandler() const override { return false; }
  bool checkEconomicLimits() override { return true; }

  std::string wellName;
  int wellSign;
  bool perforated;
};

// Facilities without wells unless a test adds some; counts what is called.
struct FakeFacilities : FacilityManager {
  const std::vector<Well*>& wellList() const override { return wells; }
  // The reservoir numbers its unknowns from 0, but its count is dropped: with rows = 2,
  // unknownCount is 2 however many cells there are.
  void countUnknowns() override {
    int counter = 0;
    if (reservoir) reservoir->assignUnknownOffsets(counter);
    unknownCount = rows;
  }
  void addIndexRanges(UnknownSet&) override {}
  void setupWells(UnknownSet*, StateSnapshot*, NonlinearFormulation*, bool) override { ++setups; }
  void createHandlers(LinearSystem&, UnknownSet&) override {}
  bool isConverged() override { return converged; }
  bool allChangesConverged() override { return changesConverged; }
  void setChangeLimits(double dp, double, double) override { limitDp = dp; }
  void gatherIndices(std::vector<std::vector<int>>&) override { ++gathers; }
  void scatterIndices(std::vector<std::vector<int>>&) override {}
  void assembleWells(ADVector&, std::vector<double>&, double, double*) override { ++assemblies; }
  int applyNewtonUpdate(const double*) override { return updateResult; }
  void saveStates() override { ++saves; }
  void restoreStates(bool) override { ++restores; }

  std::vector<Well*> wells;
  SystemModule* reservoir = nullptr;
  int rows = 0;  // facility equations
  bool converged = true;
  bool changesConverged = true;
  int updateResult = 0;
  // Stays at -1 until setChangeLimits is called; only the first of its three limits is kept.
  double limitDp = -1.0;
  int setups = 0, gathers = 0, assemblies = 0, saves = 0, restores = 0;
};

// A reservoir module whose cells keep their rows; counts what is called.
struct FakeReservoir : ReservoirModuleStub {
  // The callback sees the update first, yet cannot alter the result, which is scripted separately
  // through updateResult.
  int applyNewtonUpdate(const double* dx) override {
    if (newtonUpdate) newtonUpdate(dx);
    return updateResult;
  }
  // Like the real module, takes the process-wide cell count at every set-up.
  void setup() override {
    ++setups;
    blockCount = processCellCount();
  }
  void initializeCells() override {
    // Fills no further than the shorter of the status array and the cell count: 5 entries and 3
    // cells set the first 3. The default of -1 leaves the statuses untouched.
    if (initialStatus >= 0 && statusArray)
      std::fill_n(statusArray->begin(), std::min<size_t>(statusArray->size(), blockCount), initialStatus);
  }
  void updateProperties(ImplicitLevels*, int) override { ++propertyUpdates; }
  void updateExplicitCellProperties(ImplicitLevels*) override { ++explicitUpdates; }
  void assembleCellTerms(ADVector& r, std::vector<double>& s) override {
    ++assemblies;
    if (cellTerms) cellTerms(r, s);
  }
  int updateResult = 0;
  int setups = 0, propertyUpdates = 0, explicitUpdates = 0, assemblies = 0;
  // Optional; when empty, assembly is counted but residual and scale stay as they were passed in.
  std::function<void(ADVector&, std::vector<double>&)> cellTerms;
  std::function<void(const double*)> newtonUpdate;
  int initialStatus = -1;  // written into the status array at initialisation
};

// A formulation without unknowns in any status but the pressure-only one.
struct FakeFormulation : FormulationStub {
  FakeFormulation() { name = "FakeFormulation"; }
};
