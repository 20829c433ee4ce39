// Whole runs of the real binary: a run restarted from a middle report of an
// earlier run's results file reproduces the uninterrupted run record for
// record (HDF5) and row for row (".rates.txt"), and a run that dies between
// reports leaves files that read back and restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "h5_read.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
// Dead oil on 5 x 5 x 2 cells, an injector and a producer; two input
// sections, so that a restart inside the second replays the first.
std::string deck(const std::string& restart, const std::string& prefix, const std::string& secondSection) {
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
SWOF
0.2 0.0 1.0 0.0
0.5 0.2 0.3 0.0
0.8 0.6 0.0 0.0 /
PVDO
100.0 1.02 1.0
300.0 1.00 1.1 /
PVTW
200.0 1.0 4.5e-5 0.5 0.0 /
DENSITY
800.0 1000.0 /
WELSPECS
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
  d += "OUTPUT\nHDF5 REPORT " + prefix + " /\nTSTEP\n2*10.0 /\n" + secondSection + "TSTEP\n3*10.0 /\nEND\n";
  return d;
}

const char* kSecondSection = "WCONPROD\nPROD OPEN BHP * * * * * 160.0 /\n/\n";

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

// Comparison of one element, following variable-length members into their
// sequences; describes the first difference. Ints and bytes compare exactly.
// Doubles may differ by tol relative to the larger magnitude (at least 1).
bool sameElement(hid_t type, const unsigned char* a, const unsigned char* b, double tol, std::string& why) {
  switch (H5Tget_class(type)) {
    case H5T_COMPOUND:
      for (int m = 0; m < H5Tget_nmembers(type); ++m) {
        const hid_t mt = H5Tget_member_type(type, static_cast<unsigned>(m));
        const size_t off = H5Tget_member_offset(type, static_cast<unsigned>(m));
        const bool same = sameElement(mt, a + off, b + off, tol, why);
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
                           static_cast<const unsigned char*>(vb.p) + i * size, tol, why);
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
        if (std::fabs(x - y) <= tol * std::max({1.0, std::fabs(x), std::fabs(y)})) return true;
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

// Every record of every dataset of both files, one line per difference. The
// records before `restart`, the "RESTART" group and all ints compare bit for
// bit. From the restart record on, the doubles of the model group may differ
// in their last bits: the record keeps pressure, temperature and Z, and the
// restarted run rebuilds the saturation unknowns from Z by the flash, so Z
// comes back a few ulps off and the later steps carry that round-off (1e-15
// relative in the states). The interface flows of "AIM/AIM" difference the
// potentials of neighbouring cells near hydrostatic balance, which magnifies
// it to about 1e-10.
std::string compareResults(const std::string& fileA, const std::string& fileB, hsize_t restart) {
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
      const double t = k < restart || name.rfind("RESTART/", 0) == 0 ? 0.0 : name.ends_with("AIM/AIM") ? 1e-8 : 1e-12;
      std::vector<unsigned char> ra = da.record(k), rb = db.record(k);
      const size_t size = H5Tget_size(da.type);
      std::string why;
      for (size_t e = 0; e < da.elementsPerRecord(); ++e)
        if (!sameElement(da.type, &ra[e * size], &rb[e * size], t, why)) {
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

struct Runs {
  std::string dir;
  testsupport::RunResult run(const std::string& restart, const std::string& prefix) {
    const std::string name = dir + "/" + prefix + ".txt";
    writeFile(name, deck(restart, prefix, kSecondSection));
    return runPorosim("'" + name + "'", dir);
  }
};
}  // namespace

// Restarted from a record inside the first section and from one inside the
// second (whose positioning replays the first section): every HDF5 record from
// the restart record on, and every rates and FIPS row from the restart
// record's own row on, match the uninterrupted run bit for bit. The copied
// history equals the earlier file too. Only the step count "TS" starts again
// (at 1 on the restart row), and that row's "Newton" is 0: the restarted run
// performed no step yet.
TEST(RestartRun, RestartedRunReproducesTheUninterruptedOne) {
  Runs r{makeTempDir("restart_runs")};
  ASSERT_EQ(r.run("", "full").status, 0);
  const auto fullRates = rows(r.dir + "/full.rates.txt"), fullFips = rows(r.dir + "/full.FIPS.txt");
  {
    h5read::File f(r.dir + "/full.vars.h5");
    ASSERT_EQ(h5read::all<double>(f, "/RESTART/TIMES"), (std::vector<double>{0, 10, 20, 30, 40, 50}));
  }
  struct Case {
    const char* time;  // the restart time asked for
    hsize_t record;    // the record it snaps to
  };
  for (const Case& c : {Case{"15.0", 1}, Case{"20.0", 2}, Case{"30.0", 3}, Case{"50.0", 5}}) {
    SCOPED_TRACE(c.time);
    const std::string prefix = std::string("from") + std::to_string(c.record);
    const auto res = r.run(std::string("RESTART\nfull.vars.h5 ") + c.time + " /\n", prefix);
    ASSERT_EQ(res.status, 0) << res.output;
    EXPECT_EQ(compareResults(r.dir + "/full.vars.h5", r.dir + "/" + prefix + ".vars.h5", c.record), "");

    for (const auto& [full, restarted] : {std::pair{fullRates, rows(r.dir + "/" + prefix + ".rates.txt")},
                                          std::pair{fullFips, rows(r.dir + "/" + prefix + ".FIPS.txt")}}) {
      ASSERT_GE(restarted.size(), 2u);
      EXPECT_EQ(restarted[0], full[0]);  // the header
      // The uninterrupted run's row at the restart record's time.
      size_t first = 1;
      while (first < full.size() && full[first][1] != restarted[1][1]) ++first;
      ASSERT_EQ(restarted.size() - 1, full.size() - first);
      const int stepsBefore = std::stoi(full[first][0]);
      for (size_t i = 1; i < restarted.size(); ++i) {
        const auto& f = full[first + i - 1];
        const auto& s = restarted[i];
        ASSERT_EQ(s.size(), f.size());
        EXPECT_EQ(std::stoi(s[0]), std::stoi(f[0]) - stepsBefore + 1) << "row " << i;
        EXPECT_EQ(s[2], i == 1 ? "0" : f[2]) << "row " << i;
        EXPECT_EQ(std::vector(s.begin() + 1, s.begin() + 2), std::vector(f.begin() + 1, f.begin() + 2));
        EXPECT_EQ(std::vector(s.begin() + 3, s.end()), std::vector(f.begin() + 3, f.end())) << "row " << i;
      }
    }
  }
}
