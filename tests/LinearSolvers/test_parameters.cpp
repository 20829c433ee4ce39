/*
 * Writes small parameter texts to temporary files, has the ParametersForLibrarySolvers constructor
 * parse them, and checks the resulting public fields. The cases cover defaults, token and integer
 * syntax, the solver name's effect on the integer keys, repeated or valueless keys, and a file
 * that cannot be opened. Each parse starts from a new object, so no settings carry over between
 * cases.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "support/test_support.h"

namespace {
ParametersForLibrarySolvers fromText(const std::string& text) {
  const std::string dir = testsupport::makeTempDir("libparams");
  testsupport::writeFile(dir + "/p", text);
  return ParametersForLibrarySolvers(dir + "/p");
}
}  // namespace

TEST(LibrarySolverParameters, DefaultsAndEmptyFiles) {
  // The third text starts with a TAB, which ends an empty token before the name is reached, so
  // mtype stays 11 instead of becoming 13.
  for (const char* text : {"", "# only a comment\n\n   # another\n", "\tpardiso_mtype 13\n"}) {
    ParametersForLibrarySolvers p = fromText(text);
    EXPECT_EQ(p.solverName, "PARDISO");
    EXPECT_EQ(p.maxfct, 1);
    EXPECT_EQ(p.mnum, 1);
    EXPECT_EQ(p.mtype, 11);
    EXPECT_EQ(p.msglvl, 0);
    EXPECT_EQ(p.iparm[2], 2);
    EXPECT_EQ(p.iparm[10], 13);
    EXPECT_EQ(p.iparm[21], 1);
    EXPECT_EQ(p.iparm[32], 0);
  }
}

TEST(LibrarySolverParameters, LineSyntaxAndIntegerConversion) {
  struct Case {
    const char* line;
    int mtype;
  };
  // Prefixes choose the base: 017 is octal, 1*8 + 7 = 15, and 0X1f is 16 + 15 = 31. Text without
  // leading digits gives 0, not the default 11, and values outside int clamp to its limits.
  const Case cases[] = {
      {"pardiso_mtype 13", 13},        {"pardiso_mtype=13", 13},
      {"  pardiso_mtype  ==  13  # c", 13}, {"pardiso_mtype 017", 15},
      {"pardiso_mtype 0x0D", 13},      {"pardiso_mtype 0X1f", 31},
      {"pardiso_mtype 2abc", 2},       {"pardiso_mtype abc", 0},
      {"pardiso_mtype 99999999999", INT_MAX}, {"pardiso_mtype -99999999999", INT_MIN},
      // A TAB ends a token: no value after the name's TAB (the default 11 stays),
      // and a TAB ends the value.
      {"pardiso_mtype\t13", 11},      {"pardiso_mtype 2\t9", 2},
      {"pardiso_mtype 13\r", 13},
  };
  for (const Case& c : cases) {
    ParametersForLibrarySolvers p = fromText(std::string("librarysolver PARDISO\n") + c.line + "\n");
    EXPECT_EQ(p.mtype, c.mtype) << c.line;
  }
}

// Under SUPERLU the pardiso_ keys leave the defaults untouched; both PARDISO names let them
// through.
TEST(LibrarySolverParameters, SolverNameGatesTheIntegerKeys) {
  ParametersForLibrarySolvers slu = fromText("librarysolver SUPERLU\npardiso_mtype 13\n");
  EXPECT_EQ(slu.solverName, "SUPERLU");
  EXPECT_EQ(slu.mtype, 11);
  ParametersForLibrarySolvers tr =
      fromText("librarysolver PARDISO_TRANSPOSE # comment\npardiso_iparm[12] 1\n"
               "pardiso_iparm[32] = 1\npardiso_iparm[8] 4\nunknown_key 5\n");
  EXPECT_EQ(tr.solverName, "PARDISO_TRANSPOSE");
  EXPECT_EQ(tr.iparm[12], 1);
  EXPECT_EQ(tr.iparm[32], 1);
  EXPECT_EQ(tr.iparm[8], 4);
  // Unrecognised keys are still recorded in keyNames and do not stop the parse.
  EXPECT_EQ(tr.keyNames.back(), "unknown_key");
}

TEST(LibrarySolverParameters, FirstOccurrenceWinsAndMissingValuesShiftNothing) {
  ParametersForLibrarySolvers p =
      fromText("pardiso_mtype 1\npardiso_mtype 13\npardiso_mnum =\n= 7\npardiso_msglvl 1\n");
  EXPECT_EQ(p.mtype, 1);
  EXPECT_EQ(p.mnum, 1);  // no value: default kept, not the next line's value
  EXPECT_EQ(p.msglvl, 1);
  EXPECT_EQ(p.keyNames.size(), p.keyValues.size());
  // The valueless key directly precedes a valid one, so mtype reaching 13 shows that the following
  // line keeps its own name and value.
  ParametersForLibrarySolvers q =
      fromText("librarysolver PARDISO\npardiso_mnum =\npardiso_mtype 13\n");
  EXPECT_EQ(q.mnum, 1);
  EXPECT_EQ(q.mtype, 13);
}

TEST(LibrarySolverParameters, UnreadableFileEndsTheRun) {
  const std::string path = testsupport::makeTempDir("noparams") + "/missing";
  EXPECT_FATAL(ParametersForLibrarySolvers p(path), 1, "couldn't open file: .*missing");
  // The path is joined as text, with the ".." left unresolved.
  EXPECT_EQ(libraryParameterFilePath("/opt/bin/"), "/opt/bin/../input/LibrarySolverParameters");
}
