// End-to-end: decks found by fuzzing the binary, each minimised to the fault.
// Every one must end with its message and status, never with a signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <utility>
#include <sys/wait.h>

#include "output/h5_read.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::replaceOnce;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
struct BadDeck {
  const char* deck;
  int status;
  const char* message;
};

// Runs the binary on dir/deck.txt under a time limit, so that a deck that
// hangs fails the test instead of the suite; limitKb, when given, caps the
// address space, so that a size too large for memory fails its allocation on
// any machine instead of paging.
testsupport::RunResult runDeck(const std::string& dir, long limitKb = 0, int seconds = 60) {
  std::string cmd = "cd '" + dir + "' && ";
  if (limitKb > 0) cmd += "ulimit -v " + std::to_string(limitKb) + " && ";
  cmd += "timeout " + std::to_string(seconds) + " '" + testsupport::binaryPath() + "' ./deck.txt 2>&1";
  testsupport::RunResult r{0, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1000, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1000;
  return r;
}

void expectEnds(const BadDeck& c, const std::string& tag, long limitKb = 0) {
  SCOPED_TRACE(c.deck);
  const std::string dir = makeTempDir(tag);
  writeFile(dir + "/deck.txt", c.deck);
  const auto r = runDeck(dir, limitKb);
  EXPECT_EQ(r.status, c.status) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
}

// A deck that reaches the set-up: two cells of Cartesian geometry, dead oil.
std::string twoCells(const std::string& extra) {
  return "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nDIMENS\n2 1 1 /\nDX\n10 /\nDY\n10 /\nDZ\n10 /\n"
         "PERMX\n100 /\nPERMY\n100 /\nPERMZ\n100 /\nPORO\n0.2 /\nDEPTH\n1000 /\n" +
         extra + "PRESSURE\n200 /\nTSTEP\n1 /\n";
}
}  // namespace

TEST(BadDecks, EndWithTheirMessage) {
  const std::string inactive = twoCells("ACTNUM\n2*0 /\n");
  const std::string tinyPores = twoCells("MINPV\n1e9 /\n");
  const std::string longValue = "PORO\n" + std::string(70000, '1') + " /\n";
  const BadDeck cases[] = {
      // The cell count overflowed 64 bits before it was compared with the int range.
      {"DIMENS\n2147483647 5 2147483647 /\n", 1, "DIMENS keyword: Number of grid blocks is too large. Exit..."},
      // Component and ion counts wrapped the int sizes of the property row and of WELLSTRE.
      {"MODEL\nNATURAL COMPOSITIONAL ISOTHERMAL 2000000000 /\n", 1,
       "MODEL keyword: NC must be at most 32, the components that the equation of state holds. Exit..."},
      {"MODEL\nNATURAL COMPOSITIONAL ISOTHERMAL 3 2 2147483647 /\n", 1,
       "MODEL keyword: nAq and ns must be at most 1000. Exit..."},
      {"MODEL\nNATURAL MFLASH ISOTHERMAL 3 100 /\n", 1, "MODEL keyword: NP must be at most 32. Exit..."},
      // The gamma reorder allocated per component outside the reader's guard: SIGABRT.
      {"MODEL\nGAMMA COMPOSITIONAL ISOTHERMAL 200000000 /\n", 1, "MODEL keyword: NC must be at most 32"},
      // A word without end grew until memory ran out.
      {longValue.c_str(), 1, "PORO keyword: a value at line 2 of ./deck.txt is longer than 65536 characters. Exit..."},
      // An unclosed record list read the next keyword as a well record, in silence.
      {"WELSPECS\nP1 G 1 1 1000.0 /\n\nCOMPDAT\nP1 1 1 1 1 OPEN /\n/\n", 1,
       "WELSPECS keyword: the record list is not closed by a lone \"/\" before keyword COMPDAT at line 4 of "
       "./deck.txt"},
      // A table with an incomplete last row was taken as it stood.
      {"SWOF\n0.2 0 1 0\n0.8 1 0 /\n", 1,
       "In the data of keyword SWOF, from line 2 of ./deck.txt:\nSWOF keyword: 7 values do not make whole rows of 4 "
       "columns. Exit..."},
      // No active cell: the set-up divided by a cell count of zero.
      {inactive.c_str(), 1, "ERROR! ACTNUM makes every cell of the grid inactive, so there is nothing to simulate."},
      {tinyPores.c_str(), 1, "ERROR! Every cell is inactive after ACTNUM and MINPV, so there is nothing to simulate."},
      // The generic checks named neither the keyword nor where it stands.
      {"DIMENS\n2 2 1 /\n-- porosity\nPORO\n3*0.2 /\n", 1,
       "In the data of keyword PORO, from line 5 of ./deck.txt:\nPORO keyword: 3 values are given, 1 or 4 are wanted.\n"
       "Number of elements for the current keyword must be either 1 or 4. Exit..."},
      {"DIMENS\n1 1 1 /\nDEPTH\n-1 /\n", 1,
       "In the data of keyword DEPTH, from line 4 of ./deck.txt:\nDEPTH keyword: value 1 is -1, below 0.\n"
       "Input data for the current keyword must be greater than zero. Exit..."},
      {"OUTPUT\nASKII REPORT run /\n", 1,
       "In the data of keyword OUTPUT, from line 2 of ./deck.txt:\nYou should not enter ASKII but one of the following:"},
  };
  for (const BadDeck& c : cases) expectEnds(c, "baddeck");
}

