// Whole runs of the three-phase example (methane, n-decane, water) through
// the real binary: GENKVALUE writes K-value tables from the equation of
// state and stops with status 1; the example read with those tables
// (KVALUE) follows the run that flashes every cell (MFLASH) within the
// tables' interpolation error.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace testsupport;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The example with its tables replaced by the given text and its fluid model.
std::string exampleWith(const std::string& model, const std::string& tables) {
  const std::string example = readFile(sourceDir() + "/examples/three_phase_kvalue.txt");
  const std::size_t from = example.find("\nKVTABLIM"), to = example.find("\nSGOF");
  EXPECT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
  std::string deck = example.substr(0, from + 1) + tables + example.substr(to);
  return replaced(deck, "NATURAL KVALUE ISOTHERMAL", "NATURAL " + model + " ISOTHERMAL");
}

std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    std::istringstream number(word);
    double v;
    if (number >> v && number.eof()) out.push_back(v);
  }
  return out;
}

}  // namespace

TEST(MultiphaseRuns, GeneratedKValueTablesFollowTheFlashRun) {
  const std::string dir = makeTempDir("multiphase_kvalues");
  writeFile(dir + "/gen.txt", exampleWith("MFLASH", "GENKVALUE\n5 3 30 70 330 370 0.3 0.2 0.5 /\n"));
  const RunResult gen = runPorosim("gen.txt", dir);
  if (gen.output.find("is not available yet") != std::string::npos)
    GTEST_SKIP() << "the natural formulation with temperature is not part of this build yet";
  EXPECT_EQ(gen.status, 1) << gen.output;
  EXPECT_NE(gen.output.find("K-value tables was constructed"), std::string::npos) << gen.output;
  ASSERT_TRUE(fileExists(dir + "/KvalsGenerated.dat"));

  writeFile(dir + "/kv.txt", exampleWith("KVALUE", readFile(dir + "/KvalsGenerated.dat")));
  const RunResult kv = runPorosim("kv.txt", dir);
  ASSERT_EQ(kv.status, 0) << kv.output;
  const std::vector<double> tables = numbers(readFile(dir + "/three_phase_kvalue.vars.txt"));

  writeFile(dir + "/flash.txt", exampleWith("MFLASH", ""));
  const RunResult flash = runPorosim("flash.txt", dir);
  ASSERT_EQ(flash.status, 0) << flash.output;
  const std::vector<double> flashed = numbers(readFile(dir + "/three_phase_kvalue.vars.txt"));

  // Every report: pressures, saturations, overall and phase mole fractions,
  // to 5e-3 (relative above one): the tables' nodes lie 10 bar and 20 K
  // apart, and the decane in the gas is interpolated from K-values near 1e-3.
  ASSERT_EQ(tables.size(), flashed.size());
  ASSERT_GT(tables.size(), 100u);
  for (std::size_t i = 0; i < tables.size(); ++i)
    EXPECT_NEAR(tables[i], flashed[i], 5e-3 * std::max(1.0, std::fabs(flashed[i]))) << "value " << i;
}
