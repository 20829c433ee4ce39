#include "wells/Well.h"

#include <algorithm>

#include "core/Fatal.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"
#include "wells/WellStateRecord.h"

Well::Well() : SolverModule(0, 0, {}) {}

Well::Well(const std::string& name, int sign, int type, int nodeCount, int segmentCount,
           const std::vector<int>& cells, const std::vector<double>& depths, const std::vector<double>& indices,
           std::vector<WellControl> list)
    : SolverModule(nodeCount, segmentCount, cells),
      perforationCells(cells),
      wellName(name),
      injectorSign(sign),
      wellType(type),
      perforationDepths(depths),
      perforationNodes(cells.size(), 0),
      controls(std::move(list)) {
  wellIndices.reserve(indices.size());
  for (double wi : indices) wellIndices.emplace_back(wi);
  const GlobalData& g = getGlobalData();
  auto it = g.wells.wellSpecs.find(name);
  if (it != g.wells.wellSpecs.end()) crossflowAllowed = it->second.crossflow;
  // MULTPERM is kept per cell of the full grid.
  perforationGridCells = cells;
  for (int& c : perforationGridCells)
    if (c >= 0 && static_cast<size_t>(c) < g.inactiveCells.size()) c = g.inactiveCells[static_cast<size_t>(c)];
}

Well::~Well() = default;

int Well::assignUnknownOffsets(int& counter) {
  const int old = SystemModule::assignUnknownOffsets(counter);
  equationCount = valueCount;
  firstEquation = firstUnknown;
  return old;
}

ADScalar* Well::cellRow(int c) const {
  UnknownBlock& b = unknowns->blocks[0];
  return &b.values[static_cast<size_t>(c) * static_cast<size_t>(b.width)];
}

ADScalar* Well::nodeRow() const { return cellRow(firstNodeRow); }

void Well::setup(int nodeRow0, int segmentRow0, UnknownSet* set, StateSnapshot* previous,
                 NonlinearFormulation* f, const WellFluidSource& source, bool) {
  init(nodeRow0, segmentRow0, set, previous, f);
  firstNodeRow = nodeRow0;
  firstSegmentRow = segmentRow0;
  surfaceFlashIndex = flashStateCount - 1;
  fluid = source.copy(flashStateCount);

  const PropertyLayout& L = propertyLayout();
  const GlobalData& g = getGlobalData();
  nc = L.nc;
  np = L.np;
  thermal = g.control.thermal;
  bhpIndex = -1000;
  switchCounter = 0;
  rateA.assign(static_cast<size_t>(np), 0.0);
  rateB.assign(static_cast<size_t>(np), 0.0);

  // Conserved quantities go to the rows the reservoir gives them.
  const std::vector<int>& order = g.statusSet.componentOrder;
  equationIndex.resize(static_cast<size_t>(nc + (thermal ? 1 : 0)));
  for (size_t k = 0; k < equationIndex.size(); ++k)
    equationIndex[k] = k < order.size() ? order[k] : static_cast<int>(k);

  const size_t n = perforationCells.size();
  perforationComponentRates.assign(n * static_cast<size_t>(nc + (thermal ? 1 : 0)), ADScalar(0.0));
  perforationPhaseRates.assign(n * static_cast<size_t>(np), ADScalar(0.0));
  wellPhaseRates.assign(static_cast<size_t>(np + 1), ADScalar(0.0));
  surfaceRow.assign(static_cast<size_t>(L.total), ADScalar(0.0));
  surfaceRow[static_cast<size_t>(L.PRES)] = fluid->pres_sc;
  surfaceRow[static_cast<size_t>(L.TEMP)] = fluid->temp_sc;
  for (int p = 0; p < np; ++p) surfaceRow[static_cast<size_t>(L.DENSITY + p)] = 1.0;
  surfaceFlashStatus = injectorSign == -1 ? 2 : 0;
  openWellFile();
}

void Well::findBHPIndex() {
  const ADScalar& bhp = getBHP();
  if (bhp.derivs.empty()) {
    bhpIndex = 0;
    return;
  }
  const DerivEntry& e = bhp.derivs.begin[bhp.derivs.size() - 1];
  int position = 0;
  for (int j = 3; j >= 1; --j)
    if (e.d[j] != 0.0) {
      position = j;
      break;
    }
  bhpIndex = static_cast<int>(4 * e.block + position);
}

void Well::saveState(WellStateRecord& r) {
  r.vPhaseRates.resize(perforationPhaseRates.size());
  for (size_t i = 0; i < perforationPhaseRates.size(); ++i) r.vPhaseRates[i] = perforationPhaseRates[i].val;
  r.vPhaseRatesAtSC.resize(static_cast<size_t>(np + 1));
  for (int p = 0; p <= np; ++p) r.vPhaseRatesAtSC[static_cast<size_t>(p)] = wellPhaseRates[static_cast<size_t>(p)].val;
  r.vDoubleData.assign(rateA.begin(), rateA.end());
  r.vDoubleData.insert(r.vDoubleData.end(), rateB.begin(), rateB.end());
  const double* k = fluid ? fluid->kValues(surfaceFlashIndex) : nullptr;
  for (int c = 0; c < nc; ++c) r.vDoubleData.push_back(k ? k[c] : 0.0);
  r.vIntData = {injectorSign, surfaceFlashStatus, currentControl, currentControl >= 0 ? control().type : -1};
  switchCounter = 0;
  logSwitchHistory();
  beginStepControls();
}

void Well::beginStepControls() {
  switchesThisStep = 0;
  switchResidual_ = 0.0;
  switchHistory.clear();
  pendingSwitch_ = convergedViolation_ = settledByConvergence_ = false;
  restartWanted_ = restartedThisStep_ = false;
}

