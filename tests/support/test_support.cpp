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
pid_t maker = 0;

void removeMadeDirs() {
  if (getpid() != maker || !::testing::UnitTest::GetInstance()->Passed()) return;
  std::error_code ignored;
  for (const auto& dir : madeDirs()) std::filesystem::remove_all(dir, ignored);
}
}  // namespace

std::string makeTempDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("porosim_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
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
  std::string cmd = "cd '" + cwd + "' && '" + binaryPath() + "' " + args + " 2>&1";
  RunResult r{0, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1000, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.output.append(buf, n);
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
  const size_t at = output.rfind("Totals:");
  double time = 0.0;
  if (at != std::string::npos)
    std::sscanf(output.c_str() + at, "Totals: %lf, %d(%d), %d(%d)", &time, &t.steps, &t.failedSteps, &t.newton,
                &t.wastedNewton);
  return t;
}

TableDifference largestRateDifference(const std::string& table, const std::string& twin) {
  std::vector<std::string> names;
  const auto rows = tableRows(table, &names);
  const auto other = tableRows(twin);
  auto wellOf = [&names](size_t k) { return names[k].substr(0, names[k].find(':')); };
  auto isPressure = [&names](size_t k) { return names[k].find(":BHP") != std::string::npos; };
  std::map<std::string, double> largestRate;
  for (const auto& f : other)
    for (size_t k = 3; k < f.size() && k < names.size(); ++k)
      if (!isPressure(k)) largestRate[wellOf(k)] = std::max(largestRate[wellOf(k)], std::fabs(f[k]));
  std::map<double, const std::vector<double>*> byDay;
  for (const auto& f : other)
    if (f.size() > 1) byDay[f[1]] = &f;
  TableDifference d;
  for (const auto& w : rows) {
    if (w.size() < 2) continue;
    const auto at = byDay.find(w[1]);
    if (at == byDay.end() || at->second->size() != w.size()) continue;
    const std::vector<double>& f = *at->second;
    ++d.common;
    for (size_t k = 3; k < w.size() && k < names.size(); ++k) {
      const double scale = isPressure(k) ? std::fabs(f[k]) : std::max(std::fabs(f[k]), 1e-3 * largestRate[wellOf(k)]);
      const double diff = std::fabs(w[k] - f[k]);
      const double r = scale > 0.0 ? diff / scale : (diff > 0.0 ? HUGE_VAL : 0.0);
      if (r > d.largest) d = TableDifference{r, names[k], w[1], d.common};
    }
  }
  return d;
}

std::vector<std::unique_ptr<InputSection>> readDeckText(const std::string& text, const SectionPrep& prepare,
                                                        const std::vector<NamedText>& includedFiles) {
  std::string dir = makeTempDir("deck");
  writeFile(dir + "/deck.txt", text);
  for (const auto& [name, body] : includedFiles) writeFile(dir + "/" + name, body);
  std::vector<std::unique_ptr<InputSection>> sections;
  Keywords reader(sections);
  sections.push_back(std::make_unique<InputSection>());
  if (prepare) prepare(*sections.back());
  reader.currentSection = sections.back().get();
  reader.openFile(dir + "/deck.txt");
  // The base loop: the tests look at the section that a missing TSTEP leaves open.
  reader.InputReader::readInput();
  return sections;
}
}  // namespace testsupport
