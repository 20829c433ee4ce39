// Control choice, switching with damping, the secondary-constraint test and
// the control equation of the control in force.
#include <algorithm>
#include <cmath>
#include <iomanip>

#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "wells/Well.h"

const char* controlTypeName(int type) {
  static const char* const names[] = {"BHP", "GRAT", "ORAT", "WRAT", "LRAT", "RESV"};
  return type >= 0 && type <= 5 ? names[type] : "";
}

namespace {
const char* controlName(int type) { return type == kShutControl ? "SHUT" : controlTypeName(type); }
}  // namespace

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

bool Well::selectable(int i, bool& economicOnly) {
  economicOnly = false;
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
  if (it != g.wells.wellSpecs.end() && it->second.limitsGiven && it->second.shutInstruction == 2 &&
      !checkEconomicLimits()) {
    economicOnly = true;
    return false;
  }
  return true;
}

namespace {
// A well switches at most this often in one step attempt; after that only a
// converged state that breaks its constraint moves it.
constexpr int kSwitchesPerStep = 4;
}  // namespace

// The first selectable control is chosen, switches damped by the counter,
// with two safeguards. The linear rate model is only as good as the
// iterate it is taken at: an iterate far from the solution (a cell pressure
// overshooting an injector's BHP limit, say) can leave neither the rate nor
// the BHP selectable, and the shut control always satisfies itself, so the
// step would converge shut. Such an iterate keeps the control in force; the
// well shuts only when the deck shuts it, an economic limit does, or a
// converged state breaks its constraint with nothing else selectable. And
// the switches of one step are bounded, so that rate, BHP and shut cannot
// take turns on every iteration: one switch and its undo, then only a
// converged state moves the well.
void Well::checkControl() {
  const int shutPosition = static_cast<int>(controls.size()) - 1;
  int found = shutPosition;
  bool economic = false;
  for (int i = 0; i < static_cast<int>(controls.size()); ++i) {
    bool economicOnly = false;
    if (selectable(i, economicOnly)) {
      found = i;
      break;
    }
    economic = economic || economicOnly;
  }
  const bool arbiter = convergedViolation_;
  convergedViolation_ = false;
  pendingSwitch_ = false;
  // A converged state that breaks the constraint names the control to take:
  // the state came from the control in force, so the linear model taken at
  // it need not show the other control as selectable.
  const int byIterate = found;
  restartWanted_ = false;
  if (arbiter && violationTarget_ >= 0) found = violationTarget_;
  if (found == currentControl || found < 0) return;
  // Once a converged state has chosen the control, an iterate does not undo it.
  if (settledByConvergence_ && !arbiter && !economic) return;
  const bool shutByIterate = found == shutPosition && shutPosition > 0 && !economic && !arbiter;
  if (shutByIterate && currentControl >= 0 && currentControl != shutPosition) return;
  if (switchesThisStep >= kSwitchesPerStep && !arbiter) return;
  // Nor does an iterate whose balances are off by more than a cell's whole
  // content undo a switch of this step that a better balanced iterate made:
  // the linear rate model read off it says less than the one the switch was
  // read off, and the undo throws the cells around the well out of balance
  // again (a producer at its BHP floor on the field deck switched to BHP at a
  // residual of 0.23, went back to its rate at 1.2, converged there below the
  // floor and failed the step on the switch that followed). A switch made
  // from a worse iterate may be undone (a CO2 injector sent to its rate at a
  // residual of 20 came back to its BHP limit at 5), and so may any switch
  // once the cells are within their content (undoes at 0.07 and 0.16 that a
  // tighter bound held back cost two iterations each on the small field
  // deck); a converged state that breaks the constraint moves the well in
  // any case.
  const double residual = Statistics::instance().residualTR;
  if (!arbiter && !economic && leftThisStep(found) && !(residual < 1.0) && !(residual <= switchResidual_)) return;
  // Once the well came back to a control it had left in this step, iterates
  // switch it no further: rate, BHP, rate and BHP again only undo each other,
  // and each switch throws the cells around the well out of balance again (a
  // producer at its BHP floor on the field deck failed a step that way). A
  // converged state that breaks the constraint still moves it.
  if (!arbiter && !economic && returnedThisStep()) return;
  if (switchCounter > 3 && !arbiter) {
    --switchCounter;
    pendingSwitch_ = true;
    return;
  }
  settledByConvergence_ = settledByConvergence_ || arbiter;
  // A rate control that converged beyond its BHP limit drew the cells past
  // what the limit can produce from. When not one perforation flows at the
  // limit from that state (a producer's heel over cells drawn below it), the
  // iterations that follow reverse every perforation and the segments behind
  // them, and seldom recover: the step failed and was cut. The step's
  // iterations begin again from its start under the BHP control. Multisegment
  // wells only, so far: the single-node wells' runs keep their steps.
  restartWanted_ = arbiter && wellType == kGenWell && byIterate != found &&
                   controls[static_cast<size_t>(found)].type == kBhpControl && !restartedThisStep_;
  switchCounter += 3;
  ++switchesThisStep;
  switchResidual_ = residual;
  if (switchHistory.empty()) switchHistory.push_back(currentControl >= 0 ? control().type : kShutControl);
  switchHistory.push_back(controls[static_cast<size_t>(found)].type);
  setControl(found, true);
}

