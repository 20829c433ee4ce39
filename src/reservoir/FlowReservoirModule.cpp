#include "reservoir/FlowReservoirModule.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <typeinfo>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "fluid/Fluid.h"
#include "model/FlowMechanicsCoupling.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "reservoir/AdvectiveFluxKernel.h"
#include "reservoir/CellValueFunctors.h"
#include "reservoir/DeadOilFormulation.h"
#include "reservoir/GammaVariableFormulation.h"
#include "reservoir/LocalAD.h"
#include "reservoir/MolarVariableFormulation.h"
#include "reservoir/ModuleTrustRegion.h"
#include "reservoir/NaturalVariableFormulation.h"
#include "reservoir/OwnWindow.h"
#include "reservoir/StencilEvaluation.h"
#include "reservoir/TotalVelocityFormulation.h"
#include "model/PropertyLayout.h"
#include "model/StateSnapshot.h"
#include "platform/HeapReuse.h"

namespace {
// Pressure change above which a fluid recomputes a cell's K-values; cells
// start with it as their stored pressure.
constexpr double kValueResetThreshold = 50.0;
constexpr int kEquilibrationPasses = 3;
constexpr double kPseudoWellVolumeFactor = 1e6;
constexpr int kUpdateChop = 0, kUpdateTrustRegion = 1;
constexpr double kTrustRegionTolerance = 1e-4;
// The table fluids among the fluid-model choices of MODEL.
constexpr int kFluidBlackOil = 1, kFluidDeadOil = 2;

std::shared_ptr<Fluid>& currentFluidSlot() {
  static std::shared_ptr<Fluid> fluid;
  return fluid;
}

// The byte ranges [first, last] of a row that its slots cover, slots less
// than a line apart joined: a row is requested line by line over them, not
// slot by slot (the 23 slots a flux reads of a six-component row take 14).
std::vector<std::pair<int, int>> slotSpans(std::vector<int> slots) {
  std::sort(slots.begin(), slots.end());
  std::vector<std::pair<int, int>> spans;
  constexpr int kSize = static_cast<int>(sizeof(ADScalar));
  for (int slot : slots) {
    const int first = slot * kSize, last = first + kSize - 1;
    if (!spans.empty() && first - spans.back().second <= 64)
      spans.back().second = std::max(spans.back().second, last);
    else
      spans.emplace_back(first, last);
  }
  return spans;
}

inline void prefetchSpans(const ADScalar* row, const std::vector<std::pair<int, int>>& spans) {
  const char* r = reinterpret_cast<const char*>(row);
  for (const auto& [first, last] : spans) {
    for (int b = first; b < last; b += 64) __builtin_prefetch(r + b);
    __builtin_prefetch(r + last);
  }
}

// Requests a derivative list's first two entries. A cell's own unknowns lie
// in one block or two, and two entries (80 bytes) often cross a line: the
// second line, not requested, was where the reads waited.
inline void prefetchListHead(const DerivEntry* e) {
  const char* c = reinterpret_cast<const char*>(e);
  __builtin_prefetch(c);
  __builtin_prefetch(c + 2 * sizeof(DerivEntry) - 1);
}

template <class T>
void sizeAtLeast(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n, T());
}

// One eligible connection of the dense flux path: its two cells and the
// stencil's constants.
struct DenseFaceInput {
  int cell[2];
  int64_t first[2];
  int count[2];
  double coefficient[2];
  double conduction[2];  // the stencil's conduction coefficients (thermal runs)
  // Each side's eight phase flags, read where the face is formed: copied
  // here first, they would reach it only as two stores read back as one load.
  const bool* presence[2];
  double multiplier, gravity;
  int connection;
};

// out[i * stride] += in[i] (Sign 1) or -= in[i] (Sign -1) for i < n.
template <int Sign>
inline void addStrided(double* out, size_t stride, const double* in, int n) {
  for (int i = 0; i < n; ++i) out[i * stride] = Sign > 0 ? out[i * stride] + in[i] : out[i * stride] - in[i];
}

// Per place in the dense path's connection order: the dense path forms the
// flux; it writes its first (second) adjacency entry first.
constexpr unsigned char kDenseFace = 1, kFreshFirst = 2, kFreshSecond = 4;

template <int N>
struct DenseFaceContext {
  DenseFaceInput in;
  const int* slotMap;
  const PropertyLayout* layout;
  double* gravityPart;
  double* total;
  ADVector* residual;
  DerivList* list;  // one row's face derivatives
  const uint64_t* heldFractions;  // see DenseTwoPointFace
  // Thermal runs: the energy row's flux; the cells' conductivities (null: none).
  bool thermal;
  const double* conductivity;
  // With the residual's dense blocks: the first cell's diagonal block and its
  // block of the second cell, the second cell's diagonal block and its block
  // of the first (diagonal blocks by rows of stride[side] entries, neighbour
  // blocks by columns of U); null: the rows' lists take the flux. The
  // neighbour blocks' columns past the first U: extra[0] (block 1), extra[1]
  // (block 3).
  double* block[4];
  double* extra[2];
  int stride[2];
  // The face is the first to write blocks 1 and 3: it sets them.
  bool fresh[2];
  double dt;
  // The halves of the total-velocity pair form the flux: the transport's
  // split of the flow step's velocities, the flow's total velocity.
  TotalVelocityFormulationTransport* split;
  TotalVelocityFormulationFlow* pressure;
  // The dead-oil halves: the transport's water share of the flow step's
  // velocities, the flow's weighed total (one unknown a cell).
  DeadOilFormulationTransport* waterSplit;
  const DeadOilFormulation* deadOil;
  const ReservoirModule* module;
  int rowOf[16];  // per conservation row of the flux, its row in a cell's block
};

// The advective flux of one connection over face values of A + B entries,
// added to the first cell's rows and subtracted from the second's. row0,
// row1: the two cells' flux slots, packed at the width the face reads (passed
// apart: stored as a pair, they would be read back as one load that waits).
// Each row's derivatives go in as one list over both cells' unknowns in
// column order, laid out once for the connection. Full: both cells and the blocks have A
// unknowns (every cell of a table fluid, or of a black oil's cells those with
// as many unknowns as rows), known when compiled.
template <int N, int A, int B, bool Full = false>
void denseFaceFlux(DenseFaceContext<N>& x, const double* row0, const double* row1, int Uin, int E) {
  static_assert(!Full || A == B);
  const int U = Full ? A : Uin;
  using Face = LocalAD<A + B>;
  using FaceOf = DenseTwoPointFace<N, A, B>;
  static Face flux[16];
  static FluxWork<Face> work;
  const DenseFaceInput& in = x.in;
  FaceOf face;
  face.slotMap = x.slotMap;
  face.heldFractions = x.heldFractions;
  face.layout = x.layout;
  face.row[0] = row0;
  face.row[1] = row1;
  for (int side = 0; side < 2; ++side) {
    face.coefficient[side] = in.coefficient[side];
    std::memcpy(face.presence[side], in.presence[side], 8);
  }
  face.multiplier = in.multiplier;
  if (x.conductivity) {
    face.withConductivity = true;
    for (int side = 0; side < 2; ++side) {
      face.conductionCoefficient[side] = in.conduction[side];
      face.conductivityOf[side] = x.conductivity[in.cell[side]];
    }
  }
  if (x.split)
    x.split->denseFlux(*x.module, face, in.connection, in.gravity, x.dt, flux);
  else if (x.pressure)
    x.pressure->denseFlux(face, in.connection, in.gravity, x.dt, flux);
  else if constexpr (A <= 1 && B <= 1) {
    if (x.waterSplit)
      x.waterSplit->denseFlux(face, in.connection, in.gravity, x.dt, flux);
    else if (x.deadOil)
      x.deadOil->denseFlux(face, in.gravity, x.dt, flux);
    else
      advectiveFluxTerms(face, in.gravity, x.dt, x.thermal, flux, work, x.gravityPart, *x.total);
  } else
    advectiveFluxTerms(face, in.gravity, x.dt, x.thermal, flux, work, x.gravityPart, *x.total);
  const size_t a = static_cast<size_t>(in.cell[0]) * E, b = static_cast<size_t>(in.cell[1]) * E;
  if constexpr (A + B == 0) {
    for (int k = 0; k < U; ++k) {
      const int r = x.rowOf[k];
      (*x.residual)[a + r].val += flux[k].val;
      (*x.residual)[b + r].val -= flux[k].val;
    }
    return;
  }
  if (x.block[0]) {
    // Each face derivative goes to a known place of the four blocks.
    const int C0 = Full ? A : in.count[0], C1 = Full ? B : in.count[1];
    // A neighbour block's first writer sets its rows over the neighbour's
    // unknowns, the only columns read: a single-phase neighbour's half and
    // the rest of the block are never cleared.
    const bool fresh1 = x.fresh[0], fresh3 = x.fresh[1];
    double* const extra0 = x.extra[0];
    double* const extra1 = x.extra[1];
    for (int k = 0; k < U; ++k) {
      const Face& F = flux[k];
      const int r = x.rowOf[k];
      (*x.residual)[a + r].val += F.val;
      (*x.residual)[b + r].val -= F.val;
      // Diagonal blocks by rows of their own width (a cell of A unknowns
      // when Full), neighbour blocks by columns of U.
      double* aa = x.block[0] + static_cast<size_t>(r) * (Full ? A : x.stride[0]);
      double* ab = x.block[1] + r;
      double* bb = x.block[2] + static_cast<size_t>(r) * (Full ? B : x.stride[1]);
      double* ba = x.block[3] + r;
      addPairs<1>(aa, F.d, C0);
      addPairs<-1>(bb, F.d + A, C1);
      // The neighbour blocks' first U columns, then the rest apart (column
      // U + j of block 1 (3) at extra[0] (extra[1]) + r + j U).
      const int P0 = std::min(C0, U), P1 = std::min(C1, U);
      const size_t stride = static_cast<size_t>(U);
      if (fresh3) {
        setStrided<-1>(ba, stride, F.d, P0);
        if constexpr (!Full)
          if (C0 > U) setStrided<-1>(extra1 + r, stride, F.d + U, C0 - U);
      } else {
        addStrided<-1>(ba, stride, F.d, P0);
        if constexpr (!Full)
          if (C0 > U) addStrided<-1>(extra1 + r, stride, F.d + U, C0 - U);
      }
      if (fresh1) {
        setStrided<1>(ab, stride, F.d + A, P1);
        if constexpr (!Full)
          if (C1 > U) setStrided<1>(extra0 + r, stride, F.d + A + U, C1 - U);
      } else {
        addStrided<1>(ab, stride, F.d + A, P1);
        if constexpr (!Full)
          if (C1 > U) addStrided<1>(extra0 + r, stride, F.d + A + U, C1 - U);
      }
    }
    return;
  }
  // The list's blocks and where each live entry goes, the same for every row.
  int64_t blocks[A + B];
  int entry[A + B], sub[A + B], from[A + B];
  int m = 0, n = 0;
  const int lo = in.first[0] <= in.first[1] ? 0 : 1;
  for (int side : {lo, 1 - lo})
    for (int u = 0; u < in.count[side]; ++u) {
      const int64_t column = in.first[side] + u;
      if (m == 0 || column >> 2 != blocks[m - 1]) blocks[m++] = column >> 2;
      entry[n] = m - 1;
      sub[n] = static_cast<int>(column & 3);
      from[n++] = FaceOf::offset(side) + u;
    }
  DerivList& list = *x.list;
  for (int k = 0; k < U; ++k) {
    const Face& F = flux[k];
    list.resizeDiscard(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) list[j] = DerivEntry{blocks[j], {0.0, 0.0, 0.0, 0.0}};
    for (int j = 0; j < n; ++j) list[entry[j]].d[sub[j]] = F.d[from[j]];
    const int r = x.rowOf[k];
    ADScalar& ra = (*x.residual)[a + r];
    ADScalar& rb = (*x.residual)[b + r];
    ra.val += F.val;
    ra.derivs.addScaled(1.0, list);
    rb.val -= F.val;
    rb.derivs.addScaled(-1.0, list);
  }
}

