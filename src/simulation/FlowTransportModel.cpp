#include "simulation/FlowTransportModel.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "LinearSolvers/LinearSystem.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "input/DeckLocation.h"
#include "input/GlobalData.h"
#include "reservoir/DeadOilFormulation.h"
#include "reservoir/FlowReservoirModule.h"
#include "reservoir/ModuleTrustRegion.h"
#include "reservoir/NaturalVariableFormulation.h"
#include "reservoir/NonlinearFormulation.h"
#include "reservoir/ReservoirModule.h"
#include "reservoir/TotalVelocityFormulation.h"
#include "output/GeomechanicsDumper.h"
#include "model/OutputSettings.h"
#include "output/ResultsDumper.h"
#include "simulation/FlowTransportProblem.h"
#include "fluid/FluidCellEvaluations.h"
#include "simulation/GridProcessing.h"
#include "model/PropertyLayout.h"
#include "simulation/StepFailure.h"
#include "simulation/SectionSwitch.h"
#include "model/SimulationClock.h"
#include "wells/FacilityManager.h"
#include "wells/FluidForWells.h"
#include "wells/MlsbHandler.h"
#include "wells/Well.h"
#include "wells/WellBuild.h"

namespace {
constexpr int kFlowTransport = 0, kGeomechanics = 1, kFlow = 2, kTransport = 3;
constexpr int kNoSchemeGiven = 4, kFullyImplicitScheme = 2;
constexpr int kTextOutput = 0;  // OUTPUT ASCII
constexpr int kBlackOilFluid = 1, kDeadOilFluid = 2;  // MODEL's BLACKOIL, DEADOIL
constexpr int kCompositionalFluid = 0, kCvFlashFluid = 4, kRvFlashFluid = 5, kGammaFlashFluid = 8;

[[noreturn]] void wrongFormulation(int modelKind) {
  if (modelKind == kFlowTransport) {
    // One message under MODEL's place: the formulation is MODEL's first word.
    const GlobalData& g = getGlobalData();
    fatalError(1, g.modelPlace +
                      (g.control.formulation == 4
                           ? "MODEL keyword: the DEAD_OIL formulation runs in the sequential FLOW and TRANSPORT models "
                             "only (SEQ FLOW TRANSPORT).\n"
                           : "") +
                      "Wrong nonlinear formulation selected! Exit...\n");
  }
  // The list's place first: the message itself does not say which keyword.
  fatalError(1, getGlobalData().seqPlace +
                     "Only DeadOil Formulation currently allowed for FLOW or TRANSPORT sequential scheme. Exit...\n");
}

// The sequential halves are isothermal, and the dead-oil pair takes the
// dead-oil fluid only (its rows hold components 0 and 1 of two phases).
void refuseSequentialFluid(int code) {
  const GlobalData& g = getGlobalData();
  std::string why;
  if (g.control.thermal)
    why = "the sequential FLOW and TRANSPORT models are isothermal, not THERMAL";
  else if (code == 4 && g.control.fluidModel != kDeadOilFluid)
    why = "the sequential DEAD_OIL formulation takes the DEADOIL fluid only";
  // Its halves solve pressure and saturations only: compositions that vary
  // would have no unknown in either step.
  else if (code == 5 && g.control.fluidModel != kDeadOilFluid)
    why = "the sequential TOTAL_VELOCITY formulation takes the DEADOIL fluid only";
  // Fully coupled mechanics join one flow model's Newton system; the halves
  // are two (it failed at the mechanics' initialisation, naming a cell).
  if (why.empty() && g.coupledGeomechanics)
    fatalError(1, g.seqPlace + "WITHGEOMECHANICS keyword: the mechanics couple fully to one flow model, and SEQ lists "
                               "FLOW and TRANSPORT; list GEOMECHANICS in SEQ instead. Exit...\n");
  if (why.empty()) {
    // The halves' base controller has no explicit treatment of cells.
    if (g.control.implicitScheme == kFullyImplicitScheme || g.control.implicitScheme == kNoSchemeGiven) return;
    fatalError(1, g.seqPlace + "IMPLICIT keyword: the sequential FLOW and TRANSPORT models solve every cell "
                               "implicitly; only FIM is accepted (SEQ lists FLOW and TRANSPORT). Exit...\n");
  }
  fatalError(1, g.modelPlace + "MODEL keyword: " + why + " (SEQ lists FLOW and TRANSPORT). Exit...\n");
}

// The reactive formulations keep their species in the liquid of a two-phase
// equation-of-state fluid, and the CO2_SEQ one solves no temperature: every
// other combination with RXNMODEL would run without its chemistry.
void refuseReactiveRun(int modelKind, int code) {
  const GlobalData& g = getGlobalData();
  const int rxn = g.reactions.rxnModel;
  if (rxn == 0) return;
  const char* const model = rxn == 1 ? "RXNMODEL GENERAL" : "RXNMODEL CO2_SEQ";
  const int fluid = g.control.fluidModel;
  std::string why;
  if (modelKind == kFlow || modelKind == kTransport)
    why = std::string("the sequential FLOW and TRANSPORT models do not run with ") + model;
  else if (code == 3)
    why = std::string("the GAMMA formulation does not run with ") + model;
  else if (fluid != kCompositionalFluid && fluid != kCvFlashFluid && fluid != kRvFlashFluid)
    why = std::string(model) +
          " needs a two-phase compositional fluid (COMPOSITIONAL, CVFLASH or RVFLASH) that holds the species in "
          "its liquid";
  else if (rxn == 2 && g.control.thermal && (code == 0 || code == 1))
    why = "RXNMODEL CO2_SEQ runs isothermal only with the NATURAL formulation (RXNMODEL GENERAL takes THERMAL)";
  if (why.empty()) return;
  fatalError(1, g.modelPlace + "MODEL keyword: " + why + ". Exit...\n");
}

// The total-velocity formulations keep the isothermal natural cell
// operations and one velocity per connection: no temperature, no mechanics
// (whose second-kind blocks would give each velocity three unknowns) and no
// reaction rows.
void refuseTotalVelocityRun(int code) {
  if (code != 5 && code != 6) return;
  const GlobalData& g = getGlobalData();
  std::string why;
  if (g.control.thermal)
    why = "the total-velocity formulations are isothermal (TOTAL_VELOCITY with THERMAL)";
  else if (g.coupledGeomechanics || g.sequentialGeomechanics)
    why = std::string("the total-velocity formulations do not run with geomechanics (TOTAL_VELOCITY with ") +
          (g.coupledGeomechanics ? "WITHGEOMECHANICS)" : "GEOMECHANICS in SEQ)");
  else if (g.reactions.rxnModel != 0)
    why = "the total-velocity formulations do not run with RXNMODEL (TOTAL_VELOCITY with RXNMODEL)";
  if (why.empty()) return;
  fatalError(1, g.modelPlace + "MODEL keyword: " + why + ". Exit...\n");
}

// A dead oil's phases hold one component each: no phase composition differs
// between two cells, so DIFFUSE would move nothing, and the sequential
// halves' pressure row has no place for a component's flux at all (it wrote
// past the connection's flux, status 139).
void refuseDeadOilDiffusion() {
  const GlobalData& g = getGlobalData();
  if (!g.control.diffusion || g.control.fluidModel != kDeadOilFluid) return;
  fatalError(1, keywordLocation("DIFFUSE") +
                    "DIFFUSE keyword: the DEADOIL fluid (MODEL) has one component per phase, so nothing diffuses; "
                    "remove DIFFUSE. Exit...\n");
}

// Fluids a fully coupled formulation cannot serve: the gamma fluid flashes
// the overall composition the natural variables do not hold (its cells start
// from another fluid) and its thermal runs part from the compositional
// fluid's, and the molar cells of the three-phase fluids label
// their phases afresh every iteration and part from the natural runs (or
// fail) once wells draw on them.
void refuseFluidOfFormulation(int code) {
  const GlobalData& g = getGlobalData();
  const int fluid = g.control.fluidModel;
  static const char* const words[] = {"COMPOSITIONAL", "BLACKOIL", "DEADOIL", "KVALUE", "CVFLASH",
                                      "RVFLASH",       "MFLASH",   "GHCFLASH", "GAMMAFLASH"};
  const std::string word = fluid >= 0 && fluid <= kGammaFlashFluid ? words[fluid] : "this";
  std::string why;
  if ((code == 0 || code == 1) && fluid == kGammaFlashFluid)
    why = "the NATURAL formulation does not run with the GAMMAFLASH fluid, whose flash takes overall compositions; "
          "use COMPOSITIONAL with NATURAL, or GAMMAFLASH with MOLAR or GAMMA";
  else if (code == 2 && fluid == kGammaFlashFluid && g.control.thermal)
    why = "the GAMMAFLASH fluid does not run with THERMAL; use COMPOSITIONAL";
  else if (code == 2 && g.control.threePhaseFlash)
    why = "the MOLAR formulation does not run with the three-phase " + word + " fluid; use NATURAL";
  if (why.empty()) return;
  fatalError(1, g.modelPlace + "MODEL keyword: " + why + ". Exit...\n");
}

// The sequential half the shared wells work for now.
FlowTransportModel*& wellsHolder() {
  static FlowTransportModel* holder = nullptr;
  return holder;
}

// The sequential half that set up the wells of an input section first.
struct SectionApplier {
  FlowTransportModel* model = nullptr;
  int section = -1;
};
SectionApplier& sectionApplier() {
  static SectionApplier applier;
  return applier;
}

// Kind-1 rows of the reservoir: its connections where the formulation holds their velocities.
int reservoirLinkRows(const ReservoirModule& r, NonlinearFormulation& f) {
  return f.connectionUnknowns() ? r.linkCount : 0;
}
}  // namespace