// Whether control position i is one the well left in this step.
bool Well::leftThisStep(int i) const {
  if (switchHistory.size() < 2) return false;
  const int type = controls[static_cast<size_t>(i)].type;
  return std::find(switchHistory.begin(), switchHistory.end() - 1, type) != switchHistory.end() - 1;
}

// Whether the well came back in this step to a control it had left.
bool Well::returnedThisStep() const {
  for (size_t k = 1; k < switchHistory.size(); ++k)
    if (std::find(switchHistory.begin(), switchHistory.begin() + static_cast<std::ptrdiff_t>(k), switchHistory[k]) !=
        switchHistory.begin() + static_cast<std::ptrdiff_t>(k))
      return true;
  return false;
}

// One line per step for a well that switched in it, e.g.
// "Well P1 controls in this step: ORAT -> BHP -> ORAT".
void Well::logSwitchHistory() {
  if (switchHistory.empty()) return;
  LogTee& log = logMsg(2);
  log << "Well " << wellName << " controls in this step: " << controlName(switchHistory[0]);
  for (size_t k = 1; k < switchHistory.size(); ++k) log << " -> " << controlName(switchHistory[k]);
  log << "\n";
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

// Asked at a converged state. A switch the choice wanted but held back keeps
// the well from converging; a broken constraint lets the next choice act on it.
bool Well::isConstraintSatisfied() {
  if (pendingSwitch_) return false;
  const WellControl& c = control();
  if (c.type == kShutControl) return true;
  bool ok = true;
  if (!wellFlowing) {
    ok = false;
  } else if (c.secondaryType == 0) {
    const double d = getWellPressure().val - c.bhp.val;
    ok = injectorSign == 1 ? d < 1e-8 : d > -1e-8;
  } else if (c.secondaryType >= 1 && c.secondaryType <= 5) {
    controlledRate(c.secondaryType, rateScratch_);
    ok = std::fabs(c.rateTarget.val) + 1e-8 > std::fabs(rateScratch_.val);
  }
  if (!ok) {
    convergedViolation_ = true;
    // The control the broken constraint names; a well that does not flow at
    // its BHP has nothing left but the shut control.
    violationTarget_ = -1;
    const int wanted = wellFlowing ? c.secondaryType : (c.type == kBhpControl ? kShutControl : kBhpControl);
    for (int i = 0; i < static_cast<int>(controls.size()) && violationTarget_ < 0; ++i)
      if (controls[static_cast<size_t>(i)].type == wanted) violationTarget_ = i;
  }
  return ok;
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
