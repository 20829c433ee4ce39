// The coupled flow-mechanics linear solve per Newton iteration on a
// poroelastic dead-oil deck of N cells (n x n x 20, one hexahedron per cell,
// the nodes at the cells' corners; a water injector and a producer at
// opposite corners; the mesh held normal to its sides and at its base and
// loaded on its top), run by the program itself for one 5-day step:
// GMRES_GEO_CPR0_AMG (CPR on the flow part, AMG1R5 on the mechanics),
// GMRES_GEO_CPR0_SLU (SuperLU on the mechanics), GMRES_GEO_CPR0_SAMG (the
// SAMG layer on the mechanics) and the direct solver SUPERLU.
// Counters per Newton iteration from the run's closing statistics: seconds of
// factorisation plus solution, linear iterations; the benchmark's own time is
// the whole run (set-up and assembly included).
//
// Measured on this machine under a load of ~40 on 8 cores (wall seconds of
// factorisation plus solution per Newton iteration, so only rough), one
// 5-day step, 6 Newton iterations in every run: 5,000 cells SUPERLU 261 s,
// GMRES_GEO_CPR0_SLU 20.7 s, GMRES_GEO_CPR0_AMG 6.7 s, GMRES_GEO_CPR0_SAMG
// 4.6 s (6.3 GMRES iterations per Newton iteration with each preconditioned
// solver). 50,000 cells: GMRES_GEO_CPR0_SAMG 114 s with the SAMG mechanics
// stage iterated to its tolerance (9 GMRES iterations per Newton iteration),
// 72 s when it stopped after one cycle (9.5); GMRES_GEO_CPR0_AMG 323 s (9);
// SUPERLU did not factorise the 260,000 unknowns within 7 GB.
// Since the AMG1R5 mechanics stage coarsens by the three displacements,
// keeps the hierarchy of an unchanged stiffness and solves to 1e-2 (load
// ~10-17): GMRES_GEO_CPR0_AMG at 5,000 cells 12.7 s for the run, 6 Newton
// iterations, 39 GMRES iterations (it had failed in the mechanics
// initialisation); at 50,000 cells 109 s, 6 Newton and 50 GMRES iterations,
// 70 s of it in the linear solve and 20 s in discretization.
// With one V-cycle per mechanics application (CPU seconds of the whole run,
// the previous build beside it at once, load ~20 on 8 cores): 5,000 cells
// 10.5 s against 11.3 s (47 GMRES iterations against 39), the mechanics
// V-cycles 9 % of the run's samples against 28 %; 50,000 cells 78.7 s
// against 139.3 s (59 against 50; linear solve 115 s of wall time against
// 259 s), peak 2.03 GB both. The V-cycle itself still contracts ~0.9 per
// cycle asymptotically (0.74-0.77 averaged over 12 cycles) at both sizes.
// With the dense flux path kept under mechanics that leave the connections
// unscaled (no fractures, no porosity-following permeability): at 5,000
// cells the flux assembly fell from 7.6 % of the run's samples to 1.1 %,
// tables unchanged. Whole 5-day runs side by side with the flow-only deck
// (CPU seconds per Newton iteration, load ~20-25, so +-15 %): 50,000 cells
// 14.2 s against 1.33 s (10.7x; the previous build 14.4 s against 1.27 s,
// 11.4x); 5,000 cells ~0.95 s against ~0.09 s. The 20-day run less the
// 5-day one gives the cost of a later iteration: 50,000 cells ~3.8 s against
// ~0.31 s, 5,000 cells ~0.29 s against ~0.05 s. At 5,000 cells about 70 %
// of a 5-day run is fixed cost (input, mechanics set-up and initialisation,
// the first touch of the mechanics' derivative lists, 255 MB against 48 MB).
// With the finest mechanics level relaxed by 3x3 node blocks, its coarse
// levels on single-precision values and the coupled preconditioner's last
// sweep no longer multiplying into right-hand sides nothing reads (5-day
// runs, CPU seconds, main's binary beside it at once, load 23-46, three
// rounds): 50,000 cells 55.3 s against 60.2 s on average (-8 %; rounds
// -13.5 %, -3 %, -8 %), 6 Newton and 59 GMRES iterations both, rates and
// states as printed unchanged; beside the flow-only deck 7.7x against 8.5x
// per Newton iteration. 5,000 cells under callgrind (node blocks and spared
// products, before the single-precision coarse levels) 12.82 G instructions
// against 13.53 G (the right-hand side products 0.90 G -> 0.26 G); the
// V-cycle's gain is in memory traffic, which instruction counts miss.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {
const char* const kLinear[] = {"SUPERLU", "GMRES_GEO_CPR0_SLU", "GMRES_GEO_CPR0_AMG", "GMRES_GEO_CPR0_SAMG"};