// A device given to INCLUDE (a file that never ends a line) is refused
// before it is read instead of hanging until memory runs out.
TEST(BadDecks, EndlessIncludedFileStops) {
  if (!testsupport::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  expectEnds({"INCLUDE\n/dev/full /\n", 1, "INCLUDE keyword: failed to open file /dev/full: it is not a regular file"},
             "endless");
}

// Everyday mistakes in the tiny example, one each: each run stops with status
// 1 and a message that holds the keyword, its line, the value and its range
// or what was meant. Each once ran on with status 0, or stopped unnamed.
TEST(BadDecks, EverydayMistakesAreRefusedByName) {
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> words;
    const char* example = "tiny.txt";
  };
  const Case cases[] = {
      // A gamma compositional run without its composition, a thermal one with a liquid that takes no heat.
      {"ZI\n0.35 0.25 0.40 /\n", "", {"MODEL, from line 33", "ZI (or ZMF) keyword is not specified"}, "gamma_injection.txt"},
      {"CPL1\n75.3 /", "CPL1\n0.0 /", {"CPL1, from line 84", "liquid heat capacity must be in (0, 1e+06]; value 1 is 0"},
       "hot_water.txt"},
      {"WCONPROD\n", "WCONPRD\n", {"Keyword not found ******WCONPRD at line 81 of ./deck.txt", "did you mean WCONPROD?"}},
      {"TSTEP\n10*10.0 /\n", "DATES\n1 JAN 2020 /\n/\n", {"DATES at line 88 of ./deck.txt", "TSTEP"}},
      {"ASCII REPORT tiny /", "ASCII REPORT out/run1 /",
       {"OUTPUT, from line 86 of ./deck.txt", "\"run1 /\"", "double quotes", "\"out/run1\""}},
      {"PROD G 5 5 1000.0 /", "PROD G 6 5 1000.0 /",
       {"WELSPECS, from line 63 of ./deck.txt", "Well PROD I location must be in [1, 5]; 6 is given"}},
      {"PROD 5 5 1 2 OPEN /", "PROD 5 5 0 2 OPEN /", {"COMPDAT, from line 68", "K1 for well PROD must be in [1, 2]; 0 is given"}},
      {"PORO\n50*0.2 /\n", "PORO\n50*0.2\n",
       {"PORO, from line 33 of ./deck.txt", "\"ROCK\"", "the \"/\" that closes the data of PORO is probably missing"}},
      {"PORO\n50*0.2 /\n", "PORO\n49*0.2 -0.1 /\n", {"PORO, from line 33", "value 50 is -0.1, below 0"}},
      {"DX\n50*20.0 /\n", "DX\n3*20.0 /\n", {"DX, from line 19", "DX keyword: 3 values are given, 1 or 50 are wanted"}},
      {"NATURAL DEADOIL ISOTHERMAL /", "NATURAL NATURAL ISOTHERMAL /",
       {"MODEL, from line 6 of ./deck.txt", "NATURAL is given twice (items 1 and 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string deck = testsupport::readFile(testsupport::sourceDir() + "/examples/" + c.example);
    const std::size_t at = deck.find(c.from);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, std::string(c.from).size(), c.to);
    const std::string dir = makeTempDir("mistake");
    writeFile(dir + "/deck.txt", deck);
    const auto r = runDeck(dir);
    EXPECT_EQ(r.status, 1) << r.output;
    for (const std::string& w : c.words) EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << r.output;
  }
}

// Sizes that fit the int range but not memory end the run with the keyword's
// name instead of an uncaught allocation failure.
TEST(BadDecks, SizesBeyondMemoryEndTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer allocator reports instead of failing the allocation";
#endif
  expectEnds({"MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nCOREY\n2 2 0 0 1 1.5e10 /\n", 1,
              "COREY keyword: number of table rows must be in [2, 100000]; row 1 is 1.5e+10. Exit..."},
             "hugedeck", 4000000);
  // Refused before it allocates on a machine with less than the 80 GB its
  // defaults take (without the limit it would page for minutes), else by
  // the failed allocation.
  const std::string dir = makeTempDir("hugedims");
  writeFile(dir + "/deck.txt", "DIMENS\n2147483647 1 1 /\n");
  const auto r = runDeck(dir, 4000000);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("DIMENS keyword: (2147483647 cells need|there is not enough memory)")))
      << r.output;
}