// What gatherWindow writes of a list over a cell's own unknowns (at most 16):
// the entries of the blocks it holds, out keeping the others. The window is
// laid out in whole blocks, out's values first, so that each block the list
// holds goes in whole, with no test per entry for the window's ends.
void gatherOwnWindow(const DerivList& list, int64_t first, int count, double* out) {
  if (list.empty()) return;
  if (count > 16) {
    size_t cursor = 0;
    list.gatherWindow(out, first, count, cursor);
    return;
  }
  const int64_t lo = first >> 2, hi = (first + count - 1) >> 2;
  double window[20];
  double* const own = window + (first & 3);
  for (int i = 0; i < count; ++i) own[i] = out[i];
  for (const DerivEntry* e = list.begin; e != list.end() && e->block <= hi; ++e) {
    if (e->block < lo) continue;
    double* w = window + 4 * (e->block - lo);
    storePair(w, loadPair(e->d));
    storePair(w + 2, loadPair(e->d + 2));
  }
  for (int i = 0; i < count; ++i) out[i] = own[i];
}

// A row's derivatives into its dense row when they all lie among the cell's
// own unknowns; a list reaching further stays. The moles' rows come here
// already emptied.
void moveOwnDerivatives(DerivList& list, int64_t first, int count, double* out) {
  if (list.empty() || !withinWindow(list, first, count)) return;
  gatherOwnWindow(list, first, count, out);
  list.clear();
}

// A row's derivatives over its cell's n coupled nodes (node k's width
// unknowns from firsts[k], ascending, within [lo, hi)) moved into row j of
// their blocks (of rows rows); an entry that holds other columns too keeps
// them, its node columns zeroed (read by none).
void takeNodeColumns(DerivList& list, const int64_t* firsts, double* const* blocks, int n, int width, int rows,
                     int j, int64_t lo, int64_t hi) {
  DerivEntry* kept = list.begin;
  int k = 0;
  for (DerivEntry* e = list.begin; e != list.end(); ++e) {
    const int64_t column = 4 * e->block;
    if (column + 3 < lo || column >= hi) {
      *kept++ = *e;
      continue;
    }
    bool other = false;
    for (int i = 0; i < 4; ++i) {
      if (column + i < lo || column + i >= hi) {
        other = true;
        continue;
      }
      while (k < n - 1 && column + i >= firsts[k] + width) ++k;
      if (column + i >= firsts[k] && column + i < firsts[k] + width)
        blocks[k][j + rows * (column + i - firsts[k])] = e->d[i];
      e->d[i] = 0.0;
    }
    if (other) *kept++ = *e;
  }
  list.setEnd(kept);
}
}  // namespace

Fluid* currentFluid() { return currentFluidSlot().get(); }

FlowReservoirModule::FlowReservoirModule(UnknownSet* set, StateSnapshot* stepStart, NonlinearFormulation* f) {
  unknowns = set;
  savedValues = stepStart;
  formulation = f;
  GlobalData& g = getGlobalData();
  // The run uses the fluid made last; the one this module made lives as long
  // as the module, so no fluid is leaked or freed under a later module.
  ownFluid_ = std::shared_ptr<Fluid>(createFluid(g.control.fluidModel).release());
  currentFluidSlot() = ownFluid_;
  if (g.control.nonlinearUpdate == kUpdateTrustRegion)
    trustRegion = std::make_unique<ModuleTrustRegion>(kTrustRegionTolerance);
  if (g.coupledGeomechanics || g.sequentialGeomechanics)
    rock = std::make_unique<CoupledRockCompressibility>(mechanics, g.grid.porosity.data());
  else
    rock = std::make_unique<RockCompressibility>(RockCompressibility::moduleInitial());
  const PropertyLayout& L = propertyLayout();
  blockCount = g.grid.nb;
  linkCount = static_cast<int>(g.grid.connections.size());
  valuesPerLink = f ? f->connectionUnknowns() : 0;
  primaryPerBlock = L.conservationRowCount;
  valuesPerBlock = L.cellRowCount;
}

FlowReservoirModule::~FlowReservoirModule() {
  if (trustRegion) {
    const int n = Statistics::instance().stepsPerformed;
    logMsg(2) << "minimum Ng averaged by timestep = " << sumMinGravityNumber / n << "\n";
    logMsg(2) << "maximum Ng averaged by timestep = " << sumMaxGravityNumber / n << "\n";
  }
  if (currentFluidSlot() == ownFluid_) currentFluidSlot().reset();
}

Fluid& FlowReservoirModule::fluid() const {
  Fluid* f = currentFluid();
  return f ? *f : *ownFluid_;
}

const double* FlowReservoirModule::stepStartRow(int cell) const { return savedValues->row(cell); }

void FlowReservoirModule::setup() {
  GlobalData& g = getGlobalData();
  GridInputData& grid = g.grid;
  const PropertyLayout& L = propertyLayout();
  rock->copyParameters(grid.rock);
  coupledRock_ = dynamic_cast<CoupledRockCompressibility*>(rock.get());
  if (coupledRock_) {
    coupledRock_->mechanics = mechanics;
    coupledRock_->porosity = grid.porosity.data();
    coupledRock_->setCellCount(grid.nb);
  }
  connections = &grid.connections;
  bulkVolume = &grid.volume;
  porosity = &grid.porosity;
  depth = &grid.depth;
  blockCount = grid.nb;
  linkCount = static_cast<int>(grid.connections.size());
  valuesPerLink = formulation->connectionUnknowns();
  primaryPerBlock = L.conservationRowCount;
  valuesPerBlock = L.cellRowCount;
  jFunctionOn = g.fluid.jfuncOn;
  gravity = g.fluid.grav;
  buildCellStencil();
  denseRing_ = 0;  // sized again from the connections
  everyFaceDense_ = -1;
  buildStatusPhasePresence(g.statusSet.statusPhases, L.np, L.statusCount);
  cellList.resize(static_cast<size_t>(blockCount));
  for (int i = 0; i < blockCount; ++i) cellList[i] = i;
  connectionList.resize(static_cast<size_t>(linkCount));
  for (int c = 0; c < linkCount; ++c) connectionList[c] = c;
  connectionGravity.resize(static_cast<size_t>(linkCount));
  const CellArrayValueFunctor depths(grid.depth);
  for (int c : connectionList) {
    connectionGravity[c] = 0.0;
    grid.connections[c].evaluateAD(connectionGravity[c], -gravity, depths);
  }
  // A module set up again keeps its cells' phase memory.
  const size_t flashCount = fluid().usesFlashMemory() ? static_cast<size_t>(blockCount) : 1;
  flashStates.reserve(flashCount);
  while (flashStates.size() < flashCount)
    flashStates.emplace_back(-kValueResetThreshold, L.nc, L.np);
  if (g.reactions.solidPoreVolume) setSolidReferences();
  reserveStencilWork(largestStencil(grid.connections));
  work_.resize(static_cast<size_t>(L.totalWorking));
  flux_.resize(static_cast<size_t>(std::max(L.conservationRowCount, 1)));
  if (trustRegion) trustFeedTo(*this, *trustRegion);
}

void FlowReservoirModule::setSolidReferences() {
  GlobalData& g = getGlobalData();
  ReactionData& r = g.reactions;
  const GridInputData& grid = g.grid;
  const GeometryArrays& geo = g.geometry;
  const size_t nb = static_cast<size_t>(blockCount);
  r.solidVolumeReference.assign(nb, kUnsetSolidVolume);
  r.referencePermX.assign(nb, 0.0);
  r.referencePermY.assign(nb, 0.0);
  r.referencePermZ.assign(nb, 0.0);
  auto at = [](const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : 0.0; };
  for (size_t i = 0; i < nb; ++i) {
    double pv = 0.0;
    rock->poreVolume(&pv, at(grid.pressure, i), (*porosity)[i] * (*bulkVolume)[i], static_cast<int>(i));
    // Kozeny-Carman factor of the initial porosity.
    const double phi = pv / (*bulkVolume)[i];
    const double K = (1.0 - phi) * (1.0 - phi) / (phi * phi * phi);
    r.referencePermX[i] = K * at(geo.PERMX, i);
    r.referencePermY[i] = K * at(geo.PERMY, i);
    r.referencePermZ[i] = K * at(geo.PERMZ, i);
  }
}

void FlowReservoirModule::buildCellStencil() {
  pairs_.clear();
  for (const ConnectionFluxStencil& st : *connections) {
    if (st.cellCount < 2) continue;
    const int a = st.indices[0], b = st.indices[1];
    if (pairs_.insert({a, b}).second)
      pairs_.insert({b, a});
    else
      logMsg(2) << "WARNING: Repeated fluxes between cells " << a << " and " << b << "\n";
  }
  // Further stencil cells are neighbours of the two main cells, not the reverse.
  for (const ConnectionFluxStencil& st : *connections) {
    if (st.cellCount < 2) continue;
    for (int k = 2; k < st.cellCount; ++k) {
      pairs_.insert({st.indices[0], st.indices[k]});
      pairs_.insert({st.indices[1], st.indices[k]});
    }
  }
  const int nb = std::max(blockCount, 0);
  // The pairs are ordered by row: the longest run of one row is the widest stencil.
  int longest = 0, run = 0, row = -1;
  for (const auto& [a, b] : pairs_) {
    if (a < 0 || a >= nb || b < 0 || b >= nb) {
      const int bad = a < 0 || a >= nb ? a : b;
      fatalError(1, "SparsePattern: row " + std::to_string(bad) + " is outside 0.." + std::to_string(nb - 1) + "\n");
    }
    run = a == row ? run + 1 : 1;
    row = a;
    longest = std::max(longest, run);
  }
  const double average = nb > 0 ? static_cast<double>(pairs_.size()) / nb + 1.0 : 1.0;
  logMsg(2) << "****** Maximum stencil = " << longest + 1 << ", average stencil = " << average << " ******\n";
  // The block linear system's neighbours: the same pairs, both ways.
  cellAdjacency = CellAdjacency::fromPairs(nb, std::vector<std::pair<int, int>>(pairs_.begin(), pairs_.end()));
  pairs_.clear();
}

double FlowReservoirModule::totalCellVolume() const {
  double v = 0.0;
  for (int i = 0; i < blockCount; ++i) v += (*bulkVolume)[i];
  return v;
}

void FlowReservoirModule::setPseudoWellCells(std::vector<bool>& cells) {
  GlobalData& g = getGlobalData();
  const std::vector<PseudoWellCell>& entries = g.wells.pseudoWellCells;
  if (entries.empty()) return;
  GridInputData& grid = g.grid;
  const int nb = blockCount, nc = propertyLayout().nc;
  auto inside = [nb](int c) { return c >= 0 && c < nb; };
  // The enlarged volume follows from the other cells' volumes alone, so that
  // a repeated initialisation (a restart, a second model) gives the same one.
  std::vector<bool> pseudo(static_cast<size_t>(nb), false);
  for (const PseudoWellCell& e : entries)
    if (inside(e.cellIndex)) pseudo[e.cellIndex] = true;
  double V = 0.0;
  for (int i = 0; i < nb; ++i)
    if (!pseudo[i]) V += grid.volume[i];
  sizeAtLeast(grid.pressure, static_cast<size_t>(nb));
  sizeAtLeast(grid.temperature, static_cast<size_t>(nb));
  if (!grid.composition.empty()) sizeAtLeast(grid.composition, static_cast<size_t>(nb) * nc);
  for (const PseudoWellCell& e : entries) {
    const int c = e.cellIndex;
    if (!inside(c)) continue;
    cells[c] = true;
    grid.volume[c] = kPseudoWellVolumeFactor * V;
    grid.pressure[c] = e.pressure;
    grid.temperature[c] = e.temperature;
    if (grid.composition.empty()) continue;
    for (int i = 0; i < nc && static_cast<size_t>(i) < e.composition.size(); ++i)
      grid.composition[c + static_cast<size_t>(i) * nb] = e.composition[i];
  }
}

