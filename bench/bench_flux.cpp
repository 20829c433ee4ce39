// Accumulation plus two-point fluxes of a two-phase, two-component cell set on
// a 100x100x100 grid, through the formulation's classes: the sparse AD rows
// (computeAccumulation, computeAdvectiveFlux, each flux added to the rows of
// its two cells), the dense local path (the same flux kernel over dense values
// of the two cells, residual blocks per cell compressed into the sparse rows
// once), and the same residual and Jacobian written by hand. Property rows are
// filled once before timing: the fluid fills them, not these classes.
#include <benchmark/benchmark.h>

#include "../tests/support/reservoir_stub.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

#include "core/ADWorkspace.h"
#include "input/GlobalData.h"
#include "reservoir/AdvectiveFluxKernel.h"
#include "reservoir/NonlinearFormulation.h"
#include "reservoir/ReservoirModule.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"

namespace {

constexpr int kN = 100;
constexpr int kCells = kN * kN * kN;
constexpr int kNp = 2, kNc = 2;
constexpr int kUnknowns = 2;  // pressure and first-phase saturation, variables 4c and 4c + 1
constexpr double kTrans = 0.7, kDt = 0.5, kGravity = 9.81, kDz = 2.0;

using Cell = LocalAD<kUnknowns>;
using FaceValue = LocalAD<2 * kUnknowns>;

class BenchFormulation : public FormulationStub {};

class BenchReservoir : public ReservoirModuleStub {};

// Cell properties as dense values; the sparse rows are made from the same numbers.
void cellProperties(Cell* row, double p0, double s0, double pv) {
  const PropertyLayout& L = propertyLayout();
  Cell p(p0), s(s0);
  p.d[0] = 1.0;
  s.d[1] = 1.0;
  row[L.PRES] = p;
  row[L.SAT] = s;
  row[L.SAT + 1] = 1.0 - s;
  row[L.PC] = 0.0;
  row[L.PC + 1] = 0.5 * s;
  row[L.MASS_DENSITY] = 700.0 + 0.1 * p;
  row[L.MASS_DENSITY + 1] = 1000.0 + 0.1 * p;
  row[L.DENSITY] = 10.0 + 0.01 * p;
  row[L.DENSITY + 1] = 50.0 + 0.01 * p;
  row[L.MOBILITY] = (s * s) * 2.0;
  row[L.MOBILITY + 1] = ((1.0 - s) * (1.0 - s)) * 0.5;
  row[L.XCP] = 0.9 - 0.1 * s;
  row[L.XCP + 1] = 0.1 + 0.1 * s;
  row[L.XCP + 2] = 0.2;
  row[L.XCP + 3] = 0.8;
  const Cell pvp = pv * (1.0 + 1e-5 * (p - 100.0));
  for (int c = 0; c < kNc; ++c)
    row[L.COMP_MOLES + c] = pvp * (row[L.DENSITY] * row[L.SAT] * row[L.XCP + c] +
                                   row[L.DENSITY + 1] * row[L.SAT + 1] * row[L.XCP + kNc + c]);
}

// The cell's unknowns share one derivative block: exactly one entry.
void toSparse(ADScalar& x, const Cell& v, int64_t block) {
  x.val = v.val;
  bool any = false;
  for (double d : v.d) any = any || d != 0.0;
  if (!any) {
    x.derivs.clear();
    return;
  }
  x.derivs.resizeDiscard(1);
  DerivEntry& e = x.derivs[0];
  e.block = block;
  e.d[0] = v.d[0];
  e.d[1] = v.d[1];
  e.d[2] = e.d[3] = 0.0;
}

struct Problem {
  std::vector<ConnectionFluxStencil> connections;
  std::vector<double> gravityTerm;
  std::vector<Cell> dense;     // kCells x width
  std::vector<double> old;     // old COMP_MOLES per cell
  std::vector<int> slotOf[2];  // per connection: the other cell's slot in each cell's block row
  std::vector<int> neighbourStart, neighbours;  // per cell: its neighbours in slot order (slot 0 is itself)
  std::vector<int> sortedSlots;                 // per cell: its slots by ascending neighbour
  int width = 0;