// The slots of a cell's step-start row that a fully implicit run of a table
// fluid, or of the plain equation-of-state fluid in natural variables, keeps:
// what the step reads (the balances' start, the step's changes) and what a
// failed step's restore could not compute again. The others follow from
// these and the status: the restore's property update makes them anew (the
// overall composition from the phases' fractions and densities). Every other
// run keeps whole rows: explicit cells freeze any slot, the sequential halves
// hand whole rows over, reactions, mechanics and heat keep state of their own
// in the rows, and the by-pass and tie-line tables are left as they were.
// None: whole rows.
std::vector<int> FlowTransportModel::stepStartSlots() const {
  const GlobalData& g = getGlobalData();
  if (modelKind != kFlowTransport || !formulation || formulation->thermal || formulation->isTotalVelocity())
    return {};
  const bool tables = g.control.fluidModel == kBlackOilFluid || g.control.fluidModel == kDeadOilFluid;
  const bool plainEos = g.control.fluidModel == kCompositionalFluid && !g.fluid.isCSAT && !g.fluid.flashBypass &&
                        typeid(*formulation) == typeid(NaturalVariableFormulation) && g.reactions.ionCount == 0 &&
                        propertyLayout().ns == 0;
  if (!tables && !plainEos) return {};
  if (g.control.thermal || g.reactions.rxnModel != 0 || g.coupledGeomechanics || g.sequentialGeomechanics) return {};
  // A later section may ask for explicit cells: their controller reads any slot.
  if (g.control.implicitScheme != kFullyImplicitScheme) return {};
  for (const std::unique_ptr<InputSection>& s : g.inputSections)
    if (s && s->control.implicitGiven && s->control.implicitScheme != kFullyImplicitScheme) return {};
  const PropertyLayout& L = propertyLayout();
  std::vector<int> slots{L.PRES, L.TEMP};
  for (int p = 0; p < L.np; ++p) slots.push_back(L.SAT + p);
  for (int k = 0; k < L.np * L.nc; ++k) slots.push_back(L.XCP + k);
  for (int c = 0; c < L.nc; ++c) slots.push_back(L.COMP_MOLES + c);
  for (int c = 0; c < L.nc; ++c) slots.push_back(L.CARRIED + c);
  // The property update starts from the phase fractions and leaves an absent
  // phase's properties as they were.
  for (int p = 0; p < L.np; ++p)
    for (int first : {L.NU, L.DENSITY, L.MASS_DENSITY, L.VISCOSITY}) slots.push_back(first + p);
  for (int k = 0; k < L.np * L.nc; ++k) slots.push_back(L.FUG + k);
  std::sort(slots.begin(), slots.end());
  return slots;
}

// Only the natural formulations hold cells below the full implicit level;
// the others stopped at their first explicit cell with status 255, the
// message naming AIM whatever scheme the deck gave.
void refuseReducedImplicitLevels(const ControlInputData& c) {
  if (c.implicitScheme == kFullyImplicitScheme || c.implicitScheme == kNoSchemeGiven || c.implicitWord.empty()) return;
  static const char* const names[] = {"NATURAL", "NATURAL", "MOLAR", "GAMMA", "DEAD_OIL", "TOTAL_VELOCITY",
                                      "TOTAL_VELOCITY_FT"};
  const std::string formulation = c.formulation >= 0 && c.formulation <= 6 ? names[c.formulation] : "this";
  fatalError(1, keywordLocation("IMPLICIT") + "IMPLICIT keyword: " + c.implicitWord + " is not available with the " +
                    formulation + " formulation (MODEL): only NATURAL runs cells below the full implicit level. "
                    "Use FIM, or the NATURAL formulation. Exit...\n");
}

FormulationChoice chooseFormulation(int modelKind, int code, int rxn) {
  if (rxn != 0) refuseReactiveRun(modelKind, code);
  if (modelKind == kFlow || modelKind == kTransport) {
    const bool flow = modelKind == kFlow;
    if (code == 4) return {flow ? "DeadOilFormulationFlow" : "DeadOilFormulationTransport", false};
    if (code == 5) return {flow ? "TotalVelocityFormulationFlow" : "TotalVelocityFormulationTransport", false};
    wrongFormulation(modelKind);
  }
  // DEAD_OIL (4) is served by the sequential variants only.
  const std::string name = formulationClassName(code, rxn);
  if (name.empty()) wrongFormulation(modelKind);
  return {name, code == 0 || code == 1};
}

FlowTransportModel::FlowTransportModel() = default;

// Members go in the reverse of their creation: the solver and the controller
// before the modules they point at.
FlowTransportModel::~FlowTransportModel() {
  if (wellsHolder() == this) wellsHolder() = nullptr;
  if (sectionApplier().model == this) sectionApplier() = {};
  dumper = nullptr;
  resultsDumper.reset();
  subProblem.reset();
  facilities.reset();
  aimController.reset();
  fluidEvaluations.reset();
  reservoir.reset();
  ownedFormulation.reset();
  formulation = nullptr;
}

std::unique_ptr<NonlinearFormulation> FlowTransportModel::createFormulation(const FormulationChoice& choice) {
  const GlobalData& g = getGlobalData();
  if (modelKind == kFlowTransport) return ::createFormulation(g.control.formulation, g.reactions.rxnModel);
  return createFormulationNamed(choice.className);
}

std::unique_ptr<ReservoirModule> FlowTransportModel::createReservoirModule() {
  return ::createReservoirModule(&unknownSet, &stepStartValues, formulation);
}

// The wells of GlobalData after the reservoir's cells; each well copies the
// fluid the reservoir module has just made.
std::unique_ptr<FacilityManager> FlowTransportModel::createFacilityManager() {
  wellFluid = currentFluid() ? std::make_unique<FluidForWells>(*currentFluid()) : nullptr;
  auto f = std::make_unique<FacilityManager>(getGlobalData().wellObjects, reservoir.get(), wellFluid.get());
  f->reservoirLinkRows = reservoirLinkRows(*reservoir, *formulation);
  return f;
}

// The run's fluid, which the reservoir module has just made.
std::unique_ptr<FluidCellEvaluations> FlowTransportModel::createFluidEvaluations() {
  return currentFluid() ? createFluidCellEvaluations(*currentFluid()) : nullptr;
}

std::unique_ptr<SubProblem> FlowTransportModel::createSubProblem(int index) {
  return std::make_unique<FlowTransportProblem>(this, index, &blockStatuses, &unknownSet, &stepStartValues,
                                                formulation, reservoir.get(), facilities.get(), geomechanicsLink,
                                                &mechanicsState, aimController.get());
}

std::unique_ptr<SubProblem> FlowModel::createSubProblem(int index) {
  return std::make_unique<FlowProblem>(this, index, &blockStatuses, &unknownSet, &stepStartValues, formulation,
                                       reservoir.get(), facilities.get(), nullptr, &mechanicsState,
                                       aimController.get());
}

std::unique_ptr<SubProblem> TransportModel::createSubProblem(int index) {
  return std::make_unique<TransportProblem>(this, index, &blockStatuses, &unknownSet, &stepStartValues, formulation,
                                            reservoir.get(), facilities.get(), nullptr, &mechanicsState,
                                            aimController.get());
}