void FlowReservoirModule::initializeCell(ADScalar* row, int i, bool pseudoWell, bool equilibrate, double datum) {
  const PropertyLayout& L = propertyLayout();
  const GridInputData& grid = getGlobalData().grid;
  Fluid& f = fluid();
  int& status = statusOf(i);
  f.setCellState(row, i, &status);
  formulation->initializeCell(row, flashStateOf(i), i, status, f);
  const int passes = equilibrate && !pseudoWell ? kEquilibrationPasses : 1;
  for (int pass = 0; pass < passes; ++pass) {
    formulation->defineStatus(row, flashStateOf(i), i, status, f);
    updateCellProperties(row, i);
    if (passes == 1) break;
    // Hydrostatic pressure of the cell's own mixture below (or above) the datum.
    double density = 0.0;
    for (int p = 0; p < L.np; ++p) density += row[L.SAT + p].val * row[L.MASS_DENSITY + p].val;
    row[L.PRES] = density * gravity * ((*depth)[i] - datum) + grid.pressure[i];
  }
  flashStateOf(i).isFresh = false;
}

void FlowReservoirModule::initializeCells() {
  GlobalData& g = getGlobalData();
  const GridInputData& grid = g.grid;
  // The equilibrium scales of the reaction rows: added entries 0, the others kept.
  g.reactions.equilibriumScale.resize(static_cast<size_t>(std::max(g.reactions.neqr, 0)) * blockCount, 0.0);
  std::vector<bool> pseudo(static_cast<size_t>(blockCount), false);
  setPseudoWellCells(pseudo);
  for (int i = 0; i < blockCount; ++i)
    initializeCell(cellRow(i), i, pseudo[i], grid.equilibrium, grid.depth_in);
  for (int k = 0; k < extraUnknownCount(); ++k) formulation->computeConnectionPressureDrop(*this, k);
  refreshTrustRegion();
}

void FlowReservoirModule::reinitializeCells() {
  std::vector<bool> pseudo(static_cast<size_t>(blockCount), false);
  setPseudoWellCells(pseudo);
  for (int i = 0; i < blockCount; ++i) formulation->initializeCell(cellRow(i), flashStateOf(i), i, statusOf(i), fluid());
  refreshTrustRegion();
}

void FlowReservoirModule::packCellRows(bool releaseHoles) {
  if (blockCount <= 0) return;
  ADScalar* first = cellRow(0);
  ADScalar* last = cellRow(blockCount);
  for (const ADScalar* x = first; x != last; ++x)
    if (derivArenaHolds(x->derivs.begin)) return;  // laid out once already
  packDerivatives(first, last, static_cast<size_t>(unknowns->blocks[0].width));
  // The lists just left the heap as small blocks among ones that stay: the
  // holes are seldom reused whole, so their pages go back to the system.
  if (releaseHoles) platform::releaseFreedHeapPages();
}

void FlowReservoirModule::refreshTrustRegion() {
  if (!trustRegion) return;
  sumMaxGravityNumber = sumMinGravityNumber = 0.0;
  if (blockCount > 0) trustRegion->refresh(fluid(), cellRow(0), depth->data(), blockCount);
}

void FlowReservoirModule::updateCellProperties(ADScalar* row, int i) {
  const PropertyLayout& L = propertyLayout();
  const double volume = (*bulkVolume)[i];
  const double base = (*porosity)[i] * volume;
  rock->poreVolumeAD(row, base, i);
  if (getGlobalData().reactions.solidPoreVolume) formulation->computeSolidPoreVolume(row, i);
  Fluid& f = fluid();
  formulation->computeCellProperties(row, i, volume - rock->referencePoreVolume(base, i), statusOf(i), f);
  for (int p = 0; p < L.np; ++p) row[L.PC_COEF + p] = 1.0;
  if (jFunctionOn) f.saturationFunctions->scaleCapillaryPressure(row, i);
}

namespace {
// Requests a row's derivative lists for writing. A packed row's lists lie one
// after another in the arena, so the span from its first slot's list to the
// end of its last slot's is requested line by line rather than slot by slot;
// a row whose lists have moved takes the slot walk.
void prefetchRowLists(const ADScalar* row, int V) {
  constexpr std::ptrdiff_t kMaxSpan = 8192;
  int first = 0, last = V - 1;
  while (first < V && !row[first].derivs.begin) ++first;
  while (last > first && !row[last].derivs.begin) --last;
  if (first == V) return;
  const DerivList& f = row[first].derivs;
  const DerivList& l = row[last].derivs;
  const char* a = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(f.begin) & ~uintptr_t{63});
  const char* b = reinterpret_cast<const char*>(l.begin + l.capacity());
  if (b > a && b - a <= kMaxSpan && derivArenaHolds(f.begin) && derivArenaHolds(l.begin)) {
    for (const char* p = a; p < b; p += 64) __builtin_prefetch(p, 1);
    return;
  }
  for (int k = first; k <= last; ++k)
    if (row[k].derivs.begin) __builtin_prefetch(row[k].derivs.begin, 1);
}
}  // namespace

void FlowReservoirModule::updateProperties(ImplicitLevels* controller, int count) {
  if (mechanics) mechanics->handStrainSlopesApart(nodeColumnsApart());
  // Closed on every way out, an exception's too.
  struct Pass {
    FlowMechanicsCoupling* m;
    explicit Pass(FlowMechanicsCoupling* mech) : m(mech) {
      if (m) m->openPropertyPass();
    }
    ~Pass() {
      if (m) m->closePropertyPass();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
  } pass(mechanics);
  const StatusSet& set = getGlobalData().statusSet;
  Fluid& f = fluid();
  const int V = propertyLayout().totalWorking;
  const size_t rowBytes = static_cast<size_t>(V) * sizeof(ADScalar);
  for (int i = 0; i < count; ++i) {
    ADScalar* row = cellRow(i);
    // As in the Newton update: the next row's lines are requested ahead of
    // the cell's many small steps; its lists, a row further, are already near.
    if (i + 2 < count) {
      const char* next = reinterpret_cast<const char*>(cellRow(i + 2));
      for (size_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(next + b);
    }
    if (i + 1 < count) prefetchRowLists(cellRow(i + 1), V);
    updateCellProperties(row, i);
    if (!controller || fullyImplicit(controller, i)) f.computeMobilities(row, set.statusPhases[statusOf(i)]);
  }
}

void FlowReservoirModule::updateExplicitCellProperties(ImplicitLevels* controller) {
  if (!controller) return;
  const StatusSet& set = getGlobalData().statusSet;
  Fluid& f = fluid();
  for (int i = 0; i < blockCount; ++i)
    if (!fullyImplicit(controller, i)) f.computeMobilities(cellRow(i), set.statusPhases[statusOf(i)]);
}

void FlowReservoirModule::assembleCellTerms(ADVector& residual, std::vector<double>& scale) {
  const PropertyLayout& L = propertyLayout();
  const int E = L.cellRowCount;
  // The dense blocks serve when the linear system reads them and the dense
  // flux path forms every two-point flux.
  ResidualBlocks& blocks = residualBlocks;
  blocks.active = false;
  // Each cell's diagonal block is cleared below as it is formed, the
  // neighbour blocks by the flux path: no separate pass clears them.
  // Whether every face is dense holds, like the dense plan, until set-up again.
  if (blocks.requested && blocks.inListOrder && everyFaceDense_ < 0) everyFaceDense_ = everyFaceDense();
  if (blocks.requested && !getGlobalData().control.diffusion && denseFluxWidth() > 0 &&
      (!blocks.inListOrder || (everyFaceDense_ == 1 && !getGlobalData().coupledGeomechanics &&
                               !getGlobalData().sequentialGeomechanics)))
    blocks.start(blockCount, E, L.conservationRowCount, cellAdjacency,
                 cellList.size() != static_cast<size_t>(blockCount), &unknowns->blocks[0]);
  // The natural formulation's conservation rows are the change of the
  // components' moles: formed here straight into the diagonal block.
  const bool moles = blocks.active && !formulation->thermal &&
                     typeid(*formulation) == typeid(NaturalVariableFormulation);
  const std::vector<int>& order = getGlobalData().statusSet.componentOrder;
  const UnknownBlock& cells = unknowns->blocks[0];
  // The moles' rows read two saved slots per component: from a narrowed
  // step-start copy in place, not through a laid-out row.
  const int64_t narrowRows = savedValues->narrowRows();
  savedPlaces_.assign(2 * static_cast<size_t>(L.nc), -1);
  bool inPlace = moles;
  for (int c = 0; inPlace && c < L.nc; ++c) {
    savedPlaces_[2 * c] = savedValues->keptPlace(L.COMP_MOLES + c);
    savedPlaces_[2 * c + 1] = savedValues->keptPlace(L.CARRIED + c);
    inPlace = narrowRows == 0 || (savedPlaces_[2 * c] >= 0 && savedPlaces_[2 * c + 1] >= 0);
  }
  // The rows' entries these terms read, and their lists, are scattered on
  // the heap: requested a few cells ahead (the lists of those nearer).
  if (cellSlots_.empty()) {
    for (int c = 0; c < L.nc; ++c) cellSlots_.push_back(L.COMP_MOLES + c);
    // The fugacity rows pair a component's phases: the fugacities of a
    // component only one phase may hold are not read.
    const StatusSet& set = getGlobalData().statusSet;
    for (int p = 0; p < L.np; ++p)
      for (int c = 0; c < L.nc; ++c) {
        int phases = 0;
        for (int q = 0; q < L.np; ++q) phases += set.mayOccupy(c, q);
        if (phases > 1 && set.mayOccupy(c, p)) cellSlots_.push_back(L.FUG + p * L.nc + c);
      }
    cellSpans_ = slotSpans(cellSlots_);
  }
  // The moles' rows over the mechanics nodes go into their coupling blocks
  // where the properties handed the strain's node columns apart (with none
  // so handed, as while the flow is frozen, the lists serve as before).
  CouplingWindows& toNodes = nodeCouplings;
  toNodes.active = false;
  const bool apart = coupledRock_ && coupledRock_->nodeSlopesHeld();
  if (apart) {
    if (!moles || !nodeColumnsApart())
      fatalError(1, "Flow reservoir: the moles' rows over the mechanics nodes have no blocks to go into. Exit...\n");
    // Every cell writes its own blocks: no clearing first.
    toNodes.values.resize(static_cast<size_t>(toNodes.rowStart.back()) * toNodes.blockSize());
    toNodes.active = true;
  }
  constexpr size_t kAhead = 4;
  const size_t n = cellList.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n) {
      prefetchSpans(cellRow(cellList[i + 2 * kAhead]), cellSpans_);
    }
    if (i + kAhead < n) {
      const ADScalar* near = cellRow(cellList[i + kAhead]);
      for (int slot : cellSlots_) prefetchListHead(near[slot].derivs.begin);
      const double* old = savedValues->rowAddress(cellList[i + kAhead]);
      if (savedValues->narrowed()) {
        for (int k = 0; k < savedValues->keptWidth(); k += 8) __builtin_prefetch(old + k);
      } else {
        __builtin_prefetch(old + L.COMP_MOLES);
      }
    }
    const int b = cellList[i];
    ADScalar* R = residual.begin + static_cast<size_t>(b) * E;
    double* A = scale.data() + static_cast<size_t>(b) * E;
    const ADScalar* r = cellRow(b);
    // The natural formulation's local rows read no saved values.
    const double* o = inPlace ? nullptr : stepStartRow(b);
    const int s = statusOf(b);
    const int64_t first = static_cast<int64_t>(cells.firstUnknown[b]);
    const int count = cells.unknownCount[s];
    double* D = blocks.active ? blocks.diagonal(b) : nullptr;
    const int rowsKept = D ? blocks.diagonalRows(b) : 0;
    if (D) std::fill_n(D, static_cast<size_t>(rowsKept) * rowsKept, 0.0);
    // Rows over the nodes take their own columns into the diagonal block as
    // the others do; those whose lists still reach the nodes give the node
    // columns up below.
    const unsigned overNodes = apart ? writeNodeBlocks(b, r, order) : 0;
    unsigned reachNodes = 0;
    if (moles) {
      const double* saved = inPlace ? savedValues->rowAddress(b) : o;
      const bool narrow = inPlace && b < narrowRows;
      for (int c = 0; c < L.nc; ++c) {
        const int j = static_cast<size_t>(c) < order.size() ? order[c] : c;
        const ADScalar& x = r[L.COMP_MOLES + c];
        const double start = narrow ? saved[savedPlaces_[2 * c]] + saved[savedPlaces_[2 * c + 1]]
                                    : saved[L.COMP_MOLES + c] + saved[L.CARRIED + c];
        A[j] = x.val;
        if (!withinWindow(x.derivs, first, count)) {
          R[j] = start - x;
          if (!(overNodes >> j & 1)) reachNodes |= 1u << j;
          continue;
        }
        R[j].val = start - x.val;
        R[j].derivs.clear();
        double* row = D + static_cast<size_t>(j) * rowsKept;
        gatherOwnWindow(x.derivs, first, count, row);
        negatePairs(row, count);
      }
    } else {
      formulation->computeAccumulation(R, A, r, o);
    }
    if (moles && D)  // moles: the natural formulation itself
      static_cast<NaturalVariableFormulation*>(formulation)
          ->assembleLocalConstraints(R, r, s, A, OwnRows{D, rowsKept, rowsKept, first, count});
    else
      formulation->assembleLocalConstraints(R, r, s, A, b, o);
    formulation->computeReactionSources(R, A, b, r, o, s);
    if (!D) continue;
    // The rows past the kept ones (past the cell's unknowns) are read by none.
    for (int j = 0; j < rowsKept; ++j)
      moveOwnDerivatives(R[j].derivs, first, count, D + static_cast<size_t>(j) * rowsKept);
    if (apart && reachNodes) takeCellNodeColumns(b, R, reachNodes);
  }
}

