// PVT and saturation keywords.
#include "input/Keywords.h"

#include <algorithm>
#include <climits>
#include <istream>
#include <string>
#include <vector>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "model/PhaseIndexes.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
// A table needs at least one full row (PVTW its five numbers): less would
// leave the phase record unset while its given-flag says otherwise.
// The tables are looked up by binary search over the pressures: they must
// ascend (a gas table with vapour ratios may repeat a pressure). The live-oil
// rule reads two rows.
// Columns in the deck's order; a volume factor or viscosity of 0 (or one
// far below any fluid's, 1e-320) divides the mobilities and densities by zero.
constexpr ValueRange kTablePressure{"pressure", 0.0, 1e6, true};
constexpr ValueRange kVolumeFactor{"formation volume factor", 1e-5, 1e4};
constexpr ValueRange kViscosity{"viscosity", 1e-6, 1e6};
constexpr ValueRange kRatio{"dissolved ratio", 0.0, 1e6};
constexpr ValueRange kCompressibility{"compressibility", 0.0, 1.0};
constexpr ValueRange kViscosibility{"viscosibility", -1.0, 1.0};

void checkPvtColumns(const std::vector<double>& v, const std::string& keyword, int rowWidth) {
  if (keyword == "PVTW") {
    const ValueRange items[] = {kTablePressure, kVolumeFactor, kCompressibility, kViscosity, kViscosibility};
    for (int c = 0; c < 5; ++c) checkColumnRange(v, rowWidth, c, keyword, items[c]);
    return;
  }
  const int first = rowWidth == 4 ? 2 : 1;  // PVTO and PVTG: a ratio and a pressure before B
  checkColumnRange(v, rowWidth, first, keyword, kVolumeFactor);
  checkColumnRange(v, rowWidth, first + 1, keyword, kViscosity);
  if (rowWidth == 3) {
    checkColumnRange(v, rowWidth, 0, keyword, kTablePressure);
    // A fluid is compressed by pressure: a volume factor that grows with it
    // has a negative compressibility, and the Newton steps stall on it.
    // (pressures out of order are told apart by the ascending check)
    for (std::size_t i = 4; i < v.size(); i += 3)
      if (v[i - 1] > v[i - 4] && v[i] > v[i - 3])
        fatalError(1, keywordLocation() + keyword + " keyword: formation volume factors must not increase with " +
                          "pressure; row " + std::to_string(i / 3 + 1) + " is above the row before it. Exit...\n");
    return;
  }
  const bool oil = keyword == "PVTO";
  checkColumnRange(v, rowWidth, oil ? 1 : 0, keyword, kTablePressure);
  checkColumnRange(v, rowWidth, oil ? 0 : 1, keyword, kRatio);
  // Saturated oil takes up more gas at a higher pressure: a falling Rs has
  // no bubble point the flash could find.
  for (std::size_t i = 4; oil && i < v.size(); i += 4)
    if (v[i] < v[i - 4])
      fatalError(1, keywordLocation() + keyword + " keyword: Rs must not decrease; row " + std::to_string(i / 4 + 1) +
                        " is below the row before it. Exit...\n");
  // Gas swells the oil it dissolves in: a saturated Bo that falls as Rs rises
  // makes the oil shrink as it takes up gas, and the Newton steps cycle on it.
  // (Rows that repeat an Rs are the undersaturated branch of that Rs.)
  for (std::size_t i = 4, last = 0; oil && i < v.size(); i += 4) {
    if (v[i] == v[i - 4]) continue;
    if (v[i + 2] < v[last + 2])
      fatalError(1, keywordLocation() + keyword + " keyword: the saturated formation volume factor must not fall " +
                        "as Rs grows; row " + std::to_string(i / 4 + 1) + " is below row " +
                        std::to_string(last / 4 + 1) + ". Exit...\n");
    last = i;
  }
}