// The set-up copies the grid and builds a connection per cell face: sizes the
// reader could hold but the set-up cannot end with the counts named.
TEST(BadDecks, SetUpBeyondMemoryEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer allocator reports instead of failing the allocation";
#endif
  const std::string deck = "MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nDIMENS\n2000000 1 1 /\nDX\n20 /\nDY\n20 /\nDZ\n5 /\n"
                           "PERMX\n100 /\nPERMY\n100 /\nPERMZ\n100 /\nPORO\n0.2 /\nTSTEP\n1 /\n";
  expectEnds({deck.c_str(), 1, "ERROR! There is not enough memory for the model set-up with the sizes the deck gives "
                               "(2000000 cells, "},
             "setupmemory", 350000);
}

namespace {
std::string storedDeck(const std::string& name) {
  return testsupport::readFile(testsupport::sourceDir() + "/tests/simulation/bad_input/" + name);
}

// The results the run wrote, and its output, hold no NaN or infinity.
void expectFiniteResults(const std::string& dir, const std::string& output) {
  for (const std::string& text : {output, testsupport::readFile(dir + "/mini.rates.txt"),
                                  testsupport::readFile(dir + "/mini.FIPS.txt")})
    for (const char* bad : {"nan", "inf"}) EXPECT_EQ(text.find(bad), std::string::npos) << text;
}
}  // namespace

// Decks found by running the program as users do: each once crashed, ran
// forever or wrote NaN behind status 0.
TEST(BadDecks, FoundDecksEndWithALocatedMessage) {
  struct Found {
    const char* file;
    const char* message;
    int status = 1;
  };
  const Found cases[] = {
      {"01-no-depth-segv.txt", "DEPTH keyword is not specified. Exit..."},
      {"02-gas-surface-density-1e20-segv.txt",
       "In the data of keyword DENSITY, from line 34 of ./deck.txt:\nDENSITY keyword: surface density must be in [0.01, "
       "20000]; value 3 is 1e+20. Exit..."},
      {"03-blackoil-oil-density-zero-segv.txt",
       "In the data of keyword DENSITY, from line 34 of ./deck.txt:\nDENSITY keyword: surface density must be in [0.01, "
       "20000]; value 1 is 0. Exit..."},
      // Its one-row tables (no immobile oil) are refused as read; once they ran, warned of the
      // default densities, and failed step after step at tiny sizes.
      {"04-blackoil-no-density-well-segv.txt",
       "In the data of keyword SWOF, from line 26 of ./deck.txt:\nSWOF keyword: a saturation table needs at least 2 "
       "rows; 1 is given. Exit..."},
      {"05-deadoil-density-zero-nan-rates.txt", "DENSITY keyword: surface density must be in [0.01, 20000]; value 1 is 0"},
      {"08-pvdo-fvf-zero-endless-run.txt",
       "In the data of keyword PVDO, from line 34 of ./deck.txt:\nPVDO keyword: formation volume factor must be in "
       "[1e-05, 10000]; row 1 is 0. Exit..."},
      {"12-dimens-after-cell-arrays-oob-read.txt",
       "In the data of keyword DIMENS, from line 55 of ./deck.txt:\nDIMENS keyword: it must come before the per-cell "
       "arrays, but PRESSURE or EQUIL is given before it. Exit..."},
      // The table lookups took a NaN pressure to a row index far outside the table; then Stone's
      // rule divided by the end-point oil kr of a water table without an immobile row. Its
      // one-row gas table is now refused as read.
      {"13b-blackoil-swof-starts-above-swat-segv-reduced.txt",
       "In the data of keyword SGOF, from line 42 of ./deck.txt:\nSGOF keyword: a saturation table needs at least 2 "
       "rows; 1 is given. Exit..."},
      {"14-fipnum-intmax-fills-disk.txt",
       "In the data of keyword FIPNUM, from line 26 of ./deck.txt:\nFIPNUM keyword: Region numbers must be at most the "
       "cell count 3; 2147483647 is given. Exit..."},
      // Six report intervals of 5e6 days at steps of at most 0.25 days: hours of running and
      // hundreds of megabytes of tables.
      {"report-interval-5e6-days.txt",
       "In the data of keyword TSTEP, from line 160 of ./deck.txt:\nTSTEP keyword: a report interval must lie between "
       "0 and 1e+06 days (some 2,700 years), not 5e+06"},
  };
  for (const Found& c : cases) {
    const std::string deck = storedDeck(c.file);
    expectEnds({deck.c_str(), c.status, c.message}, "found");
  }
}