// Whether the moles' rows take their columns over the mechanics nodes as
// blocks: the block linear system reads them so, every cell's moles rows
// are formed by assembleCellTerms' own path, and only the pore volume, by
// the strain, links them to the nodes (the connections unscaled by the
// mechanics, as the dense fluxes require).
bool FlowReservoirModule::nodeColumnsApart() const {
  const GlobalData& g = getGlobalData();
  const CouplingWindows& w = nodeCouplings;
  const PropertyLayout& L = propertyLayout();
  if (!w.requested || !coupledRock_ || !mechanics || !g.coupledGeomechanics || g.sequentialGeomechanics ||
      !residualBlocks.requested || residualBlocks.inListOrder || g.control.diffusion || formulation->thermal ||
      typeid(*formulation) != typeid(NaturalVariableFormulation) || denseFluxWidth() <= 0 ||
      cellList.size() != static_cast<size_t>(blockCount) || w.width != 3 || L.nc > w.rows || L.nc > 16 ||
      w.rowStart.size() != static_cast<size_t>(blockCount) + 1)
    return false;
  const std::vector<int>& order = g.statusSet.componentOrder;
  for (size_t c = 0; c < order.size() && c < static_cast<size_t>(L.nc); ++c)
    if (order[c] < 0 || order[c] >= L.nc) return false;
  return true;
}

// Cell b's moles rows over its nodes, when its strain came without them:
// -(PV' rho_tot) z_c per node unknown (PV' the pore volume's slope), each
// the product the lists formed, into its pairs' blocks. The rows holding a
// value other than zero, as a mask by row.
unsigned FlowReservoirModule::writeNodeBlocks(int b, const ADScalar* r, const std::vector<int>& order) {
  CouplingWindows& w = nodeCouplings;
  const int from = w.rowStart[b], pairs = w.rowStart[b + 1] - from;
  // A cell's pairs' blocks lie one after another: node unknown q's row j at
  // q rows + j.
  double* V = w.block(static_cast<size_t>(from));
  const int nodes = coupledRock_->poreVolumeNodeSlopes(b, nodeSlopes_);
  if (nodes == 0) {
    std::fill_n(V, static_cast<size_t>(pairs) * w.blockSize(), 0.0);
    return 0;
  }
  if (pairs != nodes)
    fatalError(1, "Flow reservoir: cell " + std::to_string(b) +
                      "'s mechanics nodes differ from its coupling pairs. Exit...\n");
  const PropertyLayout& L = propertyLayout();
  const double total = r[L.DENSITY_TOT].val;
  const int rows = w.rows, m = 3 * nodes;
  // The lists' order: the pore volume's slope times the total density, then
  // times z, by row.
  double z[16] = {};
  for (int c = 0; c < L.nc; ++c) z[static_cast<size_t>(c) < order.size() ? order[c] : c] = r[L.ZC + c].val;
  // N > 0: as many rows as moles, the count fixed for the few the models
  // take; otherwise rows past the moles' (none in the natural formulation's
  // count) hold zeros. A row holds a value other than zero where its
  // entries' bits, the sign's aside, are not all clear: or-ed over the node
  // unknowns, not compared one by one.
  auto write = [&]<int N>() {
    const int nc = N > 0 ? N : L.nc, stride = N > 0 ? N : rows;
    uint64_t bits[16] = {};
    for (int q = 0; q < m; ++q) {
      const double bulk = nodeSlopes_[q] * total;
      double* __restrict out = V + static_cast<size_t>(q) * stride;
      for (int j = 0; j < nc; ++j) {
        const double v = -(bulk * z[j]);
        out[j] = v;
        bits[j] |= std::bit_cast<uint64_t>(v);
      }
      if (N == 0)
        for (int j = nc; j < rows; ++j) out[j] = 0.0;
    }
    unsigned held = 0;
    for (int j = 0; j < nc; ++j) held |= static_cast<unsigned>((bits[j] << 1) != 0) << j;
    return held;
  };
  switch (rows == L.nc ? rows : 0) {
    case 2: return write.template operator()<2>();
    case 3: return write.template operator()<3>();
    default: return write.template operator()<0>();
  }
}

void FlowReservoirModule::takeCellNodeColumns(int b, ADScalar* R, unsigned rows) {
  CouplingWindows& w = nodeCouplings;
  const int from = w.rowStart[b], n = w.rowStart[b + 1] - from;
  if (n <= 0) return;
  if (nodeFirsts_.size() < static_cast<size_t>(n)) nodeFirsts_.resize(n), nodeBlocks_.resize(n);
  const UnknownBlock& u = *w.columnUnknowns;
  for (int k = 0; k < n; ++k) {
    nodeFirsts_[k] = static_cast<int64_t>(u.firstUnknown[static_cast<size_t>(w.columnTop + w.columnCells[from + k])]);
    nodeBlocks_[k] = w.block(static_cast<size_t>(from + k));
  }
  const int64_t lo = nodeFirsts_[0], hi = nodeFirsts_[n - 1] + w.width;
  for (int j = 0; j < w.rows; ++j)
    if (rows >> j & 1)
      takeNodeColumns(R[j].derivs, nodeFirsts_.data(), nodeBlocks_.data(), n, w.width, w.rows, j, lo, hi);
}

int FlowReservoirModule::denseFluxWidth() const {
  // The natural classes other than the total-velocity ones keep the base
  // flux; the trust region and mechanics that scale the connections need
  // the formulation's own path.
  if (trustRegion || formulation->connectionUnknowns()) return 0;
  // The total-velocity halves' own dense fluxes carry no energy.
  if (formulation->thermal && (dynamic_cast<const TotalVelocityFormulationTransport*>(formulation) ||
                               dynamic_cast<const TotalVelocityFormulationFlow*>(formulation)))
    return 0;
  if (mechanics && !mechanics->connectionsUnscaled()) return 0;
  // The reaction rows combine whole rows after the fluxes: they need the lists.
  if (getGlobalData().reactions.rxnModel != 0) return 0;
  // The dead-oil halves' fluxes over their one unknown a cell, energy aside.
  if (dynamic_cast<const DeadOilFormulation*>(formulation)) {
    if (formulation->thermal) return 0;
    for (int n : unknowns->blocks[0].unknownCount)
      if (n > 1) return 0;
    return 1;
  }
  // The molar and gamma formulations' flux is the base one over their cells'
  // own unknowns.
  if (!dynamic_cast<const NaturalVariableFormulation*>(formulation) &&
      typeid(*formulation) != typeid(MolarVariableFormulation) &&
      typeid(*formulation) != typeid(GammaVariableFormulation))
    return 0;
  // The fully implicit total-velocity forms hold the connections' velocities
  // as unknowns (refused above); the halves' fluxes lie over the cells' own
  // unknowns alone, formed by their own dense kernels.
  if (propertyLayout().np > 8 || propertyLayout().conservationRowCount > 16) return 0;
  int most = 0;
  for (int n : unknowns->blocks[0].unknownCount) most = std::max(most, n);
  // Black and dead oil take 2, 3 or 5; two-phase compositional cells 2 nc;
  // the flow half of a sequential pair the pressure alone.
  for (int N : {1, 2, 3, 5, 8, 12, 16})
    if (most <= N) return N;
  return 0;
}

// A face off the dense path adds its flux to the rows' lists, between the
// others in the list order (so do the poroelastic terms, before the fluxes).
bool FlowReservoirModule::everyFaceDense() const {
  for (int c : connectionList)
    if (!denseEligible((*connections)[c])) return false;
  return true;
}

bool FlowReservoirModule::denseEligible(const ConnectionFluxStencil& st) const {
  return st.kind == 0 && st.cellCount == 2 && st.indices[0] != st.indices[1] && st.multiplier.isConstant() &&
         st.coefficients[0].isConstant() && st.coefficients[1].isConstant();
}