std::string deck(int cells, const char* linear) {
  const int nz = 20;
  const int n = static_cast<int>(std::lround(std::sqrt(cells / nz)));
  const int total = n * n * nz;
  const double dx = 20.0, dz = 2.0, top = 1000.0;
  auto node = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  std::ostringstream d;
  d << "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nLINEAR\n" << linear << " /\n/\nVERBOSE\nALL BRIEF /\n";
  d << "WITHGEOMECHANICS\nTUNING\n5.0 5.0 0 2.0 /\n";
  d << "DIMENS\n" << n << " " << n << " " << nz << " /\nDX\n" << total << "*" << dx << " /\nDY\n" << total << "*"
    << dx << " /\nDZ\n" << total << "*" << dz << " /\nDEPTH\n";
  for (int k = 0; k < nz; ++k) d << n * n << "*" << top + dz * (k + 0.5) << " ";
  d << "/\nPORO\n" << total << "*0.2 /\nPERMX\n" << total << "*150.0 /\nPERMY\n" << total << "*150.0 /\nPERMZ\n"
    << total << "*15.0 /\nROCK\n200.0 4.0e-5 /\nPRESSURE\n" << total << "*200.0 /\nSWAT\n" << total << "*0.2 /\n";
  d << "SWOF\n0.20 0.00 1.00 0.0\n0.50 0.15 0.20 0.0\n0.80 0.60 0.00 0.0 /\n"
    << "PVDO\n100.0 1.04 1.5\n300.0 1.02 1.7 /\nPVTW\n200.0 1.01 4.5e-5 0.6 0.0 /\nDENSITY\n820.0 1010.0 /\n";
  const int nodes = (n + 1) * (n + 1) * (nz + 1);
  d << "GMDIMS\n" << nodes << " " << total << " " << n * n << " /\nGMNODE_COORDS\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) d << i * dx << " " << j * dx << " " << top + k * dz << "\n";
  d << "/\nGMELEMENTS\n";
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << "12 8 " << node(i, j, k) << " " << node(i + 1, j, k) << " " << node(i + 1, j + 1, k) << " "
          << node(i, j + 1, k) << " " << node(i, j, k + 1) << " " << node(i + 1, j, k + 1) << " "
          << node(i + 1, j + 1, k + 1) << " " << node(i, j + 1, k + 1) << " " << 1 + i + n * (j + n * k) << "\n";
  d << "/\nGMFACES\n";
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      d << "9 4 " << node(i, j, 0) << " " << node(i + 1, j, 0) << " " << node(i + 1, j + 1, 0) << " "
        << node(i, j + 1, 0) << " 1 " << 1 + i + n * j << "\n";
  d << "/\nGMCELL_YOUNG\n0.05 /\nGMCELL_POISSON\n0.25 /\nGMREFSTRESS\n200.0 0.0 373.0 /\n";
  const char* keys[3] = {"GMNODE_BCDISPX", "GMNODE_BCDISPY", "GMNODE_BCDISPZ"};
  for (int a = 0; a < 3; ++a) {
    d << keys[a] << "\n";
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
          const bool held = a == 0 ? i == 0 || i == n : a == 1 ? j == 0 || j == n : k == nz;
          if (held) d << node(i, j, k) << " 0.0 ";
        }
    d << "/\n";
  }
  d << "GMFACE_TRACTION_N\n";
  for (int f = 1; f <= n * n; ++f) d << f << " 300.0 ";
  d << "/\nWELSPECS\nINJ G 1 1 1000.0 /\nPROD G " << n << " " << n << " 1000.0 /\n/\n"
    << "COMPDAT\nINJ 1 1 1 " << nz << " OPEN /\nPROD " << n << " " << n << " 1 " << nz << " OPEN /\n/\n"
    << "WCONINJE\nINJ WATER OPEN RATE 500.0 400.0 * /\n/\nWELLSTRE\nINJ 1.0 0.0 /\n/\n"
    << "WCONPROD\nPROD OPEN ORAT 500.0 * * * * 120.0 /\n/\nTSTEP\n5.0 /\nEND\n";
  return d.str();
}

// The number after key in the run's output, or 0.
double after(const std::string& out, const std::string& key) {
  const size_t at = out.find(key);
  return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + key.size());
}

void BM_PoroelasticNewtonLinearSolve(benchmark::State& state) {
  const char* linear = kLinear[state.range(0)];
  const int cells = static_cast<int>(state.range(1));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_poroelastic_" + std::to_string(cells) + "_" + linear);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "deck.txt") << deck(cells, linear);
  const std::string command =
      "cd '" + dir.string() + "' && OMP_NUM_THREADS=1 '" POROSIM_BINARY "' deck.txt > run.out 2>&1";
  double newton = 0.0, linearIts = 0.0, seconds = 0.0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("the run failed (see run.out)");
    std::ifstream in(dir / "run.out");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    newton += after(out, "Total Newton iterations        :");
    linearIts += after(out, "Total linear solver iterations :");
    seconds += after(out, "Linear factorization :") + after(out, "Linear solution      :");
  }
  state.counters["newton"] = newton / static_cast<double>(state.iterations());
  state.counters["linear_its_per_newton"] = newton > 0 ? linearIts / newton : 0.0;
  state.counters["s_per_newton"] = newton > 0 ? seconds / newton : 0.0;
  state.SetLabel(linear);
}
}  // namespace

BENCHMARK(BM_PoroelasticNewtonLinearSolve)
    ->ArgsProduct({{0, 1, 2, 3}, {5000, 50000}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_MAIN();
