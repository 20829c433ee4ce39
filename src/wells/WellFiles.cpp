// The per-well text file: "<prefix>.WELLS.<type>_<name>.txt", one block after
// every accepted step. The precision 4 set by the first table row stays on
// the stream, so every later number (the time of later blocks too) has 4
// significant digits.
#include <cstdio>
#include <iomanip>
#include <vector>

#include "core/Logger.h"
#include "model/OutputSettings.h"
#include "wells/Well.h"

void Well::openWellFile() {
  if (!getOutputSettings().wells || wellFile >= 0) return;
  static const char* const typeNames[] = {"StdWell", "GenWell"};
  Logger& log = getLogger();
  const char* type = wellType == kGenWell ? typeNames[1] : typeNames[0];
  const int n = std::snprintf(nullptr, 0, "%s.WELLS.%s_%s.txt", log.outputPrefix.c_str(), type, wellName.c_str());
  std::vector<char> name(static_cast<size_t>(n) + 1);
  std::snprintf(name.data(), name.size(), "%s.WELLS.%s_%s.txt", log.outputPrefix.c_str(), type, wellName.c_str());
  wellFile = log.openNamedLog(name.data());
}

void Well::writePerforationTable(std::ostream& out) const {
  const int C = nc + (thermal ? 1 : 0);
  out << std::setw(8) << "PERF_NB";
  for (int k = 0; k < C; ++k) out << std::setw(11) << "RATE_C" << k;
  for (int p = 0; p < np; ++p) out << std::setw(11) << "RATE_P" << p;
  out << "\n";
  for (int i = 0; i < perforationCount(); ++i) {
    out << std::setw(8) << perforationCells[static_cast<size_t>(i)];
    out.precision(4);
    for (int k = 0; k < C; ++k)
      out << std::setw(12) << perforationComponentRates[static_cast<size_t>(i * C + k)].val;
    for (int p = 0; p < np; ++p) out << std::setw(12) << perforationPhaseRates[static_cast<size_t>(i * np + p)].val;
    out << "\n";
  }
}
