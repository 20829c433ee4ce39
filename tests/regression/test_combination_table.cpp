// Features in combination: each example and each regression deck with wells,
// cut to its first reports, gets one feature added at a time (a two-node
// multisegment producer, coupled mechanics, sequential mechanics, the
// total-velocity formulation, heat, diffusion, a restart from its middle
// report). Each cell either runs and agrees with its twin without the
// feature, where the added feature leaves the physics the same, or is
// refused before the first step naming both keywords; no cell ends by a
// signal. Cells that do neither today are listed in kKnown with what they do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {
using namespace testsupport;

// Two reports (the restart starts from the first), each at most kReportDays long:
// the features act from the first steps, and the table stays a test of
// seconds per deck.
constexpr int kReports = 2;
constexpr double kReportDays = 2.0;

std::string shortSchedule(const std::string& deck) {
  std::string out = firstReports(deck, "base", kReports);
  const size_t at = out.rfind("\nTSTEP\n") + 7;
  const size_t end = out.find('\n', at);
  std::istringstream in(out.substr(at, end - at));
  std::vector<double> days;
  for (std::string w; in >> w && w != "/";) days.push_back(std::min(std::atof(w.c_str()), kReportDays));
  // A deck of one report interval has it halved.
  if (days.size() == 1) days.assign(kReports, 0.5 * days[0]);
  std::ostringstream cut;
  for (double d : days) cut << d << " ";
  out.replace(at, end - at, cut.str() + "/");
  return out;
}

// ---- Reading the deck's text ----

// The position just after the keyword's line, or npos.
size_t afterKeyword(const std::string& deck, const std::string& keyword) {
  const std::string line = "\n" + keyword + "\n";
  const size_t at = deck.find(line);
  return at == std::string::npos ? at : at + line.size();
}

// Calls visit with the words of each line after the keyword's (comments
// left out) until it returns false.
template <class Visit>
void eachLine(const std::string& deck, const std::string& keyword, Visit visit) {
  const size_t at = afterKeyword(deck, keyword);
  if (at == std::string::npos) return;
  std::istringstream in(deck.substr(at));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line.substr(0, line.find("--")));
    std::vector<std::string> words;
    for (std::string w; l >> w;) words.push_back(w);
    if (!visit(words)) return;
  }
}

// The words of the keyword's data up to its first "/".
std::vector<std::string> dataWords(const std::string& deck, const std::string& keyword) {
  std::vector<std::string> data;
  eachLine(deck, keyword, [&data](const std::vector<std::string>& words) {
    for (const std::string& w : words) {
      const size_t slash = w.find('/');
      if (slash != std::string::npos) {
        if (slash > 0) data.push_back(w.substr(0, slash));
        return false;
      }
      data.push_back(w);
    }
    return true;
  });
  return data;
}

// A per-cell array, repeat counts expanded; one value fills the grid.
std::vector<double> cellValues(const std::string& deck, const std::string& keyword, size_t cells) {
  std::vector<double> v;
  for (const std::string& w : dataWords(deck, keyword)) {
    const size_t star = w.find('*');
    if (star == std::string::npos) {
      v.push_back(std::atof(w.c_str()));
      continue;
    }
    const int n = std::atoi(w.substr(0, star).c_str());
    for (int i = 0; i < n; ++i) v.push_back(std::atof(w.substr(star + 1).c_str()));
  }
  if (v.size() == 1) v.assign(cells, v[0]);
  return v;
}

// The records of a record-list keyword (each record's words, up to the lone "/").
std::vector<std::vector<std::string>> records(const std::string& deck, const std::string& keyword) {
  std::vector<std::vector<std::string>> list;
  eachLine(deck, keyword, [&list](std::vector<std::string> words) {
    if (words.empty()) return true;
    if (words[0] == "/") return false;
    if (words.back() == "/") words.pop_back();
    list.push_back(words);
    return true;
  });
  return list;
}

// Replaces the one-line record that follows the keyword.
void setRecord(std::string& deck, const std::string& keyword, const std::vector<std::string>& words) {
  const size_t at = afterKeyword(deck, keyword);
  ASSERT_NE(at, std::string::npos) << keyword;
  std::string line;
  for (const std::string& w : words) line += w + " ";
  deck.replace(at, deck.find('\n', at) - at, line + "/");
}

