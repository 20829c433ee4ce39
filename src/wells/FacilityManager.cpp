/*
 * Handles the wells of a model as one group: it places their unknowns and rows behind the
 * reservoir's and passes setup, assembly, Newton updates, convergence checks and state saving on
 * to them. Rows are found by walking the well list in order and adding up block and link counts,
 * so the separate walks agree only while order and counts stay the same. saveStates stores one
 * record per list position, which applyNewtonUpdate uses to bring back a well whose update failed.
 * createHandlers connects the wells to a block linear system using the same running offsets.
 */
#include "wells/FacilityManager.h"

#include "core/ADVector.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/LinearSystem.h"
#include "model/SystemModule.h"
#include "model/UnknownSet.h"
#include "wells/MlsbHandler.h"
#include "wells/Well.h"

FacilityManager::FacilityManager() = default;

FacilityManager::FacilityManager(std::vector<std::shared_ptr<Well>>& wells, SystemModule* reservoir,
                                 const WellFluidSource* fluid)
    : reservoirLinkRows(reservoir ? reservoir->linkCount : 0),
      wellObjects_(&wells),
      reservoir_(reservoir),
      fluid_(fluid) {
  // Counting already calls into the reservoir and the wells, so both must be usable when the
  // manager is constructed.
  countUnknowns();
}

FacilityManager::~FacilityManager() = default;

// The list follows GlobalData's well objects, which a new input section may rebuild.
void FacilityManager::refreshList() const {
  // Without a bound vector the list is left as it is. The pointers do not own the wells and are
  // valid only as long as the vector's objects live.
  if (!wellObjects_) return;
  list_.clear();
  for (auto& w : *wellObjects_) list_.push_back(w.get());
}

// The reference is to a member that the next refresh rebuilds, so callers should not hold on to
// it.
const std::vector<Well*>& FacilityManager::wellList() const {
  refreshList();
  return list_;
}

void FacilityManager::countUnknowns() {
  refreshList();
  int counter = 0;
  // The reservoir takes its offsets first and the wells continue from the same counter, but the
  // totals below include the wells only.
  if (reservoir_) reservoir_->assignUnknownOffsets(counter);
  unknownCount = blockCount = linkCount = primaryCount = 0;
  for (Well* w : list_) {
    if (!w) continue;
    w->assignUnknownOffsets(counter);
    unknownCount += w->valueCount;
    primaryCount += w->primaryCount;
    blockCount += w->blockCount;
    linkCount += w->linkCount;
  }
}

void FacilityManager::addIndexRanges(UnknownSet& unknowns) {
  refreshList();
  // Rows continue after the reservoir: with 100 reservoir blocks, wells of 3 and 5 blocks get the
  // node ranges [100, 103) and [103, 108).
  size_t node = reservoir_ ? static_cast<size_t>(reservoir_->blockCount) : 0;
  size_t segment = static_cast<size_t>(reservoirLinkRows);
  for (Well* w : list_) {
    if (!w) continue;
    unknowns.addRange(0, node, node + static_cast<size_t>(w->blockCount));
    unknowns.addRange(1, segment, segment + static_cast<size_t>(w->linkCount));
    node += static_cast<size_t>(w->blockCount);
    segment += static_cast<size_t>(w->linkCount);
  }
}

namespace {
// Copies each well's node and segment statuses between the wells and the model's arrays.
template <class Copy>
void walkStatuses(const std::vector<Well*>& list, int node, int segment, std::vector<std::vector<int>>& lists,
                  Copy copy) {
  for (Well* w : list) {
    if (!w) continue;
    // If the arrays are too short for a well, its copy is skipped rather than reaching past the
    // end.
    const bool fits = lists.size() >= 2 && lists[0].size() >= static_cast<size_t>(node + w->blockCount) &&
                      lists[1].size() >= static_cast<size_t>(segment + w->linkCount);
    if (w->hasPerforations() && fits) copy(*w, lists[0].data() + node, lists[1].data() + segment);
    // The positions advance for skipped wells too, since those still occupy rows.
    node += w->blockCount;
    segment += w->linkCount;
  }
}
}  // namespace

void FacilityManager::gatherIndices(std::vector<std::vector<int>>& statusLists) {
  refreshList();
  walkStatuses(list_, reservoir_ ? reservoir_->blockCount : 0, reservoirLinkRows, statusLists,
               [](Well& w, int* nodes, int* segments) { w.copyIndicesOut(nodes, segments); });
}