void FlowTransportModel::setupAs(int index, const char* name, int kind) {
  GlobalData& g = getGlobalData();
  modelName = name;
  modelKind = kind;
  if (kind == kFlow || kind == kTransport) refuseSequentialFluid(g.control.formulation);
  refuseTotalVelocityRun(g.control.formulation);
  refuseDeadOilDiffusion();
  if (kind == kFlowTransport) refuseFluidOfFormulation(g.control.formulation);
  const FormulationChoice choice = chooseFormulation(kind, g.control.formulation, g.reactions.rxnModel);
  if (!choice.naturalController) refuseReducedImplicitLevels(g.control);
  ownedFormulation = createFormulation(choice);
  formulation = ownedFormulation.get();
  formulation->captureCounts();  // the counts its construction has just written
  if (choice.naturalController)
    aimController = std::make_unique<NaturalAimController>(&unknownSet, &stepStartValues, formulation);
  else
    aimController = std::make_unique<AimController>(&unknownSet, &stepStartValues, formulation);
  logMsg(1) << formulation->name << " is selected!\n";
  reservoir = createReservoirModule();
  fluidEvaluations = createFluidEvaluations();
  aimController->fluid = fluidEvaluations.get();
  facilities = createFacilityManager();
  // Coupled mechanics live in this model's system; GlobalData owns the solver.
  if (kind == kFlowTransport && g.coupledGeomechanics && !g.geomechanicsSolver && g.geomechanicalDataSet)
    g.geomechanicsSolver = new GeomechanicsSolver();
  geomechanicsLink = kind == kFlowTransport && g.coupledGeomechanics ? g.geomechanicsSolver : nullptr;
  if (geomechanicsLink) reservoir->mechanics = geomechanicsLink;
  mechanicsState = GeomechanicsState();
  subProblem = createSubProblem(index);
  setupLinearSystem();
  resultsDumper = std::make_unique<ResultsDumper>(modelName, this, this);
  dumper = resultsDumper.get();
}

void FlowTransportModel::setup(int index) { setupAs(index, "FLOW_TRANSPORT", kFlowTransport); }
void FlowModel::setup(int index) { setupAs(index, "FLOW", kFlow); }
void TransportModel::setup(int index) { setupAs(index, "TRANSPORT", kTransport); }

void FlowTransportModel::setupLinearSystem() {
  const PropertyLayout& L = propertyLayout();
  GeomechanicsSolver* geo = geomechanicsLink;
  blockCounts.assign(static_cast<size_t>(L.unknownBlockKinds), 0);
  blockCounts[0] = static_cast<size_t>(reservoir->blockCount + facilities->blockCount + (geo ? geo->blockCount : 0));
  if (blockCounts.size() > 1)
    blockCounts[1] = static_cast<size_t>(reservoirLinkRows(*reservoir, *formulation) + facilities->linkCount +
                                         (geo ? geo->linkCount : 0));
  blockStatuses.resize(blockCounts.size());
  for (size_t k = 0; k < blockCounts.size(); ++k) blockStatuses[k].resize(blockCounts[k], 0);
  firstKindCount = blockCounts[0];
  kind0Status = &blockStatuses[0];
  facilities->countUnknowns();
  if (geo) {
    int counter = reservoir->valueCount + facilities->unknownCount;
    geo->assignUnknownOffsets(counter);
  }
  // The linear systems size themselves from the cells and rows per cell.
  LinearSystemLayout& layout = linearSystemLayout();
  layout.nCells = reservoir->blockCount;
  layout.nPrimary = L.conservationRowCount;
  layout.nEquations = L.cellRowCount;
  subProblem->createLinearSystem();
  reservoir->statusArray = kind0Status;
  reservoir->setup();
  aimController->setup(static_cast<int>(blockCounts[0]));
}

void FlowTransportModel::buildUnknownLayout() {
  const size_t res0 = static_cast<size_t>(reservoir->blockCount);
  const size_t res1 = static_cast<size_t>(reservoirLinkRows(*reservoir, *formulation));
  unknownSet.addRange(0, 0, res0);
  unknownSet.addRange(1, 0, res1);
  facilities->addIndexRanges(unknownSet);
  if (GeomechanicsSolver* geo = geomechanicsLink) {
    const size_t a = res0 + static_cast<size_t>(facilities->blockCount);
    const size_t b = res1 + static_cast<size_t>(facilities->linkCount);
    unknownSet.addRange(0, a, a + static_cast<size_t>(geo->blockCount));
    unknownSet.addRange(1, b, b + static_cast<size_t>(geo->linkCount));
  }
  unknownSet.finalizeLayout(blockStatuses);
  stepStartValues.keepSlots(stepStartSlots(), reservoir->blockCount);
  stepStartValues.allocate(unknownSet);
  lastPassValues.buffers.clear();  // shaped again by the next sequential step
}

// A new active set (the window moved, or a later section changed ACTNUM):
// the wells are built again for the new cell numbers and go on from their
// states saved at the end of the last step. The old linear system refers to
// the old wells' couplings, so it goes before them.
void FlowTransportModel::takeNewActiveSet() {
  GlobalData& g = getGlobalData();
  subProblem->linearSystem.reset();
  buildWellPerforations(g);
  std::vector<WellStateRecord> saved = facilities->stateRecords;
  facilities->countUnknowns();
  reservoir->blockCount = processCellCount();
  rebuildSystem();
  facilities->setupWells(&unknownSet, &stepStartValues, formulation, false);
  if (GeomechanicsSolver* geo = geomechanicsLink)
    geo->init(reservoir->blockCount + facilities->blockCount,
              reservoirLinkRows(*reservoir, *formulation) + facilities->linkCount, &unknownSet, &stepStartValues,
              formulation);
  subProblem->resetSystem();
  facilities->scatterIndices(blockStatuses);
  facilities->stateRecords = std::move(saved);
  facilities->restoreStates(true);
  g.wellsChanged = false;
}

void FlowTransportModel::rebuildSystem() {
  formulation->useCounts();
  setupLinearSystem();
  unknownSet.resizeBlocks(blockCounts);
  buildUnknownLayout();
  takeOverWells(false);
  subProblem->setupSystem();
  copyFullToWindow(getGlobalData().grid.cellMap);
  reservoir->updateExplicitCellProperties(aimController.get());
}

void FlowTransportModel::initialize(int fresh) {
  formulation->useCounts();
  GlobalData& g = getGlobalData();
  GeomechanicsSolver* geo = geomechanicsLink;
  const int firstGeoBlock = reservoir->blockCount + facilities->blockCount;
  const int firstGeoLink = reservoirLinkRows(*reservoir, *formulation) + facilities->linkCount;
  if (fresh) {
    buildStatusTables();
    buildUnknownLayout();
  }
  if (geo) geo->init(firstGeoBlock, firstGeoLink, &unknownSet, &stepStartValues, formulation);
  reservoir->initializeCells();
  std::vector<WellStateRecord> wellStatesRead;
  if (g.control.restartMode == 2) {
    // A read that fails in a damaged file would leave a part of the state as
    // the deck set it: the run would go on from a mix.
    H5WriteCheck reads;
    readRestart(g.control.restartFile, g.control.restartIndex);
    resultsDumper->readWellStates(g.control.restartFile, g.control.restartIndex, wellStatesRead);
    reservoir->reinitializeCells();
    restoreRecordedRows(0, true);
    restoreRecordedConnections();
    // Before the cells' properties are computed from the rows: they were
    // computed with these choices when the record was written.
    formulation->restoreHeldCellChoices(recordedChoices_);
    formulation->restoreHeldCellValues(recordedValues_);
    readAimRecord();
    if (reads.failed())
      refuseRestartFile(g.control.restartFile, ": record " + std::to_string(g.control.restartIndex) + " of the model \"" +
                                                   resultsDumper->name + "\" cannot be read whole; the file is damaged.");
  }
  // A cell whose initial flash failed has no status, hence no unknowns.
  if (!blockStatuses.empty()) {
    const std::vector<int>& cells = blockStatuses[0];
    const int S = propertyLayout().statusCount;
    for (int i = 0; i < reservoir->blockCount && static_cast<size_t>(i) < cells.size(); ++i)
      if (cells[static_cast<size_t>(i)] < 0 || cells[static_cast<size_t>(i)] >= S)
        fatalError(1, "ERROR! No phase state was found for the initial state of cell " + cellPlace(g, i) +
                          " (its flash failed): check the fluid data and the cell's pressure, temperature and " +
                          "composition. Exit...\n");
  }
  if (fresh) {
    unknownSet.applyStatusChanges(blockStatuses);
    // The restored values carry no unknowns (a cell whose status the restart
    // did not change keeps none): every block is seeded anew.
    if (g.control.restartMode == 2) unknownSet.renumber();
  } else
    unknownSet.finalizeLayout(blockStatuses);
  facilities->scatterIndices(blockStatuses);
  reservoir->updateProperties(nullptr, reservoir->blockCount);
  // The mechanics' initialisation next lays several times what the heap
  // holds free here: pages given back now were faulted in again (on the
  // 50,000-cell poroelastic deck 50 MB more zero-filled, the same peak).
  reservoir->packCellRows(!geo);
  const bool wellsRead = !wellStatesRead.empty();
  facilities->setupWells(&unknownSet, &stepStartValues, formulation, wellsRead);
  if (geo) geo->init(firstGeoBlock, firstGeoLink, &unknownSet, &stepStartValues, formulation);
  // Sections before the restart record are applied again. Applying a section
  // saves the mechanics state, which must not replace the one just read.
  // A record of day 0 holds the mechanics before their initialisation, which
  // the restart then solves as the run did.
  const bool restartMechanics = geo && g.control.restartMode == 2 && Statistics::instance().stepsPerformed > 0;
  GeomechanicsState mechanicsRead;
  if (restartMechanics) mechanicsRead = mechanicsState;
  g.currentSectionIndex = 0;
  while (g.currentSectionIndex < g.savedSectionIndex) {
    advanceInputSection(g);
    applyInputSection();
  }
  // The restored well states win over what the replayed sections set.
  if (wellsRead) {
    // A well the replayed sections shut saves no state: its slot is empty, as
    // in the record its run wrote.
    facilities->stateRecords.clear();
    facilities->saveStates();
    ResultsDumper::requireSameWells(g.control.restartFile, wellStatesRead, facilities->stateRecords,
                                    facilities->wellList());
    facilities->scatterIndices(blockStatuses);
    facilities->stateRecords = std::move(wellStatesRead);
    // The halves share the wells, whose rows are still the half's set up
    // first: that half's own record put its rows there, and this half's
    // states (its bottom-hole pressures, which it moved in its own last pass)
    // must not replace them, or the restart's first pass starts elsewhere
    // than the run's did.
    FlowTransportModel* holder = modelKind != kFlowTransport ? wellsHolder() : nullptr;
    std::vector<double> held;
    if (holder == this || (holder && holder->unknownSet.blocks.empty())) holder = nullptr;
    if (holder) {
      const UnknownBlock& b = holder->unknownSet.blocks[0];
      const size_t from = static_cast<size_t>(holder->reservoir->blockCount) * b.width;
      for (size_t k = from; k < b.values.size(); ++k) held.push_back(b.values[k].val);
    }
    facilities->restoreStates(true);
    if (holder) {
      UnknownBlock& b = holder->unknownSet.blocks[0];
      const size_t from = static_cast<size_t>(holder->reservoir->blockCount) * b.width;
      for (size_t k = 0; k < held.size(); ++k) b.values[from + k].val = held[k];
    }
    restoreRecordedRows(static_cast<size_t>(reservoir->blockCount), false);
  }
  std::vector<double>().swap(recordedRows_);
  std::vector<int>().swap(recordedStatuses_);
  std::vector<char>().swap(recordedChoices_);
  std::vector<double>().swap(recordedConnections_);
  std::vector<double>().swap(recordedValues_);
  // Coupled mechanics go on from the record's displacements and plastic strains.
  if (restartMechanics) {
    mechanicsState = std::move(mechanicsRead);
    geo->restoreState(mechanicsState);
    prepareGeomechanicalInitialization(g);
    reservoir->updateProperties(nullptr, reservoir->blockCount);
  }
  if (g.control.restartTime > 1e-12) readAimRecord();
  // The other half set the shared wells up in its own rows.
  if (modelKind != kFlowTransport && wellsHolder() && wellsHolder() != this) takeWellRowsFrom(*wellsHolder(), true);
  takeOverWells(false);
  subProblem->resetSystem();
  logMsg(2) << modelName << std::endl;
}