// Fuzzed example decks. K-value tables of ones (no split anywhere) given to
// the hot-water deck's equation-of-state fluid: every cell's initial flash
// failed and the unknown layout read its count at status -1 (a crash).
TEST(BadDecks, FuzzedExamplesEndWithALocatedMessage) {
  std::string hot = testsupport::readFile(testsupport::sourceDir() + "/examples/hot_water.txt");
  hot.insert(hot.find("\nDIMENS\n") + 1, "KVTABLIM\n3 1 10 30 300 400 /\nGASLIQKV\n5*1 /\n");
  expectEnds({hot.c_str(), 1, "ERROR! No phase state was found for the initial state of cell (1, 1, 1)"}, "fuzzed");
  // The WELSEGS header lost its "/" and swallowed the node record: the well
  // got its one default node, while its perforations named nodes 1 to 10
  // (a crash in the set-up).
  std::string msw = testsupport::readFile(testsupport::sourceDir() + "/examples/horizontal_producer.txt");
  msw.replace(msw.find("HF HO ACCU /"), 12, "HF HO ACCU");
  expectEnds({msw.c_str(), 1,
              "In the data of keyword WELSEGS, from line 127 of ./deck.txt:\nWELSEGS: Segment number for perforation "
              "3 2 2 of well PROD is greater than total number of segments. Exit..."},
             "fuzzed");
  // The sequential water flood converging only at tiny steps and failing each
  // time the step grew back crawled for minutes: with the water's kr 0 at the
  // table end (now refused as read), or with DENSITY giving only the oil's
  // (water then weighs 1 kg/m3): with the light water the outer loop now
  // converges and the run reaches its end.
  // On 10 x 10 cells, so that the sanitizer build ends them in time.
  std::string seq = testsupport::readFile(testsupport::sourceDir() + "/examples/waterflood_sequential.txt");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"20 20 1 /", "10 10 1 /"},
                                 {"PROD G 20 20", "PROD G 10 10"},
                                 {"PROD 20 20 1 1", "PROD 10 10 1 1"}})
    seq.replace(seq.find(from), from.size(), to);
  for (std::size_t at = seq.find("400*"); at != std::string::npos; at = seq.find("400*", at))
    seq.replace(at, 4, "100*");
  std::string krw = seq;
  krw.replace(krw.find("0.80 0.400 0.000 0.0 /"), 22, "0.80 0 0.000 0.0 /");
  expectEnds({krw.c_str(), 1,
              "In the data of keyword SWOF, from line 60 of ./deck.txt:\nSWOF keyword: the water relative permeability "
              "must not fall as the water saturation grows; row 7 breaks it. Exit..."},
             "fuzzed");
  std::string density = seq;
  density.replace(density.find("850.0 1020.0 /"), 14, "1020.0 /");
  const std::string dir = makeTempDir("crawl");
  writeFile(dir + "/deck.txt", density);
  const auto r = runDeck(dir);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Finished simulation at "), std::string::npos) << r.output;
}

