/*
 * Prepares a single-node well for the simulation, estimates its first BHP, and saves and restores
 * its state. setup sizes the perforation arrays, takes the first control and finds the reference
 * perforation, then derives a BHP from that perforation's cell unless the state is kept. The
 * stream rows and mixture densities are shared by set-up, saving and restoring. The private
 * freshStep_ flag tells the next property update that a step begins.
 */
#include "wells/StdWell.h"

#include <cmath>
#include <ostream>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"
#include "wells/WellStateRecord.h"

StdWell::StdWell(const std::string& name, int sign, const std::vector<int>& cells, const std::vector<double>& depths,
                 const std::vector<double>& indices, std::vector<WellControl> list)
    : Well(name, sign, kStdWell, 1, 0, cells, depths, indices, std::move(list)) {
  // One equation and one unknown: the BHP.
  valuesPerBlock = 1;
  primaryPerBlock = 1;
}

// Empty because a single node has no connections to other nodes.
void StdWell::buildNodePattern() {}

void StdWell::resizePerforationArrays() { perforationNodes.assign(perforationCells.size(), 0); }

// With keepState, or without perforations, it returns before estimating the BHP and updating the
// properties.
void StdWell::setup(int nodeRow0, int segmentRow0, UnknownSet* set, StateSnapshot* previous, NonlinearFormulation* f,
                    const WellFluidSource& source, bool keepState) {
  const PropertyLayout& L = propertyLayout();
  const int n = perforationCount();
  flashStateCount = n + 1;
  slotCount = L.total;
  scratchRow.assign(static_cast<size_t>(slotCount), ADScalar(0.0));
  Well::setup(nodeRow0, segmentRow0, set, previous, f, source, keepState);

  // The node takes the status reserved for wells: the pressure is its only unknown.
  nodeStatus = unknowns && !unknowns->blocks.empty() ? unknowns->blocks[0].statusCount - 1 : 0;
  if (blockIndexMap) blockIndexMap[0] = nodeStatus;
  valuesPerBlock = primaryPerBlock = 1;

  // Zeroed even when the state is kept, so a kept state has to be filled in after this, as
  // restoreState does.
  mixtureDensities.assign(static_cast<size_t>(n), ADScalar(0.0));
  streamRows.assign(static_cast<size_t>(n) * static_cast<size_t>(slotCount), ADScalar(0.0));
  drawdowns_.assign(static_cast<size_t>(n), ADScalar(0.0));

  setControl(0, true);

  // The perforation nearest the reference depth. The strict comparison lets the first win a tie:
  // depths 1990 and 2010 around 2000 choose 1990.
  referencePerforation = 0;
  double best = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = std::fabs(perforationDepths[static_cast<size_t>(i)] - referenceDepth);
    if (i == 0 || d < best) {
      best = d;
      referencePerforation = i;
    }
  }
  if (keepState || n == 0) return;

  const int r = referencePerforation;
  const double cellPressure = cellRow(perforationCells[static_cast<size_t>(r)])[L.PRES].val;
  // Starts with a tenth of the cell pressure as driving force: a 200 bar cell gives 180 for a
  // producer and 220 for an injector. The stream needs this pressure before its density, used for
  // the head below, can be computed.
  streamRow(r)[L.PRES] = (injectorSign == -1 ? 0.9 : 1.1) * cellPressure;
  computePerforationStream(r);
  if (control().type != kBhpControl) {
    const double head = (perforationDepths[static_cast<size_t>(r)] - referenceDepth) * fluid->grav *
                        mixtureDensities[static_cast<size_t>(r)].val;
    double bhp = streamRow(r)[L.PRES].val - head;
    const double limit = control().bhp.val;
    // A producer's BHP must stay above its limit and an injector's below.
    const bool violates = injectorSign == -1 ? bhp - limit < 1e-8 : bhp - limit > -1e-8;
    // Halfway between limit and cell pressure at reference depth: a producer with cell 200, no
    // head and limit 190 would start at 180, so it takes 195.
    if (violates) bhp = 0.5 * (cellPressure - head + limit);
    getBHP().val = bhp;
  }
  updateProperties();
}

ADScalar& StdWell::getWellPressure() { return nodeRow()[propertyLayout().PRES]; }

ADScalar& StdWell::getBHP() { return nodeRow()[propertyLayout().PRES]; }

// Positive when the cell's pressure is the higher, as for flow into the well.
double StdWell::getDrawdown(int i) {
  const int P = propertyLayout().PRES;
  return cellRow(perforationCells[static_cast<size_t>(i)])[P].val - streamRow(i)[P].val;
}

// Adds to x without clearing it, so the caller sets the starting value.
void StdWell::getTotalRate(ADScalar& x) {
  for (size_t k = 0; k < perforationPhaseRates.size(); ++k) x += perforationPhaseRates[k];
}

void StdWell::writeTables(double time) {
  std::ostream* out = getLogger().namedLog(wellFile);
  if (!out) return;
  *out << "Time = " << time << "\n";
  writePerforationTable(*out);
  *out << "\n";
  out->flush();
}

// vPressures holds the BHP first and perforation i at i + 1, hence one entry more than the other
// lists. vZ runs by perforation, then component: with nc = 3, component 2 of perforation 1 is at
// 5.
void StdWell::saveState(WellStateRecord& r) {
  Well::saveState(r);
  freshStep_ = true;
  const PropertyLayout& L = propertyLayout();
  const size_t n = static_cast<size_t>(perforationCount());
  r.vPressures.resize(n + 1);
  r.vTemperatures.resize(n);
  r.vZ.resize(static_cast<size_t>(nc) * n);
  r.vAverageDensity.resize(n);
  r.vPressures[0] = getBHP().val;
  for (size_t i = 0; i < n; ++i) {
    const ADScalar* s = streamRow(static_cast<int>(i));
    r.vPressures[i + 1] = s[L.PRES].val;
    r.vTemperatures[i] = s[L.TEMP].val;
    for (int c = 0; c < nc; ++c) r.vZ[i * static_cast<size_t>(nc) + static_cast<size_t>(c)] = s[L.ZC + c].val;
    r.vAverageDensity[i] = mixtureDensities[i].val;
  }
}

// Writes values only; derivatives and the other stream properties are left until the next update.
void StdWell::restoreState(const WellStateRecord& r, bool flag) {
  const PropertyLayout& L = propertyLayout();
  const size_t n = static_cast<size_t>(perforationCount());
  // A record of another shape (an older well) restores only what fits.
  if (!r.vPressures.empty()) getBHP().val = r.vPressures[0];
  for (size_t i = 0; i < n; ++i) {
    ADScalar* s = streamRow(static_cast<int>(i));
    if (i + 1 < r.vPressures.size()) s[L.PRES].val = r.vPressures[i + 1];
    if (i < r.vTemperatures.size()) s[L.TEMP].val = r.vTemperatures[i];
    for (int c = 0; c < nc; ++c) {
      const size_t k = i * static_cast<size_t>(nc) + static_cast<size_t>(c);
      if (k < r.vZ.size()) s[L.ZC + c].val = r.vZ[k];
    }
    if (i < r.vAverageDensity.size()) mixtureDensities[i].val = r.vAverageDensity[i];
  }
  // Without the flag the next update counts as a step's first; with it, freshStep_ is not changed
  // here.
  if (!flag) freshStep_ = true;
  Well::restoreState(r, flag);
}
