// Whole runs of the real binary: a run restarted from a middle report of an
// earlier run's results file reproduces the uninterrupted run record for
// record (HDF5) and row for row (".rates.txt"), and a run that dies between
// reports leaves files that read back and restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "file_size_limit.h"
#include "h5_read.h"
#include "output/Hdf5Utils.h"
#include "support/deck_tables.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
// Datasets with one entry per record: not the active window's cells, nor the
// list of wells a limit shut (one row per shut).
bool perRecord(const std::string& name) {
  return !name.ends_with("ACTIVE_CELLS") && name.find("WELL_SHUT_") == std::string::npos;
}
// Dead oil on 5 x 5 x 2 cells, an injector and a producer; two input
// sections, so that a restart inside the second replays the first.
std::string deck(const std::string& restart, const std::string& prefix, const std::string& secondSection,
                 const std::string& frequency) {
  std::string d = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
LINEAR
SUPERLU /
/
VERBOSE
ALL BRIEF /
DIMENS
5 5 2 /
DX
50*20.0 /
DY
50*20.0 /
DZ
50*5.0 /
PERMX
50*100.0 /
PERMY
50*100.0 /
PERMZ
50*10.0 /
PORO
50*0.2 /
ROCK
200.0 4.0e-5 /
DEPTH
25*1000.0 25*1005.0 /
PRESSURE
50*200.0 /
SWAT
50*0.2 /
FIPNUM
25*1 25*2 /
)" + std::string(testdecks::kDeadOilTables) + R"(WELSPECS
INJ G 1 1 1000.0 /
PROD G 5 5 1000.0 /
/
COMPDAT
INJ 1 1 1 2 OPEN /
PROD 5 5 1 2 OPEN /
/
WCONINJE
INJ WATER OPEN RATE 50.0 400.0 * /
/
WELLSTRE
INJ 1.0 0.0 /
/
WCONPROD
PROD OPEN BHP * * * * * 150.0 /
/
)";
  d += restart;
  d += "OUTPUT\nHDF5 " + frequency + " " + prefix + " /\nTSTEP\n2*10.0 /\n" + secondSection + "END\n";
  return d;
}

const char* kSecondSection = "WCONPROD\nPROD OPEN BHP * * * * * 160.0 /\n/\nTSTEP\n3*10.0 /\n";
// The same first section, then five thousand steps of 0.002 days before the
// next report: the run is still going long after the report at day 20, even
// when a loaded machine is slow to stop it.
const char* kSlowSection = "TUNING\n0.002 0.002 /\nTSTEP\n1*10.0 /\n";

// ---- Reading any dataset of the results file back, record by record ----

struct Dataset {
  hid_t id = -1, type = -1, space = -1;
  std::vector<hsize_t> dims;
  Dataset(hid_t file, const std::string& path) {
    id = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
    if (id < 0) return;
    const hid_t fileType = H5Dget_type(id);
    type = H5Tget_native_type(fileType, H5T_DIR_ASCEND);
    H5Tclose(fileType);
    space = H5Dget_space(id);
    dims.resize(static_cast<size_t>(H5Sget_simple_extent_ndims(space)));
    H5Sget_simple_extent_dims(space, dims.data(), nullptr);
  }
  ~Dataset() {
    if (space >= 0) H5Sclose(space);
    if (type >= 0) H5Tclose(type);
    if (id >= 0) H5Dclose(id);
  }
  // Every element of one record (the last dimension counts records).
  size_t elementsPerRecord() const {
    size_t n = 1;
    for (size_t i = 0; i + 1 < dims.size(); ++i) n *= dims[i];
    return n;
  }
  std::vector<unsigned char> record(hsize_t k) const {
    std::vector<hsize_t> start(dims.size(), 0), count = dims;
    start.back() = k;
    count.back() = 1;
    const size_t n = elementsPerRecord();
    std::vector<unsigned char> buf(n * H5Tget_size(type));
    if (n == 0) return buf;
    const hid_t fs = H5Scopy(space);
    H5Sselect_hyperslab(fs, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr);
    const hid_t ms = H5Screate_simple(static_cast<int>(count.size()), count.data(), nullptr);
    H5Dread(id, type, ms, fs, H5P_DEFAULT, buf.data());
    H5Sclose(ms);
    H5Sclose(fs);
    return buf;
  }
  void reclaim(std::vector<unsigned char>& buf) const {
    const hsize_t n = elementsPerRecord();
    if (n == 0 || !H5Tdetect_class(type, H5T_VLEN)) return;
    const hid_t ms = H5Screate_simple(1, &n, nullptr);
    H5Dvlen_reclaim(type, ms, H5P_DEFAULT, buf.data());
    H5Sclose(ms);
  }
};

