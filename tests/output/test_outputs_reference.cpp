// The user documentation of the output files checked against real runs: every
// group and dataset of the examples' results files is named, the per-well
// files' columns and the slot names of STATE_ROWS too, and the README's
// Python example runs.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <vector>
#include <set>
#include <string>

#include "support/test_support.h"

namespace {
// Runs examples/<name>.txt in dir/examples with its TSTEP list replaced.
void runExample(const std::string& dir, const std::string& name, const std::string& tstep,
                const std::string& shorter) {
  std::filesystem::create_directories(dir + "/examples");
  std::string deck = testsupport::readFile(testsupport::sourceDir() + "/examples/" + name + ".txt");
  const size_t at = deck.find(tstep);
  ASSERT_NE(at, std::string::npos) << name << ": " << tstep;
  deck.replace(at, tstep.size(), shorter);
  const std::string path = dir + "/examples/" + name + ".txt";
  testsupport::writeFile(path, deck);
  const auto r = testsupport::runPorosim(path, dir);
  ASSERT_EQ(r.status, 0) << r.output;
}

// Every object path of the file, "/" joined, without the leading "/".
std::set<std::string> objectPaths(const std::string& file) {
  std::set<std::string> paths;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return paths;
  H5Ovisit(
      f, H5_INDEX_NAME, H5_ITER_NATIVE,
      [](hid_t, const char* name, const H5O_info_t*, void* out) -> herr_t {
        if (std::string(name) != ".") static_cast<std::set<std::string>*>(out)->insert(name);
        return 0;
      },
      &paths);
  H5Fclose(f);
  return paths;
}
}  // namespace

// The model groups are documented by name and their datasets relative to the
// group ("PTZ", "AIM/AIM_RATIO"); the restart group by its full path.
TEST(OutputsReference, EveryGroupAndDatasetOfTheExamplesIsDocumented) {
  const std::string doc = testsupport::readFile(testsupport::sourceDir() + "/docs/outputs.md");
  const std::string dir = testsupport::makeTempDir("outputs_reference");
  runExample(dir, "gas_injection", "40*91.25", "2*91.25");
  runExample(dir, "waterflood", "24*30.4", "2*30.4");
  runExample(dir, "co2_brine_calcite", "10*10.0", "2*10.0");
  size_t seen = 0;
  for (const char* name : {"gas_injection", "waterflood", "co2_brine_calcite"}) {
    for (const std::string& path : objectPaths(dir + "/examples/" + name + ".vars.h5")) {
      ++seen;
      const size_t slash = path.find('/');
      const std::string top = path.substr(0, slash);
      const std::string named = top == "RESTART" || slash == std::string::npos ? "/" + path : path.substr(slash + 1);
      EXPECT_NE(doc.find("`" + named + "`"), std::string::npos) << name << ".vars.h5: /" << path;
    }
  }
  EXPECT_GT(seen, 20u);
}

