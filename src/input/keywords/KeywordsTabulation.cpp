// Tabulation keywords: CSAT settings, K-value axes and tables, and the
// combined K-value rows the fluid reads. The K-value generator writes its
// tables in this same deck form.
#include <algorithm>
#include <climits>
#include <cmath>
#include <locale>
#include <sstream>
#include <cstddef>
#include <string>
#include <vector>

#include "core/Fatal.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/Keywords.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
// Integer part of a count read as a double; false when it is no usable count.
bool axisCount(double value, int& count) {
  if (!(value >= 1.0 && value <= INT_MAX)) return false;
  count = static_cast<int>(value);
  return true;
}

void fillAxis(std::vector<double>& axis, int n, double first, double last) {
  const double step = n < 2 ? 0.0 : (last - first) / (n - 1);
  axis.resize(n);
  for (int i = 0; i < n; ++i) axis[i] = first + i * step;
}

// Values 1 to 6 of KVTABLIM and GENKVALUE: NP, NT and the axis limits. The
// tables are interpolated in 1/P and 1/T: both axes lie above zero.
void setAxes(KValueData& kv, const std::vector<double>& v, const char* keyword) {
  int np = 0, nt = 0;
  if (!axisCount(v[0], np) || !axisCount(v[1], nt)) fatalError(1, "KVTABLIM is specified incorrectly. Exit...\n");
  // Each point is a value per component to read or a flash to generate: a
  // million by two billion ran without end.
  constexpr double kMostPoints = 1e5;
  if (static_cast<double>(np) * nt > kMostPoints)
    fatalError(1, keywordLocation() + keyword + " keyword: " + std::to_string(np) + " pressures and " +
                      std::to_string(nt) + " temperatures are more table points than it takes (at most " +
                      messageNumber(kMostPoints) + "). Exit...\n");
  checkRange({v[2], v[3]}, keyword, {"pressure (bar)", 0.0, 1e6, true});
  checkRange({v[4], v[5]}, keyword, {"temperature (K)", 0.0, 1e4, true});
  checkKelvin({v[4], v[5]}, keyword);
  // The look-ups bracket on rising axes and divide by the step between nodes.
  checkAxisEnds(keyword, "pressure", v[2], v[3], np > 1);
  checkAxisEnds(keyword, "temperature", v[4], v[5], nt > 1);
  fillAxis(kv.pressureAxis, np, v[2], v[3]);
  fillAxis(kv.temperatureAxis, nt, v[4], v[5]);
}

using KValueTable = std::vector<std::vector<std::vector<double>>>;

// Reads a table laid out component by component, each as NT rows of NP values.
void readKValueTable(std::istream& in, const FluidInputData& f, KValueTable& table, const char* keyword, double lo,
                     double hi) {
  const KValueData& kv = f.kValueData;
  if (kv.pressureAxis.empty() || kv.temperatureAxis.empty()) fatalError(1, "KVTABLIM is not specified. Exit...\n");
  const std::size_t np = kv.pressureAxis.size(), nt = kv.temperatureAxis.size();
  const std::size_t nc = f.nc > 0 ? static_cast<std::size_t>(f.nc) : 0;
  std::vector<double> values;
  readDoubles(in, values);
  if (values.size() < nc * nt * np) fatalError(1, std::string(keyword) + " is specified incorrectly. Exit...\n");
  table.assign(np, std::vector<std::vector<double>>(nt, std::vector<double>(nc)));
  for (std::size_t c = 0; c < nc; ++c)
    for (std::size_t t = 0; t < nt; ++t)
      for (std::size_t p = 0; p < np; ++p) {
        const double k = values[(c * nt + t) * np + p];
        // A ratio of mole fractions: a negative one (a lost sign) was clamped
        // to the floor and turned the phase it names into another.
        if (!(k >= 0.0) || !std::isfinite(k)) {
          std::ostringstream os;
          os.imbue(std::locale::classic());
          os << keywordLocation() << keyword << " keyword: K-values must be finite and at least 0; component " << c + 1;
          if (c < f.componentNames.size()) os << " (" << f.componentNames[c] << ")";
          os << ", row " << t + 1 << " (temperature " << kv.temperatureAxis[t] << " K), value " << p + 1
             << " (pressure " << kv.pressureAxis[p] << " bar) is " << k << ". Exit...\n";
          fatalError(1, os.str());
        }
        table[p][t][c] = std::clamp(k, lo, hi);
      }
}
}  // namespace