void FacilityManager::scatterIndices(std::vector<std::vector<int>>& statusLists) {
  refreshList();
  walkStatuses(list_, reservoir_ ? reservoir_->blockCount : 0, reservoirLinkRows, statusLists,
               [](Well& w, int* nodes, int* segments) { w.copyIndicesIn(nodes, segments); });
}

template <class F>
void FacilityManager::forEachWellRows(NonlinearFormulation* formulation, F f) {
  refreshList();
  formulation_ = formulation;
  int node = reservoir_ ? reservoir_->blockCount : 0;
  int segment = reservoirLinkRows;
  for (Well* w : list_) {
    if (!w) continue;
    if (w->hasPerforations()) {
      // The well receives the reservoir's equation layout before f runs, so that setup and init
      // can already use it.
      w->cellEquationStride = reservoir_ ? reservoir_->valuesPerBlock : 0;
      w->reservoirFirstEquation = reservoir_ ? reservoir_->firstUnknown : 0;
      f(*w, node, segment);
    }
    // The counts are read after f, so a size that f changes already shifts the wells behind it.
    node += w->blockCount;
    segment += w->linkCount;
  }
}

void FacilityManager::setupWells(UnknownSet* unknowns, StateSnapshot* stepStart, NonlinearFormulation* formulation,
                                 bool restart) {
  forEachWellRows(formulation, [&](Well& w, int node, int segment) {
    // A well with a control in place counts as set up, so a repeated call deals only with the
    // wells still lacking one.
    if (w.currentControl >= 0) return;
    // Tested only when a well really needs setup; a run without such wells may leave the fluid
    // null.
    if (!fluid_) fatalError(1, "Wells need the run's fluid, and the facility manager was given none. Exit...\n");
    w.setup(node, segment, unknowns, stepStart, formulation, *fluid_, restart);
  });
}

void FacilityManager::bindWells(UnknownSet* unknowns, StateSnapshot* stepStart, NonlinearFormulation* formulation) {
  forEachWellRows(formulation, [&](Well& w, int node, int segment) {
    w.init(node, segment, unknowns, stepStart, formulation);
    w.firstNodeRow = node;
    w.firstSegmentRow = segment;
  });
  // Totals and offsets are renewed once the wells have been bound to their rows.
  countUnknowns();
}

void FacilityManager::assembleWells(ADVector& residual, std::vector<double>& scale, double dt, double*) {
  refreshList();
  for (Well* w : list_) {
    if (!w || !w->hasPerforations()) continue;
    // Properties come first because the assembly has to see the current state; the heater's term
    // is added to rows already assembled.
    w->updateProperties();
    w->assemble(residual, scale, dt);
    if (w->control().heaterOn) w->assembleAuxiliaryTerm(residual, scale, dt);
  }
}

// Returns -1 if any well failed, otherwise 1 if any well reported a change, otherwise 0. One
// failed and one changed well therefore give -1.
int FacilityManager::applyNewtonUpdate(const double* solution) {
  refreshList();
  if (list_.empty()) return 0;
  bool failed = false, changed = false;
  // Makes index k valid for the restore below even if saveStates last ran with fewer wells.
  if (stateRecords.size() < list_.size()) stateRecords.resize(list_.size());
  for (size_t k = 0; k < list_.size(); ++k) {
    Well* w = list_[k];
    if (!w) continue;
    // Done before the perforation test, because allChangesConverged also asks wells without
    // perforations and would otherwise see changes from an earlier iteration.
    if (w->changeTracker.enabled) w->changeTracker.reset();
    if (!w->hasPerforations()) continue;
    const int r = w->applyNewtonUpdate(solution);
    if (r == -1) {
      // A failed well goes back to its last saved state; the others still update.
      w->restoreState(stateRecords[k], true);
      failed = true;
    } else if (r == 1) {
      changed = true;
    }
  }
  return failed ? -1 : (changed ? 1 : 0);
}

bool FacilityManager::allChangesConverged() {
  refreshList();
  bool ok = true;
  for (Well* w : list_)  // every well is asked, so that every violation is logged
    if (w && !w->changeTracker.checkMaxChanges()) ok = false;
  return ok;
}

void FacilityManager::setChangeLimits(double dp, double ds, double dx) {
  refreshList();
  for (Well* w : list_)
    if (w) w->changeTracker.setLimits(dp, ds, dx);
}

