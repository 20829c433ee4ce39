// WECON (producers) and WECONINJ (injectors): the first violated limit under
// the linear rate model of the current iteration.
#include <algorithm>
#include <sstream>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "wells/Well.h"

bool Well::checkEconomicLimits() {
  const GlobalData& g = getGlobalData();
  auto it = g.wells.wellSpecs.find(wellName);
  if (it == g.wells.wellSpecs.end()) return true;
  const WellSpec& s = it->second;
  const double bhp = getBHP().val;
  // Linear rate of phase p, counted only in the well's own direction.
  auto rate = [&](int p) {
    if (p < 0 || p >= np || static_cast<size_t>(p) >= rateA.size()) return 0.0;
    const double r = bhp * rateA[static_cast<size_t>(p)] + rateB[static_cast<size_t>(p)];
    return injectorSign == -1 ? std::max(r, 0.0) : std::min(r, 0.0);
  };
  std::ostringstream line;
  if (injectorSign == -1) {
    const double W = rate(waterPhaseIndex), O = rate(oilPhaseIndex), G = rate(gasPhaseIndex);
    const double L = O + W;
    if (W > s.maxWaterRate)
      line << "WECON: Maximum water rate in well " << wellName << " = " << W << "\n";
    else if (L > s.maxLiquidRate)
      line << "WECON: Maximum liquid rate in well " << wellName << " = " << L << "\n";
    else if (O < s.minOilRate)
      line << "WECON: Minimum oil rate in well " << wellName << " = " << O << "\n";
    else if (G < s.minGasRate)
      line << "WECON: Minimum gas rate in well " << wellName << " = " << G << "\n";
    else if (W > L * s.maxWaterCut)
      line << "WECON: Maximum water cut in well " << wellName << " = " << W / (L + 1e-12) << "\n";
  } else {
    // An injection stream shorter than the phases counts its missing entries as 0.
    double S = 0.0;
    for (int p = 0; p < np; ++p)
      if (static_cast<size_t>(p) < s.Z_inj.size()) S += s.Z_inj[static_cast<size_t>(p)] * rate(p);
    if (s.minGasRate > std::fabs(S))
      line << "WECONINJ: Minimum injection rate in well " << wellName << " = " << S << "\n";
  }
  line.flush();
  const std::string text = line.str();
  logMsg(2) << text;
  return text.empty();
}
