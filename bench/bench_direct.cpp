// Factorisation and refactorisation through the PARDISO layer of a
// black-oil-like Jacobian: 3 unknowns per cell, 7-point stencil.
// Measured on this machine (one core, others loaded), the layer over MUMPS
// against the same layer over SuperLU before it: first factorisation
// 1.9 s vs 9.7 s at 20,000 cells (46M vs 53M factor entries) and 39 s vs
// 371 s at 100,000 cells (465M vs 596M); refactorisation 1.9 s vs 7.5 s at
// 20,000 cells. The library's own nested dissection costs a few per cent
// more fill at 100,000 cells than the separator ordering we had, but runs
// in a fraction of the factorisation, which matters because an AD
// Jacobian's pattern changes at every Newton iteration.
//
// The Newton-iteration benchmarks compare kept and redone analyses on one
// pattern. On this machine under a load of ~24 (CPU times, so only rough):
// SuperLU 20,000 cells 30.7 s kept against 35.3 s redone (COLAMD is a small
// part of a 60,000-unknown factorisation), PARDISO over MUMPS 5.3 s against
// 6.9 s; at 300 cells both are noise-bound at a few ms. Whole runs of the
// 10 x 10 x 3 black-oil example (435 Newton iterations, the system's size
// changing with the cells' statuses at most of them), before against after
// in the same conditions: SUPERLU 23 ms to 5 ms per iteration (factors made
// once, not inside every solve), PARDISO 111 ms to 14 ms (approximate
// minimum fill below 20,000 unknowns instead of the graph partitioner).
//
// Against MUMPS driven directly (CPU seconds per Newton iteration, load ~40
// on 8 cores, so rough), kept analysis / analysis redone: 20,000 cells
// MUMPS 5.5 / 6.2 s, PARDISO layer 7.1 / 6.2 s, SuperLU 33.2 / 43.3 s;
// 300 cells MUMPS 12 / 2.5 ms, PARDISO layer 3.1 / 3.7 ms, SuperLU 2.6 /
// 3.2 ms (noise-bound: repeated runs moved by 5x). The PARDISO layer is
// within 2x of MUMPS; SuperLU is 6x off at 20,000 cells, where its column
// ordering (COLAMD) fills a 3-D grid far more than a nested dissection.
//
// After the kept buffer and the kept elimination tree (CPU ms per Newton
// iteration, median of five): 102 unknowns SuperLU 0.031, PARDISO layer
// 0.19; 900 unknowns SuperLU 2.43, PARDISO layer 2.74. The SPE1 run's own
// Jacobians (1,502 placed unknowns, 8-16 entries per row) cost SuperLU
// 15-18 M instructions per factorisation, a third of it in its per-column
// symbolic steps (depth-first searches, copies to U): the matrix's size, not
// its arithmetic, sets the cost. Relaxed supernodes of 4 and panels of 8
// take 4-10 % fewer instructions there, but met an exact zero pivot in a
// fractured mechanics test's first factorisation, so the defaults stay.
// Later, the cell-eliminated flow system ordered on its cells: panels of
// one column, 8.0 -> 7.2 M instructions per factorisation of SPE1's 599
// remaining unknowns; only where the cells hold most of the slots (the
// fractured column, mostly mechanics rows, keeps the library's width).
#include <benchmark/benchmark.h>
#include <dmumps_c.h>

#include <cmath>
#include <memory>
#include <vector>

#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "LinearSolvers/SuperLUSolver.h"
#include "platform/Pardiso.h"