  Problem() {
    GlobalData& g = getGlobalData();
    g.control.thermal = false;
    g.control.fluidModel = 0;
    computePropertyLayout(kNc, kNp, kCells, 0, 0, 0, 0, 0);
    const PropertyLayout& L = propertyLayout();
    width = L.totalWorking;
    dense.resize(static_cast<size_t>(kCells) * width);
    old.resize(static_cast<size_t>(kCells) * kNc);
    for (int c = 0; c < kCells; ++c) {
      Cell* row = &dense[static_cast<size_t>(c) * width];
      cellProperties(row, 100.0 + 5.0 * std::sin(0.37 * c), 0.4 + 0.2 * std::sin(0.11 * c), 0.2);
      for (int k = 0; k < kNc; ++k) old[c * kNc + k] = row[L.COMP_MOLES + k].val * 0.99;
    }
    auto connect = [&](int a, int b, double dz) {
      ConnectionFluxStencil& s = connections.emplace_back();
      s.resize(2);
      s.indices[0] = a;
      s.indices[1] = b;
      s.coefficients[0] = -kTrans;
      s.coefficients[1] = kTrans;
      gravityTerm.push_back(-kGravity * kTrans * dz);
    };
    for (int k = 0; k < kN; ++k)
      for (int j = 0; j < kN; ++j)
        for (int i = 0; i < kN; ++i) {
          const int c = i + kN * (j + kN * k);
          if (i + 1 < kN) connect(c, c + 1, 0.0);
          if (j + 1 < kN) connect(c, c + kN, 0.0);
          if (k + 1 < kN) connect(c, c + kN * kN, kDz);
        }
    // Block-row pattern: each cell, then its neighbours in connection order.
    std::vector<std::vector<int>> nb(kCells);
    for (int c = 0; c < kCells; ++c) nb[c].push_back(c);
    for (auto& s : slotOf) s.resize(connections.size());
    for (size_t q = 0; q < connections.size(); ++q) {
      const int a = connections[q].indices[0], b = connections[q].indices[1];
      slotOf[0][q] = static_cast<int>(nb[a].size());
      nb[a].push_back(b);
      slotOf[1][q] = static_cast<int>(nb[b].size());
      nb[b].push_back(a);
    }
    neighbourStart.push_back(0);
    for (const auto& l : nb) {
      neighbours.insert(neighbours.end(), l.begin(), l.end());
      neighbourStart.push_back(static_cast<int>(neighbours.size()));
      std::vector<int> order(l.size());
      for (size_t s = 0; s < l.size(); ++s) order[s] = static_cast<int>(s);
      std::sort(order.begin(), order.end(), [&](int x, int y) { return l[x] < l[y]; });
      sortedSlots.insert(sortedSlots.end(), order.begin(), order.end());
    }
  }
  const Cell* row(int c) const { return &dense[static_cast<size_t>(c) * width]; }
};

Problem& problem() {
  static Problem p;
  return p;
}

// ---- sparse AD rows through the formulation ----
struct SparseState {
  UnknownSet unknowns;
  BenchReservoir module;
  std::unique_ptr<BenchFormulation> formulation;
  std::vector<ADScalar> residual;  // kNc rows per cell
  std::vector<ADScalar> flux;
  std::vector<double> scales;

  explicit SparseState(const Problem& P) {
    formulation = std::make_unique<BenchFormulation>();
    formulation->buildStatuses();
    formulation->initPhaseMasks();
    const PropertyLayout& L = propertyLayout();
    StatusTable t;
    std::vector<int> none(static_cast<size_t>(L.statusCount) * L.totalWorking, -1);
    t.fill(kCells, L.statusCount, L.totalWorking, none.data());
    unknowns.addBlockKind(t);
    UnknownBlock& b = unknowns.blocks[0];
    for (int c = 0; c < kCells; ++c) {
      b.status[c] = 2;
      for (int k = 0; k < P.width; ++k) toSparse(b.values[static_cast<size_t>(c) * P.width + k], P.row(c)[k], c);
    }
    module.unknowns = &unknowns;
    module.connections = &P.connections;
    module.connectionGravity.assign(P.gravityTerm.begin(), P.gravityTerm.end());
    module.buildStatusPhasePresence(getGlobalData().statusSet.statusPhases, kNp, L.statusCount);
    residual.resize(static_cast<size_t>(kCells) * kNc);
    flux.resize(L.conservationRowCount);
    scales.resize(residual.size());
  }

