/*
 * Adds up, for the records of an HDF5 run file, the component amounts in the cells and turns the
 * wells' surface phase rates into component rates, so that a test can check balances over time.
 * The time series fixes how many records are read, and index k picks the matching cell and well
 * rows. The computed layout supplies the offsets within a cell's row.
 */
#include "support/step_balances.h"

#include <gtest/gtest.h>

#include "model/PropertyLayout.h"
#include "output/Hdf5Utils.h"
#include "wells/WellStateRecord.h"

namespace testsupport {
std::vector<StepRecord> stepRecords(const std::string& file, const std::string& group, int cells, int nc, int np,
                                    const std::vector<double>& surfaceDensity) {
  PropertyLayout L;
  computePropertyLayout(L, nc, np, cells, 0, 0, 0, 0, 0);
  std::vector<StepRecord> out;
  H5Id h5 = openFile(file, false);
  EXPECT_TRUE(h5.valid()) << file;
  std::vector<double> times;
  if (!h5.valid() || !readDoubleSeries(h5, "/RESTART/TIMES", times)) return out;
  H5Id g = openGroup(h5, "/" + group);
  const hid_t type = createWellStateType();
  const size_t n = static_cast<size_t>(nc);
  for (hsize_t k = 0; k < times.size(); ++k) {
    StepRecord r;
    r.time = times[k];
    r.content.assign(n, 0.0);
    r.rate.assign(n, 0.0);
    std::vector<double> v;
    hsize_t rows = 0, w = 0;
    EXPECT_TRUE(readCellRecord(g, "STATE_ROWS", k, v, rows, w));
    EXPECT_EQ(w, static_cast<hsize_t>(L.totalWorking));
    for (int i = 0; i < cells && static_cast<hsize_t>(i) < rows; ++i)
      for (size_t c = 0; c < n; ++c) r.content[c] += v[i * w + L.COMP_MOLES + c] + v[i * w + L.CARRIED + c];
    // Without densities the rates stay zero and the well rows are not read. A phase rate of 10 at
    // density 800 adds 8000 to its component.
    if (!surfaceDensity.empty()) {
      std::vector<WellStateRecord> wells;
      EXPECT_TRUE(readWellStateRows(g, type, k, wells));
      for (const WellStateRecord& s : wells)
        for (size_t c = 0; c < n && c < surfaceDensity.size() && c < s.vPhaseRatesAtSC.size(); ++c)
          r.rate[c] += s.vPhaseRatesAtSC[c] * surfaceDensity[c];
    }
    out.push_back(r);
  }
  H5Tclose(type);
  return out;
}
}  // namespace testsupport