// Inserts text before the OUTPUT keyword (the end of the deck's set-up).
void beforeOutput(std::string& deck, const std::string& text) {
  const size_t at = deck.find("\nOUTPUT\n");
  ASSERT_NE(at, std::string::npos);
  deck.insert(at + 1, text);
}

// ---- The added features ----

enum class Feature { Multisegment, Mechanics, SequentialMechanics, TotalVelocity, Thermal, Diffusion, Restart };

struct FeatureInfo {
  Feature feature;
  const char* name;
  const char* keyword;  // the keyword a refusal must name
};
const FeatureInfo kFeatures[] = {
    {Feature::Multisegment, "msw", "WELSEGS"},
    {Feature::Mechanics, "mechanics", "WITHGEOMECHANICS"},
    {Feature::SequentialMechanics, "seq_mechanics", "SEQ"},
    {Feature::TotalVelocity, "total_velocity", "TOTAL_VELOCITY"},
    {Feature::Thermal, "thermal", "THERMAL"},
    {Feature::Diffusion, "diffuse", "DIFFUSE"},
    {Feature::Restart, "restart", "RESTART"},
};

// The producer (the first well of WCONPROD) as a two-node multisegment well
// without friction (with its small wellbore storage: a node without a
// perforation and without storage has nothing to set its state by): its first perforated layer on the
// upper node, at the well's reference depth, the others on the lower node,
// at the depth of the second layer (or all on the lower node, at the same
// depth, when it perforates one layer). Empty where the deck has a
// multisegment well already.
std::string withTwoNodeProducer(const std::string& deck) {
  if (deck.find("\nWELSEGS\n") != std::string::npos) return {};
  const auto producers = records(deck, "WCONPROD");
  if (producers.empty()) return {};
  const std::string well = producers[0][0];
  int nx = 0, ny = 0;
  {
    const auto d = dataWords(deck, "DIMENS");
    nx = std::atoi(d.at(0).c_str());
    ny = std::atoi(d.at(1).c_str());
  }
  const auto cells = static_cast<size_t>(nx * ny * std::atoi(dataWords(deck, "DIMENS").at(2).c_str()));
  const std::vector<double> depth = cellValues(deck, "DEPTH", cells);
  double refDepth = 0.0;
  for (const auto& w : records(deck, "WELSPECS"))
    if (w[0] == well && w.size() > 4 && w[4] != "*") refDepth = std::atof(w[4].c_str());
  // The producer's perforations, one record per layer.
  std::vector<std::vector<std::string>> layers;
  for (const auto& r : records(deck, "COMPDAT")) {
    if (r[0] != well) continue;
    const int k1 = std::atoi(r.at(3).c_str()), k2 = std::atoi(r.at(4).c_str());
    for (int k = k1; k <= k2; ++k) {
      std::vector<std::string> one = r;
      one[3] = one[4] = std::to_string(k);
      one.resize(std::max<size_t>(one.size(), 13), "*");
      if (one[12] == "*") one[12] = "Z";
      one.resize(13);
      layers.push_back(one);
    }
  }
  if (layers.empty() || depth.empty()) return {};
  auto depthOf = [&](const std::vector<std::string>& r) {
    const int i = std::atoi(r[1].c_str()) - 1, j = std::atoi(r[2].c_str()) - 1, k = std::atoi(r[3].c_str()) - 1;
    return depth.at(static_cast<size_t>(i + nx * (j + ny * k)));
  };
  const double top = refDepth > 0.0 ? refDepth : depthOf(layers[0]);
  const double step = layers.size() > 1 ? depthOf(layers[1]) - top : 0.0;
  std::ostringstream compdat;
  compdat << "COMPDAT\n";
  for (size_t l = 0; l < layers.size(); ++l) {
    for (const std::string& w : layers[l]) compdat << w << " ";
    compdat << (layers.size() > 1 && l == 0 ? 1 : 2) << " /\n";
  }
  compdat << "/\nWELSEGS\n" << well << " * * * * H HO ACCU /\n1 2 " << std::max(std::fabs(step), 1.0) << " "
          << top << " " << step << " 0.2 0.0 /\n/\n/\n";
  // Take the producer's records out of COMPDAT and put the new list after it.
  std::string out = deck;
  const size_t at = afterKeyword(out, "COMPDAT");
  const size_t end = out.find("\n/", at - 1);
  std::istringstream in(out.substr(at, end + 1 - at));
  std::string kept, line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string first;
    l >> first;
    if (first != well) kept += line + "\n";
  }
  out.replace(at, end + 1 - at, kept);
  const size_t listEnd = out.find("\n/\n", at - 1) + 3;
  out.insert(listEnd, compdat.str());
  return out;
}