namespace {
struct Jacobian {
  int n = 0;
  std::vector<int> ia, ja;  // 1-based
  std::vector<double> a;
};

Jacobian makeJacobian(int nx, int ny, int nz, double shift) {
  const int cells = nx * ny * nz;
  const int b = 3;
  Jacobian J;
  J.n = cells * b;
  J.ia.push_back(1);
  for (int c = 0; c < cells; ++c) {
    const int i = c % nx, j = (c / nx) % ny, k = c / (nx * ny);
    int nb[7];
    int cnt = 0;
    if (k > 0) nb[cnt++] = c - nx * ny;
    if (j > 0) nb[cnt++] = c - nx;
    if (i > 0) nb[cnt++] = c - 1;
    nb[cnt++] = c;
    if (i < nx - 1) nb[cnt++] = c + 1;
    if (j < ny - 1) nb[cnt++] = c + nx;
    if (k < nz - 1) nb[cnt++] = c + nx * ny;
    for (int r = 0; r < b; ++r) {
      for (int q = 0; q < cnt; ++q)
        for (int s = 0; s < b; ++s) {
          J.ja.push_back(nb[q] * b + s + 1);
          const double coupling = 0.1 * (1 + r + 2 * s) * std::sin(0.37 * (c + r + s) + shift);
          J.a.push_back(nb[q] == c ? (r == s ? 8.0 + shift : coupling) : -1.0 + 0.3 * coupling);
        }
      J.ia.push_back(static_cast<int>(J.ja.size()) + 1);
    }
  }
  return J;
}

void dims(int cells, int& nx, int& ny, int& nz) {
  if (cells == 34) nx = 34, ny = 1, nz = 1;  // 102 unknowns: a small system's call overhead
  else if (cells == 300) nx = 10, ny = 10, nz = 3;  // the black-oil example's grid
  else if (cells == 20000) nx = 50, ny = 40, nz = 10;
  else nx = 100, ny = 50, nz = 20;
}

struct Session {
  void* pt[64];
  int iparm[64];
  double dparm[64];
  int mtype = 11, maxfct = 1, mnum = 1, msglvl = 0, error = 0, nrhs = 1;
  Session() {
    int solver = 0;
    PARDISOINIT(pt, &mtype, &solver, iparm, dparm, &error);
  }
  ~Session() { call(-1, nullptr, nullptr, nullptr); }
  void call(int phase, const Jacobian* J, double* b, double* x) {
    int one = 1;
    const int n = J ? J->n : 1;
    PARDISO(pt, &maxfct, &mnum, &mtype, &phase, &n, J ? J->a.data() : nullptr,
            J ? J->ia.data() : &one, J ? J->ja.data() : &one, nullptr, &nrhs, iparm, &msglvl, b, x,
            &error, dparm);
  }
};

// First factorisation: analysis (phase 11) and numerical factorisation (22).
void BM_FirstFactorisation(benchmark::State& state) {
  int nx, ny, nz;
  dims(static_cast<int>(state.range(0)), nx, ny, nz);
  const Jacobian J = makeJacobian(nx, ny, nz, 0.0);
  for (auto _ : state) {
    Session s;
    s.iparm[17] = -1;  // report the factor entries
    s.call(11, &J, nullptr, nullptr);
    s.call(22, &J, nullptr, nullptr);
    if (s.error) state.SkipWithError("factorisation failed");
    state.counters["unknowns"] = J.n;
    state.counters["factor_entries"] = s.iparm[17];
  }
}

// Refactorisation of new values on the same pattern, as the direct solver
// issues it every Newton iteration: phase 11 finds the pattern unchanged and
// keeps its analysis, phase 22 factorises.
void BM_Refactorisation(benchmark::State& state) {
  int nx, ny, nz;
  dims(static_cast<int>(state.range(0)), nx, ny, nz);
  const Jacobian J = makeJacobian(nx, ny, nz, 0.0);
  const Jacobian J2 = makeJacobian(nx, ny, nz, 0.5);
  Session s;
  s.call(11, &J, nullptr, nullptr);
  s.call(22, &J, nullptr, nullptr);
  bool flip = false;
  for (auto _ : state) {
    const Jacobian& M = flip ? J : J2;
    flip = !flip;
    s.call(11, &M, nullptr, nullptr);
    s.call(22, &M, nullptr, nullptr);
    if (s.error) state.SkipWithError("refactorisation failed");
  }
  // A solve after the refactorisation, with the kept pivots.
  std::vector<double> b(J.n, 1.0), x(J.n);
  s.call(33, flip ? &J2 : &J, b.data(), x.data());
  if (s.error) state.SkipWithError("solve after refactorisation failed");
  state.counters["refinement_steps"] = s.iparm[6];
}

// Solve with refinement on a factorised matrix.
void BM_Solve(benchmark::State& state) {
  int nx, ny, nz;
  dims(static_cast<int>(state.range(0)), nx, ny, nz);
  const Jacobian J = makeJacobian(nx, ny, nz, 0.0);
  Session s;
  s.call(12, &J, nullptr, nullptr);
  std::vector<double> b(J.n, 1.0), x(J.n);
  for (auto _ : state) {
    s.call(33, &J, b.data(), x.data());
    benchmark::DoNotOptimize(x.data());
  }
  // Relative residual of the solution, as a check of the pivots.
  double r2 = 0.0, b2 = 0.0;
  for (int i = 0; i < J.n; ++i) {
    double r = b[i];
    for (int k = J.ia[i] - 1; k < J.ia[i + 1] - 1; ++k) r -= J.a[k] * x[J.ja[k] - 1];
    r2 += r * r;
    b2 += b[i] * b[i];
  }
  state.counters["rel_residual"] = std::sqrt(r2 / b2);
  if (s.error) state.SkipWithError("solve failed");
}

// The SuperLU solver as the compressed-row system drives it every Newton
// iteration (analyse, factorise, one solve) on alternating values of one
// pattern: with reuse the column ordering is kept, without it every
// factorisation orders the columns anew. Also counts the orderings made.
void BM_SuperLUNewtonIteration(benchmark::State& state) {
  int nx, ny, nz;
  dims(static_cast<int>(state.range(0)), nx, ny, nz);
  const bool reuse = state.range(1) != 0;
  const Jacobian J[2] = {makeJacobian(nx, ny, nz, 0.0), makeJacobian(nx, ny, nz, 0.5)};
  CsrMatrix m[2];
  for (int k = 0; k < 2; ++k) {
    m[k].allocate(J[k].n, J[k].n, static_cast<int>(J[k].ja.size()));
    for (int i = 0; i <= J[k].n; ++i) m[k].rowPtr[i] = J[k].ia[i] - 1;
    for (size_t e = 0; e < J[k].ja.size(); ++e) m[k].colInd[e] = J[k].ja[e] - 1, m[k].values[e] = J[k].a[e];
  }
  ParametersForLibrarySolvers params;
  SuperLUSolver s(&params);
  s.reuseAnalysis = reuse;
  std::vector<double> b(J[0].n, 1.0), x(J[0].n);
  // The first factorisation orders the columns in both modes.
  if (!s.analyse(&m[1], 1) || !s.factorise()) state.SkipWithError("factorisation failed");
  const int before = s.analyses;
  int k = 0;
  for (auto _ : state) {
    if (!s.analyse(&m[k], 1) || !s.factorise() || !s.solve(x.data(), b.data()))
      state.SkipWithError("factorisation failed");
    k = 1 - k;
  }
  state.counters["orderings"] = s.analyses - before;
}

// The PARDISO layer as the compressed-row system drives it every Newton
// iteration (phases 11, 22, 33): with reuse one session keeps its analysis
// for the pattern; without, each iteration analyses on a fresh session.
void BM_PardisoNewtonIteration(benchmark::State& state) {
  int nx, ny, nz;
  dims(static_cast<int>(state.range(0)), nx, ny, nz);
  const bool reuse = state.range(1) != 0;
  const Jacobian J[2] = {makeJacobian(nx, ny, nz, 0.0), makeJacobian(nx, ny, nz, 0.5)};
  std::vector<double> b(J[0].n, 1.0), x(J[0].n);
  auto session = std::make_unique<Session>();
  session->call(11, &J[1], nullptr, nullptr);  // the first analysis, in both modes
  int k = 0;
  for (auto _ : state) {
    if (!reuse) session = std::make_unique<Session>();
    session->call(11, &J[k], nullptr, nullptr);
    session->call(22, &J[k], nullptr, nullptr);
    session->call(33, &J[k], b.data(), x.data());
    if (session->error) state.SkipWithError("factorisation failed");
    k = 1 - k;
  }
}

// MUMPS itself (default ordering, no scaling or refinement of ours), the
// yardstick of the two above: with reuse the analysis (job 1) is made once
// and each iteration factorises (job 2) and solves (job 3); without, each
// iteration analyses on a fresh instance too.
struct Mumps {
  DMUMPS_STRUC_C id{};
  std::vector<MUMPS_INT> irn, jcn;
  std::vector<double> a;
  explicit Mumps(const Jacobian& J) {
    id.job = -1;
    id.par = 1;
    id.sym = 0;
    id.comm_fortran = -987654;
    dmumps_c(&id);
    id.icntl[0] = id.icntl[1] = id.icntl[2] = -1;
    id.icntl[3] = 0;
    for (int i = 0; i < J.n; ++i)
      for (int k = J.ia[i] - 1; k < J.ia[i + 1] - 1; ++k) irn.push_back(i + 1), jcn.push_back(J.ja[k]);
    id.n = J.n;
    id.nz = static_cast<int>(irn.size());
    id.irn = irn.data();
    id.jcn = jcn.data();
    run(1);
  }
  ~Mumps() { run(-2); }
  int run(int job) {
    id.job = job;
    dmumps_c(&id);
    return id.infog[0];
  }
};

void BM_MumpsNewtonIteration(benchmark::State& state) {
  int nx, ny, nz;
  dims(static_cast<int>(state.range(0)), nx, ny, nz);
  const bool reuse = state.range(1) != 0;
  const Jacobian J[2] = {makeJacobian(nx, ny, nz, 0.0), makeJacobian(nx, ny, nz, 0.5)};
  auto m = std::make_unique<Mumps>(J[1]);
  std::vector<double> x(J[0].n);
  int k = 0;
  for (auto _ : state) {
    if (!reuse) m = std::make_unique<Mumps>(J[k]);
    m->a = J[k].a;
    m->id.a = m->a.data();
    std::fill(x.begin(), x.end(), 1.0);
    m->id.rhs = x.data();
    if (m->run(2) < 0 || m->run(3) < 0) state.SkipWithError("factorisation failed");
    k = 1 - k;
  }
}
}  // namespace

BENCHMARK(BM_MumpsNewtonIteration)
    ->ArgsProduct({{300, 20000}, {1, 0}})
    ->ArgNames({"cells", "reuse"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuperLUNewtonIteration)
    ->ArgsProduct({{34, 300, 20000}, {1, 0}})
    ->ArgNames({"cells", "reuse"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PardisoNewtonIteration)
    ->ArgsProduct({{34, 300, 20000}, {1, 0}})
    ->ArgNames({"cells", "reuse"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFactorisation)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Refactorisation)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Solve)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
