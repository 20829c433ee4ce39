// Whole runs of the real binary restarted from a results file that is not
// their own: another deck's file, or one damaged on disk, is refused with
// status 1, under the RESTART keyword's line, naming the file and what does
// not match; it never runs on from a mix of the two.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/deck_tables.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
// Dead oil on nx x 5 x 2 cells with an injector, a producer and the extra
// wells given; a report at day 10 and one at day 20.
std::string deck(int nx, const std::string& extraWells, const std::string& restart, const std::string& prefix,
                 const std::string& extraPerforations = "") {
  const std::string cells = std::to_string(nx * 10), layer = std::to_string(nx * 5);
  return "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nLINEAR\nSUPERLU /\n/\nDIMENS\n" + std::to_string(nx) +
         " 5 2 /\nDX\n" + cells + "*20.0 /\nDY\n" + cells + "*20.0 /\nDZ\n" + cells + "*5.0 /\nPERMX\n" + cells +
         "*100.0 /\nPERMY\n" + cells + "*100.0 /\nPERMZ\n" + cells + "*10.0 /\nPORO\n" + cells +
         "*0.2 /\nROCK\n200.0 4.0e-5 /\nDEPTH\n" + layer + "*1000.0 " + layer + "*1005.0 /\nPRESSURE\n" + cells +
         "*200.0 /\nSWAT\n" + cells + "*0.2 /\n" + std::string(testdecks::kDeadOilTables) +
         "WELSPECS\nINJ G 1 1 1000.0 /\nPROD G 5 5 1000.0 /\n" + extraWells +
         "/\nCOMPDAT\nINJ 1 1 1 2 OPEN /\nPROD 5 5 1 2 OPEN /\n" + extraPerforations + "/\nWCONINJE\nINJ WATER OPEN RATE 50.0 400.0 * /\n/\n"
         "WELLSTRE\nINJ 1.0 0.0 /\n/\nWCONPROD\nPROD OPEN BHP * * * * * 150.0 /\n/\n" +
         restart + "OUTPUT\nHDF5 REPORT " + prefix + " /\nTSTEP\n2*10.0 /\nEND\n";
}

const std::string kRestart = "RESTART\nfirst.vars.h5 10.0 /\n";

// Overwrites the first value of record 1 of a dataset of doubles.
void writeFirstValue(const std::string& file, const char* path, double v) {
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  const hid_t ds = H5Dopen2(f, path, H5P_DEFAULT);
  const hid_t space = H5Dget_space(ds);
  std::vector<hsize_t> start(static_cast<size_t>(H5Sget_simple_extent_ndims(space)), 0);
  std::vector<hsize_t> count(start.size(), 1);
  start.back() = 1;
  H5Sselect_hyperslab(space, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr);
  const hid_t mem = H5Screate_simple(1, count.data(), nullptr);
  H5Dwrite(ds, H5T_NATIVE_DOUBLE, mem, space, H5P_DEFAULT, &v);
  H5Sclose(mem);
  H5Sclose(space);
  H5Dclose(ds);
  H5Fclose(f);
}

void removeDataset(const std::string& file, const char* path) {
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  H5Ldelete(f, path, H5P_DEFAULT);
  H5Fclose(f);
}
}  // namespace

TEST(RestartFileChecks, AnotherDecksOrADamagedFileIsRefusedNamingWhatDoesNotMatch) {
  const std::string dir = makeTempDir("restart_checks");
  writeFile(dir + "/first.txt", deck(5, "", "", "first"));
  ASSERT_EQ(runPorosim("first.txt", dir).status, 0);
  const std::string first = dir + "/first.vars.h5";
  struct Case {
    const char* name;
    std::string deck;
    void (*damage)(const std::string& file);
    std::vector<std::string> words;
  } cases[] = {
      {"grid", deck(6, "", kRestart, "grid"), nullptr,
       {"another grid", "cells 50 in the file, 60 in this deck", "DIMENS 6 5 2"}},
      {"wells", deck(5, "OBS G 3 3 1000.0 /\n", kRestart, "wells", "OBS 3 3 1 2 SHUT /\n"), nullptr,
       {"another well set", "wells 2 in the file, 3 in this deck"}},
      {"pressure", deck(5, "", kRestart, "pressure"),
       [](const std::string& f) { writeFirstValue(f, "/FLOW_TRANSPORT/PTZ", -5.0); },
       {"holds pressure -5", "cell (1, 1, 1)", "the file is damaged"}},
      {"dataset", deck(5, "", kRestart, "dataset"),
       [](const std::string& f) { removeDataset(f, "/FLOW_TRANSPORT/AIM/AIM_RATIO"); },
       {"record 1 of the model \"FLOW_TRANSPORT\" cannot be read whole", "the file is damaged"}},
      {"model", deck(5, "", kRestart, "model"),
       [](const std::string& f) { removeDataset(f, "/FLOW_TRANSPORT/PTZ"); },
       {"holds no results of the model \"FLOW_TRANSPORT\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = dir + "/" + c.name;
    std::filesystem::create_directories(sub);
    std::filesystem::copy_file(first, sub + "/first.vars.h5");
    if (c.damage) c.damage(sub + "/first.vars.h5");
    writeFile(sub + "/deck.txt", c.deck);
    const testsupport::RunResult r = runPorosim("deck.txt", sub);
    EXPECT_EQ(r.status, 1) << r.output;
    for (const std::string& w : std::vector<std::string>{"In the data of keyword RESTART, from line",
                                                         "first.vars.h5"})
      EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << r.output;
    for (const std::string& w : c.words) EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << r.output;
  }
}

// A kill inside a record's write can leave a cell's implicit level unwritten
// (read as 0) under a complete time: the fully implicit run then treated the
// cell as explicit and stopped on an internal error. The levels of that
// scheme are all full whatever the record says, and the restart ends as the run.
TEST(RestartFileChecks, UnwrittenImplicitLevelRestartsAsTheRun) {
  const std::string dir = makeTempDir("restart_levels");
  writeFile(dir + "/first.txt", deck(5, "", "", "first"));
  ASSERT_EQ(runPorosim("first.txt", dir).status, 0);
  writeFirstValue(dir + "/first.vars.h5", "/FLOW_TRANSPORT/AIM/AIM", 0.0);
  writeFile(dir + "/deck.txt", deck(5, "", kRestart, "again"));
  const testsupport::RunResult r = runPorosim("deck.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  const auto run = testsupport::tableRows(testsupport::readFile(dir + "/first.rates.txt"));
  const auto again = testsupport::tableRows(testsupport::readFile(dir + "/again.rates.txt"));
  ASSERT_FALSE(run.empty());
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back(), run.back());
}
