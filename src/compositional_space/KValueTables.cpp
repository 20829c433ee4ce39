// K-value generation: the tie-simplexes of one composition over the CSAT
// grid become gas-liquid and liquid-liquid K-value tables, written as the
// deck keywords KVTABLIM, GASLIQKV and LIQLIQKV to "KvalsGenerated.dat".
#include <cmath>
#include <cstdio>
#include <fstream>

#include "compositional_space/CSATInterpolation.h"
#include "compositional_space/TabulationFluid.h"
#include "compositional_space/TieSimplexTable.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"

// Flashes one feed composition over a pressure-temperature grid, turns the phase compositions into
// K-values and writes them to a text file, after which the run stops. Control enters at
// interpolate, which hands the feed to generateKValues; that sweeps the temperatures at the first
// pressure, then climbs in pressure from those nodes. Nodes without an accepted three-phase split
// get an oil-gas one, and their K-values are smoothed along temperature by helpers that treat ln K
// as linear in 1/T. The sweeps must keep their order, since later flashes start from tie-simplexes
// stored by earlier ones.
void lnKSlope(double ka, double kb, double ta, double tb, double& out) {
  const double a = std::fabs(ka) < 1e-20 ? 1e-20 : ka;
  const double b = std::fabs(kb) < 1e-20 ? 1e-20 : kb;
  out = (std::log(b) - std::log(a)) / (1.0 / tb - 1.0 / ta);
}

// t may lie outside ta to tb: smooth passes the following temperature, which continues the line
// past tb. Both K-values must be positive, as no floor is applied here.
void lnKInterpolate(double ka, double kb, double ta, double tb, double t, double& out) {
  out = std::exp(std::log(ka) + (std::log(kb) - std::log(ka)) * (1.0 / t - 1.0 / ta) / (1.0 / tb - 1.0 / ta));
}

void lnKExtrapolate(double kb, double tb, double t, double slope, double& out) {
  const double b = std::fabs(kb) < 1e-20 ? 1e-20 : kb;
  out = std::exp(std::log(b) + slope * (1.0 / t - 1.0 / tb));
}

KValueTables::KValueTables(int nc, const CsatSettings& s, TabulationFluid* fluid)
    : CSATTable(nc, s, fluid, tableFlashOf(fluid, nc), false) {}

KValueTables::KValueTables(int nc, const CsatSettings& s, FlashOwner* fluid, std::unique_ptr<FlashBase> tableFlash)
    : CSATTable(nc, s, fluid, std::move(tableFlash), false) {}

// Success and failure both go on to fatalExit(1), so a finished table also stops the run with code
// 1; the log message tells them apart.
bool KValueTables::interpolate(const ADScalar&, const ADScalar&, const ADScalar* z, ADScalar*, const int*, int*) {
  if (!flashHelper->generateKValues(z)) {
    logMsg(1) << "Unable to contruct K-value tables\n";
  } else {
    logMsg(1) << "K-value tables was constructed\n";
  }
  fatalExit(1);
}

