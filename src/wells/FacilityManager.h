#pragma once
// What the flow models and their Newton solver need of a flow model's
// facility manager: numbering after the reservoir, set-up, assembly, the
// Newton update, convergence and the saved well states.
#include <vector>

#include "wells/PerforationRecord.h"
#include "wells/WellStateRecord.h"

class ADVector;
class LinearSystem;
class NonlinearFormulation;
class StateSnapshot;
class UnknownSet;
class Well;

class FacilityManager {
 public:
  virtual ~FacilityManager() = default;
  virtual const std::vector<Well*>& wellList() const = 0;
  // Value offsets of the reservoir (from 0), then of every well; sums the wells' counts.
  virtual void countUnknowns() = 0;
  virtual void addIndexRanges(UnknownSet& unknowns) = 0;
  virtual void setupWells(UnknownSet* unknowns, StateSnapshot* stepStart, NonlinearFormulation* formulation,
                          bool restart) = 0;
  virtual void createHandlers(LinearSystem& system, UnknownSet& unknowns) = 0;
  virtual bool isConverged() = 0;
  virtual bool allChangesConverged() = 0;
  virtual void setChangeLimits(double dp, double ds, double dx) = 0;
  virtual void gatherIndices(std::vector<std::vector<int>>& statusLists) = 0;
  virtual void scatterIndices(std::vector<std::vector<int>>& statusLists) = 0;
  virtual void assembleWells(ADVector& residual, std::vector<double>& scale, double dt, double* aimTable) = 0;
  // -1 when a well failed, 1 when a well's layout changed, else 0.
  virtual int applyNewtonUpdate(const double* solution) = 0;
  // Saves the state of every well with perforations into stateRecords.
  virtual void saveStates() = 0;
  // Every well with perforations back to its record in stateRecords.
  virtual void restoreStates(bool flag) = 0;
  // Refreshes perforationRecords (one per well with perforations, wells in
  // the order of their facility rows) for the pressure stage of the solver.
  virtual void gatherPerforationRecords() {}

  int unknownCount = 0;  // unknowns (and equations) of all facilities, summed when they are numbered
  int blockCount = 0;    // the wells' kind-0 blocks
  int linkCount = 0;     // the wells' kind-1 blocks
  int primaryCount = 0;
  std::vector<WellStateRecord> stateRecords;  // one per well, by list position
  std::vector<PerforationRecord> perforationRecords;
};