namespace {
// Every tabulated point holds a tie-line per grid node, each flashed at
// set-up: 65,535 pressures took 75 s before the first step without a word.
// A few thousand nodes resolve any pressure range far below the flash's own
// tolerance.
constexpr double kMostCsatPressures = 2000, kMostCsatNodes = 20000;

void checkCsatGrid(const std::vector<double>& items, int np) {
  auto refuse = [](const std::string& what) {
    fatalError(1, keywordLocation() + "CSAT keyword: " + what + ". Exit...\n");
  };
  if (!(items[0] >= 2.0)) refuse("the pressure grid needs at least 2 pressures, not " + messageNumber(items[0]));
  if (items[0] > kMostCsatPressures)
    refuse(messageNumber(items[0]) + " pressures are more than the tables can hold (at most " +
           messageNumber(kMostCsatPressures) + ", each flashed at set-up)");
  checkAxisEnds("CSAT", "pressure", items[1], items[2], true);
  if (!(items[3] >= 1.0) || items[0] * items[3] > kMostCsatNodes)
    refuse(messageNumber(items[3]) + " temperatures with " + messageNumber(items[0]) +
           " pressures: the grid needs 1 or more temperatures and at most " + messageNumber(kMostCsatNodes) + " nodes");
  if (items[4] >= 0.0 && items[5] >= 0.0) checkAxisEnds("CSAT", "temperature", items[4], items[5], false);
  // The two-phase tables hold a refined band of item 11 levels per temperature.
  if (np < 3 && items[10] * items[3] > kMostCsatNodes)
    refuse(messageNumber(items[10]) + " refined levels with " + messageNumber(items[3]) +
           " temperatures: the refined band holds at most " + messageNumber(kMostCsatNodes) + " nodes");
}
}  // namespace

void Keywords::CSATKeyword() {
  FluidInputData& f = currentSection->fluid;
  std::vector<double>& items = f.csatValues;
  const std::vector<double>& temperature = currentSection->grid.temperature;
  items.resize(std::max<std::size_t>(items.size(), 13));
  items[4] = items[5] = temperature.empty() ? -1.0 : temperature[0];
  // Read over the values in force, so that a "*" keeps its item's.
  std::vector<double> read = items;
  const std::size_t given = readDoubles(*currentStream, read);
  if (!checkParameterCount(given, "CSAT", 4)) fatalExit(1);
  items = std::move(read);
  checkPositive(items);
  checkCsatGrid(items, f.np);
  // The three-phase tables flash over their temperature grid.
  if (f.np > 2) checkRange({items[4], items[5]}, "CSAT", {"temperature (K)", 0.0, 1e4, true});
  f.isCSAT = true;

  CsatSettings& s = f.csatSettings;
  s.csatNp = f.np;
  s.csatNc = f.nc;
  s.csatPressureCount = static_cast<int>(items[0]);
  s.csatPressureMin = items[1];
  s.csatPressureMax = items[2];
  s.csatTemperatureCount = static_cast<int>(items[3]);
  s.csatTemperatureMin = items[4];
  s.csatTemperatureMax = items[5];
  s.csatTolerance = items[6];
  s.csatOption = static_cast<int>(items[11]);
  if (f.np < 3) {
    s.csatTolerance2 = items[7];
    s.csatFactor = items[8];
    // The shift must stay at least one below the lowest pressure.
    s.csatPressureShift = items[1] > items[9] + 1.0 ? items[9] : items[1] - 1.0;
    s.csatGridCount = static_cast<int>(items[10]);
    s.csatParameter = items[12];
  } else {
    s.csatOddCount = static_cast<int>(items[12]);
  }
}

void Keywords::KVTABLIMKeyword() {
  FluidInputData& f = currentSection->fluid;
  std::vector<double> values;
  readDoubles(*currentStream, values);
  if (values.size() < 6) fatalError(1, "KVTABLIM is specified incorrectly. Exit...\n");
  setAxes(f.kValueData, values, "KVTABLIM");
  f.kValueTablesGiven = true;
}

void Keywords::GENKVALUEKeyword() {
  FluidInputData& f = currentSection->fluid;
  const std::size_t nc = f.nc > 0 ? static_cast<std::size_t>(f.nc) : 0;
  std::vector<double> values;
  readDoubles(*currentStream, values);
  if (values.size() < nc + 6) fatalError(1, "KVTABLIM is specified incorrectly. Exit...\n");
  setAxes(f.kValueData, values, "GENKVALUE");
  f.kValueGeneration = true;

  std::vector<double>& items = f.csatValues;
  items.resize(std::max<std::size_t>(items.size(), 13));
  items[0] = values[0];
  items[3] = values[1];
  items[1] = values[2];
  items[2] = values[3];
  items[4] = values[4];
  items[5] = values[5];

  CsatSettings& s = f.csatSettings;
  s.csatNp = f.np;
  s.csatNc = f.nc;
  s.csatPressureCount = static_cast<int>(values[0]);
  s.csatTemperatureCount = static_cast<int>(values[1]);
  s.csatPressureMin = values[2];
  s.csatPressureMax = values[3];
  s.csatTemperatureMin = values[4];
  s.csatTemperatureMax = values[5];
  s.csatTolerance = items[6];
  s.csatOption = static_cast<int>(items[11]);
  s.csatOddCount = static_cast<int>(items[12]);
  f.kValueGenerationComposition.assign(values.begin() + 6, values.begin() + 6 + static_cast<std::ptrdiff_t>(nc));
  f.isCSAT = true;
}

