// The user documentation of the output files checked against real runs: every
// group and dataset of the examples' results files is named, and the README's
// Python example runs.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdlib>
#include <filesystem>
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
