#pragma once
// Per record of a run that writes one at every step (HDF5 TIME): its time,
// each component's content (what the cells hold and what they owe their
// balances) and, given the surface densities, the wells' component rates
// from their surface phase rates (component c from phase c, kg/day).
#include <string>
#include <vector>

namespace testsupport {
struct StepRecord {
  double time = 0.0;
  std::vector<double> content, rate;
};
std::vector<StepRecord> stepRecords(const std::string& file, const std::string& group, int cells, int nc, int np,
                                    const std::vector<double>& surfaceDensity = {});
}  // namespace testsupport