void FlowReservoirModule::planDenseRing() {
  // A list in ascending order of the connections' lower cells never reaches
  // further back than the widest span; twice that leaves room for less order.
  size_t widest = 0;
  for (int c : connectionList) {
    const ConnectionFluxStencil& st = (*connections)[c];
    if (!denseEligible(st)) continue;
    widest = std::max(widest, static_cast<size_t>(std::abs(st.indices[0] - st.indices[1])));
  }
  const size_t ring = std::max<size_t>(1, std::min(static_cast<size_t>(blockCount), 2 * widest + 2));
  denseRing_ = ring;
  fluxOrder_.clear();
  fluxOrder_.reserve(connectionList.size());
  ringRestarts_.clear();
  // The list cut into runs ascending in their lower cells (a grid's
  // connections come direction by direction). A run over its cells densely
  // starts the ring again; consecutive dense runs are interleaved, each
  // delayed by the spans before it, so that every cell is gathered once and
  // every residual row still takes its fluxes in the list's order (the
  // same sums to the last bit).
  struct Run {
    size_t begin, end;
    int lowest, highest, span, last;
    bool dense;
  };
  std::vector<Run> runs;
  bool open = false;
  for (size_t i = 0; i < connectionList.size(); ++i) {
    const ConnectionFluxStencil& st = (*connections)[connectionList[i]];
    if (!denseEligible(st)) {
      runs.push_back({i, i + 1, 0, 0, 0, 0, false});
      open = false;
      continue;
    }
    const int lo = std::min(st.indices[0], st.indices[1]), hi = std::max(st.indices[0], st.indices[1]);
    if (!open || lo < runs.back().last) runs.push_back({i, i, lo, hi, 0, lo, true});
    open = true;
    Run& r = runs.back();
    r.end = i + 1;
    r.highest = std::max(r.highest, hi);
    r.span = std::max(r.span, hi - lo);
    r.last = lo;
  }
  for (Run& r : runs)
    r.dense = r.dense && static_cast<size_t>(r.highest - r.lowest) < 2 * (r.end - r.begin);
  auto lowerCell = [&](size_t position) {
    const ConnectionFluxStencil& st = (*connections)[connectionList[position]];
    return std::min(st.indices[0], st.indices[1]);
  };
  std::vector<std::pair<int64_t, size_t>> keyed;
  std::vector<size_t> lastSeen;
  auto interleaved = [&](size_t g0, size_t g1, int floor) {
    keyed.clear();
    int64_t delay = 0;
    for (size_t r = g0; r < g1; ++r) {
      if (r > g0) delay += runs[r].span;
      for (size_t i = runs[r].begin; i < runs[r].end; ++i) keyed.emplace_back(lowerCell(i) + delay, i);
    }
    std::sort(keyed.begin(), keyed.end());
    // Kept only when every cell meets its connections in the list's order
    // and the gathered cells fit the ring.
    lastSeen.assign(static_cast<size_t>(blockCount), 0);
    int64_t gathered = floor;
    for (const auto& [key, i] : keyed) {
      const ConnectionFluxStencil& st = (*connections)[connectionList[i]];
      for (int side = 0; side < 2; ++side) {
        size_t& seen = lastSeen[static_cast<size_t>(st.indices[side])];
        if (i + 1 <= seen) return false;
        seen = i + 1;
      }
      gathered = std::max<int64_t>(gathered, std::max(st.indices[0], st.indices[1]) + 1);
      if (gathered - std::min(st.indices[0], st.indices[1]) > static_cast<int64_t>(ring)) return false;
    }
    ringRestarts_.emplace_back(fluxOrder_.size(), floor);
    for (const auto& entry : keyed) fluxOrder_.push_back(connectionList[entry.second]);
    return true;
  };
  for (size_t g0 = 0; g0 < runs.size();) {
    size_t g1 = g0 + 1;
    if (runs[g0].dense) {
      int floor = runs[g0].lowest;
      while (g1 < runs.size() && runs[g1].dense) floor = std::min(floor, runs[g1++].lowest);
      if (g1 - g0 > 1 && interleaved(g0, g1, floor)) {
        g0 = g1;
        continue;
      }
    }
    for (size_t r = g0; r < g1; ++r) {
      if (runs[r].dense) ringRestarts_.emplace_back(fluxOrder_.size(), runs[r].lowest);
      for (size_t i = runs[r].begin; i < runs[r].end; ++i) fluxOrder_.push_back(connectionList[i]);
    }
    g0 = g1;
  }
  // The ring need hold no more than the order reaches back from the newest
  // gathered cell (a cell further back is gathered again into a spare place
  // either way): its cells are the dense path's largest store.
  size_t reach = 1;
  int64_t gathered = 0, floor = 0;
  for (size_t i = 0, next = 0; i < fluxOrder_.size(); ++i) {
    if (next < ringRestarts_.size() && ringRestarts_[next].first == i) floor = gathered = ringRestarts_[next++].second;
    const ConnectionFluxStencil& st = (*connections)[fluxOrder_[i]];
    if (!denseEligible(st)) continue;
    gathered = std::max<int64_t>(gathered, std::max(st.indices[0], st.indices[1]) + 1);
    for (int cell : {st.indices[0], st.indices[1]}) {
      const int64_t back = gathered - cell;
      if (cell >= floor && back <= static_cast<int64_t>(ring)) reach = std::max(reach, static_cast<size_t>(back));
    }
  }
  denseRing_ = reach;
  // Each eligible connection's places in the adjacency: the first cell's
  // entry of the second and the reverse.
  auto entryOf = [this](int i, int j) {
    const int* begin = cellAdjacency.cols.data() + cellAdjacency.rowPtr[i];
    const int* end = cellAdjacency.cols.data() + cellAdjacency.rowPtr[i + 1];
    return static_cast<int>(std::lower_bound(begin, end, j) - cellAdjacency.cols.data());
  };
  // The stencil's values stay until the grid changes, which sets the module
  // up again and plans afresh.
  faces_.assign(fluxOrder_.size(), FaceRecord{{-1, -1}, {0, 0}, {0.0, 0.0}, {0.0, 0.0}, 0.0, 0.0});
  faceFlags_.assign(fluxOrder_.size(), 0);
  std::vector<bool> written(static_cast<size_t>(cellAdjacency.connectionCount()), false);
  for (size_t i = 0; i < fluxOrder_.size(); ++i) {
    const ConnectionFluxStencil& st = (*connections)[fluxOrder_[i]];
    if (!denseEligible(st)) continue;
    const int k0 = entryOf(st.indices[0], st.indices[1]), k1 = entryOf(st.indices[1], st.indices[0]);
    // A missing conduction coefficient adds a zero term (as the stencil's
    // own sum leaves it out).
    double conduction[2] = {0.0, 0.0};
    for (size_t k = 0; k < 2 && k < st.conductionCoefficients.size(); ++k) conduction[k] = st.conductionCoefficients[k];
    faces_[i] = FaceRecord{{st.indices[0], st.indices[1]},
                           {k0, k1},
                           {st.coefficients[0].val, st.coefficients[1].val},
                           {conduction[0], conduction[1]},
                           st.multiplier.val,
                           connectionGravity[fluxOrder_[i]].val};
    faceFlags_[i] = static_cast<unsigned char>(kDenseFace | (written[k0] ? 0 : kFreshFirst) | (written[k1] ? 0 : kFreshSecond));
    written[k0] = written[k1] = true;
  }
  unwrittenBlocks_.clear();
  for (size_t k = 0; k < written.size(); ++k)
    if (!written[k]) unwrittenBlocks_.push_back(static_cast<int>(k));
}

void FlowReservoirModule::tabulatePresence() {
  const int np = propertyLayout().np;
  presenceStride_ = std::max(np, 8);
  // Statuses past the table (none are made) read as no phase present.
  presenceRows_ = presenceWidth > 0 ? statusPhasePresence.size() / presenceWidth + 1 : 1;
  const size_t flags = (presenceRows_ + 1) * presenceStride_;
  if (presenceSize_ < flags) presence_ = std::make_unique<bool[]>(presenceSize_ = flags);
  std::fill_n(presence_.get(), flags, false);
  for (size_t s = 1; s < presenceRows_; ++s)
    for (int p = 0; p < np; ++p) presence_[s * presenceStride_ + p] = phasePresent(static_cast<int>(s) - 1, p);
}