void Well::restoreState(const WellStateRecord& r, bool flag) {
  const size_t rates = std::min(r.vPhaseRates.size(), perforationPhaseRates.size());
  for (size_t i = 0; i < rates; ++i) perforationPhaseRates[i].val = r.vPhaseRates[i];
  for (size_t p = 0; p < static_cast<size_t>(np) && p < r.vPhaseRatesAtSC.size(); ++p)
    wellPhaseRates[p].val = r.vPhaseRatesAtSC[p];
  const size_t P = static_cast<size_t>(np);
  if (r.vDoubleData.size() >= 2 * P) {
    std::copy_n(r.vDoubleData.begin(), P, rateA.begin());
    std::copy_n(r.vDoubleData.begin() + static_cast<std::ptrdiff_t>(P), P, rateB.begin());
    double* k = fluid ? fluid->kValues(surfaceFlashIndex) : nullptr;
    for (size_t c = 0; k && c < static_cast<size_t>(nc) && 2 * P + c < r.vDoubleData.size(); ++c)
      k[c] = r.vDoubleData[2 * P + c];
  }
  switchCounter = 0;
  if (r.vIntData.size() >= 3) {
    injectorSign = r.vIntData[0];
    surfaceFlashStatus = r.vIntData[1];
    const int position = r.vIntData[2];
    if (keepControlOnRestore_) {
      // Begun again from the step's start under the control a converged
      // state chose: that state settled it, and it was switched once already.
      keepControlOnRestore_ = false;
      setControl(currentControl, false);
      settledByConvergence_ = settledByConvergence_ || restartWanted_;
      restartedThisStep_ = true;
      restartWanted_ = false;
      return;
    }
    if (position != currentControl && position >= 0 && static_cast<size_t>(position) < controls.size())
      setControl(position, true);
  }
  // A step taken again starts its switch count and history afresh; a well
  // put back after a failed update within the step keeps them.
  if (!flag) beginStepControls();
}

// An injector's rate control on a surface phase its stream does not form at
// surface conditions (an OIL injector of water, STEAM-GAS of water, GAS in a
// run without gas) can never be met: the control equation fell back to the
// BHP limit and the well injected whatever that pressure drove in. Called
// after the surface flash of the stream.
void Well::requireControlledPhaseInStream() {
  const PropertyLayout& L = propertyLayout();
  for (const WellControl& c : controls) {
    if (c.type != kGasRate && c.type != kOilRate && c.type != kWaterRate) continue;
    const int p = phaseOfType(c.type);
    const bool formed = p >= 0 && p < L.np && surfaceRow[static_cast<size_t>(L.DENSITY + p)].val > 0.0 &&
                        surfaceRow[static_cast<size_t>(L.NU + p)].val > 1e-10;
    if (formed) continue;
    static const char* const phaseNames[] = {"", "gas", "oil", "water"};
    fatalError(1, std::string("WCONINJE: injector ") + wellName + " is held to a rate of " + phaseNames[c.type] +
                      " at surface conditions (" + controlTypeName(c.type) + "), but its stream (WELLSTRE) forms no " +
                      phaseNames[c.type] + " at surface conditions" +
                      (p >= 0 && p < L.np ? "" : ": the run has no such phase") +
                      ". Name the phase the stream is, or hold the injector to its BHP. Exit...\n");
  }
}

void Well::surfacePhaseRates(const ADScalar& molarRate) {
  const PropertyLayout& L = propertyLayout();
  const int np = L.np, nc = L.nc;
  for (int p = 0; p < np; ++p)
    for (int c = 0; c < nc; ++c) surfaceRow[static_cast<size_t>(L.xcp(p, c))].derivs.clear();
  surfaceComposition_.resize(static_cast<size_t>(nc));
  for (int c = 0; c < nc; ++c) surfaceComposition_[static_cast<size_t>(c)] = surfaceRow[static_cast<size_t>(L.ZC + c)].val;
  fluid->computeProperties(&surfaceRow[0], surfaceFlashIndex, surfaceFlashStatus);
  // The flash raises a component the stream lacks to a trace (and lowers the
  // others to match). A producer reports what its perforations took: each
  // phase's rate is scaled by its components' given over flashed fractions,
  // so a component the stream does not carry reports none (a rate control on
  // an absent phase chased 1e-10 of the stream). The values only: the
  // derivatives stay those of the flashed split. An injector's perforations
  // inject the flashed stream itself.
  if (injectorSign == 1) requireControlledPhaseInStream();
  bool trace = false;
  if (injectorSign != 1)
    for (int c = 0; c < nc; ++c) {
      const double flashed = surfaceRow[static_cast<size_t>(L.ZC + c)].val;
      const double given = surfaceComposition_[static_cast<size_t>(c)];
      trace = trace || given < flashed * (1.0 - 1e-6);
    }
  for (int p = 0; p < np; ++p) {
    const ADScalar& density = surfaceRow[static_cast<size_t>(L.DENSITY + p)];
    ADScalar& rate = wellPhaseRates[static_cast<size_t>(p)];
    if (density.val != 0.0)
      rate = surfaceRow[static_cast<size_t>(L.NU + p)] * molarRate / density;
    else
      rate = 0.0;  // a phase absent at surface conditions
    if (!trace || rate.val == 0.0) continue;
    double carried = 0.0;
    for (int c = 0; c < nc; ++c) {
      const double flashed = surfaceRow[static_cast<size_t>(L.ZC + c)].val;
      if (flashed > 0.0)
        carried += surfaceRow[static_cast<size_t>(L.xcp(p, c))].val *
                   std::max(surfaceComposition_[static_cast<size_t>(c)], 0.0) / flashed;
    }
    rate.val *= carried;
  }
}
