// The results and restart writers over whole fake runs: the HDF5 layout read
// back through the C API, the restart positioning and history copy, the name
// clash with the restart file, and the exact text of the rates, FIPS and vars
// files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "core/Logger.h"
#include "h5_read.h"
#include "output/RestartDumper.h"
#include "model/StreamlineRecord.h"
#include "results_fixture.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::readFile;

namespace {
// The run-control input of a run restarted from file at time.
ControlInputData& restartFrom(const std::string& file, double time) {
  ControlInputData& c = getGlobalData().control;
  c.restartMode = 2;
  c.restartFile = file;
  c.restartTime = time;
  return c;
}

struct ReportingRun {
  std::vector<ReportingModel*> made;
  std::unique_ptr<Simulator> sim;
  int run(const std::string& prefix) {
    getLogger().outputPrefix = prefix;
    sim = std::make_unique<Simulator>(ReportingFactory{&made});
    return sim->run();
  }
};

const char* kRestartSeries[] = {"TIMES", "DELTA_T", "DELTA_MULT", "INPUT_TIME", "INPUT_DATA", "REPORT_INDEX"};

// Every dataset of the model group with its record count, for comparing two files.
const char* kModelDatasets[] = {"PTZ",    "WELLS_PTZ", "STATUS_PTZ", "AIM/AIM",         "AIM/AIM_RATIO",
                                "MAX_DP", "MAX_DS",    "MAX_DX",     "AIM/AIM_NA",      "AIM/AIM_CFL_PER_NODE",
                                "AIM/AIM_CFL_LIMIT", "AIM/AIM_MAX_CFL"};
}  // namespace

// One run of TSTEP 10 10 10: one record at the start and one per report, and
// every dataset of the model group has as many records as "/RESTART/TIMES".
TEST(ResultsFile, LayoutAndRecordCountsFollowRestartTimes) {
  resetResultsRun({10, 10, 10}, 1);
  const std::string dir = makeTempDir("layout");
  ReportingRun r;
  EXPECT_EQ(r.run(dir + "/run"), 1);
  h5read::File f(dir + "/run.vars.h5");
  ASSERT_GE(f.id, 0);
  for (const char* s : kRestartSeries)
    EXPECT_EQ(h5read::dims(f, std::string("/RESTART/") + s), (std::vector<hsize_t>{4})) << s;
  EXPECT_EQ(h5read::all<double>(f, "/RESTART/TIMES"), (std::vector<double>{0, 10, 20, 30}));
  EXPECT_EQ(h5read::chunk(f, "/RESTART/TIMES"), (std::vector<hsize_t>{1}));
  const std::string g = "/FLOW_TRANSPORT/";
  // Three cells of nc + 2 = 4 values; the well node goes to "WELLS_PTZ".
  EXPECT_EQ(h5read::dims(f, g + "PTZ"), (std::vector<hsize_t>{3, 4, 4}));
  EXPECT_EQ(h5read::chunk(f, g + "PTZ"), (std::vector<hsize_t>{3, 4, 1}));
  EXPECT_EQ(h5read::dims(f, g + "WELLS_PTZ"), (std::vector<hsize_t>{1, 4, 4}));
  EXPECT_EQ(h5read::dims(f, g + "STATUS_PTZ"), (std::vector<hsize_t>{4, 4}));
  EXPECT_EQ(h5read::chunk(f, g + "STATUS_PTZ"), (std::vector<hsize_t>{4, 1}));
  EXPECT_EQ(h5read::dims(f, g + "AIM/AIM"), (std::vector<hsize_t>{3, 10, 4}));  // 2(nc + np) + 2
  EXPECT_EQ(h5read::chunk(f, g + "AIM/AIM"), (std::vector<hsize_t>{3, 10, 1}));
  for (const char* s : kModelDatasets) EXPECT_EQ(h5read::dims(f, g + s).back(), 4u) << s;
  EXPECT_EQ(h5read::dims(f, g + "WELL_STATES"), (std::vector<hsize_t>{2, 4}));
  EXPECT_EQ(h5read::dims(f, g + "ACTIVE_CELLS"), (std::vector<hsize_t>{0, 0}));  // no active window
  EXPECT_FALSE(h5read::exists(f, g + "GEO_STATES"));
  EXPECT_FALSE(h5read::exists(f, g + "STREAMLINES"));
  // Record 2 (time 20): cell 1 is p = 100.5 + 20, T = 301, z = 0.25, 0.75.
  const std::vector<double> ptz = h5read::all<double>(f, g + "PTZ");
  auto at = [&](size_t row, size_t v, size_t k) { return ptz[(row * 4 + v) * 4 + k]; };
  EXPECT_EQ(at(1, 0, 2), 120.5);
  EXPECT_EQ(at(1, 1, 2), 301.0);
  EXPECT_EQ(at(2, 3, 3), 0.75);
  EXPECT_EQ(h5read::all<double>(f, g + "MAX_DP"), (std::vector<double>{0, 10, 20, 30}));
  // The statuses of the four rows, record after record.
  const std::vector<int> st = h5read::all<int>(f, g + "STATUS_PTZ");
  EXPECT_EQ(st[3 * 4 + 2], 5);
  // AIM rows: level, ratio * CFL, ratio * the two per-node values; ratio 1 / dt.
  const std::vector<double> aim = h5read::all<double>(f, g + "AIM/AIM");
  const std::vector<double> ratio = h5read::all<double>(f, g + "AIM/AIM_RATIO");
  EXPECT_EQ(aim[(2 * 10 + 0) * 4 + 3], 2.0);
  EXPECT_DOUBLE_EQ(aim[(2 * 10 + 1) * 4 + 3], ratio[3] * 1.0);
  EXPECT_DOUBLE_EQ(aim[(2 * 10 + 3) * 4 + 3], ratio[3] * 6.0);
  EXPECT_EQ(aim[(2 * 10 + 4) * 4 + 3], 0.0);
}