template <int N>
void FlowReservoirModule::assembleDenseFluxes(ADVector& residual, std::vector<double>& scale, double dt) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& order = getGlobalData().statusSet.componentOrder;
  const UnknownBlock& cells = unknowns->blocks[0];
  const int U = L.conservationRowCount, E = L.cellRowCount;
  if (fluxSlots_.empty()) {
    fluxSlots_ = faceSlots();
    // The energy row reads the phases' enthalpies and the temperature too.
    if (formulation->thermal) {
      for (int p = 0; p < L.np; ++p) fluxSlots_.push_back(L.ENTHALPY + p);
      fluxSlots_.push_back(L.TEMP);
    }
    slotPlace_.assign(static_cast<size_t>(L.totalWorking), 0);
    for (size_t j = 0; j < fluxSlots_.size(); ++j) slotPlace_[fluxSlots_[j]] = static_cast<int>(j);
    // A black oil's fraction of a component its phase cannot hold is set as
    // a constant zero and never changed: the faces skip it. The total-velocity
    // pair reads its slots by itself and gathers them all.
    const GlobalData& g = getGlobalData();
    const StatusSet& set = g.statusSet;
    heldFractions_.clear();
    if (g.control.fluidModel == kFluidBlackOil && L.nc <= 64 && L.np <= 8 &&
        static_cast<int>(set.componentPhaseMask.size()) == L.nc && !dynamic_cast<TotalVelocityFormulationTransport*>(formulation) &&
        !dynamic_cast<TotalVelocityFormulationFlow*>(formulation)) {
      heldFractions_.assign(static_cast<size_t>(L.np), 0);
      for (int c = 0; c < L.nc; ++c)
        for (int p = 0; p < L.np; ++p)
          if (set.mayOccupy(c, p))
            heldFractions_[p] |= uint64_t{1} << c;
    }
    gatherSlots_.clear();
    std::vector<int> gathered;
    for (size_t j = 0; j < fluxSlots_.size(); ++j) {
      const int k = fluxSlots_[j] - L.XCP;
      if (!heldFractions_.empty() && k >= 0 && k < L.np * L.nc && !(heldFractions_[k / L.nc] >> (k % L.nc) & 1))
        continue;
      gatherSlots_.push_back(fluxSlots_[j]);
      gatherSlots_.push_back(static_cast<int>(j));
      gathered.push_back(fluxSlots_[j]);
    }
    fluxSpans_ = slotSpans(gathered);
  }
  // A side whose cell has at most Narrow unknowns takes a narrower face value
  // (a compositional cell with one phase has half the unknowns of two).
  constexpr int Narrow = N > 5 ? N / 2 : N > 3 ? 3 : N;
  // Each cell's flux entries over its own unknowns, gathered once in
  // ascending cell order just before a connection needs them, into a ring
  // of cells wide enough for the connections' spans: the face loop reads
  // recent, contiguous numbers. A cell with at most Narrow unknowns is packed
  // at that width (the ring's traffic for it nearly halves). A cell that has
  // left the ring (a connection list out of cell order) is gathered again
  // into a spare place.
  const size_t S = fluxSlots_.size();
  if (denseRing_ == 0) planDenseRing();
  const size_t ring = denseRing_;
  const size_t place = S * (N + 1), narrowPlace = S * (Narrow + 1);
  auto isNarrow = [&](int cell) { return N > 0 && cells.unknownCount[cells.status[cell]] <= Narrow; };
  // Places are as wide as their cells, back to back, a place that would pass
  // the end starting again at the front: the ring's cells are consecutive,
  // so it holds at most the widest run of `ring` cells and the end of one
  // place left unused.
  size_t held = ring * place;
  if constexpr (N > 0 && Narrow < N) {
    size_t run = 0;
    held = 0;
    for (int c = 0; c < blockCount; ++c) {
      run += isNarrow(c) ? narrowPlace : place;
      if (static_cast<size_t>(c) >= ring) run -= isNarrow(c - static_cast<int>(ring)) ? narrowPlace : place;
      held = std::max(held, run);
    }
    held += place;
  }
  if (ringRoom_ < held + 2 * place) {
    // Grown with room for a sixteenth of the widest ring more (a spreading
    // two-phase zone would otherwise grow it at nearly every assembly, each
    // time a little, and the heap could not hand back the same block).
    const size_t room = std::max(held, std::min(ring * place + place, held + ring * place / 16));
    ringRoom_ = room + 2 * place;
  }
  // Taken in pieces of about a megabyte: a store of one piece (a layer of
  // cells, some 14 MB on a 100 x 100 grid) finds no hole of its size once the
  // linear solver's blocks have split the heap, and grows it. A place never
  // straddles two pieces, so each piece leaves up to a place unused.
  // Every place is gathered before it is read: no clearing.
  held = ringRoom_ - 2 * place;
  const size_t piece = std::max(kRingPiece, 2 * place);
  const size_t pieces = std::max<size_t>(1, (held + piece - place - 1) / (piece - place));
  ringStore_.resize(pieces);
  for (auto& p : ringStore_) p = std::make_unique_for_overwrite<double[]>(piece);
  if (ringSpare_.size() < 2 * place) ringSpare_.resize(2 * place);
  ringPlaces_.resize(ring);
  double* spare = ringSpare_.data();
  const int* const slotsBegin = gatherSlots_.data();
  const int* const slotsEnd = slotsBegin + gatherSlots_.size();
  auto gather = [&](int cell, bool narrow, double* out) {
    const ADScalar* row = cellRow(cell);
    if constexpr (N == 0) {
      for (const int* g = slotsBegin; g != slotsEnd; g += 2) out[g[1]] = row[g[0]].val;
    } else {
      const int64_t first = static_cast<int64_t>(cells.firstUnknown[cell]);
      if (narrow)
        for (const int* g = slotsBegin; g != slotsEnd; g += 2)
          localInto<Narrow>(row[g[0]], first, out + static_cast<size_t>(g[1]) * (Narrow + 1));
      else
        for (const int* g = slotsBegin; g != slotsEnd; g += 2)
          localInto<N>(row[g[0]], first, out + static_cast<size_t>(g[1]) * (N + 1));
    }
  };
  // The derivative lists are separate heap blocks: their loads are started
  // a few cells ahead (the rows themselves two strides further).
  constexpr int kAhead = 4;
  int gathered = 0;  // cells from floor up to below it are gathered
  int floor = 0;
  // gathered % ring, kept as the cells come: a division per face side
  // costs more than the rest of its look-up.
  size_t gatheredSlot = 0;
  size_t nextPiece = 0;
  double* next = ringStore_[0].get();  // where the next place starts
  double* pieceEnd = next + piece;
  double** placeAt = ringPlaces_.data();
  auto gatherUpTo = [&](int last) {
    for (; gathered <= last; ++gathered) {
      if (gathered + 2 * kAhead < blockCount) prefetchSpans(cellRow(gathered + 2 * kAhead), fluxSpans_);
      if (N > 0 && gathered + kAhead < blockCount) {
        const ADScalar* near = cellRow(gathered + kAhead);
        for (const int* g = slotsBegin; g != slotsEnd; g += 2) prefetchListHead(near[g[0]].derivs.begin);
      }
      const bool narrow = isNarrow(gathered);
      const size_t width = narrow ? narrowPlace : place;
      if (next + width > pieceEnd) {
        if (++nextPiece == pieces) nextPiece = 0;
        next = ringStore_[nextPiece].get();
        pieceEnd = next + piece;
      }
      placeAt[gatheredSlot] = next;
      gather(gathered, narrow, next);
      next += width;
      if (++gatheredSlot == ring) gatheredSlot = 0;
    }
  };
  auto placeOf = [&](int cell, int side) -> const double* {
    const size_t back = static_cast<size_t>(gathered - cell);  // 1 .. ring once gathered
    if (cell >= floor && back <= ring)
      return placeAt[gatheredSlot >= back ? gatheredSlot - back : gatheredSlot + ring - back];
    double* out = spare + static_cast<size_t>(side) * place;
    gather(cell, isNarrow(cell), out);
    return out;
  };
  tabulatePresence();
  DenseFaceContext<N> context{};
  context.slotMap = slotPlace_.data();
  context.heldFractions = heldFractions_.empty() ? nullptr : heldFractions_.data();
  context.thermal = formulation->thermal;
  const std::vector<double>& conductivity = getGlobalData().grid.effectiveConductivity;
  context.conductivity = formulation->thermal && !conductivity.empty() ? conductivity.data() : nullptr;
  context.layout = &L;
  context.gravityPart = formulation->gravityPart.data();
  context.total = &formulation->total;
  context.residual = &residual;
  context.list = &faceList_;
  context.dt = dt;
  context.split = dynamic_cast<TotalVelocityFormulationTransport*>(formulation);
  context.pressure = dynamic_cast<TotalVelocityFormulationFlow*>(formulation);
  context.waterSplit = dynamic_cast<DeadOilFormulationTransport*>(formulation);
  context.deadOil = dynamic_cast<const DeadOilFormulation*>(formulation);
  context.module = this;
  for (int k = 0; k < U; ++k) context.rowOf[k] = static_cast<size_t>(k) < order.size() ? order[k] : k;
  // The residual rows (and their lists, or the blocks the face adds to) are
  // scattered too: the rows of the connection kAhead further are touched,
  // their lists kAhead / 2 further. The face records are read in order.
  const size_t links = fluxOrder_.size();
  ResidualBlocks* blocks = N > 0 && residualBlocks.active ? &residualBlocks : nullptr;
  if (blocks)
    for (int k : unwrittenBlocks_) {
      std::fill_n(blocks->offDiagonal(k), static_cast<size_t>(U) * U, 0.0);
      std::fill_n(blocks->offExtra(k), static_cast<size_t>(U) * blocks->extraColumns(k), 0.0);
    }
  auto prefetchBytes = [](const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    for (size_t b = 0; b < n; b += 64) __builtin_prefetch(c + b, 1);
    __builtin_prefetch(c + n - 1, 1);
  };
  // The residual rows of a face other than dense are not requested: few
  // connections take that path.
  auto ahead = [&](size_t i, bool lists) {
    if (i >= links || !(faceFlags_[i] & kDenseFace)) return;
    const FaceRecord& face = faces_[i];
    for (int side = 0; side < 2; ++side) {
      const ADScalar* R = residual.begin + static_cast<size_t>(face.cell[side]) * E;
      if (!blocks) {
        if (lists && N == 0) continue;
        for (int k = 0; k < U; ++k) __builtin_prefetch(lists ? static_cast<const void*>(R[k].derivs.begin) : R + k, 1);
        continue;
      }
      if (lists) continue;
      prefetchBytes(R, U * sizeof(ADScalar));
      prefetchBytes(blocks->diagonal(face.cell[side]),
                    static_cast<size_t>(U) * blocks->diagonalRows(face.cell[side]) * sizeof(double));
      const int k = face.block[side];
      prefetchBytes(blocks->offDiagonal(k), static_cast<size_t>(U) * U * sizeof(double));
      if (blocks->extraColumns(k) > 0)
        prefetchBytes(blocks->offExtra(k), static_cast<size_t>(U) * blocks->extraColumns(k) * sizeof(double));
    }
  };
  size_t nextRestart = 0;
  for (size_t i = 0; i < links; ++i) {
    if (nextRestart < ringRestarts_.size() && ringRestarts_[nextRestart].first == i) {
      floor = gathered = ringRestarts_[nextRestart++].second;
      gatheredSlot = static_cast<size_t>(gathered) % ring;
    }
    ahead(i + (blocks ? 2 * kAhead : kAhead), false);
    ahead(i + kAhead / 2, true);
    const int c = fluxOrder_[i];
    if (!(faceFlags_[i] & kDenseFace)) {
      formulation->computeAdvectiveFlux(*this, flux_.begin, c, dt, residual.begin, scale.data());
      addConnectionFlux(flux_.begin, c, residual, true, true);
      continue;
    }
    const FaceRecord& face = faces_[i];
    gatherUpTo(std::max(face.cell[0], face.cell[1]));
    DenseFaceInput& in = context.in;
    // The counts are tested from registers: read back from the two stores,
    // as one wide load, they would wait for both stores to land.
    int count[2];
    for (int side = 0; side < 2; ++side) {
      const int cell = face.cell[side];
      const int s = cells.status[cell];
      in.cell[side] = cell;
      in.first[side] = static_cast<int64_t>(cells.firstUnknown[cell]);
      in.count[side] = count[side] = cells.unknownCount[s];
      in.coefficient[side] = face.coefficient[side];
      in.conduction[side] = face.conduction[side];
      in.presence[side] = presenceRow(s);
    }
    const double* row0 = placeOf(in.cell[0], 0);
    const double* row1 = placeOf(in.cell[1], 1);
    in.multiplier = face.multiplier;
    in.gravity = face.gravity;
    in.connection = c;
    if (blocks) {
      context.block[0] = blocks->diagonal(in.cell[0]);
      context.block[1] = blocks->offDiagonal(face.block[0]);
      context.block[2] = blocks->diagonal(in.cell[1]);
      context.block[3] = blocks->offDiagonal(face.block[1]);
      context.stride[0] = blocks->diagonalRows(in.cell[0]);
      context.stride[1] = blocks->diagonalRows(in.cell[1]);
      context.extra[0] = blocks->offExtra(face.block[0]);
      context.extra[1] = blocks->offExtra(face.block[1]);
      context.fresh[0] = faceFlags_[i] & kFreshFirst;
      context.fresh[1] = faceFlags_[i] & kFreshSecond;
    }
    const bool narrow0 = count[0] <= Narrow, narrow1 = count[1] <= Narrow;
    if (blocks && U == N && count[0] == N && count[1] == N)
      denseFaceFlux<N, N, N, true>(context, row0, row1, U, E);
    else if (Narrow < N && blocks && U == Narrow && count[0] == Narrow && count[1] == Narrow)
      denseFaceFlux<N, Narrow, Narrow, true>(context, row0, row1, U, E);
    else if (narrow0 && narrow1)
      denseFaceFlux<N, Narrow, Narrow>(context, row0, row1, U, E);
    else if (narrow0)
      denseFaceFlux<N, Narrow, N>(context, row0, row1, U, E);
    else if (narrow1)
      denseFaceFlux<N, N, Narrow>(context, row0, row1, U, E);
    else
      denseFaceFlux<N, N, N>(context, row0, row1, U, E);
  }
  ringStore_.clear();
}

void FlowReservoirModule::assembleConnectionFluxes(ADVector& residual, std::vector<double>& scale, double dt) {
  const bool diffusion = getGlobalData().control.diffusion;
  if (trustRegion) trustRegion->clear();
  ADScalar* flux = flux_.begin;
  formulation->gravityPart.resize(static_cast<size_t>(propertyLayout().np));
  formulation->startConnectionFluxes(*this);
  switch (diffusion ? 0 : denseFluxWidth()) {
    case 1: return assembleDenseFluxes<1>(residual, scale, dt);
    case 2: return assembleDenseFluxes<2>(residual, scale, dt);
    case 3: return assembleDenseFluxes<3>(residual, scale, dt);
    case 5: return assembleDenseFluxes<5>(residual, scale, dt);
    case 8: return assembleDenseFluxes<8>(residual, scale, dt);
    case 12: return assembleDenseFluxes<12>(residual, scale, dt);
    case 16: return assembleDenseFluxes<16>(residual, scale, dt);
    default: break;
  }
  // The fluxes land in both cells' rows, the second often a plane away:
  // the rows of the connections a few on, and the nearer ones' lists, are
  // requested ahead.
  const PropertyLayout& L = propertyLayout();
  const size_t n = connectionList.size();
  constexpr size_t kAhead = 8;
  auto rowOf = [&](size_t i, int side) {
    return residual.begin + static_cast<size_t>((*connections)[connectionList[i]].indices[side]) * L.cellRowCount;
  };
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n)
      for (int side = 0; side < 2; ++side) __builtin_prefetch(rowOf(i + kAhead, side), 1);
    if (i + kAhead / 2 < n)
      for (int side = 0; side < 2; ++side) {
        const ADScalar* r = rowOf(i + kAhead / 2, side);
        for (int k = 0; k < L.conservationRowCount; ++k) __builtin_prefetch(r[k].derivs.begin, 1);
      }
    const int c = connectionList[i];
    formulation->computeAdvectiveFlux(*this, flux, c, dt, residual.begin, scale.data());
    addConnectionFlux(flux, c, residual, true, true);
    if (!diffusion) continue;
    formulation->computeDiffusionFlux(*this, flux, c, dt);
    addConnectionFlux(flux, c, residual, true, true);
  }
}

bool FlowReservoirModule::canAssembleFluxValues() const {
  return !getGlobalData().control.diffusion && denseFluxWidth() > 0;
}

bool FlowReservoirModule::assembleConnectionFluxValues(ADVector& residual, std::vector<double>& scale, double dt) {
  if (!canAssembleFluxValues()) return false;
  formulation->gravityPart.resize(static_cast<size_t>(propertyLayout().np));
  formulation->startConnectionFluxes(*this);
  assembleDenseFluxes<0>(residual, scale, dt);
  return true;
}

void FlowReservoirModule::addConnectionFlux(const ADScalar* flux, int connection, ADVector& residual,
                                            bool addToFirst, bool subtractFromSecond) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& order = getGlobalData().statusSet.componentOrder;
  const ConnectionFluxStencil& st = (*connections)[connection];
  const size_t a = static_cast<size_t>(st.indices[0]) * L.cellRowCount;
  const size_t b = static_cast<size_t>(st.indices[1]) * L.cellRowCount;
  for (int k = 0; k < L.conservationRowCount; ++k) {
    const int r = static_cast<size_t>(k) < order.size() ? order[k] : k;
    if (addToFirst) residual[a + r] += flux[k];
    if (subtractFromSecond) residual[b + r] -= flux[k];
  }
}