// Multisegment nodes that cannot lie as given stop at read time with the
// keyword and its line (they were accepted without a word): a segment that
// climbs more than its length. Nodes ten times longer than the cells they
// perforate may be meant (a pipe modelled beyond the cells): the run goes on
// after one warning that names the keyword, its line and both lengths.
TEST(BadDecks, MultisegmentGeometryIsRefusedWhereItIsRead) {
  std::string base = testsupport::readFile(testsupport::sourceDir() + "/examples/horizontal_producer.txt");
  base.replace(base.find("36*30.0 /"), 9, "1.0 /");
  const std::string nodes = "1 10 50.0 2005.0 0.0 0.1 1.0e-4 /";
  const BadDeck cases[] = {
      {"1 5 50.0 2005.0 30.0 0.1 1.0e-4 /\n6 10 50.0 2005.0 0.0 0.1 1.0e-4 /", 1,
       "In the data of keyword WELSEGS, from line 127 of ./deck.txt:\nWELSEGS keyword: nodes 5 and 6 of well PROD "
       "lie 120 m apart in depth, more than the 50 m between their centres (half of each node's length). Exit..."},
      {"1 10 5000.0 2005.0 0.0 0.1 1.0e-4 /", 0,
       "In the data of keyword WELSEGS, from line 127 of ./deck.txt:\nWarning: WELSEGS keyword: the perforated "
       "nodes of well PROD are 50000 m long, more than ten times the 500 m of the cells they perforate (along the "
       "perforations).\n"},
  };
  for (const BadDeck& c : cases) {
    std::string deck = base;
    deck.replace(deck.find(nodes), nodes.size(), c.deck);
    const std::string dir = makeTempDir("msw_geometry");
    writeFile(dir + "/deck.txt", deck);
    const auto r = runDeck(dir);
    EXPECT_EQ(r.status, c.status) << r.output;
    const std::size_t at = r.output.find(c.message);
    ASSERT_NE(at, std::string::npos) << r.output;
    if (c.status != 0) continue;
    EXPECT_EQ(r.output.find(c.message, at + 1), std::string::npos) << "warned more than once";
    EXPECT_NE(r.output.find("Finished simulation at "), std::string::npos) << r.output;
  }
}

// Legal but odd input runs to the end with one warning and finite results.
TEST(BadDecks, OddInputWarnsAndRuns) {
  std::string noDensity = storedDeck("05-deadoil-density-zero-nan-rates.txt");
  noDensity.erase(noDensity.find("DENSITY\n0 "), 18);
  // The injector's only cell is inactive: it never flows.
  std::string inactiveWell = storedDeck("05-deadoil-density-zero-nan-rates.txt");
  inactiveWell.replace(inactiveWell.find("DENSITY\n0 "), 10, "ACTNUM\n0 1 1 /\nDENSITY\n850 ");
  // The injector's control was left out.
  std::string noControl = storedDeck("05-deadoil-density-zero-nan-rates.txt");
  noControl.replace(noControl.find("DENSITY\n0 "), 10, "DENSITY\n850 ");
  noControl.erase(noControl.find("WCONINJE\n"), noControl.find("WELLSTRE\n") - noControl.find("WCONINJE\n"));
  // Only the oil's density given: water keeps its placeholder of 1 kg/m3.
  std::string shortDensity = storedDeck("05-deadoil-density-zero-nan-rates.txt");
  shortDensity.replace(shortDensity.find("DENSITY\n0 1020.0 /"), 18, "DENSITY\n850 /");
  const BadDeck cases[] = {
      {noControl.c_str(), 0,
       "Warning: Well INJ is given no control (WCONPROD or WCONINJE): it does not flow until a later section gives "
       "one.\n"},
      {noDensity.c_str(), 0,
       "Warning: DENSITY is not specified: the default surface densities (oil 600, water 1, gas 999.014) are used.\n"},
      {inactiveWell.c_str(), 0, "Warning: Well INJ has no perforation in an active cell; it is shut.\n"},
      {shortDensity.c_str(), 0,
       "Warning: DENSITY does not give every surface density: the defaults (water 1) are used.\n"},
  };
  for (const BadDeck& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string dir = makeTempDir("odd");
    writeFile(dir + "/deck.txt", c.deck);
    const auto r = runDeck(dir);
    EXPECT_EQ(r.status, 0) << r.output;
    const std::size_t at = r.output.find(c.message);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(c.message, at + 1), std::string::npos) << "warned more than once";
    expectFiniteResults(dir, r.output);
  }
}