// A finite-element mesh of one hexahedron per cell, nodes at the cells'
// corners (the grid taken as Cartesian from its first row, column and
// layer), held normal to its sides and at its base. Its rock is so stiff
// (Biot coefficient 1) that the porosity stays the deck's: the twin is the
// deck with an incompressible rock. Empty without DX, DY, DZ and DEPTH.
std::string mesh(const std::string& deck) {
  const auto d = dataWords(deck, "DIMENS");
  if (d.size() < 3) return {};
  const int nx = std::atoi(d[0].c_str()), ny = std::atoi(d[1].c_str()), nz = std::atoi(d[2].c_str());
  const auto cells = static_cast<size_t>(nx * ny * nz);
  const auto dx = cellValues(deck, "DX", cells), dy = cellValues(deck, "DY", cells), dz = cellValues(deck, "DZ", cells),
             depth = cellValues(deck, "DEPTH", cells);
  if (dx.size() != cells || dy.size() != cells || dz.size() != cells || depth.size() != cells) return {};
  std::vector<double> x{0.0}, y{0.0}, z{depth[0] - 0.5 * dz[0]};
  for (int i = 0; i < nx; ++i) x.push_back(x.back() + dx[static_cast<size_t>(i)]);
  for (int j = 0; j < ny; ++j) y.push_back(y.back() + dy[static_cast<size_t>(nx * j)]);
  for (int k = 0; k < nz; ++k) z.push_back(z.back() + dz[static_cast<size_t>(nx * ny * k)]);
  auto node = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  std::ostringstream m;
  m << "GMDIMS\n" << (nx + 1) * (ny + 1) * (nz + 1) << " " << cells << " " << nx * ny << " /\nGMNODE_COORDS\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) m << x[i] << " " << y[j] << " " << z[k] << "\n";
  m << "/\nGMELEMENTS\n";
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        m << "12 8 " << node(i, j, k) << " " << node(i + 1, j, k) << " " << node(i + 1, j + 1, k) << " "
          << node(i, j + 1, k) << " " << node(i, j, k + 1) << " " << node(i + 1, j, k + 1) << " "
          << node(i + 1, j + 1, k + 1) << " " << node(i, j + 1, k + 1) << " " << 1 + i + nx * (j + ny * k) << "\n";
  m << "/\nGMFACES\n";
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      m << "9 4 " << node(i, j, 0) << " " << node(i + 1, j, 0) << " " << node(i + 1, j + 1, 0) << " "
        << node(i, j + 1, 0) << " 1 " << 1 + i + nx * j << "\n";
  m << "/\nGMCELL_YOUNG\n1.0e4 /\nGMCELL_POISSON\n0.25 /\nGMCELL_BIOT\n1.0 /\n";
  const char* held[] = {"GMNODE_BCDISPX", "GMNODE_BCDISPY", "GMNODE_BCDISPZ"};
  for (int a = 0; a < 3; ++a) {
    m << held[a] << "\n";
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
          if (a == 0 ? (i == 0 || i == nx) : a == 1 ? (j == 0 || j == ny) : k == nz)
            m << node(i, j, k) << " 0.0 ";
    m << "/\n";
  }
  return m.str();
}

// The deck with an incompressible rock (the pore compressibility of ROCK 0).
std::string incompressible(std::string deck) {
  auto rock = dataWords(deck, "ROCK");
  if (rock.size() >= 2) {
    rock[1] = "0.0";
    setRecord(deck, "ROCK", rock);
  }
  return deck;
}

// Mechanics with the stiff mesh (twin: the incompressible deck); a deck with
// coupled mechanics already is n/a for them, and solves them sequentially
// (twin: the deck itself).
std::string withMechanics(const std::string& deck, bool sequential) {
  if (deck.find("\nWITHGEOMECHANICS\n") != std::string::npos) {
    if (!sequential) return {};
    std::string out = deck;
    replaceOnce(out, "\nWITHGEOMECHANICS\n", "\nSEQ\nFLOW_TRANSPORT GEOMECHANICS /\n");
    return out;
  }
  const std::string m = mesh(deck);
  if (m.empty()) return {};
  std::string out = incompressible(deck);
  beforeOutput(out, m);
  const size_t model = afterKeyword(out, "MODEL");
  const size_t next = out.find('\n', model) + 1;
  if (!sequential) {
    out.insert(next, "WITHGEOMECHANICS\n");
  } else if (auto seq = dataWords(out, "SEQ"); !seq.empty()) {
    seq.push_back("GEOMECHANICS");
    setRecord(out, "SEQ", seq);
  } else {
    out.insert(next, "SEQ\nFLOW_TRANSPORT GEOMECHANICS /\n");
  }
  return out;
}