// Bit-for-bit comparison of one element, following variable-length members
// into their sequences; describes the first difference.
bool sameElement(hid_t type, const unsigned char* a, const unsigned char* b, std::string& why) {
  switch (H5Tget_class(type)) {
    case H5T_COMPOUND:
      for (int m = 0; m < H5Tget_nmembers(type); ++m) {
        const hid_t mt = H5Tget_member_type(type, static_cast<unsigned>(m));
        const size_t off = H5Tget_member_offset(type, static_cast<unsigned>(m));
        const bool same = sameElement(mt, a + off, b + off, why);
        H5Tclose(mt);
        if (!same) {
          char* name = H5Tget_member_name(type, static_cast<unsigned>(m));
          why = std::string("member ") + name + ": " + why;
          H5free_memory(name);
          return false;
        }
      }
      return true;
    case H5T_VLEN: {
      hvl_t va, vb;
      std::memcpy(&va, a, sizeof va);
      std::memcpy(&vb, b, sizeof vb);
      if (va.len != vb.len) {
        why = "lengths " + std::to_string(va.len) + " and " + std::to_string(vb.len);
        return false;
      }
      const hid_t base = H5Tget_super(type);
      const size_t size = H5Tget_size(base);
      bool same = true;
      for (size_t i = 0; same && i < va.len; ++i)
        same = sameElement(base, static_cast<const unsigned char*>(va.p) + i * size,
                           static_cast<const unsigned char*>(vb.p) + i * size, why);
      H5Tclose(base);
      return same;
    }
    default: {
      const size_t size = H5Tget_size(type);
      if (std::memcmp(a, b, size) == 0) return true;
      if (H5Tequal(type, H5T_NATIVE_DOUBLE) > 0) {
        double x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        char text[96];
        std::snprintf(text, sizeof text, "%.17g and %.17g", x, y);
        why = text;
      } else if (H5Tequal(type, H5T_NATIVE_INT) > 0) {
        int x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        why = std::to_string(x) + " and " + std::to_string(y);
      } else {
        why = "bytes differ";
      }
      return false;
    }
  }
}

herr_t collect(hid_t, const char* name, const H5O_info_t* info, void* out) {
  if (info->type == H5O_TYPE_DATASET) static_cast<std::vector<std::string>*>(out)->push_back(name);
  return 0;
}

std::vector<std::string> datasetsOf(hid_t file) {
  std::vector<std::string> names;
  H5Ovisit(file, H5_INDEX_NAME, H5_ITER_NATIVE, collect, &names);
  return names;
}

// Every record of every dataset of both files, one line per difference, bit
// for bit: the record holds the cells' whole rows and the restarted run
// starts from them as the uninterrupted run went on from them. A cell's
// carried remainder is a small difference of large contents, so any
// round-off in the restart shows there first.
std::string compareResults(const std::string& fileA, const std::string& fileB) {
  h5read::File a(fileA), b(fileB);
  if (a.id < 0 || b.id < 0) return "a file does not open";
  std::ostringstream out;
  const std::vector<std::string> names = datasetsOf(a);
  if (names != datasetsOf(b)) out << "the files hold different datasets\n";
  for (const std::string& name : names) {
    Dataset da(a, name), db(b, name);
    if (db.id < 0) continue;
    if (da.dims != db.dims) {
      out << name << ": extents differ\n";
      continue;
    }
    for (hsize_t k = 0; k < da.dims.back(); ++k) {
      std::vector<unsigned char> ra = da.record(k), rb = db.record(k);
      const size_t size = H5Tget_size(da.type);
      std::string why;
      for (size_t e = 0; e < da.elementsPerRecord(); ++e)
        if (!sameElement(da.type, &ra[e * size], &rb[e * size], why)) {
          out << name << " record " << k << " element " << e << ": " << why << "\n";
          break;
        }
      da.reclaim(ra);
      db.reclaim(rb);
    }
  }
  return out.str();
}

