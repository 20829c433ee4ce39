#pragma once
// The wells of one flow model: their unknowns numbered after the reservoir's
// in well-list order, their set-up, assembly and Newton update, their part of
// the convergence test, their saved states and the coupling records and
// handlers of the linear system. Not a module itself: it forwards to the
// wells, and skips the wells without perforations except in the numbering.
#include <memory>
#include <vector>

#include "model/FacilityRows.h"
#include "wells/WellStateRecord.h"

class ADVector;
class BlockMatrixWrapper;
struct MlsbOffsets;
class LinearSystem;
class MlsbHandler;
class NonlinearFormulation;
class StateSnapshot;
class SystemModule;
class UnknownSet;
class Well;
class WellFluidSource;

class FacilityManager : public FacilityRows {
 public:
  // Over the well objects of GlobalData and the model's reservoir module; numbers the unknowns at once.
  FacilityManager(std::vector<std::shared_ptr<Well>>& wells, SystemModule* reservoir,
                  const WellFluidSource* fluid);
  virtual ~FacilityManager();

  // The four operations of a facility model.
  void gatherPerforationRecords() override;
  virtual void createHandlers(LinearSystem& system, UnknownSet& unknowns);
  virtual bool isConverged();
  virtual std::unique_ptr<MlsbHandler> createMlsbHandler(Well& w, BlockMatrixWrapper& matrix, const MlsbOffsets& at);

  virtual const std::vector<Well*>& wellList() const;
  // Value offsets of the reservoir (from 0), then of every well; sums the wells' counts.
  virtual void countUnknowns();
  virtual void addIndexRanges(UnknownSet& unknowns);
  virtual void setupWells(UnknownSet* unknowns, StateSnapshot* stepStart, NonlinearFormulation* formulation,
                          bool restart);
  // Points the wells that are set up at this model's rows, formulation and
  // numbering (the halves of a sequential run share the wells and take
  // them over in turn; their segments follow different link rows).
  void bindWells(UnknownSet* unknowns, StateSnapshot* stepStart, NonlinearFormulation* formulation);
  virtual bool allChangesConverged();
  virtual void setChangeLimits(double dp, double ds, double dx);
  virtual void gatherIndices(std::vector<std::vector<int>>& statusLists);
  virtual void scatterIndices(std::vector<std::vector<int>>& statusLists);
  virtual void assembleWells(ADVector& residual, std::vector<double>& scale, double dt, double* aimTable);
  // -1 when a well failed (it is restored at once), 1 when a well's layout changed, else 0.
  virtual int applyNewtonUpdate(const double* solution);
  // Saves the state of every well with perforations.
  virtual void saveStates();
  virtual void restoreStates(bool flag);

  int blockCount = 0;    // the wells' kind-0 blocks (nodes)
  int linkCount = 0;     // the wells' kind-1 blocks (segments)
  int primaryCount = 0;
  std::vector<WellStateRecord> stateRecords;       // one per well of the list
  // Kind-1 rows of the reservoir before the wells' segments (0 when it has none).
  int reservoirLinkRows = 0;

 protected:
  FacilityManager();  // no wells, no reservoir (stand-ins of the driver tests)

 private:
  void refreshList() const;
  // f(well, first node row, first segment row) for every well with
  // perforations, after its links to the reservoir's rows are set.
  template <class F>
  void forEachWellRows(NonlinearFormulation* formulation, F f);

  std::vector<std::shared_ptr<Well>>* wellObjects_ = nullptr;
  mutable std::vector<Well*> list_;
  SystemModule* reservoir_ = nullptr;
  const WellFluidSource* fluid_ = nullptr;
  NonlinearFormulation* formulation_ = nullptr;
};
