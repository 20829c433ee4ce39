// Our multigrid's set-up beside BoomerAMG's (hypre, a benchmark-only
// dependency, never linked into the program) on the same 3-D 7-point
// matrices: classical Ruge-Stueben coarsening, classical interpolation,
// strength threshold 0.25, one Gauss-Seidel sweep down and up, coarsest
// level of at most 100 rows solved directly. Counters: set-up times, our
// value-reuse set-up (ISWTCH 31), their ratios to hypre's set-up, and the
// mean residual reduction per V-cycle over ten cycles from zero.
// OpenMPI refuses root unless OMPI_ALLOW_RUN_AS_ROOT=1 and
// OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 are set.
#include <HYPRE.h>
#include <HYPRE_parcsr_ls.h>
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "../tests/platform/AmgTestMatrices.h"
#include "platform/amg/AmgEntry.h"

namespace {
using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The same right-hand side for both; both start from zero.
std::vector<double> rightHandSide(int n) {
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = std::sin(0.37 * i) + 1.0;
  return b;
}

struct HypreSystem {
  HYPRE_IJMatrix ij = nullptr;
  HYPRE_IJVector ib = nullptr, ix = nullptr;
  HYPRE_ParCSRMatrix A = nullptr;
  HYPRE_ParVector b = nullptr, x = nullptr;

  explicit HypreSystem(const amgtest::Matrix1& m) {
    const int n = m.n;
    HYPRE_IJMatrixCreate(MPI_COMM_WORLD, 0, n - 1, 0, n - 1, &ij);
    HYPRE_IJMatrixSetObjectType(ij, HYPRE_PARCSR);
    HYPRE_IJMatrixInitialize(ij);
    std::vector<HYPRE_Int> rows(n), counts(n), cols(m.ja.size());
    for (int i = 0; i < n; ++i) {
      rows[i] = i;
      counts[i] = m.ia[i + 1] - m.ia[i];
    }
    for (size_t k = 0; k < m.ja.size(); ++k) cols[k] = m.ja[k] - 1;
    HYPRE_IJMatrixSetValues(ij, n, counts.data(), rows.data(), cols.data(), m.a.data());
    HYPRE_IJMatrixAssemble(ij);
    HYPRE_IJMatrixGetObject(ij, reinterpret_cast<void**>(&A));
    for (HYPRE_IJVector* v : {&ib, &ix}) {
      HYPRE_IJVectorCreate(MPI_COMM_WORLD, 0, n - 1, v);
      HYPRE_IJVectorSetObjectType(*v, HYPRE_PARCSR);
      HYPRE_IJVectorInitialize(*v);
    }
    const std::vector<double> rhs = rightHandSide(n), zero(n, 0.0);
    HYPRE_IJVectorSetValues(ib, n, rows.data(), rhs.data());
    HYPRE_IJVectorSetValues(ix, n, rows.data(), zero.data());
    HYPRE_IJVectorAssemble(ib);
    HYPRE_IJVectorAssemble(ix);
    HYPRE_IJVectorGetObject(ib, reinterpret_cast<void**>(&b));
    HYPRE_IJVectorGetObject(ix, reinterpret_cast<void**>(&x));
  }
  ~HypreSystem() {
    HYPRE_IJVectorDestroy(ib);
    HYPRE_IJVectorDestroy(ix);
    HYPRE_IJMatrixDestroy(ij);
  }
};

// classical: the settings above; otherwise hypre's own defaults.
HYPRE_Solver boomerAmg(bool classical, int iterations) {
  HYPRE_Solver s;
  HYPRE_BoomerAMGCreate(&s);
  HYPRE_BoomerAMGSetPrintLevel(s, 0);
  HYPRE_BoomerAMGSetMaxIter(s, iterations);
  HYPRE_BoomerAMGSetTol(s, 1e-300);  // never reached; residuals are computed only with a tolerance
  if (!classical) return s;
  HYPRE_BoomerAMGSetCoarsenType(s, 1);  // Ruge-Stueben
  HYPRE_BoomerAMGSetInterpType(s, 0);   // classical
  HYPRE_BoomerAMGSetStrongThreshold(s, 0.25);
  HYPRE_BoomerAMGSetTruncFactor(s, 0.2);
  HYPRE_BoomerAMGSetCycleRelaxType(s, 3, 1);  // Gauss-Seidel forward down
  HYPRE_BoomerAMGSetCycleRelaxType(s, 4, 2);  // backward up
  HYPRE_BoomerAMGSetCycleRelaxType(s, 9, 3);  // direct on the coarsest level
  HYPRE_BoomerAMGSetMaxCoarseSize(s, 100);
  return s;
}

void BM_SetupBesideHypre(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const double contrast = state.range(1) ? 1e4 : 1.0;
  const bool classical = state.range(2) == 0;
  const amgtest::Matrix1 m = amgtest::laplace3d(nx, nx, nx, contrast);
  double hypreMs = 0, hypreFactor = 0, oursMs = 0, reuseMs = 0, oursFactor = 0, opCx = 0;
  for (auto _ : state) {
    {
      HypreSystem h(m);
      HYPRE_Solver s = boomerAmg(classical, 10);
      auto t0 = Clock::now();
      HYPRE_BoomerAMGSetup(s, h.A, h.b, h.x);
      hypreMs = msSince(t0);
      HYPRE_BoomerAMGSolve(s, h.A, h.b, h.x);
      double rel = 0;
      HYPRE_BoomerAMGGetFinalRelativeResidualNorm(s, &rel);
      hypreFactor = std::pow(rel, 0.1);
      HYPRE_BoomerAMGDestroy(s);
    }
    platform::amg::Csr A;
    platform::amg::importOneBased(m.n, m.ia.data(), m.ja.data(), m.a.data(), m.a.size(), A);
    platform::amg::Settings settings;
    platform::amg::Hierarchy ours;
    auto t0 = Clock::now();
    ours.setup(A, settings);
    oursMs = msSince(t0);
    t0 = Clock::now();
    ours.resetValues(A.val.data());
    reuseMs = msSince(t0);
    const std::vector<double> b = rightHandSide(m.n);
    std::vector<double> x(m.n, 0.0);
    const double r0 = ours.residualNorm(b.data(), x.data());
    for (int it = 0; it < 10; ++it) ours.cycle(b.data(), x.data());
    oursFactor = std::pow(ours.residualNorm(b.data(), x.data()) / r0, 0.1);
    opCx = ours.complexities().operatorComplexity;
  }
  state.counters["hypre_setup_ms"] = hypreMs;
  state.counters["ours_setup_ms"] = oursMs;
  state.counters["ours_reuse31_ms"] = reuseMs;
  state.counters["setup_ratio"] = oursMs / hypreMs;
  state.counters["reuse_ratio"] = reuseMs / hypreMs;
  state.counters["hypre_factor"] = hypreFactor;
  state.counters["ours_factor"] = oursFactor;
  state.counters["ours_op_cx"] = opCx;
}
}  // namespace

// nx, layered contrast (0 none, 1 1e4), hypre classical (0) or with its defaults (1)
BENCHMARK(BM_SetupBesideHypre)
    ->Args({100, 0, 0})
    ->Args({100, 1, 0})
    ->Args({100, 0, 1})
    ->Args({50, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  HYPRE_Init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  HYPRE_Finalize();
  MPI_Finalize();
  return 0;
}