// ---- The text files ----

std::vector<std::vector<std::string>> rows(const std::string& path) {
  std::vector<std::vector<std::string>> r;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    r.emplace_back();
    for (std::string w; words >> w;) r.back().push_back(w);
  }
  return r;
}

std::string deckFile(const std::string& dir, const std::string& restart, const std::string& prefix,
                     const char* second = kSecondSection, const char* frequency = "REPORT") {
  const std::string name = dir + "/" + prefix + ".txt";
  writeFile(name, deck(restart, prefix, second, frequency));
  return name;
}

// The double of the last complete row's "Day" column; -1 without one.
double lastDay(const std::string& ratesFile) {
  const std::string text = readFile(ratesFile);
  const size_t end = text.rfind('\n');
  if (end == std::string::npos || end == 0) return -1.0;
  const size_t begin = text.rfind('\n', end - 1), from = begin == std::string::npos ? 0 : begin + 1;
  std::istringstream row(text.substr(from, end - from));
  std::string ts, day;
  row >> ts >> day;
  try {
    return std::stod(day);
  } catch (...) {
    return -1.0;
  }
}

class RestartRun : public ::testing::Test {
 protected:
  // The uninterrupted run, once for all tests.
  static void SetUpTestSuite() {
    dir = makeTempDir("restart_runs");
    full = runPorosim("'" + deckFile(dir, "", "full") + "'", dir);
  }
  void SetUp() override { ASSERT_EQ(full.status, 0) << full.output; }
  testsupport::RunResult restartFrom(const std::string& file, const std::string& time, const std::string& prefix) {
    return runPorosim("'" + deckFile(dir, "RESTART\n" + file + " " + time + " /\n", prefix) + "'", dir);
  }
  static std::string dir;
  static testsupport::RunResult full;
};
std::string RestartRun::dir;
testsupport::RunResult RestartRun::full;

// The run `prefix`, restarted from a record of the run `fullPrefix`, against
// that run: the HDF5 records (see compareResults) and every rates and FIPS row
// from the restart record's own row on, as printed, the step count "TS" going
// on from the record's. Only the restart row's "Newton" is 0: no step was
// taken yet.
void expectReproduced(const std::string& dir, const std::string& fullPrefix, const std::string& prefix) {
  EXPECT_EQ(compareResults(dir + "/" + fullPrefix + ".vars.h5", dir + "/" + prefix + ".vars.h5"), "");
  for (const char* kind : {".rates.txt", ".FIPS.txt"}) {
    SCOPED_TRACE(kind);
    const auto full = rows(dir + "/" + fullPrefix + kind), restarted = rows(dir + "/" + prefix + kind);
    ASSERT_GE(restarted.size(), 2u);
    EXPECT_EQ(restarted[0], full[0]);  // the header
    size_t first = 1;  // the uninterrupted run's row at the restart time
    while (first < full.size() && full[first][1] != restarted[1][1]) ++first;
    ASSERT_EQ(restarted.size() - 1, full.size() - first);
    for (size_t i = 1; i < restarted.size(); ++i) {
      const auto& f = full[first + i - 1];
      const auto& s = restarted[i];
      ASSERT_EQ(s.size(), f.size());
      EXPECT_EQ(s[0], f[0]) << "row " << i;
      EXPECT_EQ(s[1], f[1]) << "row " << i;
      EXPECT_EQ(s[2], i == 1 ? "0" : f[2]) << "row " << i;
      EXPECT_EQ(std::vector(s.begin() + 3, s.end()), std::vector(f.begin() + 3, f.end())) << "row " << i;
    }
  }
}
}  // namespace

