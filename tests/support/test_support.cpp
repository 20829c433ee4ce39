/*
 * Gives the tests their temporary directories, runs the simulator as a child process, and reads,
 * edits and compares its text decks and tables. A typical test writes a deck into a fresh
 * directory, runs the program there and parses the table it left. The comparisons share one
 * parser, which may return short rows, so they check a row's length against the header before
 * trusting column positions. Directory cleanup rests on state kept for the whole process: the list
 * of directories and the pid that owns it.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace testsupport {
namespace {
// Directories made by this process, removed when it ends with every test
// passed (a failure leaves them to look at). A death test's child exits
// through the same handler: only the process that made them removes them.
std::vector<std::filesystem::path>& madeDirs() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}
// Pid of the process that owns the list, 0 until the first directory is made.
pid_t maker = 0;

void removeMadeDirs() {
  if (getpid() != maker || !::testing::UnitTest::GetInstance()->Passed()) return;
  // The error_code overload keeps a failed removal from throwing inside an exit handler, which
  // would terminate the program.
  std::error_code ignored;
  for (const auto& dir : madeDirs()) std::filesystem::remove_all(dir, ignored);
}
}  // namespace

std::string makeTempDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("porosim_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  // An earlier process with the same pid may have left a directory of this name, so it is emptied
  // first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A forked child inherits the parent's list and exit handler, but its pid differs from maker. It
  // starts a list of its own, and the test for 0 keeps the handler from being registered twice.
  if (maker != getpid()) {
    madeDirs().clear();  // built before the handler is registered, so it outlives it
    if (maker == 0) std::atexit(removeMadeDirs);
    maker = getpid();
  }
  madeDirs().push_back(dir);
  return dir.string();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ASSERT_NE returns from this function alone: after a miss the text is unchanged and the caller
// carries on with the test marked as failed.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

RunResult runPorosim(const std::string& args, const std::string& cwd) {
  // The arguments are not quoted, so the shell splits them into words, and error output joins
  // standard output in one stream.
  std::string cmd = "cd '" + cwd + "' && '" + binaryPath() + "' " + args + " 2>&1";
  RunResult r{0, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1000, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.output.append(buf, n);
  // The pipe is read to its end before pclose waits, so a child with much output cannot block on a
  // full pipe.
  int st = pclose(p);
  if (WIFEXITED(st))
    r.status = WEXITSTATUS(st);
  else
    r.status = -1000;
  return r;
}
}  // namespace testsupport

#include "input/InputSection.h"
#include "input/Keywords.h"

namespace testsupport {
// A row ends at the first word that is not a number: "1 2 x 3" gives {1, 2}. Header words are
// appended to what the vector already holds.
std::vector<std::vector<double>> tableRows(const std::string& text, std::vector<std::string>* header) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  if (header) {
    std::istringstream h(line);
    for (std::string w; h >> w;) header->push_back(w);
  }
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> row;
    for (double v; l >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

RunTotals runTotals(const std::string& output) {
  RunTotals t;
  // The last "Totals:" in the output counts. "Totals: 30.0, 12(1), 40(3)" gives 12 steps, 1
  // failed, 40 Newton iterations and 3 wasted; where the scan stops early, the remaining fields
  // keep -1.
  const size_t at = output.rfind("Totals:");
  double time = 0.0;
  if (at != std::string::npos)
    std::sscanf(output.c_str() + at, "Totals: %lf, %d(%d), %d(%d)", &time, &t.steps, &t.failedSteps, &t.newton,
                &t.wastedNewton);
  return t;
}

// Matches rows by day and columns by name, then keeps the largest relative difference. If the
// well's largest rate is 1000, the scale is at least 1, so 0.5 against 0.2 counts as 0.3 and not
// 1.5. A result with common at 0 means that nothing was compared.
TableDifference largestRateDifference(const std::string& table, const std::string& twin, double afterDay) {
  std::vector<std::string> names, twinNames;
  const auto rows = tableRows(table, &names);
  const auto other = tableRows(twin, &twinNames);
  auto wellOf = [](const std::string& name) { return name.substr(0, name.find(':')); };
  auto isPressure = [](const std::string& name) { return name.find(":BHP") != std::string::npos; };
  // The twin's column of each of the table's (the columns only one of them has are left out).
  std::vector<size_t> twinColumn(names.size(), 0);
  // The first three columns are not compared. A name the twin lacks gets the index
  // twinNames.size(), which lies past the end of its rows and is skipped below.
  for (size_t k = 3; k < names.size(); ++k)
    twinColumn[k] = static_cast<size_t>(std::find(twinNames.begin(), twinNames.end(), names[k]) - twinNames.begin());
  // The maximum is taken over the twin's whole run, including days up to afterDay.
  std::map<std::string, double> largestRate;
  for (const auto& f : other)
    for (size_t k = 3; k < f.size() && k < twinNames.size(); ++k)
      if (!isPressure(twinNames[k])) {
        double& largest = largestRate[wellOf(twinNames[k])];
        largest = std::max(largest, std::fabs(f[k]));
      }
  // The pointers refer to rows of other, which must stay unchanged while the map is used. Days
  // must match exactly, and a later row of the same day replaces an earlier one.
  std::map<double, const std::vector<double>*> byDay;
  for (const auto& f : other)
    if (f.size() > 1 && f.size() == twinNames.size()) byDay[f[1]] = &f;
  TableDifference d;
  for (const auto& w : rows) {
    if (w.size() < 2 || w.size() != names.size() || w[1] <= afterDay) continue;
    const auto at = byDay.find(w[1]);
    if (at == byDay.end()) continue;
    const std::vector<double>& f = *at->second;
    ++d.common;
    for (size_t k = 3; k < w.size(); ++k) {
      const size_t m = twinColumn[k];
      if (m >= f.size()) continue;
      const double scale =
          isPressure(names[k]) ? std::fabs(f[m]) : std::max(std::fabs(f[m]), 1e-3 * largestRate[wellOf(names[k])]);
      const double diff = std::fabs(w[k] - f[m]);
      // With a zero scale, any difference counts as infinite and equality as zero.
      const double r = scale > 0.0 ? diff / scale : (diff > 0.0 ? HUGE_VAL : 0.0);
      // The count of common days is carried over, since the whole struct is replaced.
      if (r > d.largest) d = TableDifference{r, names[k], w[1], d.common};
    }
  }
  return d;
}

int TextTable::column(const std::string& n) const {
  const auto it = std::find(names.begin(), names.end(), n);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

TextTable readTextTable(const std::string& path) {
  TextTable t;
  t.rows = tableRows(readFile(path), &t.names);
  return t;
}

bool sameToRoundOff(double a, double b, double rel) {
  // The absolute term lets a value within 1e-15 of zero match zero. A NaN on either side makes the
  // comparison false.
  return std::fabs(a - b) <= rel * std::max(std::fabs(a), std::fabs(b)) + 1e-15;
}

std::string rowsAfterDiffer(const std::string& base, const std::string& restarted, double t, double rel) {
  const TextTable a = readTextTable(base), b = readTextTable(restarted);
  // Equal headers let one column index serve both tables.
  if (a.names != b.names) return restarted + ": other columns";
  const int day = a.column("Day"), newton = a.column("Newton");
  if (day < 0) return base + ": no Day column";
  // The margin of 1e-9 keeps out the row at the restart time itself; rows shorter or longer than
  // the header are dropped.
  auto after = [&](const TextTable& x) {
    std::vector<std::vector<double>> r;
    for (const auto& row : x.rows)
      if (row.size() == x.names.size() && row[static_cast<size_t>(day)] > t + 1e-9) r.push_back(row);
    return r;
  };
  const auto ra = after(a), rb = after(b);
  std::ostringstream why;
  // Having nothing to compare is reported as a difference, so an empty table cannot pass.
  if (ra.empty()) return base + ": no rows after day " + std::to_string(t);
  if (ra.size() != rb.size()) {
    why << restarted << ": " << rb.size() << " rows after day " << t << " against " << ra.size();
    return why.str();
  }
  for (size_t i = 0; i < ra.size(); ++i) {
    const double d = ra[i][static_cast<size_t>(day)];
    // Day and Newton count must be identical, without tolerance; a table with no Newton column
    // skips that part.
    if (d != rb[i][static_cast<size_t>(day)] ||
        (newton >= 0 && ra[i][static_cast<size_t>(newton)] != rb[i][static_cast<size_t>(newton)])) {
      why << restarted << ", row of day " << d << ": its day or Newton count " << rb[i][static_cast<size_t>(day)] << " "
          << (newton >= 0 ? rb[i][static_cast<size_t>(newton)] : 0.0) << " against "
          << (newton >= 0 ? ra[i][static_cast<size_t>(newton)] : 0.0);
      return why.str();
    }
    for (size_t k = 0; k < ra[i].size(); ++k)
      if (!sameToRoundOff(ra[i][k], rb[i][k], rel)) {
        // The default six digits could print two values that differ by 1e-8 relative as the same
        // number.
        why.precision(10);
        why << restarted << ", row of day " << d << ": " << a.names[k] << " " << rb[i][k] << " against " << ra[i][k];
        return why.str();
      }
  }
  return {};
}

void expectSameRowsAfter(const std::string& base, const std::string& restarted, double t) {
  EXPECT_EQ(rowsAfterDiffer(base, restarted, t, 1e-8), "");
}

std::vector<std::string> decksWithWells() {
  std::vector<std::string> decks;
  for (const auto& e : std::filesystem::directory_iterator(sourceDir() + "/examples"))
    if (e.path().extension() == ".txt") decks.push_back("examples/" + e.path().filename().string());
  for (const auto& e : std::filesystem::directory_iterator(sourceDir() + "/tests/regression")) {
    const std::string deck = e.path().string() + "/deck.txt";
    if (!fileExists(deck) || fileExists(e.path().string() + "/restart_of")) continue;
    // The leading newline demands the keyword at the start of a line, so a commented-out one does
    // not count. Decks under examples are taken without this check.
    if (readFile(deck).find("\nWELSPECS") == std::string::npos) continue;
    decks.push_back("tests/regression/" + e.path().filename().string() + "/deck.txt");
  }
  // Directory iteration has no fixed order; sorting gives the tests a stable one.
  std::sort(decks.begin(), decks.end());
  return decks;
}

std::string deckCaseName(const std::string& path) {
  std::string name = path;
  // "/deck.txt" must go before ".txt", or "tests/regression/msw_wells/deck.txt" would end as
  // "msw_wells_deck" instead of "msw_wells". The remaining characters are then reduced to those
  // gtest accepts in a name.
  for (const char* part : {"examples/", "tests/regression/", "/deck.txt", ".txt"})
    if (const size_t at = name.find(part); at != std::string::npos) name.erase(at, std::string(part).size());
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::string firstReports(const std::string& text, const std::string& prefix, int reports,
                         const std::vector<std::string>& drop) {
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  bool skipRecord = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    // The line after a dropped keyword goes too, whatever it contains.
    if (skipRecord) {
      skipRecord = false;
      continue;
    }
    if (std::find(drop.begin(), drop.end(), word) != drop.end()) {
      skipRecord = true;
      continue;
    }
    if (word == "OUTPUT") {
      std::string record;
      while (std::getline(in, record) && record.rfind("--", 0) == 0) continue;
      // Just the first two words survive: with prefix "run", "ASCII REPORT horizontal_producer
      // WELLS /" becomes "ASCII REPORT run /".
      std::istringstream r(record);
      std::string format, frequency;
      r >> format >> frequency;
      out << "OUTPUT\n" << format << " " << frequency << " " << prefix << " /\n";
      continue;
    }
    if (word == "TSTEP") {
      // Every value of the record, repeat counts expanded, until its "/".
      std::vector<std::string> values;
      std::string v;
      bool closed = false;
      while (!closed && in >> v) {
        if (v.rfind("--", 0) == 0) {
          std::getline(in, line);
          continue;
        }
        // The slash may stand alone or be attached to the last value, as in "5.0/".
        if (v.back() == '/') {
          closed = true;
          v.pop_back();
          if (v.empty()) break;
        }
        // "2*1.0 5.0 /" expands to 1.0, 1.0 and 5.0, so a limit of two reports writes "1.0 1.0 /".
        const size_t star = v.find('*');
        const int n = star == std::string::npos ? 1 : std::atoi(v.substr(0, star).c_str());
        for (int i = 0; i < n; ++i) values.push_back(star == std::string::npos ? v : v.substr(star + 1));
      }
      out << "TSTEP\n";
      for (int i = 0; i < reports && i < static_cast<int>(values.size()); ++i) out << values[i] << " ";
      out << "/\nEND\n";
      return out.str();
    }
    out << line << "\n";
  }
  // Reached when the deck has no TSTEP: the text is returned uncut, with its other edits.
  return out.str();
}

std::vector<std::unique_ptr<InputSection>> readDeckText(const std::string& text, const SectionPrep& prepare,
                                                        const std::vector<NamedText>& includedFiles) {
  std::string dir = makeTempDir("deck");
  writeFile(dir + "/deck.txt", text);
  // Included files must exist before the reader meets their names in the deck.
  for (const auto& [name, body] : includedFiles) writeFile(dir + "/" + name, body);
  std::vector<std::unique_ptr<InputSection>> sections;
  Keywords reader(sections);
  sections.push_back(std::make_unique<InputSection>());
  if (prepare) prepare(*sections.back());
  // The raw pointer survives growth of the vector, because the section itself lives on the heap.
  reader.currentSection = sections.back().get();
  reader.openFile(dir + "/deck.txt");
  // The base loop: the tests look at the section that a missing TSTEP leaves open.
  reader.InputReader::readInput();
  return sections;
}
}  // namespace testsupport