// The active window moved, or ACTNUM changed, while the wells kept the old
// cell numbers: a crash in the assembly or the wells' state saving, or with
// the direct solver a failed system and steps past the end with status 0.
// The wells and the system are now rebuilt for the new cells and the runs go
// to their end. In AUTO mode the producer in the last column is a cell the
// run changes from the first step: the window lumps nothing and the grid
// stays whole; a later section's ACTNUM moves a MANUAL window. (Conservation
// across the moves: the regression cases active_window_*.)
TEST(BadDecks, ActiveWindowWithWellsRuns) {
  struct Case {
    const char* file;
    const char* rates;
    const char* lastDay;
    int moves;
  };
  for (const Case& c : {Case{"active-window-auto.txt", "aw.rates.txt", "200.0000", 0},
                        Case{"active-window-auto-superlu.txt", "aw4.rates.txt", "200.0000", 0},
                        Case{"active-window-actnum-change.txt", "awm.rates.txt", "20.0000", 0}}) {
    SCOPED_TRACE(c.file);
    const std::string dir = makeTempDir("window");
    for (const char* inc : {"head20.inc", "head20b.inc"}) writeFile(dir + "/" + inc, storedDeck(inc));
    writeFile(dir + "/deck.txt", storedDeck(c.file));
    const auto r = runDeck(dir);
    ASSERT_EQ(r.status, 0) << r.output;
    int moves = 0;
    for (size_t at = r.output.find("Right boundary updated"); at != std::string::npos;
         at = r.output.find("Right boundary updated", at + 1))
      ++moves;
    EXPECT_EQ(moves, c.moves);
    const std::string rates = testsupport::readFile(dir + "/" + c.rates);
    const size_t last = rates.rfind('\n', rates.size() - 2);
    EXPECT_NE(rates.find(c.lastDay, last), std::string::npos) << rates;
  }
}