// Restarted from records inside the first section, at its end and inside the
// second (whose positioning replays the first section), and from the last
// record; a restart time between records snaps to the earlier one.
TEST_F(RestartRun, RestartedRunReproducesTheUninterruptedOne) {
  {
    h5read::File f(dir + "/full.vars.h5");
    ASSERT_EQ(h5read::all<double>(f, "/RESTART/TIMES"), (std::vector<double>{0, 10, 20, 30, 40, 50}));
  }
  struct Case {
    const char* time;  // the restart time asked for
    hsize_t record;    // the record it snaps to
  };
  for (const Case& c : {Case{"15.0", 1}, Case{"20.0", 2}, Case{"30.0", 3}, Case{"50.0", 5}}) {
    SCOPED_TRACE(c.time);
    const std::string prefix = std::string("from") + std::to_string(c.record);
    const auto res = restartFrom("full.vars.h5", c.time, prefix);
    ASSERT_EQ(res.status, 0) << res.output;
    expectReproduced(dir, "full", prefix);
  }
  // The state comes from the record: a restart deck needs no initial pressure.
  const std::string name = dir + "/nopressure.txt";
  std::string text = deck("RESTART\nfull.vars.h5 20.0 /\n", "nopressure", kSecondSection, "REPORT");
  const size_t at = text.find("PRESSURE\n50*200.0 /\n");
  ASSERT_NE(at, std::string::npos);
  writeFile(name, text.erase(at, std::string("PRESSURE\n50*200.0 /\n").size()));
  const auto res = runPorosim("'" + name + "'", dir);
  ASSERT_EQ(res.status, 0) << res.output;
  expectReproduced(dir, "full", "nopressure");
}

// With a record after every step, a record between reports puts the report
// position back inside an interval (the time since the last report and the
// report cursor of the record).
TEST_F(RestartRun, RestartFromARecordBetweenReports) {
  ASSERT_EQ(runPorosim("'" + deckFile(dir, "", "steps", kSecondSection, "TIME") + "'", dir).status, 0);
  std::vector<double> times;
  {
    h5read::File f(dir + "/steps.vars.h5");
    times = h5read::all<double>(f, "/RESTART/TIMES");
  }
  // The last record at or before day 19.9: a step inside the interval 10 to 20.
  hsize_t k = 0;
  while (k + 1 < times.size() && times[k + 1] <= 19.9) ++k;
  ASSERT_GT(times[k], 10.0);
  const auto res = runPorosim(
      "'" + deckFile(dir, "RESTART\nsteps.vars.h5 19.9 /\n", "midsteps", kSecondSection, "TIME") + "'", dir);
  ASSERT_EQ(res.status, 0) << res.output;
  expectReproduced(dir, "steps", "midsteps");
}

