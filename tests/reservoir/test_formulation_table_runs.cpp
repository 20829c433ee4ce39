// Every formulation of MODEL, isothermal and thermal, without reactions and
// with either RXNMODEL, on a table fluid, a two-phase compositional fluid and
// the multiphase fluid: each tiny deck runs to its end with finite tables, or
// is refused before its first step with a message that names the keyword of
// the combination. Nothing crashes, cuts its steps to the end, or runs
// without the physics its deck asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

const char* const kReactions =
    "NELEMENTS\n4 /\nELEMS\nC H O CA /\n"
    "COMPELEMMATRIX\n1 0 0 1 0 1\n0 2 1 1 0 0\n2 1 0 3 0 3\n0 0 0 0 1 1 /\n"
    "IONMOLARWEIGHT\n1.008 61.017 40.078 /\nIONCHARGE\n1 -1 2 /\nIONINITMOLALITY\n1e-5 1e-5 1e-5 /\n"
    "MINERALS\nCALCITE /\nMINMOLWEIGHT\n100.09 /\nMINMOLVOLUME\n36.93 /\nINITMINCONC\n1.0 /\n"
    "MINSPECAREA\n1.0 /\nNEQUILIBRIUM\n1 /\nEQUILRXNDATA\n-8.1 /\nNKINETICS\n1 /\n"
    "KINRXNDATA\n0 MINDISSPREC 0.11 1e-3 0 0 0 0 -1 /\n"
    "REACTION_STOICHIOMETRIC_COEFF\n0 0 0 0 0  -1 -1 1 1 0  0\n0 0 0 0 0  0 0 -1 1 1  -1 /\n"
    "RXNPARAMS\n0 0 0 0 0 1 1e-4 1e-4 0 /\n";

enum class FluidKind { Table, Compositional, Multiphase };

std::string grid(double pressure, double temperature) {
  std::ostringstream s;
  s << "DIMENS\n5 1 1 /\nDX\n5*4.0 /\nDY\n5*10.0 /\nDZ\n5*10.0 /\nDEPTH\n5*1000.0 /\nPORO\n5*0.2 /\n"
    << "PERMX\n5*200.0 /\nPERMY\n5*200.0 /\nPERMZ\n5*200.0 /\nPRESSURE\n5*" << pressure << " /\nTEMP\n5*"
    << temperature << " /\nROCK\n"
    << pressure << " 0.0 273.15 2000.0 1.0 /\n"
    << "THCROCK\n5*200.0 /\nTHCOIL\n5*50.0 /\nTHCGAS\n5*3.0 /\nTHCWATER\n5*50.0 /\n";
  return s.str();
}

std::string wells(const char* phase, const char* stream, double temperature, double injection, double production) {
  std::ostringstream s;
  s << "WELSPECS\nINJ G 1 1 1000.0 /\nPROD G 5 1 1000.0 /\n/\n"
    << "COMPDAT\nINJ 1 1 1 1 OPEN * * 0.15 /\nPROD 5 1 1 1 OPEN * * 0.15 /\n/\n"
    << "WCONINJE\nINJ " << phase << " OPEN BHP * " << injection << " * " << temperature << " /\n/\n"
    << "WELLSTRE\nINJ " << stream << " /\n/\nWCONPROD\nPROD OPEN BHP * * * * * " << production << " /\n/\n";
  return s.str();
}

// rxn: "" or the RXNMODEL word. The compositional decks with reactions hold
// the carbonate system (CO2, H2O, three ions and calcite); the other fluids
// take the RXNMODEL keyword alone.
std::string deck(const std::string& formulation, bool thermal, const std::string& rxn, FluidKind fluid) {
  const char* heat = thermal ? "THERMAL" : "ISOTHERMAL";
  const std::string reactionModel = rxn.empty() ? "" : "RXNMODEL\n" + rxn + " /\n";
  std::ostringstream s;
  s << "MODEL\n" << formulation << " ";
  switch (fluid) {
    case FluidKind::Table:
      s << "DEADOIL " << heat << " /\n";
      break;
    case FluidKind::Compositional:
      s << "COMPOSITIONAL " << heat << (rxn.empty() ? " 2 2" : " 2 2 3 1") << " /\n";
      break;
    case FluidKind::Multiphase:
      s << "MFLASH " << heat << " 3 3 /\n";
      break;
  }
  s << "LINEAR\nSUPERLU /\n/\nTUNING\n0.1 2.0 0.1 2.0 /\n";
  switch (fluid) {
    case FluidKind::Table:
      s << grid(100.0, 320.0)
        << "SWAT\n5*0.8 /\nSWOF\n0.20 0.000 1.000 0.0\n0.80 0.400 0.000 0.0\n1.00 0.600 0.000 0.0 /\n"
        << "PVDO\n50.0 1.02 5.0\n200.0 1.01 5.2 /\nPVTW\n100.0 1.0 4.5e-5 0.5 0.0 /\nDENSITY\n850.0 1000.0 /\n"
        << "ENTPVT\n273.15 2.0 0.0 4.18 /\n"
        << reactionModel << wells("WATER", "1.0 0.0", 360.0, 110.0, 90.0);
      break;
    case FluidKind::Compositional:
      s << grid(150.0, 323.0);
      if (rxn.empty())
        s << "COMPS\nCO2 H2O /\nCPL1\n37.0 75.3 /\nEOS\nPR /\nZI\n0.0002 0.9998 /\n";
      else
        s << "COMPS\nCO2 H2O H+ HCO3- CA++ /\nCPL1\n37.0 75.3 75.3 75.3 75.3 /\nEOS\nPR /\n"
          << "ZI\n0.0002 0.9997 1.8e-7 1.8e-7 1.8e-7 /\n";
      s << "SGOF\n0.0 0.0 1.0 0.0\n0.2 0.05 0.4 0.0\n0.6 0.4 0.05 0.0\n1.0 1.0 0.0 0.0 /\n";
      if (!rxn.empty()) s << reactionModel << kReactions;
      s << wells("GAS", rxn.empty() ? "1.0 0.0" : "1.0 0.0 0.0 0.0 0.0", 323.0, 160.0, 140.0);
      break;
    case FluidKind::Multiphase:
      s << grid(20.0, 320.0)
        << "COMPS\nNC4 NC10 H2O /\nCPL1\n60.0 300.0 75.3 /\nHVAPR\n0.0 0.0 40000.0 /\n"
        << "PROPERTIESDVE\n0 0 0\n0 0 0\n0 0 0 /\nEOS\nPR /\nZI\n0.01 0.17 0.82 /\n"
        << "SWOF\n0.0 0.0 1.0 0.0\n0.2 0.0 0.6 0.0\n0.8 0.6 0.0 0.0\n1.0 1.0 0.0 0.0 /\n"
        << "SGOF\n0.0 0.0 1.0 0.0\n0.1 0.0 0.7 0.0\n1.0 0.8 0.0 0.0 /\n"
        << reactionModel << wells("WATER", "0.0 0.0 1.0", 360.0, 25.0, 15.0);
      break;
  }
  s << "OUTPUT\nASCII REPORT run /\nTSTEP\n2*1.0 /\nEND\n";
  return s.str();
}