void readPvtTable(std::istream& in, const char* name, int rowWidth, PVTPhase& phase, bool& given) {
  std::vector<double> v;
  readTable(in, name, rowWidth, v);
  const std::string keyword = name;
  checkPvtColumns(v, keyword, rowWidth);
  if (keyword == "PVTO" && v.size() < 2 * static_cast<std::size_t>(rowWidth))
    fatalError(1, keywordLocation() + keyword +
                      " keyword: At least two rows have to be specified for this keyword. Exit...\n");
  phase.setTable(v, name);
  const std::vector<double>& p = phase.columns[PVTPhase::PRESSURE];
  const bool repeatsAllowed = keyword == "PVTG";
  for (std::size_t i = 1; i < p.size(); ++i)
    if (p[i] < p[i - 1] || (p[i] == p[i - 1] && !repeatsAllowed))
      fatalError(1, keywordLocation() + keyword + " keyword: Pressures must be ascending. Exit...\n");
  given = true;
}

// Items of one COREY row (row 1 or 2): critical and residual oil
// saturations, oil end point. The table runs from the critical saturation to
// 1 minus the residual: both together at or above 1 leave no mobile range
// (its saturations would fall, which the look-ups cannot bracket).
void checkCoreyRow(const double* items, int row) {
  const std::vector<double> ends = {items[2], items[3]};
  const std::string place = "row " + std::to_string(row);
  for (int k = 0; k < 2; ++k)
    if (!(ends[k] >= 0.0 && ends[k] < 1.0))
      fatalError(1, keywordLocation() + "COREY keyword: " + (k == 0 ? "critical" : "residual oil") +
                        " saturation must be in [0, 1); " + place + " gives " + messageNumber(ends[k]) + ". Exit...\n");
  if (!(ends[0] + ends[1] < 1.0))
    fatalError(1, keywordLocation() + "COREY keyword: the critical saturation plus the residual oil saturation must " +
                      "be below 1; " + place + " gives " + messageNumber(ends[0]) + " + " + messageNumber(ends[1]) +
                      " = " + messageNumber(ends[0] + ends[1]) + ". Exit...\n");
  checkRange({items[4]}, "COREY", {"oil end-point relative permeability", 0.0, 1.0});
}

void setCoreyTable(SaturationTable& table, const double* items) {
  table.resize(static_cast<int>(std::min(items[5], static_cast<double>(INT_MAX))));
  table.setCorey(items[0], items[1], items[2], items[3], items[4]);
}

[[noreturn]] void jfuncError(const char* message) {
  logMsg(0) << keywordLocation() << message << std::endl;
  fatalExit(1);
}

// Scaling parameters of one record, appended, then one per cell.
void readJfuncParameters(const std::vector<std::string>& record, std::vector<double>& target, int nb,
                         const char* message) {
  for (const std::string& item : record) {
    double value = 0.0;
    if (!parseValueOrDefault(item, value, false)) jfuncError(message);
    target.push_back(value);
  }
  checkPositive(target);
  expandOneOrN(target, nb);
}
}  // namespace

void Keywords::PVDOKeyword() {
  FluidInputData& f = currentSection->fluid;
  readPvtTable(*currentStream, "PVDO", 3, f.oilPvt, f.oilPvtGiven);
}

void Keywords::PVTOKeyword() {
  FluidInputData& f = currentSection->fluid;
  readPvtTable(*currentStream, "PVTO", 4, f.oilPvt, f.oilPvtGiven);
}

void Keywords::PVDGKeyword() {
  FluidInputData& f = currentSection->fluid;
  readPvtTable(*currentStream, "PVDG", 3, f.gasPvt, f.gasPvtGiven);
}

void Keywords::PVTGKeyword() {
  FluidInputData& f = currentSection->fluid;
  readPvtTable(*currentStream, "PVTG", 4, f.gasPvt, f.gasPvtGiven);
}

void Keywords::PVTWKeyword() {
  FluidInputData& f = currentSection->fluid;
  readPvtTable(*currentStream, "PVTW", 5, f.waterPvt, f.waterPvtGiven);
}