namespace {
// General notation, six significant digits, as the deck reader reads it back.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

using KTable = std::vector<double>;  // [t][p][i]

// Needs t >= 2 and calls in ascending t, because a corrected value becomes the base for the next
// temperature.
void smooth(KTable& k, int t, int p, int i, int nP, int nc, const std::vector<double>& T) {
  auto at = [&](int tt) -> double& {
    return k[(static_cast<std::size_t>(tt) * nP + p) * nc + i];
  };
  double s1 = 0.0, s2 = 0.0;
  lnKSlope(at(t - 2), at(t - 1), T[t - 2], T[t - 1], s1);
  lnKSlope(at(t - 1), at(t), T[t - 1], T[t], s2);
  // A reversed slope is tolerated up to a 40 % change: after 1.0 and 1.2, a value of 0.9 (25 %)
  // stays, while 0.6 (50 %) is replaced by continuing the earlier line.
  if (s1 * s2 < 0.0 && std::fabs(at(t) - at(t - 1)) / at(t - 1) > 0.4)
    lnKInterpolate(at(t - 2), at(t - 1), T[t - 2], T[t - 1], T[t], at(t));
  // In an unchanged direction the slope may grow by half at most: -1000 followed by -2000 is cut
  // to -1500. An earlier slope of 0 gives a limit of 0, which repeats the previous K.
  if (s1 * s2 >= 0.0 && std::fabs(s2) > 1.5 * std::fabs(s1)) lnKExtrapolate(at(t - 1), T[t - 1], T[t], 1.5 * s1, at(t));
}

void writeBlock(std::ostream& out, const KTable& k, const char* comment, int nT, int nP, int nc) {
  for (int i = 0; i < nc; ++i) {
    out << comment << i << "\n";
    for (int t = 0; t < nT; ++t) {
      for (int p = 0; p < nP; ++p) out << number(k[(static_cast<std::size_t>(t) * nP + p) * nc + i]) << "\t";
      out << "\n";
    }
  }
}
}  // namespace