// The change limits are checked for the whole group first; the constraints are looked at only if
// those pass, and the first well that violates one ends the check.
bool FacilityManager::isConverged() {
  if (!allChangesConverged()) return false;
  refreshList();
  for (Well* w : list_) {
    if (!w || !w->hasPerforations()) continue;
    if (!w->isConstraintSatisfied()) {
      logMsg(2) << "[X: " << w->name() << "] ";
      return false;
    }
  }
  return true;
}

void FacilityManager::saveStates() {
  refreshList();
  // Wells without perforations keep an unfilled slot, so record k continues to belong to well k.
  stateRecords.resize(list_.size());
  for (size_t k = 0; k < list_.size(); ++k)
    if (list_[k] && list_[k]->hasPerforations()) list_[k]->saveState(stateRecords[k]);
}

void FacilityManager::restoreStates(bool flag) {
  refreshList();
  if (stateRecords.size() < list_.size()) stateRecords.resize(list_.size());
  for (size_t k = 0; k < list_.size(); ++k)
    if (list_[k] && list_[k]->hasPerforations()) list_[k]->restoreState(stateRecords[k], flag);
}

// The first pass builds the patterns and counts the wells, the second copies the records without
// gaps. A position in couplingRecords is therefore not a position in the well list.
void FacilityManager::gatherPerforationRecords() {
  refreshList();
  int count = 0;
  for (Well* w : list_)
    if (w && w->hasPerforations()) {
      w->buildCouplingPattern();
      ++count;
    }
  couplingRecords.resize(static_cast<size_t>(count));
  size_t at = 0;
  for (Well* w : list_)
    if (w && w->hasPerforations()) couplingRecords[at++] = w->couplingRecord;
}

void FacilityManager::createHandlers(LinearSystem& system, UnknownSet& unknowns) {
  refreshList();
  // A compressed-row system takes the wells' rows as they are: placing a well
  // there is all a handler would do.
  for (Well* w : list_)
    if (w && w->hasPerforations()) w->placedInSystem = true;
  auto* block = system.kind == 1 ? dynamic_cast<BlockLinearSystem*>(&system) : nullptr;
  if (!block || !block->wrapper || unknowns.blocks.empty()) return;
  // The wells' rows follow the reservoir's in both vectors and in the kind-0 blocks.
  MlsbOffsets at;
  at.kind0Row = reservoir_ ? reservoir_->blockCount : 0;
  at.kind1Row = reservoirLinkRows;
  // The two vectors have different strides: with 100 cells, 4 equations and 3 primary unknowns,
  // well rows begin at 400 in rhs and at 300 in reduced. Both pointers become invalid if the
  // vectors are resized.
  at.rhs = block->rhs.data() + static_cast<size_t>(block->nCells) * static_cast<size_t>(block->nEquations);
  at.solution = block->reduced.data() + static_cast<size_t>(block->nCells) * static_cast<size_t>(block->nPrimary);
  at.nodeBlocks = &unknowns.blocks[0];
  at.segmentBlocks = unknowns.blocks.size() > 1 ? &unknowns.blocks[1] : nullptr;
  for (Well* w : list_) {
    if (!w) continue;
    if (w->hasPerforations()) {
      // Destroys the previous handler before its successor is constructed on the same matrix.
      w->mlsbHandler.reset();
      w->mlsbHandler = createMlsbHandler(*w, *block->wrapper, at);
    }
    // Wells without a handler still move all four positions, as in the other walks over the list.
    at.kind0Row += w->blockCount;
    at.kind1Row += w->linkCount;
    at.rhs += w->valueCount;
    at.solution += w->primaryCount;
  }
  block->setFacilityManager(this);
}

// Picks the handler by well type; an unknown type ends the program, so the caller never receives
// null.
std::unique_ptr<MlsbHandler> FacilityManager::createMlsbHandler(Well& w, BlockMatrixWrapper& matrix,
                                                                const MlsbOffsets& at) {
  if (w.wellType == Well::kStdWell) return std::make_unique<StdWellMlsbHandler>(w, matrix, at);
  if (w.wellType == Well::kGenWell) return std::make_unique<GenWellMlsbHandler>(w, matrix, at);
  logMsg(0) << "Wrong facility model for MLSB handler!" << std::endl;
  fatalExit(-1);
}