// What the window's rebuild cannot follow was dropped without a word (the
// pseudo-well cells; the deck's inactive cells came alive and a sealed
// producer flowed) or failed later; now refused before the first step,
// naming both keywords and their lines. Streamlines beside it are traced
// only while it covers the whole grid, and the log says so.
TEST(BadDecks, ActiveWindowRefusesWhatItsRebuildCannotFollow) {
  const std::string base = storedDeck("active-window-auto.txt");
  auto before = [&base](const std::string& what) {
    std::string deck = base;
    return deck.insert(deck.find("ACTIVEWINDOW"), what);
  };
  std::string later = base;
  later.insert(later.find("END"), "ACTNUM\n15*1 5*0 /\nTSTEP\n10 /\n");
  struct Case {
    std::string deck;
    const char* message;
  };
  const Case cases[] = {
      {before("PWELLS\n5 1 1 0.2 10 5\n6 1 1 0.2 10 5 /\n"), "ACTIVEWINDOW cannot be used with PWELLS (line 8 of"},
      {before("ACTNUM\n9*1 2*0 9*1 /\n"), "ACTIVEWINDOW cannot be used with ACTNUM (line 8 of"},
      {later, "ACTIVEWINDOW cannot be used with ACTNUM (line 14 of"},
      {"WITHGEOMECHANICS\n" + base, "ACTIVEWINDOW cannot be used with WITHGEOMECHANICS (line "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string dir = makeTempDir("window_refused");
    writeFile(dir + "/head20.inc", storedDeck("head20.inc"));
    writeFile(dir + "/deck.txt", c.deck);
    const auto r = runDeck(dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("keyword ACTIVEWINDOW, from line"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("%% T ="), std::string::npos) << r.output;
  }
  const std::string dir = makeTempDir("window_streamlines");
  writeFile(dir + "/head20.inc", storedDeck("head20.inc"));
  std::string traced = before("STREAMLINES\n2 /\n");
  traced.replace(traced.find("ASCII REPORT aw"), 15, "HDF5 REPORT aw");
  writeFile(dir + "/deck.txt", traced);
  const auto r = runDeck(dir);
  EXPECT_EQ(r.status, 0) << r.output;
  {
    // The producer in the last column keeps this window whole: every report has its streamlines.
    h5read::File f(dir + "/aw.vars.h5");
    const std::vector<hsize_t> dims = h5read::dims(f, "/FLOW_TRANSPORT/STREAMLINES");
    ASSERT_EQ(dims.size(), 2u);
    EXPECT_GT(dims[0], 0u);
    EXPECT_EQ(dims[1], 20u);
  }
  const size_t warned = r.output.find("Warning: STREAMLINES (line 8 of ");
  ASSERT_NE(warned, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("beside ACTIVEWINDOW (line 10 of ", warned), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("traced only at the reports where the window covers the whole grid.", warned),
            std::string::npos)
      << r.output;
}

// The window searched the front, and lumped the cells beyond it, in the first
// row of each layer only: with both wells in the middle row of a 20 x 3 grid
// the producer was shut on 8 of 21 report days (it lay beyond the window with
// no cell to lump it into) and the injector climbed to 288 bar against 165
// without the window. Every row now moves the window and lumps its own cells,
// and the producer beyond the boundary reaches the window through the removed
// cells (with it in the boundary cell the oil rate was 8 % off): the producer
// flows on every day, and the rates and the injector's pressure keep within
// 2 % of those of the deck without the window at every common report (now
// with the grid whole: the producer's column is changed from the start).
TEST(BadDecks, ActiveWindowFollowsTheFrontInEveryRow) {
  const std::string dir = makeTempDir("window_rows");
  writeFile(dir + "/head20x3mid.inc", storedDeck("head20x3mid.inc"));
  std::string deck = storedDeck("active-window-rows.txt");
  writeFile(dir + "/deck.txt", deck);
  const auto r = runDeck(dir);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("no perforation in an active cell"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Right boundary updated"), std::string::npos) << r.output;
  const size_t at = deck.find("ACTIVEWINDOW\n");
  ASSERT_NE(at, std::string::npos);
  deck.erase(at, deck.find("OUTPUT", at) - at);
  deck.replace(deck.find("awrows"), 6, "awfull");
  writeFile(dir + "/deck.txt", deck);
  ASSERT_EQ(runDeck(dir).status, 0);
  const testsupport::TableDifference d = testsupport::largestRateDifference(
      testsupport::readFile(dir + "/awrows.rates.txt"), testsupport::readFile(dir + "/awfull.rates.txt"));
  EXPECT_LE(d.largest, 0.02) << d.column << " at day " << d.day;
  EXPECT_GE(d.common, 21);
}

// A record of a run with the active window holds the full grid, not the
// window the run moved to right after it: such a restart once read a missing
// adaptive-implicit record and blamed a damaged file. With the window it is
// refused by name; without it the run goes on over the full grid.
TEST(BadDecks, ActiveWindowRestartIsRefusedAndRestartsWithoutIt) {
  const std::string dir = makeTempDir("window_restart");
  writeFile(dir + "/head20x3mid.inc", storedDeck("head20x3mid.inc"));
  std::string deck = storedDeck("active-window-rows.txt");
  deck.replace(deck.find("ASCII REPORT awrows"), 19, "HDF5 REPORT awrows");
  writeFile(dir + "/deck.txt", deck);
  ASSERT_EQ(runDeck(dir).status, 0);
  std::string restart = deck;
  restart.replace(restart.find("awrows"), 6, "again");
  restart.insert(restart.find("OUTPUT"), "RESTART\n\"awrows.vars.h5\" 80.0 /\n");
  writeFile(dir + "/deck.txt", restart);
  const auto refused = runDeck(dir);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("ACTIVEWINDOW cannot be used with RESTART"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("keyword ACTIVEWINDOW, from line"), std::string::npos) << refused.output;
  const size_t at = restart.find("ACTIVEWINDOW\n");
  restart.erase(at, restart.find("RESTART", at) - at);
  writeFile(dir + "/deck.txt", restart);
  const auto r = runDeck(dir);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(testsupport::fileExists(dir + "/again.vars.h5"));
}

// FACILITY with a direct solver: the facility Newton read a solution the
// compressed-row system never makes and crashed (a fuzz find); the wells now
// go with the full Newton and the run ends as without the keyword.
TEST(BadDecks, FacilityKeywordWithADirectSolverRuns) {
  std::string deck = testsupport::readFile(testsupport::sourceDir() + "/tests/regression/layered_gravity/deck.txt");
  ASSERT_NE(deck.find("SUPERLU"), std::string::npos);
  deck.insert(deck.find("DEPTH"), "FACILITY\n0.5 3 0.2 /\n");
  const std::string dir = makeTempDir("facility");
  writeFile(dir + "/deck.txt", deck);
  const auto r = runDeck(dir);
  EXPECT_EQ(r.status, 0) << r.output;
}

// A property that cannot be evaluated at the state a step starts from stops
// the run there, naming cell, equation and time: no cut could help, and the
// NaN once reached the results behind status 0.
TEST(BadDecks, NonFiniteResidualStopsTheRun) {
  std::string deck = storedDeck("05-deadoil-density-zero-nan-rates.txt");
  // A gravity of 1e300 passes the reader but overflows every head.
  deck.replace(deck.find("DENSITY\n0 "), 10, "SCOND\n1.0 288.0 1e300 /\nDENSITY\n850 ");
  deck.replace(deck.find("3*1500.0 /"), 10, "1500 1600 1700 /");
  // The oil flux overflows; the water row, which the oil phase cannot carry,
  // stays finite.
  expectEnds({deck.c_str(), 1,
              "ERROR! The properties cannot be evaluated: the mass balance of OIL in cell (1, 1, 1) is "},
             "nonfinite");
}

namespace {
std::string example(const std::string& name) {
  return testsupport::readFile(testsupport::sourceDir() + "/examples/" + name);
}

}  // namespace

// Fuzzed well decks whose Newton iteration stalled, cut after cut, past any
// sane time.
TEST(BadDecks, StalledWellIterationsEndOrConverge) {
  // A misspelt PBUB left the multisegment producer's oil saturated: its toe
  // nodes held water in traces, whose balance sat at the round-off of the
  // node's other balances yet was measured against its own tiny amount.
  std::string msw = example("horizontal_producer.txt");
  replaceOnce(msw, "\nPBUB\n108*180.0 /\n", "\n");
  replaceOnce(msw, "horizontal_producer WELLS", "mini WELLS");
  replaceOnce(msw, "36*30.0", "2*1.0");
  std::string dir = makeTempDir("stallmsw");
  writeFile(dir + "/deck.txt", msw);
  auto r = runDeck(dir);
  EXPECT_EQ(r.status, 0) << r.output;
  expectFiniteResults(dir, r.output);

  // The CO2 injector fills a closed reservoir: near 385 bar a cell by the
  // injector turns from liquid- to vapour-labelled and back, each step failed
  // by a hair and the cut step was accepted without an iteration, past any
  // sane time. A retry that needed many iterations now holds its size, and
  // the run gets past the flips to its end (a bound on failed steps in a
  // row stops it, naming the well's equation, should it stall again).
  std::string co2 = example("co2_injection.txt");
  replaceOnce(co2, "WCONPROD\nPROD OPEN BHP * * * * * 150.0 /\n/\n", "");
  replaceOnce(co2, "24*30.4 /", "8*30.4 /");  // past the flips from day 151, fast enough for the sanitizers
  dir = makeTempDir("stallinj");
  writeFile(dir + "/deck.txt", co2);
  r = runDeck(dir, 0, 150);  // 3 s in a release build, about a minute under the sanitizers
  EXPECT_EQ(r.status, 0) << r.output;
  expectFiniteResults(dir, r.output);
}

// A multisegment producer given no control rests with an outlet rate of
// round-off size: the surface composition divided by a denormal rate was
// NaN, and so were its rates in the results behind status 0.
TEST(BadDecks, MultisegmentWellWithoutControlHasFiniteRates) {
  std::string deck = testsupport::readFile(testsupport::sourceDir() + "/tests/regression/msw_gmres/deck.txt");
  replaceOnce(deck, "WCONPROD\nPROD OPEN ORAT 60.0 * * * * 160.0 /\n/\n", "");
  replaceOnce(deck, "ASCII REPORT msw_gmres", "ASCII REPORT mini");
  const std::string dir = makeTempDir("mswrest");
  writeFile(dir + "/deck.txt", deck);
  const auto r = runDeck(dir);
  EXPECT_EQ(r.status, 0) << r.output;
  expectFiniteResults(dir, r.output);
}
