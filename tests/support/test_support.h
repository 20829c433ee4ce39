#pragma once
// Helpers shared by the tests: temporary directories, running the real
// binary, reading files back.
#include <string>
#include <vector>

namespace testsupport {
// A fresh empty directory in the temp area, unique per call; removed when the
// test program ends with every test passed.
std::string makeTempDir(const std::string& tag);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
// The text with the first `from` replaced by `to` (the test fails where it is missing).
void replaceOnce(std::string& text, const std::string& from, const std::string& to);
struct RunResult {
  int status;          // exit status (-1..255 as the shell sees it), or -1000 on a signal
  std::string output;  // standard output and standard error
};
// Runs the porosim binary with the arguments in directory cwd.
RunResult runPorosim(const std::string& args, const std::string& cwd);
// The numbers of each line of a table file after its header line (whose
// words go to header when it is given); empty lines are skipped.
std::vector<std::vector<double>> tableRows(const std::string& text, std::vector<std::string>* header = nullptr);
// Two rates tables of one deck (a run and its twin, e.g. with and without
// the active window) at their common days: the largest difference of any
// column after the Newton count that both hold, relative to the larger of the twin's value
// and a thousandth of the largest rate of its well over the run (a BHP
// relative to its own value). common counts the days both tables hold.
struct TableDifference {
  double largest = 0.0;
  std::string column;
  double day = 0.0;
  int common = 0;
};
// Step counts and Newton iterations from a run's closing "Totals:" line (-1
// where the output has none).
struct RunTotals {
  int steps = -1, failedSteps = -1, newton = -1, wastedNewton = -1;
};
RunTotals runTotals(const std::string& output);
// Days up to afterDay are left out.
TableDifference largestRateDifference(const std::string& table, const std::string& twin, double afterDay = -1.0);
// The deck with its schedule cut to the first `reports` intervals of its
// first TSTEP (the deck ends there), its OUTPUT record's prefix set to
// prefix, and the one-line records of the keywords in drop taken out.
std::string firstReports(const std::string& text, const std::string& prefix, int reports,
                         const std::vector<std::string>& drop = {});
// A text table by its header's column names.
struct TextTable {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  int column(const std::string& n) const;  // -1 when missing
};
TextTable readTextTable(const std::string& path);
// Equal but for round-off (rel relative).
bool sameToRoundOff(double a, double b, double rel = 1e-8);
// The rows of a restarted run's table after its restart time t against the
// run it restarted from: the same days and Newton iterations, every value
// within rel. Empty where they are; else the first difference.
std::string rowsAfterDiffer(const std::string& base, const std::string& restarted, double t, double rel);
void expectSameRowsAfter(const std::string& base, const std::string& restarted, double t);  // rel 1e-8
// The example decks and the regression decks with wells (not the restart
// variants, which read their base run's file), as paths under the source
// tree, sorted; and a test name made of such a path.
std::vector<std::string> decksWithWells();
std::string deckCaseName(const std::string& path);
inline std::string binaryPath() { return POROSIM_BINARY; }
inline std::string sourceDir() { return POROSIM_SOURCE_DIR; }
}  // namespace testsupport

#include <unistd.h>

// Death test of a fatal error: the system writes its messages to standard
// output, so the child's stdout is routed into stderr where gtest looks.
#define EXPECT_FATAL(statement, status, regex)                             \
  EXPECT_EXIT(                                                              \
      {                                                                     \
        ::fflush(stdout);                                                   \
        ::dup2(2, 1);                                                       \
        statement;                                                          \
      },                                                                    \
      ::testing::ExitedWithCode((status) & 0xff), regex)

#include <functional>
#include <memory>
#include <utility>
#include <vector>
class InputSection;
namespace testsupport {
// Writes the deck text to deck.txt in a fresh temp directory (with any
// included files beside it) and reads it with a fresh Keywords reader, as the
// program does; prepare, when given, first sets fields of the first section
// that keywords of other groups would set. Returns every section, including
// the one left open after the last TSTEP.
using SectionPrep = std::function<void(InputSection&)>;
using NamedText = std::pair<std::string, std::string>;
std::vector<std::unique_ptr<InputSection>> readDeckText(const std::string& text, const SectionPrep& prepare = {},
                                                        const std::vector<NamedText>& includedFiles = {});
}  // namespace testsupport