void FlowTransportModel::applyInputSection() {
  formulation->useCounts();
  GlobalData& g = getGlobalData();
  GeomechanicsSolver* geo = geomechanicsLink;
  if (g.activeCellsChanged) takeNewActiveSet();
  if (g.wellsChanged) {
    facilities->setupWells(&unknownSet, &stepStartValues, formulation, false);
    if (geo)
      geo->init(reservoir->blockCount + facilities->blockCount,
                reservoirLinkRows(*reservoir, *formulation) + facilities->linkCount, &unknownSet, &stepStartValues,
                formulation);
    // The half that applies the section first sets its new wells up; the other takes their rows.
    if (modelKind != kFlowTransport) {
      SectionApplier& a = sectionApplier();
      if (a.model && a.model != this && a.section == g.currentSectionIndex)
        takeWellRowsFrom(*a.model, true);
      else
        a = {this, g.currentSectionIndex};
    }
    takeOverWells(false);
    subProblem->resetSystem();
  }
  facilities->saveStates();
  if (geo) geo->saveState(mechanicsState);
  if (g.control.implicitScheme != kNoSchemeGiven) {
    if (subProblem->linearSystem) subProblem->linearSystem->partChanged[RESERVOIR] = true;
    aimController->readSettings();
    aimController->setup(static_cast<int>(firstKindCount));
  }
  subProblem->readSettings();
}

void FlowTransportModel::updateForTime(double time) {
  facilities->saveStates();
  // The sequential halves share the wells: the flow half writes their tables.
  if (modelKind != kTransport)
    for (Well* w : facilities->wellList())
      if (w && w->hasPerforations()) w->writeTables(time);
  if (GeomechanicsSolver* geo = geomechanicsLink) {
    geo->saveState(mechanicsState);
    geo->writeOutput(time);
  }
}

// Rows of a restart record: pressure, temperature, then the compositions.
void FlowTransportModel::readRestartState(const std::string& file, int index, ADVector& rows) {
  const PropertyLayout& L = propertyLayout();
  std::vector<double> values;
  std::vector<int> statuses;
  resultsDumper->readStateVariables(file, index, values, statuses);
  const size_t width = static_cast<size_t>(2 + L.nc);
  const size_t stride = unknownSet.blocks.empty() ? static_cast<size_t>(L.total) : unknownSet.blocks[0].width;
  const size_t n = std::min({values.size() / width, rows.size() / stride, statuses.size(), kind0Status->size()});
  for (size_t i = 0; i < n; ++i) {
    ADScalar* row = &rows[i * stride];
    const double* v = &values[i * width];
    // A damaged file can hold any bits: no cell starts from a state no run writes.
    // The rows after the cells are the wells': one without an open
    // perforation takes no part in the run and keeps the zero state it had.
    const bool wellRow = reservoir && i >= static_cast<size_t>(reservoir->blockCount);
    const bool idleWell = wellRow && v[0] == 0.0 && v[1] == 0.0;
    if (!idleWell && !(v[0] > 0.0 && v[0] < 1e30 && v[1] >= 0.0 && v[1] < 1e30))
      refuseRestartFile(file, ": record " + std::to_string(index) + " holds pressure " + std::to_string(v[0]) +
                                  " and temperature " + std::to_string(v[1]) + " for cell " +
                                  cellPlace(getGlobalData(), static_cast<int>(i)) + "; the file is damaged.");
    row[L.PRES] = v[0];
    row[L.TEMP] = v[1];
    for (int j = 0; j < L.nc; ++j) row[L.ZC + j] = v[2 + j];
    (*kind0Status)[i] = statuses[i];
  }
  // The whole rows, kept until the cells' initialisation is done. A record
  // whose rows do not hold its own "PTZ" values was never written: its file
  // took the history before it from a file of an earlier version.
  recordedRows_.clear();
  const size_t w = static_cast<size_t>(L.totalWorking);
  if (resultsDumper->readStateRows(file, index, recordedRows_) && recordedRows_.size() >= n * w) {
    for (size_t i = 0; i < n; ++i)
      if (recordedRows_[i * w + L.PRES] != values[i * width] || recordedRows_[i * w + L.TEMP] != values[i * width + 1]) {
        recordedRows_.clear();
        break;
      }
  } else {
    recordedRows_.clear();
  }
  recordedStatuses_.assign(statuses.begin(), statuses.begin() + static_cast<std::ptrdiff_t>(n));
  resultsDumper->readHeldChoices(file, index, recordedChoices_);
  resultsDumper->readConnectionValues(file, index, static_cast<size_t>(reservoirLinkRows(*reservoir, *formulation)),
                                      recordedConnections_);
  int heldWidth = 0;
  if (formulation->heldCellValues(heldWidth)) resultsDumper->readHeldValues(file, index, heldWidth, recordedValues_);
  // Minerals: the restart's amounts, which the cells' set-up then keeps.
  if (L.ns > 0) {
    std::vector<double> minerals;
    const bool read = resultsDumper->readMinerals(file, index, minerals);
    const size_t m = read ? std::min(n, minerals.size() / static_cast<size_t>(L.ns)) : 0;
    for (size_t i = 0; i < m; ++i)
      for (int s = 0; s < L.ns; ++s) rows[i * stride + L.SOLIDS + s] = minerals[i * L.ns + s];
    getGlobalData().reactions.mineralsRestored = read;
  }
  if (geomechanicsLink) {
    WellStateRecord record;
    std::vector<double> plastic;
    resultsDumper->readGeoState(file, index, record, &plastic);
    if (!record.empty()) unpackGeomechanicsState(record, mechanicsState);
    mechanicsState.plasticState = std::move(plastic);
  }
}

const std::vector<double>* FlowTransportModel::geomechanicsPlasticState() const {
  return geomechanicsLink ? &mechanicsState.plasticState : nullptr;
}

const WellStateRecord* FlowTransportModel::geomechanicsState() const {
  if (!geomechanicsLink) return nullptr;
  packGeomechanicsState(mechanicsState, geoRecord_);
  return &geoRecord_;
}