// The README's example, as a user would copy it, on the gas injection example.
TEST(OutputsReference, ReadmePythonExampleRuns) {
  // Debian's python3-h5py serves the system interpreter, which another
  // python3 first on the PATH would not see.
  const std::string python = testsupport::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (std::system((python + " -c 'import h5py, numpy' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-h5py is missing (tools/install-deps.sh installs it)";
  const std::string readme = testsupport::readFile(testsupport::sourceDir() + "/README.md");
  const size_t start = readme.find("```python\n");
  ASSERT_NE(start, std::string::npos) << "the README holds no Python example";
  const size_t end = readme.find("```", start + 10);
  ASSERT_NE(end, std::string::npos);
  const std::string dir = testsupport::makeTempDir("readme_python");
  runExample(dir, "gas_injection", "40*91.25", "8*91.25");
  testsupport::writeFile(dir + "/example.py", readme.substr(start + 10, end - start - 10));
  const std::string out = dir + "/example.out";
  const int status = std::system(("cd '" + dir + "' && " + python + " example.py >'" + out + "' 2>&1").c_str());
  EXPECT_EQ(status, 0) << testsupport::readFile(out);
  EXPECT_NE(testsupport::readFile(out).find("365"), std::string::npos) << testsupport::readFile(out);
}

namespace {
// The slot names attribute of /FLOW_TRANSPORT/STATE_ROWS and the dataset's
// values of record k (rows x slots).
bool readStateRows(const std::string& file, hsize_t k, std::vector<std::string>& names, std::vector<double>& values,
                   hsize_t& rows, hsize_t& slots) {
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return false;
  const hid_t d = H5Dopen2(f, "/FLOW_TRANSPORT/STATE_ROWS", H5P_DEFAULT);
  const hid_t space = H5Dget_space(d);
  hsize_t dims[3] = {0, 0, 0};
  H5Sget_simple_extent_dims(space, dims, nullptr);
  rows = dims[0];
  slots = dims[1];
  const hid_t a = H5Aopen(d, "SLOT_NAMES", H5P_DEFAULT);
  bool ok = a >= 0 && k < dims[2];
  if (ok) {
    const hid_t aspace = H5Aget_space(a);
    std::vector<char*> text(static_cast<size_t>(H5Sget_simple_extent_npoints(aspace)), nullptr);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    ok = H5Aread(a, type, text.data()) >= 0;
    for (char* t : text) names.emplace_back(t ? t : "");
    H5Dvlen_reclaim(type, aspace, H5P_DEFAULT, text.data());
    H5Tclose(type);
    H5Sclose(aspace);
    H5Aclose(a);
    values.assign(rows * slots, 0.0);
    const hsize_t start[3] = {0, 0, k}, count[3] = {rows, slots, 1};
    H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
    const hid_t mem = H5Screate_simple(3, count, nullptr);
    ok = ok && H5Dread(d, H5T_NATIVE_DOUBLE, mem, space, H5P_DEFAULT, values.data()) >= 0;
    H5Sclose(mem);
  }
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  return ok;
}

// The text from a heading of docs/outputs.md to the next heading of its level or above.
std::string docSection(const std::string& heading) {
  const std::string doc = testsupport::readFile(testsupport::sourceDir() + "/docs/outputs.md");
  const size_t at = doc.find(heading + "\n");
  if (at == std::string::npos) return std::string();
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  size_t end = doc.find("\n#", at + heading.size());
  while (end != std::string::npos && doc.compare(end + 1, level.size() - 1, level, 0, level.size() - 1) != 0 &&
         doc.compare(end + 1, 3, "## ") != 0)
    end = doc.find("\n#", end + 1);
  return doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
}  // namespace

// A dead-oil run's STATE_ROWS names every slot by its block, phase and
// component: the saturations read by name are the deck's and sum to 1, and
// every name's block is in the slot table of the document.
TEST(OutputsReference, StateRowsSlotNamesReadADeadOilRunsSaturations) {
  const std::string doc = docSection("### The slots of `STATE_ROWS`");
  ASSERT_FALSE(doc.empty());
  const std::string dir = testsupport::makeTempDir("slot_names");
  runExample(dir, "waterflood", "24*30.4", "2*30.4");
  for (hsize_t k : {0, 2}) {
    std::vector<std::string> names;
    std::vector<double> v;
    hsize_t rows = 0, slots = 0;
    ASSERT_TRUE(readStateRows(dir + "/examples/waterflood.vars.h5", k, names, v, rows, slots));
    ASSERT_EQ(names.size(), slots);
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size()) << "every slot has its own name";
    const auto slot = [&](const std::string& n) {
      const auto it = std::find(names.begin(), names.end(), n);
      return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    };
    const int sw = slot("SAT_WATER"), so = slot("SAT_OIL");
    ASSERT_GE(sw, 0);
    ASSERT_GE(so, 0);
    EXPECT_LT(slot("SAT_GAS"), 0) << "a dead oil has no gas";
    for (hsize_t c = 0; c < 400; ++c) {  // the 400 cells; the wells' rows follow
      const double w = v[c * slots + static_cast<hsize_t>(sw)], o = v[c * slots + static_cast<hsize_t>(so)];
      EXPECT_NEAR(w + o, 1.0, 1e-12) << "cell " << c;
      if (k == 0) {
        EXPECT_NEAR(w, 0.2, 1e-12) << "cell " << c;  // SWAT of the deck
      }
    }
    if (k != 0) continue;
    std::vector<std::string> blocks;  // the table's names, `SAT` and the like
    const std::regex word("`([A-Z_]+)`");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), word); it != std::sregex_iterator(); ++it)
      blocks.push_back((*it)[1]);
    for (const std::string& n : names) {
      const bool documented = std::any_of(blocks.begin(), blocks.end(), [&](const std::string& b) {
        return n == b || (n.size() > b.size() && n.compare(0, b.size() + 1, b + "_") == 0);
      });
      EXPECT_TRUE(documented) << n;
    }
  }
}