  void assemble(const Problem& P) {
    const PropertyLayout& L = propertyLayout();
    std::vector<double> oldRow(L.totalWorking, 0.0);
    for (int c = 0; c < kCells; ++c) {
      for (int k = 0; k < kNc; ++k) oldRow[L.COMP_MOLES + k] = P.old[c * kNc + k];
      formulation->computeAccumulation(&residual[c * kNc], &scales[c * kNc], module.cellRow(c), oldRow.data());
    }
    for (size_t q = 0; q < P.connections.size(); ++q) {
      formulation->computeAdvectiveFlux(module, flux.data(), static_cast<int>(q), kDt, nullptr, nullptr);
      const int a = P.connections[q].indices[0], b = P.connections[q].indices[1];
      for (int k = 0; k < kNc; ++k) {
        residual[a * kNc + k] += flux[k];
        residual[b * kNc + k] -= flux[k];
      }
    }
  }
};

// Residual rows as dense blocks: per cell and row, the value and the
// derivatives over the cell's block-row slots (itself, then its neighbours).
struct BlockRows {
  static constexpr int kSlots = 7;
  std::vector<double> value, blocks;
  BlockRows() : value(static_cast<size_t>(kCells) * kNc), blocks(value.size() * kSlots * kUnknowns) {}
  double* block(int cell, int k, int slot) {
    return &blocks[((static_cast<size_t>(cell) * kNc + k) * kSlots + slot) * kUnknowns];
  }
  // Row k of connection q's flux f, derivatives da and db over its two cells:
  // added to the first cell, subtracted from the second.
  void addFace(const Problem& P, size_t q, int k, double f, const double* da, const double* db) {
    const int a = P.connections[q].indices[0], b = P.connections[q].indices[1];
    value[a * kNc + k] += f;
    value[b * kNc + k] -= f;
    double* aa = block(a, k, 0);
    double* ab = block(a, k, P.slotOf[0][q]);
    double* ba = block(b, k, P.slotOf[1][q]);
    double* bb = block(b, k, 0);
    for (int u = 0; u < kUnknowns; ++u) {
      aa[u] += da[u];
      ab[u] += db[u];
      ba[u] -= da[u];
      bb[u] -= db[u];
    }
  }
};

// ---- dense local path: residual blocks per cell, compressed once ----
struct DenseState : BlockRows {
  std::vector<ADScalar> residual;
  std::vector<int> whole;  // every slot at its own place: the face reads whole rows
  DenseState() : residual(value.size()), whole(static_cast<size_t>(propertyLayout().totalWorking)) {
    std::iota(whole.begin(), whole.end(), 0);
  }

  void assemble(const Problem& P) {
    const PropertyLayout& L = propertyLayout();
    std::fill(blocks.begin(), blocks.end(), 0.0);
    for (int c = 0; c < kCells; ++c) {
      const Cell* r = P.row(c);
      for (int k = 0; k < kNc; ++k) {
        const Cell& m = r[L.COMP_MOLES + k];
        value[c * kNc + k] = P.old[c * kNc + k] - m.val;
        double* d = block(c, k, 0);
        for (int u = 0; u < kUnknowns; ++u) d[u] = -m.d[u];
      }
    }
    DenseTwoPointFace<kUnknowns> face;
    face.slotMap = whole.data();
    face.layout = &L;
    for (int s = 0; s < 2; ++s) face.presence[s][0] = face.presence[s][1] = true;
    face.coefficient[0] = -kTrans;
    face.coefficient[1] = kTrans;
    FaceValue flux[kNc];
    FluxWork<FaceValue> work;
    double gravity[kNp], total;
    for (size_t q = 0; q < P.connections.size(); ++q) {
      const int a = P.connections[q].indices[0], b = P.connections[q].indices[1];
      face.row[0] = &P.row(a)->val;  // packed: a value and kUnknowns derivatives per entry
      face.row[1] = &P.row(b)->val;
      advectiveFluxTerms(face, P.gravityTerm[q], kDt, false, flux, work, gravity, total);
      for (int k = 0; k < kNc; ++k) addFace(P, q, k, flux[k].val, flux[k].d, flux[k].d + kUnknowns);
    }
  }