void FlowTransportModel::readAimRecord() {
  const ControlInputData& c = getGlobalData().control;
  AimState s = aimState();
  resultsDumper->readAimState(c.restartFile, c.restartIndex, s);
  restoreAimState(s);
}

// A Newton step starts from the connections' unknowns of the last: the
// restart starts from them too, not from the pressure differences that
// start a run.
const std::vector<double>* FlowTransportModel::connectionValues() const {
  const size_t n = reservoir && formulation ? static_cast<size_t>(reservoirLinkRows(*reservoir, *formulation)) : 0;
  if (n == 0) return nullptr;
  connectionValues_.assign(n, 0.0);
  if (unknownSet.blocks.size() > 1) {
    const UnknownBlock& b = unknownSet.blocks[1];
    const size_t w = static_cast<size_t>(b.width), m = w > 0 ? std::min(n, b.values.size() / w) : 0;
    for (size_t k = 0; k < m; ++k) connectionValues_[k] = b.values[k * w].val;
  }
  return &connectionValues_;
}

void FlowTransportModel::restoreRecordedConnections() {
  if (recordedConnections_.empty() || unknownSet.blocks.size() < 2) return;
  UnknownBlock& b = unknownSet.blocks[1];
  const size_t w = static_cast<size_t>(b.width);
  const size_t m = w > 0 ? std::min(recordedConnections_.size(), b.values.size() / w) : 0;
  for (size_t k = 0; k < m; ++k) b.values[k * w].val = recordedConnections_[k];
}

const std::vector<char>* FlowTransportModel::heldCellChoices() const {
  return formulation ? formulation->heldCellChoices() : nullptr;
}

const std::vector<double>* FlowTransportModel::heldCellValues(int& width) const {
  return formulation ? formulation->heldCellValues(width) : nullptr;
}

LargestChanges FlowTransportModel::largestChanges() const {
  return {reservoir->maxPressureChange, reservoir->maxSaturationChange, reservoir->maxCompositionChange,
          reservoir->maxTemperatureChange};
}

void FlowTransportModel::restoreLargestChanges(const LargestChanges& c) {
  reservoir->maxPressureChange = c.dp;
  reservoir->maxSaturationChange = c.ds;
  reservoir->maxCompositionChange = c.dx;
  reservoir->maxTemperatureChange = c.dt;
}

StepRuleState FlowTransportModel::stepRuleState() const {
  StepRuleState s;
  std::copy_n(stepGrowth.target, 4, s.target);
  s.failedStep = stepGrowth.failedStep;
  s.newtonIterations =
      restoredNewtonIterations_ >= 0 ? restoredNewtonIterations_ : Statistics::instance().newtonIterations;
  return s;
}

void FlowTransportModel::restoreStepRuleState(const StepRuleState& s) {
  std::copy_n(s.target, 4, stepGrowth.target);
  stepGrowth.failedStep = s.failedStep;
  restoredNewtonIterations_ = s.newtonIterations;
}

void FlowTransportModel::restoreRecordedRows(size_t first, bool statuses) {
  const size_t w = static_cast<size_t>(propertyLayout().totalWorking);
  if (recordedRows_.empty() || unknownSet.blocks.empty() || w == 0) return;
  UnknownBlock& b = unknownSet.blocks[0];
  const size_t stride = static_cast<size_t>(b.width);
  const size_t n = std::min({recordedRows_.size() / w, b.values.size() / stride, recordedStatuses_.size(),
                             kind0Status->size()});
  for (size_t i = first; i < n; ++i) {
    ADScalar* row = &b.values[i * stride];
    const double* v = &recordedRows_[i * w];
    for (size_t s = 0; s < std::min(w, stride); ++s) row[s].val = v[s];
    if (statuses) (*kind0Status)[i] = recordedStatuses_[i];
  }
}

const std::vector<WellStateRecord>& FlowTransportModel::wellStates() const { return facilities->stateRecords; }

// With the active window: the input-cell number of every cell of the window.
const std::vector<int>& FlowTransportModel::activeCells() const {
  const GlobalData& g = getGlobalData();
  return g.control.activeWindow ? g.inactiveCells : ResultsSource::activeCells();
}

AimState FlowTransportModel::aimState() const {
  const AimController& a = *aimController;
  AimState s;
  s.levels = a.levels;
  s.cfl = a.cfl;
  s.perNode = a.flowTable;
  s.perNodeCount = a.tableWidth;
  s.cflLimit = a.cflLimit;
  s.maxCfl = a.maxCfl;
  s.stepLimit = a.scaledLimit;
  return s;
}

void FlowTransportModel::restoreAimState(const AimState& s) {
  AimController& a = *aimController;
  a.restoreLevels(s.levels);
  std::copy_n(s.cfl.begin(), std::min(s.cfl.size(), a.cfl.size()), a.cfl.begin());
  std::copy_n(s.perNode.begin(), std::min(s.perNode.size(), a.flowTable.size()), a.flowTable.begin());
  a.cflLimit = s.cflLimit;
  a.maxCfl = s.maxCfl;
  a.scaledLimit = s.stepLimit;
}

void FlowTransportModel::writeReportOutput(int n) {
  const GlobalData& g = getGlobalData();
  const double dt = simulationClock().timeStep;
  facilities->saveStates();
  // The window's lumped cells carry no velocity field: streamlines only when it covers the whole grid.
  const bool whole = !g.control.activeWindow || g.grid.nb == g.setupGrid.nb;
  if (whole && n > 0 && g.control.streamlines > 0) traceStreamlines();
  if (!whole) streamlineSet.lines.clear();
  if (g.control.activeWindow) {
    if (n > 0) copyWindowToFull(g.grid.cellMap);
    if (!fullGridCopy.buffers.empty()) resultsDumper->writeReport(n, stateRowsOf(fullGridCopy.buffers[0]), nullptr, dt);
  } else if (!unknownSet.blocks.empty()) {
    const AimController& a = *aimController;
    const AimView aim(a.levels, a.cfl, a.flowTable, a.tableWidth, a.cflLimit, a.maxCfl);
    resultsDumper->writeReport(n, stateRowsOf(unknownSet.blocks[0]), &aim, dt);
  }
}

// At a report time whatever the output frequency: the window must not move
// with what the run writes, nor in the middle of a step's Newton iterations.
void FlowTransportModel::moveActiveWindow() {
  const GlobalData& g = getGlobalData();
  if (!g.control.activeWindow || g.control.aw_mode != 2 || unknownSet.blocks.empty()) return;
  facilities->saveStates();
  if (updateActiveWindow()) takeNewActiveSet();
}

// Only the text results take a block per iteration: the HDF5 record of the
// report would overwrite the cells' rows, and saving the wells' states would
// move the point a cut step goes back to.
void FlowTransportModel::writeNewtonOutput(int n) {
  const GlobalData& g = getGlobalData();
  if (getOutputSettings().format != kTextOutput || g.control.activeWindow || unknownSet.blocks.empty()) return;
  resultsDumper->dumpState(n, stateRowsOf(unknownSet.blocks[0]));
}

void FlowTransportModel::traceStreamlines() {
  const GlobalData& g = getGlobalData();
  if (streamlinesRefused || !reservoir) return;
  std::string why;
  if (!reconstructCellVelocities(streamlineSet, *reservoir, g, why)) {
    streamlinesRefused = true;
    streamlineSet.lines.clear();
    logMsg(1) << "Warning: STREAMLINES needs a Cartesian grid (" << why << "); no streamlines are traced.\n";
    return;
  }
  std::vector<int> starts, ends;
  for (const auto& w : g.wellObjects)
    if (w && !w->perforationCells.empty()) (w->sign() == -1 ? ends : starts).push_back(w->perforationCells.front());
  traceFromCells(streamlineSet, g.control.streamlines, starts, ends);
  if (streamlineSet.stoppedAtLimit > 0)
    logMsg(1) << "Streamlines: " << streamlineSet.stoppedAtLimit
              << " stopped at the step limit (a closed velocity loop) at time " << simulationClock().currentTime << "\n";
}

void FlowTransportModel::printStatistics() {
  aimController->printStatistics();
  Model::printStatistics();
}

double FlowTransportModel::limitByChanges(double dt, double mult, int first, int last, int step) {
  const ControlInputData& c = getGlobalData().control;
  double m = mult;
  aimController->limitMultiplier(dt, m);
  if (std::fabs(m - c.dt_mult_max) >= 1e-12) {
    restoredNewtonIterations_ = -1;
    return m;
  }
  const double changes[4] = {reservoir->maxPressureChange, reservoir->maxTemperatureChange,
                             reservoir->maxSaturationChange, reservoir->maxCompositionChange};
  const double w = c.omega;
  for (int k = first; k <= last; k += step) {
    const double eta = c.target_change[k];
    const double candidate = (1.0 + w) * eta / (w * eta + changes[k]);
    if (m > candidate) m = candidate;  // a candidate that is not a number leaves m
  }
  // The first step after a restart: the last step's iterations are the record's.
  const int n = restoredNewtonIterations_ >= 0 ? restoredNewtonIterations_ : Statistics::instance().newtonIterations;
  restoredNewtonIterations_ = -1;
  return std::min(m, stepGrowth.limit(dt, changes, first, last, step, w, c.dt_mult_max, n, c.maxNewtonIterations));
}

