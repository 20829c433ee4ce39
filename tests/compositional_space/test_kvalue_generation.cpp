// K-value generation on the ideal three-phase mixture, whose K-values are
// known exactly: the file "KvalsGenerated.dat" in its deck layout with those
// values, the run ending with status 1, and an unwritable file reported as a
// failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>

#include "TabulationTestFluids.h"
#include "compositional_space/CSATInterpolation.h"
#include "support/test_support.h"

namespace {

class KValueGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tabtest::setPhaseIndexes(3, 4);
    tabtest::setFlashTolerances();
    char buffer[4096];
    home = getcwd(buffer, sizeof buffer);
    ASSERT_EQ(chdir(testsupport::makeTempDir("kvalues").c_str()), 0);
    s.csatNp = 3;
    s.csatNc = 4;
    s.csatPressureCount = 2;
    s.csatPressureMin = 60.0;
    s.csatPressureMax = 160.0;
    s.csatTemperatureCount = 3;
    s.csatTemperatureMin = 320.0;
    s.csatTemperatureMax = 380.0;
  }
  void TearDown() override { ASSERT_EQ(chdir(home.c_str()), 0); }
  void generate() {
    KValueTables tables(4, s, &fluid);
    const std::vector<ADScalar> z = {0.3, 0.2, 0.2, 0.3};
    int status = 0;
    tables.interpolate(ADScalar(100.0), ADScalar(350.0), z.data(), nullptr, nullptr, &status);
  }
  std::string home;
  CsatSettings s;
  tabtest::IdealThreePhaseFluid fluid;
};

TEST_F(KValueGenerationTest, WritesTheDeckKeywordsAndEndsTheRun) {
  EXPECT_FATAL(generate(), 1, "K-value tables was constructed");
  const std::string text = testsupport::readFile("KvalsGenerated.dat");
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "KVTABLIM ");
  std::getline(in, line);
  EXPECT_EQ(line, "2\t3\t60\t160\t320\t380");
  tabtest::IdealModel& m = fluid.model;
  for (const char* block : {"GASLIQKV", "LIQLIQKV"}) {
    std::getline(in, line);
    EXPECT_EQ(line, "/");
    std::getline(in, line);
    EXPECT_EQ(line, block);
    const bool gas = std::string(block) == "GASLIQKV";
    for (int i = 0; i < 4; ++i) {
      std::getline(in, line);
      EXPECT_EQ(line, (gas ? "# Comp #\t" : "#Comp #\t") + std::to_string(i));
      for (int t = 0; t < 3; ++t) {
        std::getline(in, line);
        ASSERT_EQ(line.back(), '\t');  // every value is tab-terminated
        std::istringstream row(line);
        for (int p = 0; p < 2; ++p) {
          double value = 0.0;
          row >> value;
          m.T = 320.0 + 30.0 * t;
          const double P = 60.0 + 100.0 * p;
          // Ratios of the phases' mole fractions are ratios of their phi.
          const double expected = i < 3 ? (gas ? m.phi(i, 2, P) / m.phi(i, 1, P) : m.phi(i, 2, P) / m.phi(i, 0, P))
                                        : (gas ? m.phi(i, 0, P) / m.phi(i, 1, P) : m.phi(i, 0, P) / m.phi(i, 2, P));
          EXPECT_NEAR(value, expected, 1e-5 * expected) << block << " " << i << " " << t << " " << p;
        }
      }
    }
  }
  std::getline(in, line);
  EXPECT_EQ(line, "/");
  EXPECT_FALSE(std::getline(in, line));  // no line feed after the last "/"
}

// The file cannot be created (a directory of that name): no success is claimed.
TEST_F(KValueGenerationTest, UnwritableFileIsAFailure) {
  ASSERT_EQ(mkdir("KvalsGenerated.dat", 0755), 0);
  EXPECT_FATAL(generate(), 1, "Unable to contruct K-value tables");
}

}  // namespace