void Keywords::GASLIQKVKeyword() {
  FluidInputData& f = currentSection->fluid;
  KValueData& kv = f.kValueData;
  readKValueTable(*currentStream, f, kv.gasLiquidTable, "GASLIQKV", 1e-50, 1e50);
  kv.liquidLiquidTable = kv.gasLiquidTable;
  for (auto& plane : kv.liquidLiquidTable)
    for (auto& row : plane) std::fill(row.begin(), row.end(), -1.0);
  processKValueTables();
  f.kValueTablesGiven = true;
}

void Keywords::LIQLIQKVKeyword() {
  FluidInputData& f = currentSection->fluid;
  readKValueTable(*currentStream, f, f.kValueData.liquidLiquidTable, "LIQLIQKV", 1e-6, 1e6);
  processKValueTables();
  f.kValueTablesGiven = true;
}

void Keywords::processKValueTables() {
  FluidInputData& f = currentSection->fluid;
  KValueData& kv = f.kValueData;
  if (kv.gasLiquidTable.empty() || kv.liquidLiquidTable.empty()) return;
  const int nc = f.nc > 0 ? f.nc : 0;
  const bool threePhase = f.np > 2;
  const std::size_t nPressures = kv.gasLiquidTable.size(), nTemperatures = kv.gasLiquidTable[0].size();
  const std::size_t rowSize = static_cast<std::size_t>(nc) * (threePhase ? f.np - 1 : 1);
  // Tables read under different KVTABLIM axes or component counts cannot be paired node by node.
  auto sameShape = [&](const KValueTable& table) {
    return table.size() == nPressures && table[0].size() == nTemperatures &&
           table[0][0].size() == static_cast<std::size_t>(nc);
  };
  if (!sameShape(kv.gasLiquidTable) || !sameShape(kv.liquidLiquidTable))
    fatalError(1, currentKeyword() +
                      " keyword: the GASLIQKV and LIQLIQKV tables were read with different KVTABLIM axes or component "
                      "counts. Exit...\n");
  // A missing last name would leave the water rule unapplied without notice.
  if (threePhase && (f.componentNames.empty() || f.componentNames.size() < static_cast<std::size_t>(nc)))
    fatalError(1,
               "Processing kvalues failed. For 3-phase simulation, components names have to specified before the kvalue "
               "table. Exit...\n");
  const bool lastIsWater =
      threePhase && nc > 0 && (f.componentNames[nc - 1] == "WATER" || f.componentNames[nc - 1] == "H2O");

  kv.combinedTable.assign(nPressures, std::vector<std::vector<double>>(nTemperatures, std::vector<double>(rowSize)));
  for (std::size_t p = 0; p < nPressures; ++p)
    for (std::size_t t = 0; t < nTemperatures; ++t) {
      const std::vector<double>& gl = kv.gasLiquidTable[p][t];
      const std::vector<double>& ll = kv.liquidLiquidTable[p][t];
      std::vector<double>& row = kv.combinedTable[p][t];
      for (int m = 0; m < nc; ++m) {
        row[m] = gl[m];
        if (threePhase) row[nc + m] = ll[m];
      }
      if (lastIsWater) {
        row[2 * nc - 1] = 1.0 / ll[nc - 1];
        row[nc - 1] = gl[nc - 1] / ll[nc - 1];
      }
    }
  if (!threePhase || nc == 0) return;

  for (std::size_t p = 0; p < nPressures; ++p)
    for (std::size_t t = 0; t < nTemperatures; ++t) {
      const std::vector<double>& gl = kv.gasLiquidTable[p][t];
      std::vector<double>& row = kv.combinedTable[p][t];
      if (nc > 1) {
        const int hydrocarbons = nc - 1;
        const int smallest = static_cast<int>(std::min_element(gl.begin(), gl.begin() + hydrocarbons) - gl.begin());
        const int largest = static_cast<int>(std::max_element(gl.begin(), gl.begin() + hydrocarbons) - gl.begin());
        const double h = (1.0 - 0.999) / hydrocarbons;
        const double o = 0.999 / hydrocarbons;
        // Components without a liquid-liquid value get a small spread around h/o.
        for (int m = 0; m < hydrocarbons; ++m) {
          if (row[nc + m] >= 0.0) continue;
          row[nc + m] = h / o;
          if (m == smallest) row[nc + m] += 0.5 * h / o;
          if (m == largest) row[nc + m] -= 0.5 * h / o;
        }
      }
      double& waterKv = row[2 * nc - 1];
      if (waterKv < 0.0) {
        waterKv = 999.0;
        row[nc - 1] = gl[nc - 1] < 1.0 ? 999.0 * gl[nc - 1] : 999.0 * 0.99;
      }
      if (waterKv == 1.0) waterKv = 0.0;
    }
}