std::string withModelWord(const std::string& deck, size_t item, const std::string& word) {
  auto model = dataWords(deck, "MODEL");
  if (model.size() > item && model[item] == word) return {};
  std::string out = deck;
  model.resize(std::max(model.size(), item + 1), "*");
  model[item] = word;
  setRecord(out, "MODEL", model);
  return out;
}

// Heat at a uniform temperature: a rock heat capacity so large that no
// temperature can move, injection at the reservoir's temperature (the
// default), enthalpy data for the table fluids.
std::string withHeat(const std::string& deck) {
  std::string out = withModelWord(deck, 2, "THERMAL");
  if (out.empty()) return out;
  auto rock = dataWords(out, "ROCK");
  if (rock.empty()) {
    beforeOutput(out, "ROCK\n0.0 0.0 * 2.2e12 /\n");
  } else {
    rock.resize(std::max<size_t>(rock.size(), 4), "*");
    rock[3] = "2.2e12";
    setRecord(out, "ROCK", rock);
  }
  const std::string fluid = dataWords(out, "MODEL").at(1);
  if ((fluid == "DEADOIL" || fluid == "BLACKOIL") && afterKeyword(out, "ENTPVT") == std::string::npos)
    beforeOutput(out, "ENTPVT\n273.15 2.0 1.0 4.18 /\n");
  return out;
}

// Diffusion so weak (1e-8 m2/day) that the flow stays the same.
std::string withDiffusion(const std::string& deck) {
  if (afterKeyword(deck, "DIFFUSE") != std::string::npos) return {};
  const auto model = dataWords(deck, "MODEL");
  int nc = 2, np = 2;
  if (model.at(1) == "BLACKOIL") {
    nc = np = 3;
  } else if (model.at(1) != "DEADOIL") {
    nc = std::atoi(model.at(3).c_str()) + (model.size() > 5 ? std::atoi(model[5].c_str()) : 0);
    if (model.size() > 4 && model[4] != "*") np = std::atoi(model[4].c_str());
  }
  std::string out = deck;
  beforeOutput(out, "DIFFUSE\n" + std::to_string(nc * np) + "*1.0e-8 /\n");
  return out;
}

std::string withOutput(std::string deck, const std::string& prefix) {
  const size_t at = afterKeyword(deck, "OUTPUT");
  deck.replace(at, deck.find('\n', at) - at, "HDF5 REPORT " + prefix + " /");
  return deck;
}

// ---- What a cell does ----

enum class Outcome { Agrees, Refused, Differs, Fails, Signal, NotApplicable };
const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Agrees: return "agrees";
    case Outcome::Refused: return "refused";
    case Outcome::Differs: return "differs";
    case Outcome::Fails: return "fails";
    case Outcome::Signal: return "signal";
    case Outcome::NotApplicable: return "n/a";
  }
  return "";
}

// What a cell does today where it neither agrees nor is refused, and why;
// each is a fault of the program. Every cell not listed must agree, be
// refused, or be n/a (the feature is in the deck already, or has no place in
// it).
struct Known {
  const char* deck;
  const char* feature;
  Outcome outcome;
};
const Known kKnown[] = {
    // Coupled mechanics accept steps of one Newton iteration with the
    // rate-controlled injector 0.15 % off its target (day 0.31; the same on
    // SUPERLU), where the rigid rock's run meets it.
    {"gas_injection", "mechanics", Outcome::Differs},
    // A reactive run's porosity with mechanics: 2 % to 18 % off the rigid
    // rock's rates.
    {"co2_brine_calcite", "mechanics", Outcome::Differs},
    {"reactive_column", "mechanics", Outcome::Differs},
#if defined(__SANITIZE_ADDRESS__)
    // The sequential total-velocity pair restarted from its first report:
    // in some sanitizer builds the next step takes 12 Newton iterations
    // against the run's 13 (release builds take 13 in both): some state of
    // the pair still crosses the restart only to round-off.
    {"tv_seq", "restart", Outcome::Differs},
#endif
};