// A run killed between two reports (by SIGKILL, in the middle of a section of
// many small steps) leaves a results file that opens, with as many records in
// every dataset as "/RESTART/TIMES" holds, equal bit for bit to the
// uninterrupted run's, and complete text rows; a run restarted from it
// reproduces the uninterrupted run.
TEST_F(RestartRun, RunKilledBetweenReportsLeavesReadableFiles) {
  const std::string deckName = deckFile(dir, "", "killed", kSlowSection), rates = dir + "/killed.rates.txt";
  const std::string binary = testsupport::binaryPath();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(binary.c_str(), binary.c_str(), deckName.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Killed some fifty steps after the report at day 20, long before day 30.
  bool killed = false;
  for (int i = 0; i < 20000 && !killed; ++i) {
    if (lastDay(rates) > 20.5) killed = kill(pid, SIGKILL) == 0;
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    usleep(1000);
  }
  int status = 0;
  if (killed) waitpid(pid, &status, 0);
  ASSERT_TRUE(killed && WIFSIGNALED(status)) << "the run ended before it could be stopped";
  const double day = lastDay(rates);
  EXPECT_GT(day, 20.0);
  EXPECT_LT(day, 30.0);

  {
    h5read::File f(dir + "/killed.vars.h5");
    ASSERT_GE(f.id, 0);
    ASSERT_EQ(h5read::all<double>(f, "/RESTART/TIMES"), (std::vector<double>{0, 10, 20}));
    // "ACTIVE_CELLS" is written only with the active window, the well shuts
    // only when a limit shuts a well.
    for (const std::string& name : datasetsOf(f))
      EXPECT_EQ(Dataset(f, name).dims.back(), perRecord(name) ? 3u : 0u) << name;
    h5read::File a(dir + "/full.vars.h5");
    for (const std::string& name : datasetsOf(f)) {
      if (!perRecord(name)) continue;
      const Dataset dk(f, name), dfull(a, name);
      std::vector<unsigned char> x, y;
      for (hsize_t k = 0; k < 3; ++k) {
        x = dk.record(k);
        y = dfull.record(k);
        std::string why;
        const size_t size = H5Tget_size(dk.type);
        for (size_t e = 0; e < dk.elementsPerRecord() && why.empty(); ++e)
          if (!sameElement(dk.type, &x[e * size], &y[e * size], why))
            ADD_FAILURE() << name << " record " << k << " element " << e << ": " << why;
        dk.reclaim(x);
        dfull.reclaim(y);
      }
    }
  }
  // Every row is whole: as many columns as the header.
  for (const char* file : {"/killed.rates.txt", "/killed.FIPS.txt"}) {
    const std::string text = readFile(dir + file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << file;
    const auto r = rows(dir + file);
    for (size_t i = 1; i < r.size(); ++i) ASSERT_EQ(r[i].size(), r[0].size()) << file << " row " << i;
  }

  const auto res = restartFrom("killed.vars.h5", "20.0", "afterkill");
  ASSERT_EQ(res.status, 0) << res.output;
  EXPECT_EQ(compareResults(dir + "/full.vars.h5", dir + "/afterkill.vars.h5"), "");
}

// Kills at moments spread over a run that writes a record after every step,
// so that most land inside a report: the results file keeps, in every
// dataset, each record that "/RESTART/TIMES" counts (a kill inside a report
// used to leave "WELL_STATES" one record short, and the restart went on
// without the well states), and a run restarted from its last record
// reproduces the uninterrupted run.
TEST_F(RestartRun, RunKilledAtAnyMomentRestartsFromItsLastRecord) {
  const std::string binary = testsupport::binaryPath();
  const auto start = [&](const std::string& deckName) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(binary.c_str(), binary.c_str(), deckName.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  // The uninterrupted run, timed to spread the kills over it.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(runPorosim("'" + deckFile(dir, "", "every", kSecondSection, "TIME") + "'", dir).status, 0);
  const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> moment(0.0, 0.8 * span);
  int restarted = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string prefix = "kill" + std::to_string(i);
    SCOPED_TRACE(prefix);
    const pid_t pid = start(deckFile(dir, "", prefix, kSecondSection, "TIME"));
    ASSERT_GT(pid, 0);
    // From the first row on (the set-up done and the results file made).
    for (int wait = 0; wait < 20000 && lastDay(dir + "/" + prefix + ".rates.txt") < 0.0; ++wait) usleep(500);
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Opened as a restart opens it: a kill inside a writer's close leaves
    // the file to be repaired first.
    std::vector<double> times;
    {
      H5Id f = openFile(dir + "/" + prefix + ".vars.h5", false);
      ASSERT_TRUE(f.valid());
      times = h5read::all<double>(f, "/RESTART/TIMES");
      // A kill inside the last close may leave "TIMES" grown without its
      // value (read as 0): the complete records are those whose times increase.
      size_t complete = times.empty() ? 0 : 1;
      while (complete < times.size() && times[complete] > times[complete - 1]) ++complete;
      times.resize(complete);
      for (const std::string& name : datasetsOf(f)) {
        if (name.ends_with("ACTIVE_CELLS") || name.starts_with("RESTART/")) continue;
        const Dataset d(f, name);
        ASSERT_FALSE(d.dims.empty()) << name;
        EXPECT_GE(d.dims.back(), times.size()) << name;
      }
    }
    // From the initial record alone a restart is a new run whose first step
    // is grown as after a converged one: nothing to compare.
    if (times.size() < 2) continue;
    char time[32];
    std::snprintf(time, sizeof time, "%.17g", times.back());
    const std::string restart = "RESTART\n" + prefix + ".vars.h5 " + time + " /\n";
    const auto res = runPorosim("'" + deckFile(dir, restart, "re" + prefix, kSecondSection, "TIME") + "'", dir);
    ASSERT_EQ(res.status, 0) << res.output;
    // A kill inside a report leaves records past the last "TIMES": the
    // restart copies only the complete ones.
    expectReproduced(dir, "every", "re" + prefix);
    ++restarted;
  }
  EXPECT_GT(restarted, 0);
}

// A run killed inside the close of its results file leaves the superblock,
// which HDF5 writes last, with the end of allocation of the session before,
// while the indexes already on the disk point past it: HDF5 refuses to read
// there ("addr overflow") and the restart found no record. A complete file
// whose end of allocation is cut back below the last report's values stands
// in for it. The restart repairs the file in place and says so; when the file
// cannot be written (here another program holds it open, and HDF5's lock
// refuses a writer) it is read as it is. Either way the restart reproduces the
// uninterrupted run.
TEST_F(RestartRun, RestartFromAFileLeftUnclosedRecoversIt) {
  for (const bool heldOpen : {false, true}) {
    SCOPED_TRACE(heldOpen ? "held open" : "repaired");
    const std::string name = heldOpen ? "unclosedheld" : "unclosed";
    const std::string path = dir + "/" + name + ".vars.h5";
    std::filesystem::copy_file(dir + "/full.vars.h5", path, std::filesystem::copy_options::overwrite_existing);
    const auto size = static_cast<uint64_t>(std::filesystem::file_size(path));
    {
      // Version 0 superblock: the end-of-file address at byte 40.
      std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
      char version = -1;
      uint64_t eoa = 0;
      io.seekg(8);
      io.read(&version, 1);
      io.seekg(40);
      io.read(reinterpret_cast<char*>(&eoa), sizeof eoa);
      ASSERT_EQ(version, 0);
      ASSERT_EQ(eoa, size);
      eoa = size - 40;  // the last report's six values, the last thing written
      io.seekp(40);
      io.write(reinterpret_cast<const char*>(&eoa), sizeof eoa);
    }
    const auto timesReadBack = [&] {
      H5Quiet quiet;
      h5read::File f(path);
      std::vector<double> t(6);
      const hid_t d = H5Dopen2(f, "/RESTART/TIMES", H5P_DEFAULT);
      const bool ok = d >= 0 && H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, t.data()) >= 0;
      if (d >= 0) H5Dclose(d);
      return ok && t == std::vector<double>{0, 10, 20, 30, 40, 50};
    };
    ASSERT_FALSE(timesReadBack());
    std::optional<h5read::File> holder;
    if (heldOpen) holder.emplace(path);
    const auto res = restartFrom(name + ".vars.h5", "40.0", "from" + name);
    holder.reset();
    ASSERT_EQ(res.status, 0) << res.output;
    EXPECT_NE(res.output.find("Warning: results file \"" + path + "\" was not closed by the run that wrote it (its "
                              "end of allocation " + std::to_string(size - 40) + " lies below its end of file " +
                              std::to_string(size) + "); " +
                              (heldOpen ? "it cannot be repaired and is read as it is."
                                        : "its allocation now reaches the end of the file.")),
              std::string::npos)
        << res.output;
    EXPECT_EQ(timesReadBack(), !heldOpen);
    expectReproduced(dir, "full", "from" + name);
  }
}

// A results file whose last restart record a dataset lacks (written by a run
// stopped inside a report before the records were ordered, or on a full
// disk): the restart from it stops with a message naming the dataset,
// status 1, instead of going on without the well states.
TEST_F(RestartRun, RestartFromARecordADatasetLacksIsRefused) {
  const std::string cut = dir + "/cut.vars.h5";
  std::filesystem::copy_file(dir + "/full.vars.h5", cut, std::filesystem::copy_options::overwrite_existing);
  {
    const hid_t f = H5Fopen(cut.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t d = H5Dopen2(f, "/FLOW_TRANSPORT/WELL_STATES", H5P_DEFAULT);
    std::vector<hsize_t> dims = Dataset(f, "/FLOW_TRANSPORT/WELL_STATES").dims;
    ASSERT_EQ(dims.size(), 2u);
    dims[1] -= 1;  // the last record lost
    EXPECT_GE(H5Dset_extent(d, dims.data()), 0);
    H5Dclose(d);
    H5Fclose(f);
  }
  const auto res = restartFrom("cut.vars.h5", "50.0", "fromcut");
  EXPECT_EQ(res.status, 1) << res.output;
  EXPECT_NE(res.output.find("Restart file " + dir + "/cut.vars.h5: record 5 is missing from "
                            "\"/FLOW_TRANSPORT/WELL_STATES\""),
            std::string::npos)
      << res.output;
}

// A disk that fills during the run (a file-size limit stands in for it): the
// run stops with its message, and the results file opens and holds, in every
// dataset, each record that "/RESTART/TIMES" counts, at the times of the
// uninterrupted run; a restart from the last of them reproduces that run. A
// full disk used to leave a time that was never written ({0, 91.25, 0}, or a
// file cut short that no longer opened), and the restart from it crashed.
TEST_F(RestartRun, FullDiskLeavesCompleteRecordsThatRestart) {
  ASSERT_EQ(runPorosim("'" + deckFile(dir, "", "steady", kSecondSection, "TIME") + "'", dir).status, 0);
  std::vector<double> fullTimes;
  {
    h5read::File f(dir + "/steady.vars.h5");
    fullTimes = h5read::all<double>(f, "/RESTART/TIMES");
  }
  const auto size = static_cast<double>(std::filesystem::file_size(dir + "/steady.vars.h5"));
  int restarted = 0;
  // Both past the first two reports, which go unguarded (the file holds
  // nothing yet that a restart needs); the guard of the later ones stops the
  // run at different reports.
  for (double part : {0.45, 0.99}) {
    const std::string prefix = "disk" + std::to_string(static_cast<int>(part * 100));
    SCOPED_TRACE(prefix);
    testsupport::RunResult r;
    {
      FileSizeLimit limit(static_cast<rlim_t>(part * size));
      r = runPorosim("'" + deckFile(dir, "", prefix, kSecondSection, "TIME") + "'", dir);
    }
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(prefix + ".vars.h5 (the disk is full"), std::string::npos) << r.output;
    std::vector<double> times;
    {
      h5read::File f(dir + "/" + prefix + ".vars.h5");
      ASSERT_GE(f.id, 0);
      times = h5read::all<double>(f, "/RESTART/TIMES");
      ASSERT_LT(times.size(), fullTimes.size());
      EXPECT_EQ(times, std::vector<double>(fullTimes.begin(), fullTimes.begin() + times.size()));
      for (const std::string& name : datasetsOf(f)) {
        if (!perRecord(name)) continue;
        EXPECT_GE(Dataset(f, name).dims.back(), times.size()) << name;
      }
    }
    if (times.size() < 2) continue;
    char time[32];
    std::snprintf(time, sizeof time, "%.17g", times.back());
    const std::string restart = "RESTART\n" + prefix + ".vars.h5 " + time + " /\n";
    const auto res = runPorosim("'" + deckFile(dir, restart, "re" + prefix, kSecondSection, "TIME") + "'", dir);
    ASSERT_EQ(res.status, 0) << res.output;
    expectReproduced(dir, "steady", "re" + prefix);
    ++restarted;
  }
  EXPECT_GT(restarted, 0);
}

// A results file whose last time was never written (the file of a full disk
// from before: "/RESTART/TIMES" one longer, its last element the fill value
// 0): a restart from a complete time goes on as from the whole file; a time
// past them would need the incomplete record and stops, naming the dataset.
TEST_F(RestartRun, RestartPastAnUnwrittenTimeIsRefused) {
  const std::string cut = dir + "/unwritten.vars.h5";
  std::filesystem::copy_file(dir + "/full.vars.h5", cut, std::filesystem::copy_options::overwrite_existing);
  {
    h5read::File f(cut, true);
    ASSERT_GE(f.id, 0);
    const hid_t d = H5Dopen2(f, "/RESTART/TIMES", H5P_DEFAULT);
    hsize_t n = 7;
    EXPECT_GE(H5Dset_extent(d, &n), 0);
    H5Dclose(d);
  }
  const auto refused = restartFrom("unwritten.vars.h5", "60.0", "pastunwritten");
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("Restart file " + cut + ": record 6 of \"/RESTART/TIMES\" is not complete; the run "
                                "that wrote the file stopped while writing it. Restart from 50 or earlier.\n"),
            std::string::npos)
      << refused.output;
  const auto res = restartFrom("unwritten.vars.h5", "50.0", "fromunwritten");
  ASSERT_EQ(res.status, 0) << res.output;
  expectReproduced(dir, "full", "fromunwritten");
}