double FlowTransportModel::timeStepMultiplier(double dt, double mult) { return limitByChanges(dt, mult, 0, 3); }
double FlowModel::timeStepMultiplier(double dt, double mult) { return limitByChanges(dt, mult, 0, 0); }

void FlowModel::writeReportOutput(int n) {
  if (getOutputSettings().format == kTextOutput) {
    facilities->saveStates();
    return;
  }
  FlowTransportModel::writeReportOutput(n);
}

void FlowModel::writeStepOutput() {}
double TransportModel::timeStepMultiplier(double dt, double mult) { return limitByChanges(dt, mult, 2, 3); }

template <class F>
void FlowTransportModel::forEachHandedRow(const UnknownBlock& mine, const UnknownBlock& theirs, size_t startRows,
                                          F f) const {
  const size_t w = static_cast<size_t>(mine.width);
  const int n = std::min<int>(processCellCount(), static_cast<int>(std::min(mine.blockCount, theirs.blockCount)));
  for (int i = 0; i < n; ++i) f(static_cast<size_t>(i) * w, static_cast<size_t>(i));
  // A multisegment well's nodes split like cells: pressure from the flow
  // half, saturations from the transport half.
  const size_t rows = std::min({mine.blockCount, theirs.blockCount, startRows});
  for (const Well* well : facilities->wellList()) {
    if (!well || !well->hasPerforations() || well->wellType != Well::kGenWell) continue;
    const size_t first = static_cast<size_t>(well->firstNodeRow);
    for (size_t i = first; i < first + static_cast<size_t>(well->blockCount) && i < rows; ++i) f(i * w, i);
  }
}

template <class CopyCell>
void FlowTransportModel::takeCellValuesFrom(Model& other, int otherKind, CopyCell copy) {
  if (other.modelKind != otherKind || unknownSet.blocks.empty() || other.unknownSet.blocks.empty()) return;
  UnknownBlock& mine = unknownSet.blocks[0];
  const UnknownBlock& theirs = other.unknownSet.blocks[0];
  const DenseBlockBuffer& start = stepStartValues.wholeRows(0);
  forEachHandedRow(mine, theirs, static_cast<size_t>(start.rows),
                   [&](size_t r, size_t) { copy(mine, theirs, start, r); });
  reservoir->updateProperties(nullptr, reservoir->blockCount);
}

// The sequential halves share the run's wells: the half about to work takes
// them over, with its own unknowns, formulation, row counts and the handlers
// of its own block linear system (each system holds the well blocks its
// handlers were made with; the other half's handlers wait in that half).
void FlowTransportModel::takeOverWells(bool rebind) {
  if (modelKind == kFlowTransport) return;
  formulation->useCounts();
  const std::vector<Well*>& wells = facilities->wellList();
  FlowTransportModel* holder = wellsHolder();
  if (holder != this) {
    if (holder) {
      holder->wellHandlers_.resize(wells.size());
      for (size_t k = 0; k < wells.size(); ++k)
        if (wells[k]) holder->wellHandlers_[k] = std::move(wells[k]->mlsbHandler);
    }
    wellHandlers_.resize(wells.size());
    for (size_t k = 0; k < wells.size(); ++k)
      if (wells[k]) wells[k]->mlsbHandler = std::move(wellHandlers_[k]);
    wellsHolder() = this;
  }
  // Set-up only hands over the handlers: the system about to be set up makes its own.
  if (!rebind) return;
  facilities->bindWells(&unknownSet, &stepStartValues, formulation);
  facilities->scatterIndices(blockStatuses);
}

// The wells' rows from the other half: whole (nodes and segments) when this
// half takes them over for the first time, for only the half set up first
// set the wells up; afterwards the segment rates and the node statuses. The
// segments follow each half's own link rows.
void FlowTransportModel::takeWellRowsFrom(const Model& other, bool whole) {
  if (other.unknownSet.blocks.empty() || unknownSet.blocks.empty() || blockStatuses.empty()) return;
  const auto* half = dynamic_cast<const FlowTransportModel*>(&other);
  if (!half || !half->facilities) return;
  UnknownBlock& mine = unknownSet.blocks[0];
  const UnknownBlock& theirs = other.unknownSet.blocks[0];
  const size_t w = static_cast<size_t>(std::min(mine.width, theirs.width));
  std::vector<int>& statuses = blockStatuses[0];
  const size_t first = static_cast<size_t>(reservoir->blockCount);
  const size_t last = std::min({first + static_cast<size_t>(facilities->blockCount), mine.blockCount,
                                theirs.blockCount, statuses.size()});
  // A multisegment well's node rows are handed over like cells after the
  // first time; a standard well's row (its bottom-hole pressure) whole.
  std::vector<char> split(last > first ? last - first : 0, 0);
  for (const Well* well : facilities->wellList()) {
    if (!well || well->wellType != Well::kGenWell) continue;
    for (int n = 0; n < well->blockCount; ++n) {
      const size_t i = static_cast<size_t>(well->firstNodeRow + n);
      if (i >= first && i < last) split[i - first] = 1;
    }
  }
  for (size_t i = first; i < last; ++i) {
    if (whole || !split[i - first])
      for (size_t k = 0; k < w; ++k) mine.values[i * mine.width + k].val = theirs.values[i * theirs.width + k].val;
    statuses[i] = theirs.status[i];
  }
  if (unknownSet.blocks.size() > 1 && other.unknownSet.blocks.size() > 1) {
    UnknownBlock& a = unknownSet.blocks[1];
    const UnknownBlock& b = other.unknownSet.blocks[1];
    const size_t n = static_cast<size_t>(std::min(facilities->linkCount, half->facilities->linkCount));
    const size_t at = static_cast<size_t>(facilities->reservoirLinkRows);
    const size_t from = static_cast<size_t>(half->facilities->reservoirLinkRows);
    const size_t width = whole ? static_cast<size_t>(std::min(a.width, b.width)) : 1;
    for (size_t j = 0; j < n && at + j < a.blockCount && from + j < b.blockCount; ++j)
      for (size_t k = 0; k < width; ++k)
        a.values[(at + j) * a.width + k].val = b.values[(from + j) * b.width + k].val;
  }
  unknownSet.applyStatusChanges(blockStatuses);
  facilities->scatterIndices(blockStatuses);
}

// Each pass of the flow checks its balances on the pore volumes the
// mechanics moved since the flow last solved: a pass that took them as they
// stood when the flow last solved would "converge" at once and leave the
// move untaken.
void FlowTransportModel::takeStateFrom(Model& other) {
  if (modelKind != kFlowTransport || other.modelKind != kGeomechanics) return;
  reservoir->updateProperties(nullptr, reservoir->blockCount);
}

int FlowTransportModel::minimumSequentialPasses() const {
  const GlobalData& g = getGlobalData();
  return modelKind == kFlowTransport && g.sequentialGeomechanics && !g.coupledGeomechanics ? 2 : 1;
}

void FlowTransportModel::restoreSequentialStart() {
  if (modelKind == kFlowTransport) {
    // A failed step under mechanics solved apart is taken again from its
    // start: the cells' rows, what they owe and the wells' states.
    // The numbering's property update reads the mechanics of the failed
    // passes: the rows, and the content the step starts from, are the
    // saved ones; the first pass takes the mechanics' restored pore volumes.
    stepStartValues.restore(unknownSet);
    static_cast<FlowTransportProblem&>(*subProblem).syncNumbering();
    stepStartValues.restore(unknownSet);
    return;
  }
  takeOverWells();
  stepStartValues.restore(unknownSet);
  static_cast<FlowTransportProblem&>(*subProblem).syncNumbering();
}

// Flow takes the saturations the transport solved for. The dead-oil flow's
// pressures go on from its own last pass: taken back to the step start,
// every pass solved the whole step's pressure change again, where from the
// last pass it only follows what the new saturations changed. The
// total-velocity flow starts again from the step start: its transport moves
// the pressures too, and a flow that went on from its last pass took more
// passes (median 5 against 4 on the 100,000-cell flood).
void FlowModel::takeStateFrom(Model& other) {
  takeOverWells();
  for (Well* well : facilities->wellList())
    if (well) {
      well->heldInjection.clear();
      well->heldTotals.clear();
    }
  const PropertyLayout& L = propertyLayout();
  weighBalances();
  const bool taken = stepEndFrom_ == &other && other.solveCount == stepEndSolves_;
  stepEndFrom_ = nullptr;
  if (taken) return;
  const bool warm = !formulation->isTotalVelocity();
  takeCellValuesFrom(other, kTransport, [&](UnknownBlock& mine, const UnknownBlock& theirs,
                                            const DenseBlockBuffer& start, size_t r) {
    for (int p = 0; p < std::min(2, L.np); ++p) mine.values[r + L.SAT + p].val = theirs.values[r + L.SAT + p].val;
    if (!warm) mine.values[r + L.PRES].val = start.values[static_cast<int64_t>(r + L.PRES)];
  });
}