struct ComboCell {
  RunResult result;
  std::string dir, prefix;
  std::string rates() const { return readFile(dir + "/" + prefix + ".rates.txt"); }
  // The last day the rates table reached (-1 without rows).
  double lastDay() const {
    const auto rows = tableRows(rates());
    return rows.empty() || rows.back().size() < 2 ? -1.0 : rows.back()[1];
  }
};

ComboCell runDeck(const std::string& dir, const std::string& prefix, const std::string& deck) {
  writeFile(dir + "/" + prefix + ".txt", deck);
  return ComboCell{runPorosim(prefix + ".txt", dir), dir, prefix};
}

// The largest difference a cell may have from its twin (after the first
// steps, the transient of the first tenth of a day): the same physics
// solved another way, within the tolerances of its nonlinear and linear
// solvers, or with a term too small to matter.
double tolerance(Feature f) {
  switch (f) {
    case Feature::Multisegment: return 1e-2;  // the wellbore's head from its nodes' own densities
    case Feature::Mechanics: return 1e-3;
    case Feature::SequentialMechanics: return 2e-3;  // passes converged to 0.001 bar
    case Feature::TotalVelocity: return 3e-3;
    case Feature::Thermal: return 2e-3;  // the energy rows' own Newton tolerance
    case Feature::Diffusion: return 1e-4;
    case Feature::Restart: return 0.0;
  }
  return 0.0;
}

// The word stands in the text as a keyword (not inside a longer name).
bool namesKeyword(const std::string& text, const std::string& word) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    if ((at == 0 || !part(text[at - 1])) && (at + word.size() >= text.size() || !part(text[at + word.size()])))
      return true;
  return false;
}

// A refusal names the added keyword and the one it cannot run beside.
bool namesBoth(const std::string& message, const std::string& added) {
  if (!namesKeyword(message, added)) return false;
  for (const char* other : {"ACTIVEWINDOW", "WELSEGS", "WITHGEOMECHANICS", "SEQ", "GEOMECHANICS", "TOTAL_VELOCITY",
                            "THERMAL", "DIFFUSE", "RESTART", "RXNMODEL", "GAMMA", "DEADOIL", "LINEAR"})
    if (other != added && namesKeyword(message, other)) return true;
  return false;
}

struct Observed {
  Outcome outcome = Outcome::NotApplicable;
  std::string detail;
};

Observed observe(const FeatureInfo& f, const ComboCell& cell, const ComboCell& twin, double endDay, double restartDay) {
  const RunResult& r = cell.result;
  if (r.status == -1000 || r.status > 128) return {Outcome::Signal, "status " + std::to_string(r.status)};
  std::ostringstream s;
  s.precision(3);
  if (r.status != 0) {
    // The message: the last lines of the output.
    std::string message = r.output.substr(0, r.output.find_last_not_of("\n ") + 1);
    for (int lines = 0, at = static_cast<int>(message.size()); lines < 3 && at > 0; ++lines) {
      at = static_cast<int>(message.rfind('\n', static_cast<size_t>(at - 1)));
      if (at == static_cast<int>(std::string::npos)) at = 0;
      if (lines == 2 || at == 0) message = message.substr(static_cast<size_t>(at));
    }
    const bool refused = r.status == 1 && cell.lastDay() <= 0.0 && namesBoth(message, f.keyword);
    s << "status " << r.status << " at day " << cell.lastDay() << ": " << message.substr(message.rfind('\n') + 1);
    return {refused ? Outcome::Refused : Outcome::Fails, s.str()};
  }
  if (cell.lastDay() < endDay - 1e-9) {
    s << "status 0 at day " << cell.lastDay();
    return {Outcome::Fails, s.str()};
  }
  if (f.feature == Feature::Restart) {
    // The tables print six digits: round-off may turn the last.
    const std::string d = rowsAfterDiffer(twin.dir + "/" + twin.prefix + ".rates.txt",
                                          cell.dir + "/" + cell.prefix + ".rates.txt", restartDay, 1.01e-5);
    return {d.empty() ? Outcome::Agrees : Outcome::Differs, d};
  }
  const TableDifference d = largestRateDifference(cell.rates(), twin.rates(), 0.1);
  s << d.largest << " (" << d.column << ", day " << d.day << ", " << d.common << " days)";
  return {d.common >= 2 && d.largest <= tolerance(f.feature) ? Outcome::Agrees : Outcome::Differs, s.str()};
}

}  // namespace