void Keywords::SGOFKeyword() {
  SaturationTable& t = currentSection->fluid.gasOilTable;
  std::vector<double> v;
  readTable(*currentStream, "SGOF", 4, v);
  checkSaturationTable(v, "SGOF");
  t.fill(v);
  if (!t.saturationsAscend())
    fatalError(1, keywordLocation() + "SGOF keyword: Saturations must be ascending. Exit...\n");
  // Stored as gas pressure minus oil pressure.
  for (double& pc : t.capillaryPressure) pc *= -1.0;
}

void Keywords::COREYKeyword() {
  FluidInputData& f = currentSection->fluid;
  std::vector<double>& c = f.coreyValues;
  if (c.size() < 12) c.resize(12, 0.0);
  // Read over the values in force, so that a "*" keeps its item's.
  std::vector<double> v = c;
  const std::size_t given = readDoubles(*currentStream, v);
  if (!checkParameterCount(given, "COREY", 5)) fatalExit(1);
  c = std::move(v);
  checkPositive(c);
  // The tables are built row by row as read: 1.5e10 rows ran for minutes.
  // Item 6 of each group of six: row 1 the first table, row 2 the second.
  checkColumnRange(std::vector<double>(c.begin(), c.begin() + 12), 6, 5, "COREY", {"number of table rows", 2.0, 1e5});
  checkCoreyRow(&c[0], 1);
  if (gasPhaseIndex < 0) {
    setCoreyTable(f.waterOilTable, &c[0]);
    return;
  }
  setCoreyTable(f.gasOilTable, &c[0]);
  if (c[6] == 0.0) return;
  checkCoreyRow(&c[6], 2);
  setCoreyTable(f.waterOilTable, &c[6]);
}

void Keywords::JFUNCKeyword() {
  FluidInputData& f = currentSection->fluid;
  std::vector<std::vector<std::string>> records;
  readRecords(*currentStream, records);
  if (records.size() < 2) jfuncError("Input JFUNC keyword error!");
  const std::vector<std::string>& first = records[0];
  if (first.size() != 1 || (first[0] != "WATER" && first[0] != "GAS" && first[0] != "BOTH" && first[0] != "*" &&
                            first[0] != "1*"))
    jfuncError("The first input of JFUNC keyword should be either WATER, GAS, or BOTH, terminated by a slash(/) !");
  const std::string flag = first[0] == "*" || first[0] == "1*" ? std::string("BOTH") : first[0];
  f.jfuncOn = true;
  f.jfuncFlag = flag;
  const int nb = currentSection->grid.nb;
  std::size_t next = 2;
  if (flag == "WATER") {
    readJfuncParameters(records[1], f.jfuncWaterOil, nb, "Input water-oil J-function scaling parameters error!");
  } else if (flag == "GAS") {
    readJfuncParameters(records[1], f.jfuncGasOil, nb, "Input gas-oil J-function scaling parameters error!");
  } else {
    if (records.size() < 3) jfuncError("Input JFUNC keyword error!");
    readJfuncParameters(records[1], f.jfuncWaterOil, nb, "Input water-oil J-function scaling parameters error!");
    readJfuncParameters(records[2], f.jfuncGasOil, nb, "Input gas-oil J-function scaling parameters error!");
    next = 3;
  }
  if (records.size() > next + 1) jfuncError("Input JFUNC keyword error!");
  if (records.size() == next) return;
  const std::vector<std::string>& powers = records[next];
  // Both powers are needed; a missing item is reported as that item's error.
  if (powers.empty() || !parseValueOrDefault(powers[0], f.jfuncPorosityPower, true))
    jfuncError("Input the power of porosity term error!");
  if (powers.size() < 2 || !parseValueOrDefault(powers[1], f.jfuncPermeabilityPower, true))
    jfuncError("Input the power of permeability term error!");
  if (powers.size() > 3) jfuncError("Input JFUNC keywork error!");
  if (powers.size() == 3) {
    const std::string& d = powers[2];
    if (d == "X" || d == "Y" || d == "Z" || d == "XZ" || d == "YZ" || d == "XYZ")
      f.jfuncDirection = d;
    else if (d != "XY" && d != "*" && d != "1*")
      jfuncError("Input the permeability direction error!");
  }
}
