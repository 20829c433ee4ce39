#pragma once
// The "GEOMECHANICS" model of sequential coupling: wraps the geomechanics
// solver; shares the formulation of the first model of the list.
#include <functional>
#include <memory>

#include "geomechanics/solver/GeomechanicsSolver.h"
#include "output/GeomechanicsDumper.h"
#include "simulation/Model.h"

class GeomechanicsModel;

// The pieces the mechanics subsystems supply when the model is set up.
struct GeomechanicsParts {
  std::function<std::unique_ptr<GeomechanicsSolver>()> makeSolver;
  std::function<std::unique_ptr<SubProblem>(GeomechanicsModel&, int index)> makeProblem;
  std::function<std::unique_ptr<GeomechanicsDumper>(GeomechanicsModel&)> makeDumper;
  std::function<void(Model&)> buildStatusTables;
};

// The solver, the sub-problem, the dumper and the node status tables of the
// sequential "GEOMECHANICS" model.
GeomechanicsParts geomechanicsParts();

class GeomechanicsModel : public Model {
 public:
  GeomechanicsModel(NonlinearFormulation* sharedFormulation, GeomechanicsParts parts);
  ~GeomechanicsModel() override;

  void setup(int index) override;
  void initialize(int flag) override;
  void applyInputSection() override;
  void takeStateFrom(Model& other) override;
  void finishSequentialStep(double dt) override;
  void keepSequentialStart() override;
  void restoreSequentialStart() override;
  void readRestartState(const std::string& file, int index, ADVector& rows) override;
  void writeReportOutput(int index) override;
  void updateForTime(double time) override;
  double timeStepMultiplier(double dt, double growthLimit) override;
  void onInputSectionChange() override;
  void buildUnknownLayout() override;
  void setupLinearSystem() override;

  std::unique_ptr<GeomechanicsSolver> solver;
  std::unique_ptr<GeomechanicsState> geomechanicsState;
  std::unique_ptr<GeomechanicsDumper> geomechanicsDumper;

 private:
  GeomechanicsParts parts_;
  int acceptedSolves_ = 0;  // solves when the state was last accepted
  Model* flow_ = nullptr;   // the flow model the mechanics last took its pressures from
};