class CombinationTable : public testing::TestWithParam<std::string> {};

TEST_P(CombinationTable, EachAddedFeatureRunsAndAgreesOrIsRefused) {
  const std::string path = GetParam();
  const std::string name = deckCaseName(path);
  const std::string source = readFile(sourceDir() + "/" + path);
  const std::string dir = makeTempDir("combo_" + name);
  const std::string deck = withOutput(shortSchedule(source), "base");
  const ComboCell base = runDeck(dir, "base", deck);
  if (base.result.output.find("not part of this build") != std::string::npos) GTEST_SKIP();
  ASSERT_EQ(base.result.status, 0) << base.result.output;
  const double endDay = base.lastDay();
  ASSERT_GT(endDay, 0.0) << base.result.output;
  const double restartDay = std::atof(dataWords(deck, "TSTEP").at(0).c_str());
  ComboCell stiffTwin = base;
  const std::string stiff = withOutput(incompressible(deck), "stiff");
  if (stiff != withOutput(deck, "stiff")) stiffTwin = runDeck(dir, "stiff", stiff);

  for (const FeatureInfo& f : kFeatures) {
    std::string edited;
    const ComboCell* twin = &base;
    switch (f.feature) {
      case Feature::Multisegment: edited = withTwoNodeProducer(deck); break;
      case Feature::Mechanics:
      case Feature::SequentialMechanics:
        edited = withMechanics(deck, f.feature == Feature::SequentialMechanics);
        if (deck.find("\nWITHGEOMECHANICS\n") == std::string::npos) twin = &stiffTwin;
        break;
      case Feature::TotalVelocity: edited = withModelWord(deck, 0, "TOTAL_VELOCITY"); break;
      case Feature::Thermal: edited = withHeat(deck); break;
      case Feature::Diffusion: edited = withDiffusion(deck); break;
      case Feature::Restart: {
        std::ostringstream r;
        r.precision(17);
        r << "RESTART\nbase.vars.h5 " << restartDay << " /\n";
        edited = deck;
        beforeOutput(edited, r.str());
        break;
      }
    }
    Observed seen;
    if (!edited.empty()) seen = observe(f, runDeck(dir, f.name, withOutput(edited, f.name)), *twin, endDay, restartDay);
    Outcome expected = Outcome::Agrees;
    for (const Known& k : kKnown)
      if (name == k.deck && std::string(f.name) == k.feature) expected = k.outcome;
    // The table of what each cell does, for the record.
    std::cout << "| " << name << " | " << f.name << " | " << outcomeName(seen.outcome) << " | " << seen.detail
              << " |" << std::endl;
    if (expected == Outcome::Agrees)
      EXPECT_TRUE(seen.outcome == Outcome::Agrees || seen.outcome == Outcome::Refused ||
                  seen.outcome == Outcome::NotApplicable)
          << f.name << ": " << outcomeName(seen.outcome) << ", " << seen.detail;
    else  // a known fault: as it is, or mended
      EXPECT_TRUE(seen.outcome == expected || seen.outcome == Outcome::Agrees)
          << f.name << ": " << outcomeName(seen.outcome) << ", " << seen.detail;
  }
}

namespace {
// The decks of the table: every deck with wells but the two that copy
// another's physics on a larger grid or with another preconditioner (a
// third of the table's time between them: compositional_scaled is the CO2
// example on 24 x 24 x 3 cells, cpr_breakdown_co2_rk_bilu cpr_breakdown_co2_rk
// on GMRES_BILU0). Under the sanitizers, whose runs take ten times as long,
// one deck per fluid family.
std::vector<std::string> tableDecks() {
  std::vector<std::string> decks;
  for (const std::string& d : decksWithWells()) {
    const std::string name = deckCaseName(d);
    if (name == "compositional_scaled" || name == "cpr_breakdown_co2_rk_bilu") continue;
#if defined(__SANITIZE_ADDRESS__)
    if (name != "tiny" && name != "compositional_gas" && name != "steam_decane_superlu" && name != "tv_seq" &&
        name != "poroelastic_wells")
      continue;
#endif
    decks.push_back(d);
  }
  return decks;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(DecksWithWells, CombinationTable, testing::ValuesIn(tableDecks()),
                         [](const testing::TestParamInfo<std::string>& info) { return deckCaseName(info.param); });