void combineEquilibriumRows(const SolidERAMatrix& era, int s, const ADScalar* row, const double* eqScales, int neqr,
                            int E, ADScalar* R, double* A, ADVector& work, std::vector<double>& workScales,
                            int energyRow) {
  const PropertyLayout& L = propertyLayout();
  const int u = era.rowCount;
  const std::vector<double>& M = era.m_pStatusMatrix[s];  // combined row w, balance row i at w + u * i
  // The matrix numbers the balance rows without the energy row, which it
  // leaves as it is.
  const int skip = energyRow >= 0 ? 1 : 0;
  auto at = [&](int i) { return skip && i >= energyRow ? i + 1 : i; };
  const int t = std::min(era.m_pColumnCount[s], E - skip);
  if (work.size() < static_cast<size_t>(t)) work.resize(static_cast<size_t>(t));
  if (workScales.size() < static_cast<size_t>(t)) workScales.resize(static_cast<size_t>(t));
  for (int i = 0; i < t; ++i) {
    work[i] = R[at(i)];
    workScales[i] = A[at(i)];
    R[at(i)] = 0.0;
    A[at(i)] = 0.0;
  }
  for (int w = 0; w < u && w < E - skip; ++w)
    for (int i = 0; i < t; ++i) {
      const double m = M[w + static_cast<size_t>(u) * i];
      if (m == 0.0) continue;
      R[at(w)] += work[i] * m;
      A[at(w)] += workScales[i] * m;
    }
  // One row per reaction in place, in reaction order, from the entries the
  // reaction system wrote for that reaction.
  const std::vector<bool>& inPlace = era.m_pbEQRInPlace[s];
  int k = u;
  for (int q = 0; q < neqr && k < E - skip; ++q) {
    if (!inPlace.empty() && !inPlace[q]) continue;
    R[at(k)] = row[L.EQUIL_REACTIONS + q];
    A[at(k)] = eqScales ? eqScales[q] : 1.0;
    ++k;
  }
  for (; k < t; ++k) {
    R[at(k)] = work[k];
    A[at(k)] = workScales[k];
  }
}

// The balance rows of a reacting cell hold the unknown rates of its
// equilibrium reactions: the status's combination cancels them, and the rows
// it frees take the equilibrium residuals. A row the status leaves without an
// equation keeps its own balance, so that the cell's block stays regular.
void FlowReservoirModule::applyERAMatrix(ADVector& residual, std::vector<double>& scale) {
  const PropertyLayout& L = propertyLayout();
  const ReactionData& r = getGlobalData().reactions;
  const SolidERAMatrix& era = r.solidEra;
  const int E = L.cellRowCount, neqr = r.neqr;
  const double theta = r.saturationThreshold;
  const int O = oilPhaseIndex >= 0 ? oilPhaseIndex : 0;
  const int energyRow = getGlobalData().control.thermal ? L.nc : -1;
  for (int e = 0; e < blockCount; ++e) {
    const ADScalar* row = cellRow(e);
    const double S = row[L.SAT + O].val;
    if (theta >= S) {
      logMsg(3) << "Zero Sat , ib = " << e << ", Sat = " << S << "\n";
      logMsg(3) << "Skipped Equil rxns , ib = " << e << "\n";
      continue;
    }
    if (static_cast<size_t>(e) < r.reactionCells.size() && !r.reactionCells[e]) {
      logMsg(3) << "Skipped rxns , ib = " << e << "\n";
      continue;
    }
    const int s = statusOf(e);
    if (s < 0 || static_cast<size_t>(s) >= era.m_pStatusMatrix.size() || era.m_pStatusMatrix[s].empty()) continue;
    const size_t at = static_cast<size_t>(e) * E;
    const size_t first = static_cast<size_t>(e) * neqr;
    const double* eqScales = r.equilibriumScale.size() >= first + neqr ? &r.equilibriumScale[first] : nullptr;
    combineEquilibriumRows(era, s, row, eqScales, neqr, E, residual.begin + at, scale.data() + at, eraWork_,
                           eraScales_, energyRow);
  }
}

int FlowReservoirModule::applyNewtonUpdate(const double* dx) {
  const PropertyLayout& L = propertyLayout();
  const int E = L.cellRowCount, V = L.totalWorking;
  const int mode = getGlobalData().control.nonlinearUpdate;
  resetChangeTracker(*this);
  UnknownBlock& cells = unknowns->blocks[0];
  ADScalar* G = work_.begin;
  Fluid& f = fluid();
  int result = 0;
  double work = 0.0;
  badUpdateCell = -1;
  badStatusCell = -1;
  badUpdatePoreVolume = false;
  // A pressure at which the rock's pore volume is not positive leaves the
  // cell negative amounts of every component; the update is refused there.
  const double poreVolumeFloor = rock ? rock->vanishingPressure() : -HUGE_VAL;
  cells.seededSlots(seededStart_, seededSlots_);
  for (int i = 0; i < blockCount; ++i) {
    ADScalar* H = cellRow(i);
    // The flash and the checks between two rows stop the hardware's stream:
    // the next row's lines are requested here.
    if (i + 1 < blockCount) {
      const char* next = reinterpret_cast<const char*>(cellRow(i + 1));
      for (size_t b = 0; b < V * sizeof(ADScalar); b += 64) __builtin_prefetch(next + b);
    }
    const int numbered = cells.status[i];
    // Four slots a step: the loops' own steps cost as much as the copies.
    // The few slots holding an unknown then take their correction.
    const double* d = dx + static_cast<size_t>(i) * E;
    int k = 0;
    for (; k + 4 <= V; k += 4) {
      G[k] = H[k].val;
      G[k + 1] = H[k + 1].val;
      G[k + 2] = H[k + 2].val;
      G[k + 3] = H[k + 3].val;
    }
    for (; k < V; ++k) G[k] = H[k].val;
    const int* slot = seededSlots_.data() + seededStart_[static_cast<size_t>(numbered)];
    const int* slotsEnd = seededSlots_.data() + seededStart_[static_cast<size_t>(numbered) + 1];
    for (; slot != slotsEnd && slot[0] < V; slot += 2) G[slot[0]].val -= d[slot[1]];
    int status = statusOf(i);
    formulation->computeSecondaryVariables(G, status);
    if (mode == kUpdateChop)
      formulation->chopCellUpdate(G, H, status, i);
    else if (mode == kUpdateTrustRegion)
      trustRegion->limit(*formulation, G, H, status, i);
    if (formulation->checkVariables(G) < 0) {
      logMsg(2) << "   P[" << i << "] = " << G[L.PRES].val << " and T[" << i << "] = " << G[L.TEMP].val << "\n";
      if (badUpdateCell < 0) badUpdateCell = i;
      result = -1;
      continue;
    }
    if (G[L.PRES].val <= poreVolumeFloor) {
      if (badUpdateCell < 0) badUpdateCell = i, badUpdatePoreVolume = true;
      result = -1;
      continue;
    }
    work += formulation->defineStatus(G, flashStateOf(i), i, status, f);
    if (status != numbered) {
      LogTee& log = logMsg(3);
      log << "   Status changed at cell [" << std::setw(3) << i << "] " << numbered << " -> " << status
          << " at p = " << G[L.PRES].val << "; t = " << G[L.TEMP].val << "; double zc[]={ ";
      for (int c = 0; c < L.nc; ++c) log << (c ? ", " : "") << G[L.ZC + c].val;
      log << "};\n";
    }
    if (status < 0) {
      logMsg(2) << "FAIL to define status for cell " << i << ", pres = " << G[L.PRES].val
                << ", temp = " << G[L.TEMP].val << "\n";
      if (badStatusCell < 0) badStatusCell = i;
      result = -1;
      continue;  // the cell keeps its values and its status
    }
    statusOf(i) = status;
    trackCellChange(*this, G, H, i);
    k = 0;
    for (; k + 4 <= V; k += 4) {
      H[k].val = G[k].val;
      H[k + 1].val = G[k + 1].val;
      H[k + 2].val = G[k + 2].val;
      H[k + 3].val = G[k + 3].val;
    }
    for (; k < V; ++k) H[k].val = G[k].val;
  }
  // Connection unknowns take their correction as it is.
  if (valuesPerLink > 0 && unknowns->blocks.size() > 1) {
    UnknownBlock& links = unknowns->blocks[1];
    const size_t base = static_cast<size_t>(blockCount) * E;
    // The wells' segments follow in the same kind: theirs to update.
    const size_t own = std::min(links.blockCount, static_cast<size_t>(std::max(linkCount, 0)));
    for (size_t k = 0; k < own; ++k) {
      ADScalar* J = links.values.begin + k * links.width;
      const int* T2 = links.table.data() + static_cast<size_t>(links.status[k]) * links.width;
      for (int v = 0; v < links.width; ++v)
        if (T2[v] >= 0) J[v].val -= dx[base + k * valuesPerLink + T2[v]];
    }
  }
  formulation->followNewtonUpdate(*this);
  Statistics::instance().equilibriumIterations += work;
  return result;
}

void FlowReservoirModule::reportLargestChanges() {
  const PropertyLayout& L = propertyLayout();
  double dp = 0.0, dT = 0.0, ds = 0.0, dx = 0.0;
  for (int i = 0; i < blockCount; ++i) {
    // A few slots of each long row: a stride no hardware stream follows.
    constexpr int kAhead = 8;
    if (i + kAhead < blockCount) {
      const ADScalar* ahead = cellRow(i + kAhead);
      __builtin_prefetch(ahead + L.PRES);
      for (int k = L.SAT; k < L.SAT + L.np; k += 2) __builtin_prefetch(ahead + k);
      for (int k = L.XCP; k < L.XCP + L.np * L.nc; k += 2) __builtin_prefetch(ahead + k);
    }
    const ADScalar* r = cellRow(i);
    const double* o = stepStartRow(i);
    dp = std::max(dp, std::fabs(r[L.PRES].val - o[L.PRES]));
    dT = std::max(dT, std::fabs(r[L.TEMP].val - o[L.TEMP]));
    for (int p = 0; p < L.np; ++p) ds = std::max(ds, std::fabs(r[L.SAT + p].val - o[L.SAT + p]));
    for (int k = 0; k < L.np * L.nc; ++k) dx = std::max(dx, std::fabs(r[L.XCP + k].val - o[L.XCP + k]));
  }
  maxPressureChange = dp;
  maxTemperatureChange = dT;
  maxSaturationChange = ds;
  maxCompositionChange = dx;
  logMsg(2) << "-- Max(dP) =  " << dp << ", Max(dT) = " << dT << ", Max(dS) = " << ds << ", Max(dX) = " << dx
            << "\n";
}

namespace {
// A cell's amount is its moles plus what the step left owing. A component the
// cell nearly lacks (a trace, or none) can owe more than it holds: the
// converged residual, within the tolerance, showed as a negative amount in
// place (-8.8e-5 of 7.6 kmol). What it cannot owe is dropped, which changes
// the totals by less than the tolerance that let the step converge.
double owedWithin(double moles, double owed) { return std::max(owed, -std::max(moles, 0.0)); }
}  // namespace

// Isothermal fluids only: a thermal cell whose status holds a phase's
// composition cannot always place a remainder (a steam row then stalls at
// 3e-6). Formulations with balances of their own (total velocity) and the
// reactive ones, whose rows the equilibrium matrix combines, carry nothing.
bool FlowReservoirModule::carriesLeftovers() const {
  return !formulation->thermal && !formulation->isTotalVelocity() && getGlobalData().reactions.rxnModel == 0;
}