// The step's end is the transport's: its pressures and saturations, and what
// each cell owes its balances, so that both halves start the next step from
// the accepted state (the flow's own rows hold the saturations of the pass
// before, and the total-velocity transport moved the pressures).
void FlowModel::takeStepEndFrom(Model& last) {
  takeOverWells();
  const PropertyLayout& L = propertyLayout();
  takeCellValuesFrom(last, kTransport, [&](UnknownBlock& mine, const UnknownBlock& theirs, const DenseBlockBuffer&,
                                           size_t r) {
    for (int p = 0; p < std::min(2, L.np); ++p) mine.values[r + L.SAT + p].val = theirs.values[r + L.SAT + p].val;
    mine.values[r + L.PRES].val = theirs.values[r + L.PRES].val;
    for (int c = 0; c < L.nc; ++c) mine.values[r + L.CARRIED + c].val = theirs.values[r + L.CARRIED + c].val;
  });
  stepEndFrom_ = last.modelKind == kTransport ? &last : nullptr;
  stepEndSolves_ = last.solveCount;
}

// The pressure equation weighs each component's balance by the inverse of
// the mean molar density (at the step start) of the phase it belongs to: a
// sum of phase volumes, nearly blind to how the transport half splits the
// pore space between the phases, where the plain sum of moles changes with
// every saturation step by the density difference of the phases and sends
// the outer loop after it.
void FlowModel::weighBalances() {
  if (!dynamic_cast<DeadOilFormulationFlow*>(formulation) && !dynamic_cast<TotalVelocityFormulationFlow*>(formulation))
    return;
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  const DenseBlockBuffer& start = stepStartValues.wholeRows(0);
  const size_t w = static_cast<size_t>(unknownSet.blocks[0].width);
  const int n = std::min<int>(processCellCount(), start.rows);
  std::vector<double>& weights = formulation->balanceWeights;
  weights.assign(static_cast<size_t>(L.nc), 1.0);
  for (int p = 0; p < L.np && n > 0; ++p) {
    const int c = static_cast<size_t>(p) < set.firstComponentOfPhase.size() ? set.firstComponentOfPhase[p] : -1;
    if (c < 0 || c >= L.nc) continue;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += start.values[static_cast<int64_t>(static_cast<size_t>(i) * w + L.DENSITY + p)];
    if (sum > 0.0 && std::isfinite(sum)) weights[static_cast<size_t>(c)] = n / sum;
  }
}

// Transport takes the pressures the flow solved for. Its saturations go on
// from its own last pass: restarted from the step start, its Newton paths
// differed by their tolerance from pass to pass, enough to keep the
// pressures apart by the outer tolerance, and each pass solved the whole
// step's saturation change again (four to five iterations, one from the
// last pass).
void TransportModel::takeStateFrom(Model& other) {
  takeOverWells();
  if (other.modelKind == kFlow) takeWellRowsFrom(other, false);
  const PropertyLayout& L = propertyLayout();
  takeCellValuesFrom(other, kFlow, [&](UnknownBlock& mine, const UnknownBlock& theirs, const DenseBlockBuffer&,
                                       size_t r) { mine.values[r + L.PRES].val = theirs.values[r + L.PRES].val; });
  if (other.modelKind != kFlow) return;
  // The pressure equation's weights, for the velocities to split as the flow step summed them.
  formulation->balanceWeights = other.formulation->balanceWeights;
  // The transport moves the fluid with the flow step's total velocities.
  auto* flow = dynamic_cast<FlowTransportModel*>(&other);
  if (auto* split = dynamic_cast<TotalVelocityFormulationTransport*>(formulation);
      split && flow && flow->reservoir)
    split->takeVelocities(*flow->reservoir, *flow->formulation);
  auto* deadOil = dynamic_cast<DeadOilFormulationTransport*>(formulation);
  if (!deadOil || !flow || !flow->reservoir) return;
  deadOil->takeVelocities(*flow->reservoir, *flow->formulation);
  // The injectors' layers take the rates the flow step gave them, as the
  // connections take its velocities; the producers' perforations its totals.
  for (Well* well : facilities->wellList()) {
    if (!well || !well->isOpen()) continue;
    if (well->wellType == Well::kStdWell && well->injectorSign > 0) {
      const ADVector& q = well->perforationComponentRates;
      well->heldInjection.resize(q.size());
      for (size_t k = 0; k < q.size(); ++k) well->heldInjection[k] = q[k].val;
    } else if (well->injectorSign < 0) {
      well->holdPerforationTotals();
    }
  }
}

void TransportModel::finishSequentialStep(double dt) {
  static_cast<TransportProblem&>(*subProblem).keepRemainders(dt);
}

void FlowTransportModel::startActiveWindow() {
  ControlInputData& c = getGlobalData().control;
  const GridInputData& grid = getGlobalData().grid;
  fullGridCopy.allocate(unknownSet);
  fullGridCopy.save(unknownSet);
  if (!fullGridCopy.buffers.empty()) {
    const DenseBlockBuffer& full = fullGridCopy.buffers[0];
    windowStartValues.assign(full.values.data, full.values.data + full.values.count);
    windowStartStatus.assign(full.ints.data, full.ints.data + full.ints.count);
  }
  c.aw_i_last = static_cast<int>(grid.nx * 0.3 / c.aw_growth);
  if (c.aw_k_last == 0) c.aw_k_last = grid.nz;
  c.aw_state = 1;
}

// The farthest column, over the window's layers, of a cell that the run has
// changed since its start: its phase status, a saturation or an overall mole
// fraction by more than 1e-4, its pressure (temperature) by more than a
// thousandth of the largest pressure (temperature) change of the grid, or an
// open perforation in it (a well draws its cell at once). Lumping such a
// cell would hand its flow to the boundary cell and move the answer; cells
// the window lumps count with their boundary cell's state. -1 when none.
int FlowTransportModel::farthestChangedColumn() const {
  const GlobalData& g = getGlobalData();
  const ControlInputData& c = g.control;
  const GridInputData& grid = g.grid;
  if (fullGridCopy.buffers.empty()) return grid.nx - 1;
  const DenseBlockBuffer& full = fullGridCopy.buffers[0];
  const PropertyLayout& L = propertyLayout();
  const size_t cols = static_cast<size_t>(full.cols);
  const size_t n = std::min(static_cast<size_t>(full.rows), windowStartStatus.size());
  if (windowStartValues.size() < n * cols) return grid.nx - 1;
  const int nx = std::max(grid.nx, 1);
  const size_t layerCells = static_cast<size_t>(nx) * static_cast<size_t>(std::max(grid.ny, 1));
  const size_t first = static_cast<size_t>(std::max(c.aw_k_first, 0)) * layerCells;
  const size_t last = std::min(n, static_cast<size_t>(std::max(c.aw_k_last, 0)) * layerCells);
  auto change = [&](size_t i, int slot) {
    return slot >= 0 && static_cast<size_t>(slot) < cols
               ? std::fabs(full.values[i * cols + slot] - windowStartValues[i * cols + slot])
               : 0.0;
  };
  double largestP = 0.0, largestT = 0.0;
  for (size_t i = first; i < last; ++i) {
    largestP = std::max(largestP, change(i, L.PRES));
    largestT = std::max(largestT, change(i, L.TEMP));
  }
  const double tolP = 1e-3 * largestP, tolT = 1e-3 * largestT, tolS = 1e-4;
  int front = -1;
  for (const auto& entry : g.wells.wellSpecs)
    for (const Perforation& p : entry.second.perforations)
      if (p.status == 0 && static_cast<size_t>(p.cellIndex) >= first && static_cast<size_t>(p.cellIndex) < last)
        front = std::max(front, p.cellIndex % nx);
  for (size_t i = first; i < last; ++i) {
    const int column = static_cast<int>(i % static_cast<size_t>(nx));
    if (column <= front) continue;
    bool changed = full.ints[i] != windowStartStatus[i] || change(i, L.PRES) > tolP || change(i, L.TEMP) > tolT;
    for (int p = 0; p < L.np && !changed; ++p) changed = change(i, L.SAT + p) > tolS;
    for (int k = 0; k < L.nc && !changed; ++k) changed = change(i, L.ZC + k) > tolS;
    if (changed) front = column;
  }
  return front;
}