bool finiteTable(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  while (in >> word)
    if (word.find("nan") != std::string::npos || word.find("inf") != std::string::npos) return false;
  return true;
}

TEST(FormulationTable, EveryCombinationRunsOrIsRefusedAtSetUp) {
#if defined(__SANITIZE_ADDRESS__)
  // 108 whole runs, half a minute in a release build, far past the test's
  // limit under the sanitizers; the runs the table promises are checked one
  // by one below in both builds.
  GTEST_SKIP() << "108 whole runs: the release suite runs them";
#endif
  const char* formulations[] = {"NATURAL", "MOLAR", "GAMMA", "TOTAL_VELOCITY", "TOTAL_VELOCITY_FT", "DEAD_OIL"};
  const char* reactions[] = {"", "CO2_SEQ", "GENERAL"};
  const std::pair<FluidKind, const char*> fluids[] = {
      {FluidKind::Table, "DEADOIL"}, {FluidKind::Compositional, "COMPOSITIONAL"}, {FluidKind::Multiphase, "MFLASH"}};
  int ran = 0, refused = 0;
  for (const char* f : formulations)
    for (bool thermal : {false, true})
      for (const char* rxn : reactions)
        for (const auto& [fluid, fluidName] : fluids) {
          const std::string name = std::string(f) + (thermal ? " THERMAL " : " ISOTHERMAL ") + fluidName +
                                   (*rxn ? std::string(" RXNMODEL ") + rxn : std::string());
          SCOPED_TRACE(name);
          const std::string dir = testsupport::makeTempDir("combination");
          testsupport::writeFile(dir + "/deck.txt", deck(f, thermal, rxn, fluid));
          const testsupport::RunResult r = testsupport::runPorosim("deck.txt", dir);
          if (r.status == 0) {
            ++ran;
            const std::string fips = testsupport::readFile(dir + "/run.FIPS.txt");
            const std::vector<std::vector<double>> rows = testsupport::tableRows(fips);
            ASSERT_FALSE(rows.empty());
            EXPECT_NEAR(rows.back()[1], 2.0, 1e-9) << "the run did not reach its end";
            EXPECT_TRUE(finiteTable(fips)) << fips;
            EXPECT_TRUE(finiteTable(testsupport::readFile(dir + "/run.rates.txt")));
            continue;
          }
          ++refused;
          // Refused before the first step: a message on the keyword of the
          // combination, no step tried, no signal.
          EXPECT_NE(r.status, -1000) << r.output;
          const bool named = r.output.find("MODEL keyword: ") != std::string::npos ||
                             r.output.find("CSAT keyword: ") != std::string::npos;
          EXPECT_TRUE(named) << r.output;
          EXPECT_EQ(r.output.find("%% T ="), std::string::npos) << r.output;
        }
  // The combinations the reactive and thermal paths serve do run (MOLAR
  // takes no three-phase fluid: "MFLASH" is refused with and without heat).
  EXPECT_GE(ran, 23);
  EXPECT_GT(refused, 0);
}

// The runs the table promises, one by one: the table fluid with THERMAL in
// NATURAL, the reactive thermal formulations on the carbonate system.
TEST(FormulationTable, ThermalTableFluidAndThermalReactiveRunsRun) {
  struct Case {
    const char* formulation;
    const char* rxn;
    FluidKind fluid;
  };
  const Case cases[] = {{"NATURAL", "", FluidKind::Table},
                        {"NATURAL", "", FluidKind::Compositional},
                        {"NATURAL", "GENERAL", FluidKind::Compositional},
                        {"MOLAR", "GENERAL", FluidKind::Compositional},
                        {"MOLAR", "CO2_SEQ", FluidKind::Compositional}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.formulation) + " " + c.rxn);
    const std::string dir = testsupport::makeTempDir("combination");
    testsupport::writeFile(dir + "/deck.txt", deck(c.formulation, true, c.rxn, c.fluid));
    const testsupport::RunResult r = testsupport::runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

}  // namespace