void FlowReservoirModule::keepLeftovers(const ADVector& residual) {
  if (!carriesLeftovers()) return;
  const GlobalData& g = getGlobalData();
  const PropertyLayout& L = propertyLayout();
  const int E = L.cellRowCount;
  const std::vector<int>& order = g.statusSet.componentOrder;
  if (residual.size() < static_cast<size_t>(blockCount) * E) return;
  for (int b : cellList) {
    const ADScalar* R = residual.begin + static_cast<size_t>(b) * E;
    ADScalar* row = cellRow(b);
    for (int c = 0; c < L.nc; ++c)
      row[L.CARRIED + c].val = owedWithin(row[L.COMP_MOLES + c].val, R[static_cast<size_t>(c) < order.size() ? order[c] : c].val);
  }
}

bool FlowReservoirModule::balanceRemainders(double dt, std::vector<double>& out) {
  const PropertyLayout& L = propertyLayout();
  const size_t nc = static_cast<size_t>(L.nc);
  double flux[16];
  if (L.nc > 16 || !connections) return false;
  out.assign(static_cast<size_t>(blockCount) * nc, 0.0);
  for (int b : cellList) {
    const ADScalar* r = cellRow(b);
    const double* o = stepStartRow(b);
    double* R = out.data() + static_cast<size_t>(b) * nc;
    for (size_t c = 0; c < nc; ++c) R[c] = (o[L.COMP_MOLES + c] + o[L.CARRIED + c]) - r[L.COMP_MOLES + c].val;
  }
  // One value per connection into both its cells: their sum is the wells' alone.
  for (int k = 0; k < static_cast<int>(connections->size()); ++k) {
    const ConnectionFluxStencil& st = (*connections)[static_cast<size_t>(k)];
    if (st.cellCount < 2) continue;
    if (!formulation->componentFluxValues(*this, k, dt, flux)) return false;
    double* A = out.data() + static_cast<size_t>(st.indices[0]) * nc;
    double* B = out.data() + static_cast<size_t>(st.indices[1]) * nc;
    for (size_t c = 0; c < nc; ++c) {
      A[c] += flux[c];
      B[c] -= flux[c];
    }
  }
  return true;
}

void FlowReservoirModule::carryRemainders(const std::vector<double>& remainders) {
  const PropertyLayout& L = propertyLayout();
  const size_t nc = static_cast<size_t>(L.nc);
  if (remainders.size() < static_cast<size_t>(blockCount) * nc) return;
  for (int b : cellList) {
    ADScalar* owed = cellRow(b) + L.CARRIED;
    const ADScalar* moles = cellRow(b) + L.COMP_MOLES;
    for (size_t c = 0; c < nc; ++c) owed[c].val = owedWithin(moles[c].val, remainders[static_cast<size_t>(b) * nc + c]);
  }
}

// A restart forms the cells' content from the recorded rows on the recorded
// mechanics: the run must go on from the same content, and what the move
// took is carried so that the fluid's amounts stay as the flow left them.
void FlowReservoirModule::takePoreVolumeMove() {
  const PropertyLayout& L = propertyLayout();
  const size_t nc = static_cast<size_t>(L.nc);
  const bool carry = carriesLeftovers();
  if (carry) {
    movedAmounts_.assign(static_cast<size_t>(blockCount) * nc, 0.0);
    for (int b : cellList) {
      const ADScalar* row = cellRow(b);
      for (size_t c = 0; c < nc; ++c)
        movedAmounts_[static_cast<size_t>(b) * nc + c] = row[L.COMP_MOLES + c].val + row[L.CARRIED + c].val;
    }
  }
  updateProperties(nullptr, blockCount);
  if (!carry) return;
  for (int b : cellList) {
    ADScalar* row = cellRow(b);
    const double* before = movedAmounts_.data() + static_cast<size_t>(b) * nc;
    for (size_t c = 0; c < nc; ++c) {
      const double moles = row[L.COMP_MOLES + c].val;
      row[L.CARRIED + c].val = owedWithin(moles, before[c] - moles);
    }
  }
}

bool FlowReservoirModule::relabelSinglePhaseCells() {
  Fluid& f = fluid();
  bool changed = false;
  for (int b : cellList) changed |= formulation->relabelSinglePhase(cellRow(b), flashStateOf(b), b, statusOf(b), f);
  if (changed) updateProperties(nullptr, blockCount);
  return changed;
}

namespace {
// A cell's values by slot: of its row, or of the interface report's table.
struct RowValues {
  const ADScalar* row;
  double operator[](int slot) const { return row[slot].val; }
};
struct TableValues {
  const double* values;
  const int* places;
  double operator[](int slot) const { return values[places[slot]]; }
};
}  // namespace

// In line in the loops over connections below: it is their inner step.
template <class Values>
inline double FlowReservoirModule::phasePotential(const ConnectionFluxStencil& st, const Values& A, const Values& B,
                                                  double g, int p, bool inA, bool inB, double& gravityPart,
                                                  const PhasePotentialValueFunctor& potential) const {
  const PropertyLayout& L = propertyLayout();
  gravityPotential(gravityPart, g, A[L.MASS_DENSITY + p], B[L.MASS_DENSITY + p], A[L.SAT + p], B[L.SAT + p], inA,
                   inB);
  double F = gravityPart;
  if (st.kind == 0 && st.cellCount == 2) {
    // The two-point linear stencil (the usual one): its two terms, in its
    // order, on the values at hand rather than looked up again by cell.
    const double m = st.multiplier.val;
    F += (A[L.PRES] - A[L.PC + p]) * (m * st.coefficients[0].val);
    F += (B[L.PRES] - B[L.PC + p]) * (m * st.coefficients[1].val);
    return F;
  }
  st.evaluate(F, 1.0, potential);
  return F;
}

double FlowReservoirModule::phasePotential(const ConnectionFluxStencil& st, double g, int p, bool inA, bool inB,
                                           double& gravityPart) const {
  return phasePotential(st, RowValues{cellRow(st.indices[0])}, RowValues{cellRow(st.indices[1])}, g, p, inA, inB,
                        gravityPart, PhasePotentialValueFunctor(*unknowns, p));
}

void FlowReservoirModule::reportInterfaceValues(double* record, int width, double dt) {
  const PropertyLayout& L = propertyLayout();
  const int np = L.np, nc = L.nc;
  for (int c : cellList) std::fill(record + static_cast<size_t>(c) * width, record + static_cast<size_t>(c + 1) * width, 0.0);
  double minNg = 1e10, maxNg = -1e10;
  int counterCurrent = 0;
  std::vector<double>& G = trustScratch_;
  std::vector<double>& F = potentialScratch_;
  G.assign(static_cast<size_t>(np), 0.0);
  F.assign(static_cast<size_t>(np), 0.0);
  tabulatePresence();
  // The two rows of a connection lie far apart (a plane apart along z) and
  // each is long: the slots read are gathered first, row after row, into a
  // table of a few numbers a cell that the connections then read (held for
  // the report only: a run's largest store after its rows).
  if (reportSlots_.empty()) {
    reportSlots_.push_back(L.PRES);
    for (int p = 0; p < np; ++p)
      for (int s : {L.DENSITY, L.MASS_DENSITY, L.MOBILITY, L.PC, L.SAT}) reportSlots_.push_back(s + p);
    for (int k = 0; k < np * nc; ++k) reportSlots_.push_back(L.XCP + k);
    reportPlaces_.assign(static_cast<size_t>(L.totalWorking), 0);
    for (size_t k = 0; k < reportSlots_.size(); ++k)
      reportPlaces_[static_cast<size_t>(reportSlots_[k])] = static_cast<int>(k);
    reportSpans_ = slotSpans(reportSlots_);
  }
  const size_t S = reportSlots_.size();
  const auto table = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(blockCount) * S);
  // Each row a page or more from the last: the rows a few on are requested ahead.
  constexpr int kAhead = 8;
  for (int cell = 0; cell < blockCount; ++cell) {
    if (cell + kAhead < blockCount) prefetchSpans(cellRow(cell + kAhead), reportSpans_);
    const ADScalar* row = cellRow(cell);
    double* out = table.get() + static_cast<size_t>(cell) * S;
    for (size_t k = 0; k < S; ++k) out[k] = row[reportSlots_[k]].val;
  }
  auto valuesOf = [&](int cell) {
    return TableValues{table.get() + static_cast<size_t>(cell) * S, reportPlaces_.data()};
  };
  // Per phase, its potential's cell values (a stencil of more than two
  // cells reads them); the connection's statuses are looked up once for all phases.
  std::vector<PhasePotentialValueFunctor>& potentials = potentialSources_;
  potentials.clear();
  for (int p = 0; p < np; ++p) potentials.emplace_back(*unknowns, p);
  const size_t links = connectionList.size();
  for (size_t i = 0; i < links; ++i) {
    const int c = connectionList[i];
    const ConnectionFluxStencil& st = (*connections)[c];
    const int a = st.indices[0], b = st.indices[1];
    const bool* presentA = presenceRow(statusOf(a));
    const bool* presentB = presenceRow(statusOf(b));
    const TableValues rowA = valuesOf(a), rowB = valuesOf(b);
    const double g = connectionGravity[c].val;
    double s = 0.0;
    for (int p = 0; p < np; ++p) {
      G[p] = F[p] = 0.0;
      const bool inA = presentA[p], inB = presentB[p];
      if (!inA && !inB) continue;
      F[p] = phasePotential(st, rowA, rowB, g, p, inA, inB, G[p], potentials[static_cast<size_t>(p)]);
      const bool fromB = F[p] > 0.0;
      const int up = fromB ? b : a, down = up == a ? b : a;
      const TableValues& ru = fromB ? rowB : rowA;
      const double mobility = ru[L.MOBILITY + p];
      s += F[p] * mobility;
      if (!(fromB ? inB : inA)) continue;
      const double flow = std::fabs(F[p] * dt * mobility);
      double* inflow = record + static_cast<size_t>(down) * width;
      double* outflow = record + static_cast<size_t>(up) * width;
      inflow[nc + p] += flow;
      outflow[2 * nc + np + p] += flow;
      const double rho = ru[L.DENSITY + p];
      // Each entry takes one sum and none is read back (inflows and outflows
      // lie apart, the rows elsewhere): no overlap test before the loop.
#pragma GCC ivdep
      for (int k = 0; k < nc; ++k) {
        const double moles = flow * rho * ru[L.xcp(p, k)];
        inflow[k] += moles;
        outflow[nc + np + k] += moles;
      }
    }
    if (trustRegion) {
      const int q0 = trustRegion->phase(0), q1 = trustRegion->phase(1);
      const double Ng = (G[q1] - G[q0]) / s;
      minNg = std::min(minNg, Ng);
      maxNg = std::max(maxNg, Ng);
      if (F[q1] * F[q0] < -1e-20) ++counterCurrent;
    }
  }
  if (!trustRegion) return;
  sumMinGravityNumber += minNg;
  sumMaxGravityNumber += maxNg;
  logMsg(2) << "CC interfaces = " << counterCurrent << "\n";
}

double FlowReservoirModule::connectionVolumeRate(int c) {
  const PropertyLayout& L = propertyLayout();
  const ConnectionFluxStencil& st = (*connections)[static_cast<size_t>(c)];
  if (st.cellCount < 2) return 0.0;
  const int a = st.indices[0], b = st.indices[1];
  double q = 0.0, gravityPart = 0.0;
  for (int p = 0; p < L.np; ++p) {
    const bool inA = phasePresent(statusOf(a), p), inB = phasePresent(statusOf(b), p);
    if (!inA && !inB) continue;
    const double F = phasePotential(st, connectionGravity[static_cast<size_t>(c)].val, p, inA, inB, gravityPart);
    const int up = F > 0.0 ? b : a;
    if (!phasePresent(statusOf(up), p)) continue;
    q -= F * cellRow(up)[L.MOBILITY + p].val;  // a positive potential drives flow from b to a
  }
  return q;
}

std::unique_ptr<ReservoirModule> createReservoirModule(UnknownSet* unknowns, StateSnapshot* stepStart,
                                                       NonlinearFormulation* formulation) {
  return std::make_unique<FlowReservoirModule>(unknowns, stepStart, formulation);
}