bool CSATFlashHelper::generateKValues(const ADScalar* z) {
  const FluidInputData& f = getGlobalData().fluid;
  const int nP = pressureCount, nT = temperatureCount;
  TieSimplexTable table(np, nc, nP, nT, 0, gridSize);
  std::vector<char> twoPhaseNode(static_cast<std::size_t>(nT) * nP, 0);  // [t][p]
  auto twoPhase = [&](int t, int p) -> char& { return twoPhaseNode[static_cast<std::size_t>(t) * nP + p]; };
  const std::size_t width = splitCompositions.size();
  const int oilGas[2] = {2, 1};

  for (int i = 0; i < nc; ++i) feed[static_cast<std::size_t>(i)] = z[i].val;
  logMsg(0) << "Generating K-values ..\n" << "Kvalue file is KvalsGenerated.dat\n " << "zc = ";
  for (int i = 0; i < nc; ++i) logMsg(0) << z[i].val << "\t";
  logMsg(0) << "\n";

  // Convergence alone is not enough: a split whose simplexArea is below 0.001 is rejected too, and
  // the node is then treated as two-phase.
  auto threePhase = [&](double P, double T) {
    return engineFlash(P, T, np, phaseList.data(), 1e-6, 0.001) && simplexArea(splitCompositions.data(), nc) >= 0.001;
  };
  // Oil-gas split seeded from a tie-simplex; the aqueous row left empty.
  auto twoPhaseSplit = [&](double P, double T, const double* seed, double ssiTol, double tol) {
    for (int i = 0; i < nc; ++i) kValues[static_cast<std::size_t>(i)] = seed[nc + i] / seed[2 * nc + i];
    const bool ok = engineFlash(P, T, 2, oilGas, ssiTol, tol);
    // Zeroing the aqueous row marks the phase as absent; the K-value step below tests it with
    // aq[L] > 0.
    std::fill_n(splitCompositions.begin(), nc, 0.0);
    return ok;
  };

  int lastGood = 0;
  for (int t = 0; t < nT; ++t) {
    const double T = temperatures[static_cast<std::size_t>(t)];
    if (!initialSplit(t, z) && t == 0) {
      logMsg(0) << "CSAT: Problems in initial K-values computations\n";
      return false;
    }
    if (t > 0) kValuesFromPhases(table.tieLine(0, 0));
    if (threePhase(pressures[0], T)) {
      std::copy_n(splitCompositions.begin(), width, table.tieLine(0, t));
      lastGood = t;
      continue;
    }
    // Set before the flash, so a node filled by the fallback copy is smoothed as well.
    twoPhase(t, 0) = 1;
    if (twoPhaseSplit(pressures[0], T, table.tieLine(0, lastGood), 1e-6, 0.001)) {
      std::copy_n(splitCompositions.begin(), width, table.tieLine(0, t));
    } else {
      logMsg(0) << "Two-Phase Flash fail 1 in K-value computations\n";
      std::copy_n(table.tieLine(0, lastGood), width, table.tieLine(0, t));
    }
  }
  for (int t = 0; t < nT; ++t) {
    const double T = temperatures[static_cast<std::size_t>(t)];
    kValuesFromPhases(table.tieLine(0, t));
    for (int p = 1; p < nP; ++p) {
      const double P = pressures[static_cast<std::size_t>(p)];
      // A two-phase neighbour may have no aqueous row to form K-values from, so the three-phase
      // trial restarts from the first temperature's node at the previous pressure.
      if (twoPhase(t, p - 1)) kValuesFromPhases(table.tieLine(p - 1, 0));
      if (threePhase(P, T)) {
        std::copy_n(splitCompositions.begin(), width, table.tieLine(p, t));
        continue;
      }
      twoPhase(t, p) = 1;
      if (twoPhaseSplit(P, T, table.tieLine(0, t), f.ssiTolerance, f.eosTolerance)) {
        std::copy_n(splitCompositions.begin(), width, table.tieLine(p, t));
      } else {
        logMsg(0) << "Two-Phase Flash fail 2 in K-value computations\n";
        std::copy_n(table.tieLine(p - 1, t), width, table.tieLine(p, t));
      }
    }
  }

  const std::size_t size = static_cast<std::size_t>(nT) * nP * nc;
  KTable gasLiquid(size), liquidLiquid(size);
  const int L = nc - 1;
  for (int t = 0; t < nT; ++t)
    for (int p = 0; p < nP; ++p) {
      const double* x = table.tieLine(p, t);
      const double* aq = x;
      const double* gas = x + nc;
      const double* oil = x + 2 * nc;
      for (int i = 0; i < nc; ++i) {
        const std::size_t at = (static_cast<std::size_t>(t) * nP + p) * nc + i;
        if (i < L) {
          gasLiquid[at] = gas[i] / oil[i];
          liquidLiquid[at] = aq[i] / oil[i];
        } else {
          // The last component is referred to the aqueous phase instead of the oil: gas 0.02, oil
          // 0.001 and aqueous 0.999 give about 0.02 and 0.001. Without an aqueous phase the pair
          // becomes gas/oil, here 20, and 1.
          gasLiquid[at] = aq[L] > 0.0 ? gas[L] / aq[L] : gas[L] / oil[L];
          liquidLiquid[at] = aq[L] > 0.0 ? oil[L] / aq[L] : 1.0;
        }
      }
    }
  for (int i = 0; i < nc; ++i)
    for (int p = 0; p < nP; ++p)
      for (int t = 2; t < nT; ++t) {
        // Three-phase nodes keep their flashed K-values and serve as the base for correcting the
        // others.
        if (!twoPhase(t, p)) continue;
        smooth(gasLiquid, t, p, i, nP, nc, temperatures);
        smooth(liquidLiquid, t, p, i, nP, nc, temperatures);
        const std::size_t at = (static_cast<std::size_t>(t) * nP + p) * nc + i;
        // The floor keeps the value positive for the logarithms and the division taken at the next
        // temperatures.
        if (gasLiquid[at] < 1e-20) gasLiquid[at] = 1e-20;
        if (liquidLiquid[at] < 1e-20) liquidLiquid[at] = 1e-20;
      }

  std::ofstream out("KvalsGenerated.dat", std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << "KVTABLIM \n"
      << nP << "\t" << nT << "\t" << number(pressures.front()) << "\t" << number(pressures.back()) << "\t"
      << number(temperatures.front()) << "\t" << number(temperatures.back()) << "\n"
      << "/" << "\nGASLIQKV\n";
  writeBlock(out, gasLiquid, "# Comp #\t", nT, nP, nc);
  out << "/" << "\nLIQLIQKV\n";
  writeBlock(out, liquidLiquid, "#Comp #\t", nT, nP, nc);
  out << "/";
  // Flushing first brings buffered write errors into the stream state that is returned.
  out.flush();
  return static_cast<bool>(out);
}