  // The blocks of every row into its sparse list, in ascending column order.
  void compress(const Problem& P) {
    for (int c = 0; c < kCells; ++c) {
      const int first = P.neighbourStart[c], n = P.neighbourStart[c + 1] - first;
      const int* order = &P.sortedSlots[first];
      for (int k = 0; k < kNc; ++k) {
        ADScalar& r = residual[c * kNc + k];
        r.val = value[c * kNc + k];
        r.derivs.resizeDiscard(n);  // one block per neighbour: storage kept after the first pass
        for (int s = 0; s < n; ++s) {
          const double* d = block(c, k, order[s]);
          DerivEntry& e = r.derivs[s];
          e.block = P.neighbours[first + order[s]];
          e.d[0] = d[0];
          e.d[1] = d[1];
          e.d[2] = e.d[3] = 0.0;
        }
      }
    }
  }
};

// ---- the same residual and Jacobian written by hand ----
struct HandState : BlockRows {
  void assemble(const Problem& P) {
    const PropertyLayout& L = propertyLayout();
    std::fill(blocks.begin(), blocks.end(), 0.0);
    for (int c = 0; c < kCells; ++c) {
      const Cell* r = P.row(c);
      for (int k = 0; k < kNc; ++k) {
        value[c * kNc + k] = P.old[c * kNc + k] - r[L.COMP_MOLES + k].val;
        block(c, k, 0)[0] = -r[L.COMP_MOLES + k].d[0];
        block(c, k, 0)[1] = -r[L.COMP_MOLES + k].d[1];
      }
    }
    for (size_t q = 0; q < P.connections.size(); ++q) {
      const int a = P.connections[q].indices[0], b = P.connections[q].indices[1];
      const Cell* ra = P.row(a);
      const Cell* rb = P.row(b);
      const double G = P.gravityTerm[q];
      double dfa[kNc][2] = {}, dfb[kNc][2] = {}, f[kNc] = {};
      for (int p = 0; p < kNp; ++p) {
        const Cell &rhoA = ra[L.MASS_DENSITY + p], &rhoB = rb[L.MASS_DENSITY + p];
        const Cell &pcA = ra[L.PC + p], &pcB = rb[L.PC + p];
        // The saturation-weighted density (every cell holds both phases).
        const Cell &sA = ra[L.SAT + p], &sB = rb[L.SAT + p];
        const double W = sA.val + sB.val, rho = (sA.val * rhoA.val + sB.val * rhoB.val) / W;
        const double pot = G * rho + kTrans * ((rb[L.PRES].val - pcB.val) - (ra[L.PRES].val - pcA.val));
        double dpa[2], dpb[2];
        for (int u = 0; u < 2; ++u) {
          const double dRhoA = (sA.d[u] * (rhoA.val - rho) + sA.val * rhoA.d[u]) / W;
          const double dRhoB = (sB.d[u] * (rhoB.val - rho) + sB.val * rhoB.d[u]) / W;
          dpa[u] = G * dRhoA - kTrans * (ra[L.PRES].d[u] - pcA.d[u]);
          dpb[u] = G * dRhoB + kTrans * (rb[L.PRES].d[u] - pcB.d[u]);
        }
        const bool second = pot > 0.0;
        const Cell* up = second ? rb : ra;
        const Cell &mob = up[L.MOBILITY + p], &den = up[L.DENSITY + p];
        const double F = kDt * mob.val * pot * den.val;
        for (int c = 0; c < kNc; ++c) {
          const Cell& x = up[L.XCP + p * kNc + c];
          f[c] += F * x.val;
          for (int u = 0; u < 2; ++u) {
            const double dUp = kDt * (mob.d[u] * pot * den.val + mob.val * pot * den.d[u]) * x.val + F * x.d[u];
            const double dPa = kDt * mob.val * dpa[u] * den.val * x.val, dPb = kDt * mob.val * dpb[u] * den.val * x.val;
            dfa[c][u] += dPa + (second ? 0.0 : dUp);
            dfb[c][u] += dPb + (second ? dUp : 0.0);
          }
        }
      }
      for (int k = 0; k < kNc; ++k) addFace(P, q, k, f[k], dfa[k], dfb[k]);
    }
  }
};

void fail(const char* what, int cell) {
  std::fprintf(stderr, "%s differ at cell %d\n", what, cell);
  std::exit(1);
}

// The three versions must agree before they are timed.
void checkAgreement(SparseState& s, DenseState& d, HandState& h, const Problem& P) {
  s.assemble(P);
  d.assemble(P);
  d.compress(P);
  h.assemble(P);
  for (int c : {0, 1, 555, 50505, kCells - 1}) {
    for (int k = 0; k < kNc; ++k) {
      const ADScalar& a = s.residual[c * kNc + k];
      const ADScalar& b = d.residual[c * kNc + k];
      if (std::fabs(a.val - b.val) > 1e-9 * std::max(1.0, std::fabs(a.val))) fail("sparse and dense values", c);
      if (std::fabs(a.val - h.value[c * kNc + k]) > 1e-9 * std::max(1.0, std::fabs(a.val))) fail("hand values", c);
      for (int q = P.neighbourStart[c]; q < P.neighbourStart[c + 1]; ++q)
        for (int u = 0; u < kUnknowns; ++u) {
          const int64_t v = 4 * static_cast<int64_t>(P.neighbours[q]) + u;
          const double x = a.derivative(v), tol = 1e-9 * std::max(1.0, std::fabs(x));
          if (std::fabs(x - b.derivative(v)) > tol) fail("sparse and dense derivatives", c);
          if (std::fabs(x - h.block(c, k, q - P.neighbourStart[c])[u]) > tol) fail("hand derivatives", c);
        }
    }
  }
}

void counters(benchmark::State& st) {
  const double n = static_cast<double>(st.iterations());
  st.counters["ns_per_cell"] = benchmark::Counter(kCells * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["ns_per_connection"] = benchmark::Counter(static_cast<double>(problem().connections.size()) * n,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times assemble, counting the derivative allocations of the timed passes.
template <class F>
void timeAssembly(benchmark::State& st, F assemble) {
  uint64_t allocs = 0;
  for (auto _ : st) {
    const uint64_t before = derivAllocationCount();
    assemble();
    allocs += derivAllocationCount() - before;
  }
  counters(st);
  st.counters["allocs_after_warmup"] = static_cast<double>(allocs);
}

std::unique_ptr<SparseState> g_sparse;
std::unique_ptr<DenseState> g_dense;
std::unique_ptr<HandState> g_hand;

void BM_FluxSparseAD(benchmark::State& st) {
  initScratchPools();
  Problem& P = problem();
  g_sparse = std::make_unique<SparseState>(P);
  g_dense = std::make_unique<DenseState>();
  g_hand = std::make_unique<HandState>();
  checkAgreement(*g_sparse, *g_dense, *g_hand, P);
  g_dense.reset();
  timeAssembly(st, [&] {
    g_sparse->assemble(P);
    benchmark::DoNotOptimize(g_sparse->residual.data());
  });
  g_sparse.reset();
}
BENCHMARK(BM_FluxSparseAD)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FluxDenseLocal(benchmark::State& st) {
  Problem& P = problem();
  g_dense = std::make_unique<DenseState>();
  g_dense->assemble(P);
  g_dense->compress(P);  // warm-up: the sparse rows take their storage
  timeAssembly(st, [&] {
    g_dense->assemble(P);
    g_dense->compress(P);
    benchmark::DoNotOptimize(g_dense->residual.data());
  });
  g_dense.reset();
}
BENCHMARK(BM_FluxDenseLocal)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FluxHand(benchmark::State& st) {
  Problem& P = problem();
  if (!g_hand) g_hand = std::make_unique<HandState>();
  timeAssembly(st, [&] {
    g_hand->assemble(P);
    benchmark::DoNotOptimize(g_hand->blocks.data());
  });
}
BENCHMARK(BM_FluxHand)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
