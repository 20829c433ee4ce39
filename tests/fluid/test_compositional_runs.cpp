// Whole runs of one small depletion (methane, n-butane, n-decane; three
// cells, a producer at 40 bar; undersaturated oil at 150 bar that releases
// gas) through the real binary in its fluid variants: flash only, flash
// by-pass (CVFLASH), CSAT tie-line tables and K-value tables. The tables and
// the by-pass only spare flashes: they must leave the results of the
// flash-only run.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// model: the fluid word of MODEL with its counts.
std::string deck(const std::string& model, const std::string& extra) {
  return "MODEL\nNATURAL " + model +
         " /\nLINEAR\nSUPERLU /\n/\nDIMENS\n3 1 1 /\nDX\n3*20.0 /\nDY\n3*20.0 /\nDZ\n3*5.0 /\n"
         "PERMX\n3*100.0 /\nPERMY\n3*100.0 /\nPERMZ\n3*10.0 /\nPORO\n3*0.2 /\nDEPTH\n3*1000.0 /\n"
         "PRESSURE\n3*150.0 /\nTEMP\n3*350.0 /\nCOMPS\nC1 NC4 C10 /\nZI\n0.3 0.2 0.5 /\n"
         "SGOF\n0.0 0.0 1.0 0.0\n0.8 0.8 0.0 0.0 /\n" +
         extra +
         "WELSPECS\nPROD G 3 1 1000.0 /\n/\nCOMPDAT\nPROD 3 1 1 1 OPEN /\n/\n"
         "WCONPROD\nPROD OPEN BHP * * * * * 40.0 /\n/\nOUTPUT\nASCII REPORT run /\nTSTEP\n10*2.0 /\nEND\n";
}

// K-values of Wilson's correlation on a 5 x 2 grid, as GASLIQKV lists them:
// per component, per temperature, per pressure.
std::string wilsonTables() {
  const double pc[] = {46.0, 38.0, 21.1}, tc[] = {190.6, 425.2, 617.7}, w[] = {0.008, 0.193, 0.49};
  std::ostringstream s;
  s << "KVTABLIM\n5 2 20 200 340 360 /\nGASLIQKV\n";
  for (int c = 0; c < 3; ++c)
    for (double T : {340.0, 360.0})
      for (double P : {20.0, 60.0, 100.0, 150.0, 200.0})
        s << pc[c] / P * std::exp(5.37 * (1.0 + w[c]) * (1.0 - tc[c] / T)) << " ";
  s << "/\n";
  return s.str();
}

struct Outcome {
  testsupport::RunResult result;
  std::vector<double> vars;  // every number of the variables file, in order
};

Outcome run(const std::string& text) {
  const std::string dir = testsupport::makeTempDir("compositional_run");
  testsupport::writeFile(dir + "/deck.txt", text);
  Outcome r{testsupport::runPorosim("deck.txt", dir), {}};
  std::istringstream in(testsupport::readFile(dir + "/run.vars.txt"));
  std::string word;
  while (in >> word) {
    std::istringstream number(word);
    double v;
    if (number >> v && number.eof()) r.vars.push_back(v);
  }
  return r;
}

void expectSameVars(const Outcome& a, const Outcome& b, double tolerance) {
  ASSERT_EQ(a.vars.size(), b.vars.size());
  for (std::size_t i = 0; i < a.vars.size(); ++i)
    ASSERT_NEAR(a.vars[i], b.vars[i], tolerance * std::max(1.0, std::fabs(a.vars[i]))) << "number " << i;
}

}  // namespace

TEST(CompositionalRuns, TablesAndBypassLeaveTheFlashResults) {
  // BYPASS 1 under COMPOSITIONAL: no by-pass, and no by-pass statistics.
  const Outcome flash = run(deck("COMPOSITIONAL ISOTHERMAL 3", "BYPASS\n1 /\n"));
  ASSERT_EQ(flash.result.status, 0) << flash.result.output;
  ASSERT_GT(flash.vars.size(), 100u);
  EXPECT_EQ(flash.result.output.find("statistics for by-pass"), std::string::npos);

  const Outcome bypass = run(deck("CVFLASH ISOTHERMAL 3", ""));
  ASSERT_EQ(bypass.result.status, 0) << bypass.result.output;
  EXPECT_NE(bypass.result.output.find("statistics for by-pass:\nNumber of using previous K: "), std::string::npos);
  EXPECT_EQ(bypass.result.output.find("Number of total stability: 0\n"), std::string::npos) << bypass.result.output;
  expectSameVars(flash, bypass, 1e-12);

  const Outcome csat =
      run(deck("COMPOSITIONAL ISOTHERMAL 3", "CSAT\n20 20.0 200.0 1 350.0 350.0 1e-4 0.02 1.0 20.0 10.0 0 0.1 /\n"));
  ASSERT_EQ(csat.result.status, 0) << csat.result.output;
  EXPECT_NE(csat.result.output.find("Number of CSAT Tie-Lines: 1"), std::string::npos);
  expectSameVars(flash, csat, 1e-4);
}

// The K-value flash left the equation of state at another cell's P and T, so
// the plain densities of the saturations were not numbers and every step was cut.
TEST(CompositionalRuns, KValueTablesRunToTheEnd) {
  const Outcome kv = run(deck("KVALUE ISOTHERMAL 3 2", wilsonTables()));
  ASSERT_EQ(kv.result.status, 0) << kv.result.output;
  EXPECT_EQ(kv.result.output.find("not finite"), std::string::npos);
  EXPECT_NE(kv.result.output.find("T =    20.000"), std::string::npos);
  for (double v : kv.vars) ASSERT_TRUE(std::isfinite(v));

  // Components without data crashed (SIGSEGV) in the equation-of-state
  // densities, which the K-value tables do not replace.
  std::string unknown = deck("KVALUE ISOTHERMAL 3 2", wilsonTables());
  unknown.replace(unknown.find("C1 NC4 C10"), 10, "CA CB CC");
  const Outcome refused = run(unknown);
  EXPECT_EQ(refused.result.status, 1);
  EXPECT_NE(refused.result.output.find("Component \"CA\" is not in the component library"), std::string::npos)
      << refused.result.output;
}
