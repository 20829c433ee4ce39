#pragma once
// Adaptive-implicit control of a flow model: CFL numbers per cell from the
// fluxes of the last converged step, the implicit level of every cell chosen
// at the start of the next one (FIM, AIM, IMPES or IMPSAT, FAIM), the explicit
// treatment of the cells below the full level during assembly, and the CFL
// cap on the growth of the next step.
#include <cstdint>
#include <vector>

#include "core/ADVector.h"
#include "model/ImplicitLevels.h"

class FluidCellEvaluations;
class NonlinearFormulation;
class StateSnapshot;
class UnknownSet;

class AimController : public ImplicitLevels {
 public:
  AimController(UnknownSet* unknowns, StateSnapshot* stepStart, NonlinearFormulation* formulation);
  virtual ~AimController();
  AimController(const AimController&) = delete;
  AimController& operator=(const AimController&) = delete;

  virtual void computeCellCfl(const ADScalar* row, int i);
  // Replaces the quantities of cell i that depend on its explicit unknowns by
  // their step-start values; the base refuses a reduced level.
  virtual void freezeExplicitVariables(int level, int i, const uint8_t* flags);
  virtual void restoreExplicitVariables(int level, int i, const uint8_t* flags);
  // Per cell, nPrimary flags over the primary unknowns of its current status
  // for the linear system: 1 for an unknown its level keeps implicit (0 for
  // those the explicit treatment freezes; the first is always implicit), so
  // that its implicit unknowns can be ordered first. Filled anew at each call
  // (statuses change between Newton iterations); the array keeps its address
  // while the cell count and nPrimary stay. Null where no unknown is frozen.
  const uint8_t* implicitVariableFlags(int nPrimary) override;

  void readSettings();
  void setup(int rows);
  void printStepSummary();
  bool selectImplicitCells();
  double limitMultiplier(double dt, double& multiplier);
  void freezeCells();
  void restoreCells();
  void freezeWellCells();
  void restoreWellCells();
  void printStatistics() const;
  // Levels of a restart record. A kill inside the record's write can leave
  // them unwritten (read as 0): the fully implicit scheme keeps every level
  // full, and elsewhere a level out of range is taken as full.
  void restoreLevels(const std::vector<int>& recorded);

  double* table() { return flowTable.data(); }
  const uint8_t* flagsOf(int i) const;

  NonlinearFormulation* formulation;
  UnknownSet* unknowns;
  StateSnapshot* stepStart;
  double scaledLimit = 0.0;
  int implicitCells = 0;
  int maxImplicitCells = 0;
  int sumImplicitCells = 0;
  int implicitVariables = 0;
  int maxImplicitVariables = 0;
  int sumImplicitVariables = 0;
  int countedSteps = 0;
  bool componentCfl = false;
  bool phaseCfl = false;
  bool aim = false, impes = false;
  double cflLimit = 0.0;
  double limitIncrement = 0.0;
  double limitCeiling = 0.0;
  double implicitPortion = 1.0;
  int portionRank = -1;
  int reducedLevel = 1;
  int tableWidth = 0;
  int extensionRounds = 0;
  bool useInflow = true, useOutflow = false;
  // FAIM: N flags per cell, 1 for a component made implicit in a cell below
  // the full level (the explicit treatment freezes the others).
  std::vector<uint8_t> explicitComponents;
  std::vector<double> flowTable;
  std::vector<double> cfl;
  double maxCfl = 0.0;
  ADVector backupRows;
  std::vector<int32_t> backupCounts;  // derivative entries of each frozen slot
  std::vector<int> perforatedCells;
  FluidCellEvaluations* fluid = nullptr;  // the run's fluid, set by the flow model
  // Storage of the per-cell tables and backups (list headers, not their entries).
  size_t bytes() const;

 private:
  std::vector<double> cflCopy_;
  std::vector<int> rounds_;
};

// The controller of the natural-variable formulations, which can treat a
// cell's compositions and saturations explicitly: a frozen slot takes its
// step-start value and hides its derivative entries (kept in storage, so the
// restore only brings the count back); a copied slot is saved whole.
class NaturalAimController : public AimController {
 public:
  using AimController::AimController;
  void freezeExplicitVariables(int level, int i, const uint8_t* flags) override;
  void restoreExplicitVariables(int level, int i, const uint8_t* flags) override;
  const uint8_t* implicitVariableFlags(int nPrimary) override;

 private:
  enum class Treatment { FREEZE, COPY, COPY_TRUNCATED };
  // Calls visit(slot, treatment) for every slot the level treats explicitly.
  template <class Visit>
  void forEachExplicitSlot(int level, const uint8_t* flags, Visit visit) const;
  std::vector<int> phaseScratch_;
  std::vector<uint8_t> variableFlags_;
};

// Puts the k-th smallest of values[0 .. n-1] at position k (smaller ones
// before it, larger ones after it).
void selectKthSmallest(double* values, int n, int k);