// The per-well files of a standard and a multisegment well: every header
// word is a documented column (numbered columns as `RATE_C<k>` and the like).
TEST(OutputsReference, PerWellFilesHaveTheDocumentedColumns) {
  const std::string doc = docSection("## Per-well files (`OUTPUT ... WELLS`)");
  ASSERT_FALSE(doc.empty());
  const std::string dir = testsupport::makeTempDir("well_files");
  runExample(dir, "horizontal_producer", "36*30.0", "2*30.0");
  runExample(dir, "waterflood", "HDF5 REPORT waterflood /", "HDF5 REPORT waterflood WELLS /\nTSTEP\n2*30.4 /\nEND\n");
  size_t files = 0, words = 0;
  const std::regex numbered("([A-Z_]*[A-Z])([0-9]+)");
  for (const auto& e : std::filesystem::directory_iterator(dir + "/examples")) {
    const std::string name = e.path().filename().string();
    if (name.find(".WELLS.") == std::string::npos) continue;
    ++files;
    std::istringstream in(testsupport::readFile(e.path().string()));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string first;
      if (!(fields >> first) || first == "Time" || std::isdigit(static_cast<unsigned char>(first[0])) || first[0] == '-')
        continue;
      for (std::string w = first; !w.empty(); w = (fields >> w) ? w : std::string()) {
        ++words;
        std::smatch m;
        bool found = doc.find("`" + w + "`") != std::string::npos;
        if (!found && std::regex_match(w, m, numbered))
          for (const char* k : {"<k>", "<p>", "<c>"}) found = found || doc.find("`" + m[1].str() + k + "`") != std::string::npos;
        EXPECT_TRUE(found) << name << ": " << w;
      }
    }
  }
  EXPECT_EQ(files, 4u);  // the horizontal producer and its injector, the flood's two wells
  EXPECT_GT(words, 20u);
}

// Exact zeros in the rates table: a water injector's oil rate, and every
// rate of a producer once it is shut; the day-0 row is the initial state.
TEST(OutputsReference, RatesTableWritesExactZerosForShutWellsAndTraces) {
  const std::string dir = testsupport::makeTempDir("rate_zeros");
  std::string deck = testsupport::readFile(testsupport::sourceDir() + "/examples/tiny.txt");
  const std::string tstep = "TSTEP\n10*10.0 /";
  const size_t at = deck.find(tstep);
  ASSERT_NE(at, std::string::npos);
  deck.replace(at, tstep.size(), "TSTEP\n2*10.0 /\nWCONPROD\nPROD SHUT BHP * * * * * 150.0 /\n/\nTSTEP\n2*10.0 /");
  testsupport::writeFile(dir + "/tiny.txt", deck);
  const auto r = testsupport::runPorosim(dir + "/tiny.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> header;
  const auto rows = testsupport::tableRows(testsupport::readFile(dir + "/tiny.rates.txt"), &header);
  const auto column = [&](const std::string& n) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), n) - header.begin());
  };
  ASSERT_LT(column("PROD:OPR"), header.size());
  ASSERT_GT(rows.size(), 4u);
  EXPECT_EQ(rows[0][1], 0.0);
  for (const auto& row : rows) {
    EXPECT_EQ(row[column("INJ:OIR")], 0.0) << "day " << row[1];
    EXPECT_LT(row[column("INJ:WIR")], 0.0) << "day " << row[1];
    if (row[1] > 20.0 + 1e-9) {
      EXPECT_EQ(row[column("PROD:OPR")], 0.0) << "day " << row[1];
      EXPECT_EQ(row[column("PROD:WPR")], 0.0) << "day " << row[1];
    } else {
      EXPECT_GT(row[column("PROD:OPR")], 0.0) << "day " << row[1];
    }
  }
}
