// The text files of a flow model's results writer: rates and fluid in place
// after every converged step, cell values at every report (ASCII format).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iomanip>

#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/OutputSettings.h"
#include "core/PrintfText.h"
#include "output/ResultsDumper.h"
#include "output/WriteFailure.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"
#include "model/UnknownSet.h"
#include "wells/Well.h"

namespace {
// Opens name for writing (truncating) or appending. A file that cannot be
// opened stops the run: every later row would be lost with it.
void openText(std::ofstream& os, const std::string& name, bool append) {
  os.open(name, append ? std::ios::app : std::ios::trunc);
  if (!os)
    stopOnFailedWrite(std::string(append ? "Could not open file: " : "Could not create file: ") + name +
                      " for dumping\n");
}

// Closes the file, which writes what the stream holds; a row cut short by a
// full disk stops the run.
void closeText(std::ofstream& os, const std::string& name) {
  os.close();
  if (!os) stopOnFailedWrite(failedWriteMessage(name));
}

double at(const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : 0.0; }

// The three columns that open every row of the rates and FIPS files, and
// their titles. Each value is led by a blank, so that a step count or a day
// longer than its field still stands apart from its neighbours.
constexpr int kStepWidth = 8;
constexpr int kDayWidth = 14;
constexpr int kNewtonWidth = 9;

void writeRowStart(std::ofstream& os) {
  const Statistics& s = Statistics::instance();
  os << std::fixed << ' ' << std::setw(kStepWidth - 1) << s.stepsPerformed << std::setprecision(4) << ' '
     << std::setw(kDayWidth - 1) << simulationClock().currentTime << ' ' << std::setw(kNewtonWidth - 1)
     << s.stepNewtonIterations;
}

void writeTitleStart(std::ofstream& os) {
  os << std::setw(kStepWidth) << "TS" << std::setw(kDayWidth) << "Day" << std::setw(kNewtonWidth) << "Newton";
}

// The rows of the state file gathered into large writes, each value right
// aligned in its field, in the text a stream gives (printf's "%.*g").
class StateText {
 public:
  explicit StateText(std::ofstream& os) : os_(os) { text_.reserve(2 * kChunk); }
  ~StateText() { flush(); }
  StateText(const StateText&) = delete;
  StateText& operator=(const StateText&) = delete;
  template <class Int>
  void integer(Int v, size_t width) {
    char b[24];
    pad(b, std::to_chars(b, b + sizeof b, v).ptr, width);
  }
  void general(double v, int precision, size_t width) {
    char b[16];
    pad(b, printftext::general(b, v, precision), width);
  }
  void endLine() {
    text_ += '\n';
    if (text_.size() >= kChunk) flush();
  }
  void flush() {
    os_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  static constexpr size_t kChunk = 1 << 16;
  void pad(const char* b, const char* e, size_t width) {
    const size_t n = static_cast<size_t>(e - b);
    if (n < width) text_.append(width - n, ' ');
    text_.append(b, n);
  }
  std::ofstream& os_;
  std::string text_;
};
}  // namespace

int ResultsDumper::createRatesFile(const std::string& prefix) {
  OutputSettings& s = getOutputSettings();
  s.ratesFileName = prefix + ".rates.txt";
  std::ofstream os;
  openText(os, s.ratesFileName, false);
  const GlobalData& g = getGlobalData();
  if (g.wellObjects.empty()) {
    closeText(os, s.ratesFileName);
    return 0;
  }
  const int np = g.fluid.np;
  const bool thermal = g.control.thermal;
  writeTitleStart(os);
  // Width 16 as the values, and one blank before a label that fills it: a
  // long well name must not join two labels into one column.
  const auto label = [&os](const std::string& text) { os << ' ' << std::setw(15) << text; };
  for (const auto& w : g.wellObjects) {
    const std::string& n = w->name();
    label(n + ":BHP");
    if (thermal) label(n + ":TEMP");
    for (int j = 0; j < np; ++j) {
      const char phase = j == oilPhaseIndex ? 'O' : j == gasPhaseIndex ? 'G' : 'W';
      label(n + ":" + phase + (w->sign() > 0 ? "I" : "P") + "R");
    }
    if (thermal) label(n + ":HEAT");
  }
  os << "\n";
  closeText(os, s.ratesFileName);
  return 0;
}

int ResultsDumper::createFipsFile(const std::string& prefix) {
  OutputSettings& s = getOutputSettings();
  s.fipsFileName = prefix + ".FIPS.txt";
  std::ofstream os;
  openText(os, s.fipsFileName, false);
  const int regions = getGlobalData().grid.fipRegionCount;
  if (regions <= 0) {
    closeText(os, s.fipsFileName);
    return 0;
  }
  const int nc = propertyLayout().nc;
  writeTitleStart(os);
  for (int r = 1; r <= regions; ++r) {
    for (int c = 1; c <= nc; ++c) os << std::setw(12) << "R" << r << ":MOL" << c;
    os << std::setw(10) << "R" << r << ":ENRG_F";
  }
  os << "\n";
  closeText(os, s.fipsFileName);
  return 0;
}

int ResultsDumper::initializeAscii(const std::string& prefix) {
  if (const int r = createRatesFile(prefix)) return r;
  if (const int r = createFipsFile(prefix)) return r;
  OutputSettings& s = getOutputSettings();
  s.varsFileName = prefix + ".vars.txt";
  std::ofstream os;
  openText(os, s.varsFileName, false);
  closeText(os, s.varsFileName);
  return 0;
}

int ResultsDumper::initializeHdf5(const std::string& prefix) {
  Dumper::initializeHdf5(prefix);
  if (const int r = createRatesFile(prefix)) return r;
  return createFipsFile(prefix);
}

void ResultsDumper::dumpAscii() {
  appendRates();
  if (!getGlobalData().grid.fipnum.empty()) appendFips();
}

namespace {
// A phase rate below this share of the well's largest phase rate is round-off
// (an injected stream's trace of another phase) and is written as 0.
constexpr double kTraceRate = 1e-9;
}  // namespace

void ResultsDumper::appendRates() {
  const GlobalData& g = getGlobalData();
  if (g.control.restartMode == 2 || g.wellObjects.empty()) return;
  std::ofstream os;
  const std::string& name = getOutputSettings().ratesFileName;
  openText(os, name, true);
  writeRowStart(os);
  os << std::scientific << std::setprecision(5);
  const int np = g.fluid.np;
  const bool thermal = g.control.thermal;
  const std::vector<WellStateRecord>& states = src().wellStates();
  const WellStateRecord none;  // a well without perforations: zeros in its columns
  for (size_t i = 0; i < g.wellObjects.size(); ++i) {
    const bool perforated = g.wellObjects[i]->hasPerforations() && i < states.size();
    const WellStateRecord& r = perforated ? states[i] : none;
    os << std::setw(16) << at(r.vPressures, 0);
    if (thermal) os << std::setw(16) << at(r.vTemperatures, 0);
    // Round-off is written as an exact 0: a shut well's rates, and a phase
    // the well moves only in traces (a water injector's oil), so that the
    // sign of a column tells an injector from a producer.
    const bool shut = !g.wellObjects[i]->hasControlMode();
    double largest = 0.0;
    for (int j = 0; j < np; ++j) largest = std::max(largest, std::fabs(at(r.vPhaseRatesAtSC, static_cast<size_t>(j))));
    auto written = [&](double q, bool phase) {
      if (shut || (phase && std::fabs(q) < kTraceRate * largest) || q == 0.0) return 0.0;
      return q;
    };
    for (int j = 0; j < np; ++j) os << std::setw(16) << written(at(r.vPhaseRatesAtSC, static_cast<size_t>(j)), true);
    if (thermal) os << std::setw(16) << written(at(r.vPhaseRatesAtSC, static_cast<size_t>(np)), false);
  }
  os << "\n";
  closeText(os, name);
}

void accumulateFluidInPlace(const StateRows& rows, const std::vector<int>& fipnum, int regionCount,
                            std::vector<double>& totals) {
  const PropertyLayout& L = propertyLayout();
  const size_t width = static_cast<size_t>(L.nc) + 2;
  totals.assign(static_cast<size_t>(std::max(regionCount, 0)) * width, 0.0);
  const size_t cells = std::min(rows.rows, fipnum.size());
  // Thermal runs count energy in kJ; the isothermal column keeps bar m3.
  const double pvUnit = getGlobalData().control.thermal ? kJoulesPerBarCubicMetre : 1.0;
  // Rows without heat slots hold no enthalpy or energy: both are 0.
  const bool heat = L.holds(kOmitHeat);
  for (size_t i = 0; i < cells; ++i) {
    const int r = fipnum[i];
    if (r < 1 || r > regionCount) continue;
    double* t = &totals[static_cast<size_t>(r - 1) * width];
    // The balance's content: the state's and what its last step left owing.
    for (int c = 0; c < L.nc; ++c) t[c] += rows.value(i, L.COMP_MOLES + c) + rows.value(i, L.CARRIED + c);
    const double p = rows.value(i, L.PRES), pv = rows.value(i, L.PV);
    double energy = 0.0;
    for (int j = 0; j < L.np; ++j) {
      const double rho = rows.value(i, L.DENSITY + j);
      if (std::fabs(rho) > 1e-12)
        energy += rho * rows.value(i, L.SAT + j) * pv *
                  ((heat ? rows.value(i, L.ENTHALPY + j) : 0.0) - pvUnit * p / std::fabs(rho));
    }
    t[L.nc] += energy;
    if (heat) t[L.nc + 1] += rows.value(i, L.ENERGY_TOT);
  }
}

void ResultsDumper::appendFips() {
  const GlobalData& g = getGlobalData();
  if (g.control.restartMode == 2) return;
  StateRows rows = src().fluidInPlaceRows();
  if (rows.rows == 0 && owner && !owner->outputUnknowns().blocks.empty())
    rows = stateRowsOf(owner->outputUnknowns().blocks[0]);
  const int regions = g.grid.fipRegionCount;
  std::vector<double> totals;
  accumulateFluidInPlace(rows, g.grid.fipnum, regions, totals);
  std::ofstream os;
  const std::string& name = getOutputSettings().fipsFileName;
  openText(os, name, true);
  writeRowStart(os);
  os << std::scientific << std::setprecision(6);
  const int nc = propertyLayout().nc;
  for (int r = 0; r < regions; ++r)
    for (int c = 0; c <= nc; ++c) os << std::setw(18) << totals[static_cast<size_t>(r) * (nc + 2) + c];
  os << "\n";
  closeText(os, name);
}

void ResultsDumper::writeStateText(int n, const StateRows& rows) {
  const std::string& name = getOutputSettings().varsFileName;
  std::ofstream os;
  openText(os, name, true);
  const GlobalData& g = getGlobalData();
  const PropertyLayout& L = propertyLayout();
  const int P = L.np, N = L.nc;
  const bool heat = L.holds(kOmitHeat);
  const bool gridnum = !g.grid.gridnum.empty();
  os << "Time = " << simulationClock().currentTime;
  if (n != 0 && g.control.outputFrequency == 3) os << ", Newt = " << n;
  os << "\n";
  os << std::setw(8) << "NB";
  if (gridnum) os << std::setw(8) << "NE";
  os << std::setw(14) << "p" << std::setw(14) << "T";
  for (int i = 1; i <= P; ++i) os << std::setw(11) << "S" << i;
  for (int j = 1; j <= N; ++j) os << std::setw(11) << "Z" << j;
  for (int j = 1; j <= P; ++j)
    for (int k = 1; k <= N; ++k) os << std::setw(10) << "X" << k << j;
  for (int i = 1; i <= P; ++i) os << std::setw(11) << "E" << i;
  os << "\n";
  const size_t cells = std::min(rows.rows, static_cast<size_t>(std::max(processCellCount(), 0)));
  {
    StateText t(os);
    for (size_t k = 0; k < cells; ++k) {
      t.integer(k, 8);
      if (gridnum) t.integer(k < g.grid.gridnum.size() ? g.grid.gridnum[k] : 0, 8);
      t.general(rows.value(k, L.PRES), 6, 14);
      t.general(rows.value(k, L.TEMP), 6, 14);
      for (int i = 0; i < P; ++i) t.general(rows.value(k, L.SAT + i), 4, 12);
      for (int j = 0; j < N; ++j) t.general(rows.value(k, L.ZC + j), 4, 12);
      for (int p = 0; p < P; ++p)
        for (int c = 0; c < N; ++c) t.general(rows.value(k, L.xcp(p, c)), 4, 12);
      for (int i = 0; i < P; ++i) t.general(heat ? rows.value(k, L.ENTHALPY + i) : 0.0, 4, 12);
      t.integer(rows.status(k), 9);
      t.endLine();
    }
  }
  os << "\n";
  closeText(os, name);
}