bool FlowTransportModel::updateActiveWindow() {
  GlobalData& g = getGlobalData();
  ControlInputData& c = g.control;
  GridInputData& grid = g.grid;
  const int nx = grid.nx;
  if (c.aw_delay >= 0 && c.aw_state == 1) return false;
  copyWindowToFull(grid.cellMap);
  const int changed = farthestChangedColumn();
  int R = c.aw_i_last;
  // The lumped cells have changed (their boundary cell did): the full grid
  // at once, whatever the delay and the ratio; the next growth starts from
  // the front the full grid shows.
  const bool lumpedChanged = c.aw_state == -1 && changed >= R;
  if (!lumpedChanged) {
    if (R >= 0.95 * nx || c.aw_delay >= 0) return false;
    windowFront = std::max(windowFront + 1, changed + 1);
    if (R < windowFront) c.aw_i_last = R = std::min(windowFront, nx - 1);
    const bool near = c.aw_ratio_limit > static_cast<double>(R) / windowFront;
    // The whole grid with the front far behind the boundary: lump beyond it
    // as it stands, rather than solve the untouched cells until it comes near.
    if (!near && c.aw_state == 1) return lumpBeyond(R);
    if (!near) return false;
  }
  if (c.aw_state == -1) {
    std::fill(grid.actnum.begin(), grid.actnum.end(), 1);
    logMsg(1) << "Full part of AW_MODE is activated " << std::endl;
    reprocessActiveGrid(g);
    c.aw_delay = c.aw_delay_after_full;
    c.aw_state = 1;
    subProblem->readSettings();
    return true;
  }
  int B = static_cast<int>(R * c.aw_growth);
  if (B >= 0.95 * nx) B = std::max(static_cast<int>(0.95 * nx), R);
  return lumpBeyond(B);
}

// The window up to column B, the cells beyond lumped into it; a window up to
// the last column lumps nothing and the grid stays whole.
bool FlowTransportModel::lumpBeyond(int B) {
  GlobalData& g = getGlobalData();
  ControlInputData& c = g.control;
  GridInputData& grid = g.grid;
  const int nx = grid.nx;
  c.aw_i_last = std::min(B, nx - 1);
  if (c.aw_i_last >= nx - 1) return false;
  const size_t layer = static_cast<size_t>(nx) * static_cast<size_t>(grid.ny);
  std::vector<int> mask(layer, 0);
  for (int j = 0; j < grid.ny; ++j)
    for (int i = c.aw_i_first; i <= c.aw_i_last && i < nx; ++i)
      if (i >= 0) mask[static_cast<size_t>(j) * nx + i] = 1;
  std::fill(grid.actnum.begin(), grid.actnum.end(), 0);
  for (int k = std::max(c.aw_k_first, 0); k < c.aw_k_last; ++k) {
    const size_t start = static_cast<size_t>(k) * layer;
    if (start + layer > grid.actnum.size()) break;
    std::copy(mask.begin(), mask.end(), grid.actnum.begin() + static_cast<std::ptrdiff_t>(start));
  }
  logMsg(1) << "Right boundary updated " << c.aw_i_last << std::endl;
  reprocessActiveGrid(g);
  c.aw_state = -1;
  subProblem->readSettings();
  return true;
}

namespace {
// Calls f(full cell i, window cell) for every full cell inside the window.
// Before the grid was first processed there is no map: the window is the
// whole grid, and its state must not be lost at the first move.
template <class F>
void forEachWindowCell(const std::vector<int>& map, int64_t fullRows, size_t windowRows, F f) {
  if (map.empty()) {
    const int64_t n = std::min<int64_t>(fullRows, static_cast<int64_t>(windowRows));
    for (int64_t i = 0; i < n; ++i) f(i, static_cast<size_t>(i));
    return;
  }
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(map.size()), fullRows);
  for (int64_t i = 0; i < n; ++i) {
    const int cell = map[static_cast<size_t>(i)];
    if (cell >= 0 && static_cast<size_t>(cell) < windowRows) f(i, static_cast<size_t>(cell));
  }
}
}  // namespace

void FlowTransportModel::copyWindowToFull(const std::vector<int>& map) {
  if (fullGridCopy.buffers.empty() || unknownSet.blocks.empty()) return;
  DenseBlockBuffer& full = fullGridCopy.buffers[0];
  const UnknownBlock& b = unknownSet.blocks[0];
  const size_t w = static_cast<size_t>(std::min(b.width, full.cols));
  auto copy = [&](int64_t i, size_t cell) {
    full.ints[i] = b.status[cell];
    for (size_t k = 0; k < w; ++k) full.values[i * full.cols + k] = b.values[cell * b.width + k].val;
  };
  forEachWindowCell(map, full.rows, b.blockCount, copy);
  // The cells a boundary cell lumps take its state: what flowed into the
  // lumped cell stays in the reservoir when the window grows.
  const GlobalData& g = getGlobalData();
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(map.size()), full.rows);
  for (int64_t i = 0; i < n; ++i) {
    if (map[static_cast<size_t>(i)] >= 0) continue;
    const int boundary = windowBoundaryCell(g.grid, g.control.aw_i_last, static_cast<int>(i));
    const int cell = boundary >= 0 ? map[static_cast<size_t>(boundary)] : -1;
    if (cell >= 0 && static_cast<size_t>(cell) < b.blockCount) copy(i, static_cast<size_t>(cell));
  }
}

// A boundary cell that lumps the cells beyond it starts from their pore-volume
// weighted mean state, so that the move keeps the fluid in place; when their
// phase statuses differ it keeps its own state.
void FlowTransportModel::averageLumpedCells(const std::vector<int>& map) {
  const GlobalData& g = getGlobalData();
  const GridInputData& grid = g.grid;
  const GridInputData& input = g.setupGrid;
  const DenseBlockBuffer& full = fullGridCopy.buffers[0];
  UnknownBlock& b = unknownSet.blocks[0];
  const size_t w = static_cast<size_t>(std::min(b.width, full.cols));
  const int B = g.control.aw_i_last, nx = grid.nx;
  if (B < 0 || B >= nx || !g.control.activeWindow) return;
  std::vector<double> sum(w);
  const int rows = std::max(grid.ny, 1) * grid.nz;
  for (int r = 0; r < rows; ++r) {
    const int first = r * nx + B, end = r * nx + nx;
    if (static_cast<size_t>(end) > map.size() || end > full.rows || static_cast<size_t>(end) > input.volume.size() ||
        static_cast<size_t>(end) > input.porosity.size())
      break;
    const int cell = map[static_cast<size_t>(first)];
    if (cell < 0 || static_cast<size_t>(cell) >= b.blockCount) continue;
    std::fill(sum.begin(), sum.end(), 0.0);
    double pv = 0.0;
    bool same = true;
    for (int i = first; i < end && same; ++i) {
      if (i != first && map[static_cast<size_t>(i)] >= 0) continue;  // active: not lumped
      same = full.ints[i] == full.ints[first];
      const double v = input.volume[static_cast<size_t>(i)] * input.porosity[static_cast<size_t>(i)];
      for (size_t s = 0; s < w; ++s) sum[s] += v * full.values[static_cast<int64_t>(i) * full.cols + s];
      pv += v;
    }
    if (!same || !(pv > 0.0)) continue;
    for (size_t s = 0; s < w; ++s) b.values[static_cast<size_t>(cell) * b.width + s].val = sum[s] / pv;
  }
}

// The coupled mechanics nodes' statuses into the model's lists.
void FlowTransportModel::takeMechanicsStatuses() {
  GeomechanicsSolver* geo = geomechanicsLink;
  if (!geo || blockStatuses.size() < 2) return;
  const size_t a = static_cast<size_t>(reservoir->blockCount + facilities->blockCount);
  const size_t b = static_cast<size_t>(reservoirLinkRows(*reservoir, *formulation) + facilities->linkCount);
  if (blockStatuses[0].size() >= a + geo->blockCount && blockStatuses[1].size() >= b + geo->linkIndexMap.size())
    geo->copyIndicesOut(blockStatuses[0].data() + a, blockStatuses[1].data() + b);
}

void FlowTransportModel::copyFullToWindow(const std::vector<int>& map) {
  if (!fullGridCopy.buffers.empty() && !unknownSet.blocks.empty()) {
    const DenseBlockBuffer& full = fullGridCopy.buffers[0];
    UnknownBlock& b = unknownSet.blocks[0];
    const size_t w = static_cast<size_t>(std::min(b.width, full.cols));
    forEachWindowCell(map, full.rows, std::min(b.blockCount, kind0Status->size()), [&](int64_t i, size_t cell) {
      (*kind0Status)[cell] = full.ints[i];
      for (size_t k = 0; k < w; ++k) b.values[cell * b.width + k].val = full.values[i * full.cols + k];
    });
    averageLumpedCells(map);
  }
  unknownSet.applyStatusChanges(blockStatuses);
  facilities->gatherIndices(blockStatuses);
  takeMechanicsStatuses();
  reservoir->updateProperties(nullptr, reservoir->blockCount);
}
