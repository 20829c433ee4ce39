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

constexpr int kReports = 2;

// ---- Reading the deck's text ----

// The position just after the keyword's line, or npos.
size_t afterKeyword(const std::string& deck, const std::string& keyword) {
  const std::string line = "\n" + keyword + "\n";
  const size_t at = deck.find(line);
  return at == std::string::npos ? at : at + line.size();
}

// The words of the keyword's data up to its first "/" (comments skipped).
std::vector<std::string> dataWords(const std::string& deck, const std::string& keyword) {
  std::vector<std::string> words;
  const size_t at = afterKeyword(deck, keyword);
  if (at == std::string::npos) return words;
  std::istringstream in(deck.substr(at));
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find("--"));
    std::istringstream l(line);
    for (std::string w; l >> w;) {
      const size_t slash = w.find('/');
      if (slash != std::string::npos) {
        if (slash > 0) words.push_back(w.substr(0, slash));
        return words;
      }
      words.push_back(w);
    }
  }
  return words;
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
  const size_t at = afterKeyword(deck, keyword);
  if (at == std::string::npos) return list;
  std::istringstream in(deck.substr(at));
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find("--"));
    std::istringstream l(line);
    std::vector<std::string> words;
    for (std::string w; l >> w;) words.push_back(w);
    if (words.empty()) continue;
    if (words[0] == "/") break;
    if (words.back() == "/") words.pop_back();
    list.push_back(words);
  }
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
    {Feature::SequentialMechanics, "seq_mechanics", "GEOMECHANICS"},
    {Feature::TotalVelocity, "total_velocity", "TOTAL_VELOCITY"},
    {Feature::Thermal, "thermal", "THERMAL"},
    {Feature::Diffusion, "diffuse", "DIFFUSE"},
    {Feature::Restart, "restart", "RESTART"},
};

// The producer (the first well of WCONPROD) as a two-node multisegment well
// without friction or wellbore storage: its first perforated layer on the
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
  compdat << "/\nWELSEGS\n" << well << " * * * * H HO NOACCU /\n1 2 " << std::max(std::fabs(step), 1.0) << " "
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

// The largest difference a cell may have from its twin: the same physics
// solved another way (tolerances of its nonlinear and linear solvers), or
// with a term too small to matter.
double tolerance(Feature f) {
  switch (f) {
    case Feature::Multisegment: return 2e-2;
    case Feature::Mechanics: return 1e-3;
    case Feature::SequentialMechanics: return 1e-2;
    case Feature::TotalVelocity: return 1e-3;
    case Feature::Thermal: return 1e-3;
    case Feature::Diffusion: return 1e-4;
    case Feature::Restart: return 0.0;
  }
  return 0.0;
}

struct Observed {
  Outcome outcome = Outcome::NotApplicable;
  std::string detail;
};

}  // namespace

class CombinationTable : public testing::TestWithParam<std::string> {};

TEST_P(CombinationTable, EachAddedFeatureRunsAndAgreesOrIsRefused) {
  const std::string path = GetParam();
  const std::string name = deckCaseName(path);
  const std::string source = readFile(sourceDir() + "/" + path);
  const std::string dir = makeTempDir("combo_" + name);
  const std::string deck = withOutput(firstReports(source, "base", kReports), "base");
  const ComboCell base = runDeck(dir, "base", deck);
  if (base.result.output.find("not part of this build") != std::string::npos) GTEST_SKIP();
  ASSERT_EQ(base.result.status, 0) << base.result.output;
  const double endDay = base.lastDay();
  ASSERT_GT(endDay, 0.0) << base.result.output;
  ComboCell stiffTwin = base;
  const std::string stiff = withOutput(incompressible(deck), "stiff");
  if (stiff != withOutput(deck, "stiff")) stiffTwin = runDeck(dir, "stiff", stiff);

  for (const FeatureInfo& f : kFeatures) {
    SCOPED_TRACE(std::string(f.name));
    std::string edited;
    const ComboCell* twin = &base;
    double restartDay = 0.0;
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
        // From the first report.
        const auto tstep = dataWords(deck, "TSTEP");
        restartDay = std::atof(tstep.at(0).c_str());
        std::ostringstream r;
        r.precision(17);
        r << "RESTART\nbase.vars.h5 " << restartDay << " /\n";
        edited = deck;
        beforeOutput(edited, r.str());
        break;
      }
    }
    Observed seen;
    if (!edited.empty()) {
      const ComboCell cell = runDeck(dir, f.name, withOutput(edited, f.name));
      const RunResult& r = cell.result;
      if (r.status == -1000 || r.status > 128) {
        seen = {Outcome::Signal, "status " + std::to_string(r.status)};
      } else if (r.status != 0) {
        const bool named = r.output.find(f.keyword) != std::string::npos;
        const bool stepped = cell.lastDay() > 0.0;
        // The message's last line says why.
        std::string why = r.output.substr(0, r.output.find_last_not_of("\n ") + 1);
        why = why.substr(why.find_last_of('\n') + 1);
        seen = {r.status == 1 && named && !stepped ? Outcome::Refused : Outcome::Fails,
                "status " + std::to_string(r.status) + " at day " + std::to_string(cell.lastDay()) + ": " + why};
      } else if (cell.lastDay() < endDay - 1e-9) {
        seen = {Outcome::Fails, "status 0 at day " + std::to_string(cell.lastDay())};
      } else if (f.feature == Feature::Restart) {
        const int before = ::testing::Test::HasFailure() ? 1 : 0;
        {
          ::testing::ScopedTrace t(__FILE__, __LINE__, "restart");
          expectSameRowsAfter(dir + "/base.rates.txt", dir + "/restart.rates.txt", restartDay);
        }
        seen = {::testing::Test::HasFailure() && !before ? Outcome::Differs : Outcome::Agrees, ""};
      } else {
        const TableDifference d = largestRateDifference(cell.rates(), twin->rates(), 0.0);
        std::ostringstream s;
        s.precision(3);
        s << d.largest << " (" << d.column << ", day " << d.day << ", " << d.common << " days)";
        seen = {d.common >= 2 && d.largest <= tolerance(f.feature) ? Outcome::Agrees : Outcome::Differs, s.str()};
      }
    }
    std::cout << "COMBO " << name << " " << f.name << " " << outcomeName(seen.outcome) << " " << seen.detail
              << std::endl;
  }
  if (std::getenv("COMBO_KEEP")) ADD_FAILURE() << dir;
}

INSTANTIATE_TEST_SUITE_P(DecksWithWells, CombinationTable, testing::ValuesIn(decksWithWells()),
                         [](const testing::TestParamInfo<std::string>& info) { return deckCaseName(info.param); });