// The readers of a record: state rows with the well row behind the cells,
// statuses, largest changes, well states (the unperforated well's empty) and
// the adaptive-implicit data scaled back by the ratio.
TEST(ResultsFile, RestartReadsOfARecord) {
  resetResultsRun({10, 10}, 1);
  const std::string dir = makeTempDir("reads");
  ReportingRun r;
  r.run(dir + "/run");
  ResultsDumper& d = *r.made[0]->results;
  const std::string file = dir + "/run.vars.h5";
  std::vector<double> values;
  std::vector<int> statuses;
  d.readStateVariables(file, 1, values, statuses);
  ASSERT_EQ(values.size(), 16u);
  EXPECT_EQ(values[0], 110.0);
  EXPECT_EQ(values[12], 111.5);  // the well node
  EXPECT_EQ(statuses, (std::vector<int>{0, 1, 2, 5}));
  EXPECT_EQ(r.made[0]->source.changes.dp, 10.0);
  std::vector<WellStateRecord> wells;
  EXPECT_EQ(d.readWellStates(file, 1, wells), 10.0);
  ASSERT_EQ(wells.size(), 2u);
  EXPECT_EQ(wells[0].vPressures, (std::vector<double>{210.0}));
  EXPECT_EQ(wells[0].vIntData, (std::vector<int>{-1, 0, 0, 1}));
  EXPECT_TRUE(wells[1].empty());
  AimState aim;
  d.readAimState(file, 2, aim);
  EXPECT_EQ(aim.levels, (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(aim.perNodeCount, 2);
  for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(aim.cfl[i], r.made[0]->aim.cfl[i]);
  for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(aim.perNode[i], r.made[0]->aim.perNode[i]);
  EXPECT_EQ(aim.cflLimit, 1.5);
  WellStateRecord geo;
  EXPECT_EQ(d.readGeoState(file, 1, geo), 10.0);  // no "GEO_STATES": nothing read, the time returned
  EXPECT_TRUE(geo.empty());
}

// A run restarted from a middle report reproduces the uninterrupted one: the
// same steps after the restart, and every record of the new file equal, bit
// for bit, to the record of the same index in the first file.
TEST(ResultsFile, RestartFromAMiddleReportReproducesTheRun) {
  const std::string dir = makeTempDir("restart");
  resetResultsRun({10, 10, 10}, 1);
  ReportingRun full;
  full.run(dir + "/full");
  const std::vector<double> fullSteps = full.made[0]->accepted;
  struct Case {
    double time;
    int index;
  } cases[] = {{15.0, 1}, {20.0, 2}};  // between two records, and on one
  for (const Case& rc : cases) {
    const double restartTime = rc.time;
    SCOPED_TRACE(restartTime);
    resetResultsRun({10, 10, 10}, 1);
    const ControlInputData& c = restartFrom(dir + "/full.vars.h5", restartTime);
    ReportingRun again;
    again.run(dir + "/again");
    EXPECT_EQ(c.restartIndex, rc.index);
    EXPECT_EQ(c.restartTime, 10.0 * rc.index);
    const std::vector<double>& steps = again.made[0]->accepted;
    ASSERT_LE(steps.size(), fullSteps.size());
    EXPECT_TRUE(std::equal(steps.begin(), steps.end(), fullSteps.end() - static_cast<long>(steps.size())));
    h5read::File a(dir + "/full.vars.h5"), b(dir + "/again.vars.h5");
    for (const char* s : kRestartSeries) {
      const std::string p = std::string("/RESTART/") + s;
      EXPECT_EQ(h5read::all<double>(a, p), h5read::all<double>(b, p)) << p;
    }
    for (const char* s : kModelDatasets) {
      const std::string p = std::string("/FLOW_TRANSPORT/") + s;
      EXPECT_EQ(h5read::dims(a, p), h5read::dims(b, p)) << p;
      EXPECT_EQ(h5read::all<double>(a, p), h5read::all<double>(b, p)) << p;
    }
    // The rates rows after the restart match the tail of the full run's but for
    // the step count, which a restarted run counts from its restart record.
    const auto rows = [](const std::string& text) {
      std::vector<std::string> out;
      std::istringstream in(text);
      std::string line;
      std::getline(in, line);  // header
      while (std::getline(in, line)) out.push_back(line.substr(8));
      return out;
    };
    const std::vector<std::string> fullRows = rows(readFile(dir + "/full.rates.txt"));
    const std::vector<std::string> againRows = rows(readFile(dir + "/again.rates.txt"));
    ASSERT_EQ(againRows.size(), steps.size() + 1);  // the restart record's row, then one per step
    EXPECT_TRUE(std::equal(againRows.begin(), againRows.end(), fullRows.end() - static_cast<long>(againRows.size())));
  }
}

// The earlier run's file is never truncated by a new run of the same name,
// whatever the spelling: the run ends with status 1 before creating anything.
TEST(ResultsFile, RestartFileAndOutputFileTheSame) {
  const std::string dir = makeTempDir("clash");
  resetResultsRun({10}, 1);
  ReportingRun first;
  first.run(dir + "/run");
  ASSERT_EQ(symlink((dir + "/run.vars.h5").c_str(), (dir + "/link.vars.h5").c_str()), 0);
  for (const std::string& prefix : {dir + "/run", dir + "/./run", dir + "/link"}) {
    SCOPED_TRACE(prefix);
    resetResultsRun({10}, 1);
    restartFrom(dir + "/run.vars.h5", 0.0);
    ReportingRun r;
    EXPECT_FATAL(r.run(prefix), 1, "Critical Error! Restart file and output file are the same.\n");
    h5read::File f(dir + "/run.vars.h5");
    EXPECT_EQ(h5read::dims(f, "/RESTART/TIMES"), (std::vector<hsize_t>{2}));
  }
}

TEST(ResultsFile, RestartTimesPickTheLastRecordAtOrBefore) {
  const std::string dir = makeTempDir("times");
  resetResultsRun({10, 10, 10}, 1);
  ReportingRun r;
  r.run(dir + "/run");
  struct Case {
    double time;
    int index;
    double snapped;
  } cases[] = {{20.0, 2, 20.0}, {20.0 + 5e-13, 2, 20.0}, {20.0 - 5e-13, 2, 20.0}, {25.0, 2, 20.0},
               {35.0, 3, 30.0}, {5.0, 0, 0.0}};
  for (const Case& c : cases) {
    double t = c.time;
    EXPECT_EQ(r.sim->restartDumper->readRestartTimes(dir + "/run.vars.h5", t), c.index) << c.time;
    EXPECT_EQ(t, c.snapped) << c.time;
  }
  double zero = 1e-13;  // below 1e-12: index 0, no file access, the time kept
  EXPECT_EQ(r.sim->restartDumper->readRestartTimes(dir + "/nothere.h5", zero), 0);
  EXPECT_EQ(zero, 1e-13);
  r.sim->restartDumper->readRestartRecord(dir + "/run.vars.h5", 1);
  EXPECT_EQ(simulationClock().currentTime, 10.0);
  EXPECT_EQ(r.sim->savedReportIndex, 0);
  EXPECT_EQ(r.sim->savedInputTime, 10.0);
  // A file without records cannot position a restart.
  {
    H5Id empty(H5Fcreate((dir + "/empty.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
  }
  double t = 5.0;
  EXPECT_FATAL(r.sim->restartDumper->readRestartTimes(dir + "/empty.h5", t), 1, "holds no restart record");
}

TEST(ResultsFile, FormatDispatch) {
  const std::string dir = makeTempDir("dispatch");
  resetResultsRun({10}, 7);
  ResultsDumper d("FLOW", nullptr);
  EXPECT_EQ(d.initialize(dir + "/x"), -4);
  getOutputSettings().format = 2;
  EXPECT_EQ(d.initialize(dir + "/x"), 0);
  EXPECT_FALSE(testsupport::fileExists(dir + "/x.rates.txt"));
  EXPECT_FALSE(testsupport::fileExists(dir + "/x.vars.h5"));
  // A format "NO" run writes no record and no row.
  resetResultsRun({10}, 2);
  ReportingRun r;
  r.run(dir + "/no");
  EXPECT_FALSE(testsupport::fileExists(dir + "/no.vars.h5"));
  EXPECT_FALSE(testsupport::fileExists(dir + "/no.rates.txt"));
}

// "GEO_STATES" and "STREAMLINES" when the model has them; on a restart the
// geomechanics states are copied and the streamlines start afresh.
TEST(ResultsFile, GeomechanicsStatesAndStreamlines) {
  const std::string dir = makeTempDir("optional");
  ReportingModel::onSetup = [](ReportingModel& m) { m.source.withGeo = true; };
  resetResultsRun({10, 10}, 1);
  getGlobalData().control.streamlines = 2;
  ReportingRun full;
  full.run(dir + "/full");
  {
    h5read::File f(dir + "/full.vars.h5");
    EXPECT_EQ(h5read::dims(f, "/FLOW_TRANSPORT/GEO_STATES"), (std::vector<hsize_t>{3}));
    // Chunked by the width nb + 4 x 2; as wide as the longest record.
    EXPECT_EQ(h5read::chunk(f, "/FLOW_TRANSPORT/STREAMLINES"), (std::vector<hsize_t>{3 + 4 * 2, 1}));
    EXPECT_EQ(h5read::dims(f, "/FLOW_TRANSPORT/STREAMLINES"), (std::vector<hsize_t>{2, 3}));
    // Element (1, record 2) of the streamlines: one cell, no points.
    struct Read {
      unsigned char own[96];
      hvl_t indices, points;
    } e[2 * 3];
    const hid_t t = createStreamlineType();
    const hid_t d = H5Dopen2(f, "/FLOW_TRANSPORT/STREAMLINES", H5P_DEFAULT);
    ASSERT_GE(H5Dread(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, e), 0);
    const Read& second = e[1 * 3 + 2];
    ASSERT_EQ(second.indices.len, 1u);
    EXPECT_EQ(static_cast<int*>(second.indices.p)[0], 2);
    EXPECT_EQ(second.points.len, 0u);
    const Read& first = e[0 * 3 + 2];
    ASSERT_EQ(first.points.len, 2u);
    EXPECT_EQ(static_cast<double*>(first.points.p)[5], 20.0);  // z of the second point at time 20
    const hid_t s = H5Dget_space(d);
    H5Dvlen_reclaim(t, s, H5P_DEFAULT, e);
    H5Sclose(s);
    H5Dclose(d);
    H5Tclose(t);
  }
  WellStateRecord geo;
  EXPECT_EQ(full.made[0]->results->readGeoState(dir + "/full.vars.h5", 1, geo), 10.0);
  EXPECT_EQ(geo.vDoubleData, (std::vector<double>{10, 20}));
  EXPECT_EQ(geo.vIntData, (std::vector<int>{10}));

  resetResultsRun({10, 10}, 1);
  getGlobalData().control.streamlines = 2;
  restartFrom(dir + "/full.vars.h5", 10.0);
  ReportingRun again;
  again.run(dir + "/again");
  ReportingModel::onSetup = nullptr;
  h5read::File f(dir + "/again.vars.h5");
  EXPECT_EQ(h5read::dims(f, "/FLOW_TRANSPORT/GEO_STATES"), (std::vector<hsize_t>{3}));
  EXPECT_EQ(h5read::dims(f, "/FLOW_TRANSPORT/STREAMLINES"), (std::vector<hsize_t>{2, 2}));
  EXPECT_EQ(again.made[0]->results->readGeoState(dir + "/again.vars.h5", 0, geo), 0.0);
  EXPECT_EQ(geo.vDoubleData, (std::vector<double>{0, 0}));
}

// Restart index 0 copies no history: the new file starts with the restart
// record itself. An ASCII run has no results file at all.
TEST(ResultsFile, RestartFromTheFirstRecordAndAsciiRuns) {
  const std::string dir = makeTempDir("first");
  resetResultsRun({10}, 1);
  ReportingRun full;
  full.run(dir + "/full");
  resetResultsRun({10}, 1);
  const ControlInputData& c = restartFrom(dir + "/full.vars.h5", 0.0);
  ReportingRun again;
  again.run(dir + "/again");
  EXPECT_EQ(c.restartIndex, 0);
  h5read::File f(dir + "/again.vars.h5");
  const std::vector<double> times = h5read::all<double>(f, "/RESTART/TIMES");
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times[0], 0.0);
  for (const char* s : kModelDatasets)
    EXPECT_EQ(h5read::dims(f, std::string("/FLOW_TRANSPORT/") + s).back(), times.size()) << s;

  resetResultsRun({10}, 0);
  ReportingRun ascii;
  ascii.run(dir + "/ascii");
  EXPECT_FALSE(testsupport::fileExists(dir + "/ascii.vars.h5"));
  EXPECT_NE(readFile(dir + "/ascii.vars.txt").find("Time = 10\n"), std::string::npos);
}
