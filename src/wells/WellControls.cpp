// Control choice, switching with damping, the secondary-constraint test and
// the control equation of the control in force.
#include <cmath>
#include <iomanip>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "input/PhaseIndexes.h"
#include "wells/Well.h"

const char* controlTypeName(int type) {
  static const char* const names[] = {"BHP", "GRAT", "ORAT", "WRAT", "LRAT", "RESV"};
  return type >= 0 && type <= 5 ? names[type] : "";
}

int Well::phaseOfType(int type) {
  switch (type) {
    case kGasRate: return gasPhaseIndex;
    case kWaterRate: return waterPhaseIndex;
    case kOilRate:
    case kLiquidRate:
    case kReservoirRate: return oilPhaseIndex;
    default: return -1;
  }
}

const ADScalar& Well::phaseRate(int type) const {
  const int p = phaseOfType(type);
  return p >= 0 && p < np ? wellPhaseRates[static_cast<size_t>(p)] : zero_;
}

void Well::controlledRate(int type, ADScalar& out) {
  if (type == kReservoirRate) {
    out = 0.0;
    getTotalRate(out);
    return;
  }
  out = phaseRate(type);
  if (type == kLiquidRate && waterPhaseIndex >= 0 && waterPhaseIndex < np)
    out += wellPhaseRates[static_cast<size_t>(waterPhaseIndex)];
}

namespace {
double coefficient(const std::vector<double>& c, int p) {
  return p >= 0 && static_cast<size_t>(p) < c.size() ? c[static_cast<size_t>(p)] : 0.0;
}
}  // namespace

// BHP at which the linear rate model gives the target of a rate control.
double Well::bhpNeeded(int type, double target) const {
  double a, b;
  if (type == kReservoirRate) {
    a = RA;
    b = RB;
  } else {
    const int p = phaseOfType(type);
    a = coefficient(rateA, p);
    b = coefficient(rateB, p);
    if (type == kLiquidRate) {
      a += coefficient(rateA, waterPhaseIndex);
      b += coefficient(rateB, waterPhaseIndex);
    }
  }
  if (std::fabs(a) < 1e-8) return const_cast<Well*>(this)->getBHP().val;
  return (target - b) / a;
}

bool Well::selectable(int i) {
  const WellControl& c = controls[static_cast<size_t>(i)];
  if (c.type == kShutControl) return true;
  const double limit = c.bhp.val;
  if (c.type == kBhpControl) {
    const double bhp = getBHP().val;
    bool flows = false;
    for (int k = 0; k < perforationCount() && !flows; ++k) {
      const double d = getDrawdown(k) - (limit - bhp);
      // No drawdown at the limit is no reverse flow: the well rests at its
      // limit. Shut instead, the only well that fixes the pressure level of
      // an incompressible model would leave its Newton system singular, and
      // the step to whatever the BLAS's round-off makes of that.
      flows = injectorSign == -1 ? d >= 0.0 : d <= 0.0;
    }
    if (!flows) return false;
    if (c.secondaryType >= 1 && c.secondaryType <= 5) {
      // The rate the linear model gives at the BHP limit.
      double R;
      if (c.secondaryType == kReservoirRate) {
        R = RA * limit + RB;
      } else {
        const int p = phaseOfType(c.secondaryType);
        R = coefficient(rateA, p) * limit + coefficient(rateB, p);
        if (c.secondaryType == kLiquidRate)
          R += coefficient(rateA, waterPhaseIndex) * limit + coefficient(rateB, waterPhaseIndex);
      }
      if (!(std::fabs(c.rateTarget.val) + 1e-8 > std::fabs(R))) return false;
    }
  } else {
    const double needed = bhpNeeded(c.type, c.rateTarget.val);
    if (injectorSign == -1 ? !(needed > limit) : !(needed < limit)) return false;
  }
  const GlobalData& g = getGlobalData();
  auto it = g.wells.wellSpecs.find(wellName);
  if (it != g.wells.wellSpecs.end() && it->second.limitsGiven && it->second.shutInstruction == 2)
    return checkEconomicLimits();
  return true;
}

void Well::checkControl() {
  int found = static_cast<int>(controls.size()) - 1;
  for (int i = 0; i < static_cast<int>(controls.size()); ++i)
    if (selectable(i)) {
      found = i;
      break;
    }
  if (found == currentControl || found < 0) return;
  if (switchCounter > 3) {
    --switchCounter;
    return;
  }
  switchCounter += 3;
  setControl(found, true);
}

void Well::setControl(int position, bool report) {
  currentControl = position;
  if (control().type == kBhpControl) getBHP().val = control().bhp.val;
  if (report) reportControlSwitch();
}

void Well::reportControlSwitch() {
  LogTee& log = logMsg(2);
  log.setFloatFormat(std::ios_base::fixed, 1);
  const WellControl& c = control();
  log << "Well " << wellName << " switched to ";
  if (c.type == kBhpControl) {
    log << "BHP at " << std::setw(7) << c.bhp.val;
    if (c.secondaryType >= 1 && c.secondaryType <= 5)
      log << " (" << controlTypeName(c.secondaryType) << " constraint at " << std::setw(9) << c.rateTarget.val
          << ")";
  } else if (c.type == kShutControl) {
    log << "shut-down mode since no proper control can be used";
  } else {
    log << controlTypeName(c.type) << " control at " << c.rateTarget.val << " (BHP constraint at " << std::setw(7)
        << c.bhp.val << ")";
  }
  log << "\n";
  log.setFloatFormat(std::ios_base::fixed, 6);
}

bool Well::isConstraintSatisfied() {
  const WellControl& c = control();
  if (c.type == kShutControl) return true;
  if (!wellFlowing) return false;
  if (c.secondaryType == 0) {
    const double d = getWellPressure().val - c.bhp.val;
    return injectorSign == 1 ? d < 1e-8 : d > -1e-8;
  }
  if (c.secondaryType >= 1 && c.secondaryType <= 5) {
    controlledRate(c.secondaryType, rateScratch_);
    return std::fabs(c.rateTarget.val) + 1e-8 > std::fabs(rateScratch_.val);
  }
  return true;
}

void Well::assembleControlEquation(ADScalar& residual, double& scale, const ADScalar& x) {
  const WellControl& c = control();
  ADScalar& bhp = getBHP();
  if (c.type == kBhpControl) {
    residual = bhp - c.bhp;
    scale = c.bhp.val;
    return;
  }
  if (c.type == kShutControl) {
    residual = x - c.rateTarget;
    scale = 1.0;
    return;
  }
  controlledRate(c.type, rateScratch_);
  if (std::fabs(rateScratch_.val) > 1e-8) {
    residual = rateScratch_ - c.rateTarget;
    scale = 0.01 * std::fabs(c.rateTarget.val);
    return;
  }
  logMsg(2) << "Well " << wellName << ": controlled phase disappeared, switch to BHP control.\n";
  residual = bhp - (c.bhp.val + (injectorSign == -1 ? -2e-8 : 2e-8));
  scale = c.bhp.val;
}
