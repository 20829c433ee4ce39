// What a multisegment well does in every Newton iteration: the perforation
// rates from the node pressures, the property update of nodes and segments
// with the well's rates, the assembly of its rows and the perforation
// sources in the cells, and the Newton update of nodes and segment rates.
#include <cmath>

#include "core/Logger.h"
#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "reservoir/NonlinearFormulation.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"
#include "wells/GenWell.h"
#include "wells/WellFluid.h"

namespace {
constexpr double kTraceFraction = 1e-4;
constexpr double kNoFlow = 1e-8;  // kmol/day: the perforations' test of a flowing phase
}  // namespace

void GenWell::updatePerforations() {
  const PropertyLayout& L = propertyLayout();
  totalMolarRate = 0.0;
  SA = SB = RA = RB = 0.0;
  wellFlowing = false;
  for (int i = 0; i < perforationCount(); ++i) {
    const ADScalar* cell = cellRow(perforationCells[static_cast<size_t>(i)]);
    GenWellNode& node = *nodes[static_cast<size_t>(perforationNodes[static_cast<size_t>(i)])];
    ADScalar* row = node.row();
    dp_ = cell[L.PRES] - row[L.PRES] - node.mixtureDensity * headFactors[static_cast<size_t>(i)];
    const ADScalar* up = cell;
    if (dp_.val < 0.0) {
      // Out of the well: the cell's total mobility split by the node's saturations.
      total_ = 0.0;
      for (int p = 0; p < np; ++p) total_ += cell[L.MOBILITY + p];
      for (int p = 0; p < np; ++p) row[L.MOBILITY + p] = total_ * row[L.SAT + p];
      up = row;
    }
    computePerforationFlow(dp_, up, i);
  }
  computeRateCoefficients();
}

void GenWell::updateProperties() {
  const PropertyLayout& L = propertyLayout();
  const int q = nq();
  for (int i = 0; i < nodeCount(); ++i) nodes[static_cast<size_t>(i)]->updateProperties(nodes[static_cast<size_t>(i)]->row(), nodeStatus(i));
  updatePerforations();
  for (int c = 0; c < nc; ++c) surfaceRow[static_cast<size_t>(L.ZC + c)] = 0.0;
  auto segmentTerms = [](SegmentFlowModel& s) {
    const int a = s.segmentRow()[0].val > 0.0 ? 1 : 0;
    s.compute(a);
    if (!s.node[a]) return;
    s.computeSegmentEnergyTerms(a);
    s.computeHydrostaticDrop();
    s.computeFrictionPressureDrop(a);
    s.computeAccelerationDrop(a);
  };
  int outlets = 0;
  for (auto& s : segments) {
    if (!s->isOutlet()) continue;
    ++outlets;
    segmentTerms(*s);
    for (int p = 0; p < np; ++p)
      for (int c = 0; c < nc; ++c)
        surfaceRow[static_cast<size_t>(L.ZC + c)] += s->componentFlux[static_cast<size_t>(p * q + c)];
  }
  outletMolarRate = 0.0;
  for (int c = 0; c < nc; ++c) outletMolarRate += surfaceRow[static_cast<size_t>(L.ZC + c)];

  if (getGlobalData().wells.wellRateUseSTC) {
    for (int c = 0; c < nc; ++c) {
      ADScalar& z = surfaceRow[static_cast<size_t>(L.ZC + c)];
      // A rate the size of round-off (a well without control, left at rest)
      // gives no composition: dividing by a denormal made it NaN.
      if (std::fabs(outletMolarRate.val) > kNoFlow)
        z = z / outletMolarRate;
      else
        z = 1.0 / nc;
    }
    surfacePhaseRates(outletMolarRate);
  } else {
    // Reservoir conditions: the volumes that leave through the outlets.
    double oilDensity = 0.0;
    for (int p = 0; p < np; ++p) {
      ADScalar& rate = wellPhaseRates[static_cast<size_t>(p)];
      rate = 0.0;
      for (auto& s : segments) {
        if (!s->isOutlet()) continue;
        for (int c = 0; c < nc; ++c) rate += s->volumetricComponentFlux[static_cast<size_t>(p * q + c)];
      }
    }
    const int oil = oilPhaseIndex;
    if (oil >= 0 && oil < np && outlets > 0) {
      for (auto& s : segments)
        if (s->isOutlet()) oilDensity += s->nodeRow(s->node[0] ? 0 : 1)[L.MASS_DENSITY + oil].val;
      surfaceRow[static_cast<size_t>(L.MASS_DENSITY + oil)] = oilDensity / outlets;
    }
    if (control().type > 0) {
      const int p = phaseOfType(control().type);
      if (p >= 0 && p < np) {
        surfaceRow[static_cast<size_t>(L.NU + p)] = 1.0;
        surfaceRow[static_cast<size_t>(L.DENSITY + p)] = 1.0;
      }
    }
  }
  if (oilPhaseIndex >= 0 && oilPhaseIndex < np) {
    const double rho = surfaceRow[static_cast<size_t>(L.MASS_DENSITY + oilPhaseIndex)].val;
    if (referenceOilDensity < 700.0) referenceOilDensity = rho;
  }
  for (auto& s : segments)
    if (!s->isOutlet()) segmentTerms(*s);
  if (thermal) {
    ADScalar& energy = wellPhaseRates[static_cast<size_t>(np)];
    energy = 0.0;
    for (int i = 0; i < perforationCount(); ++i)
      energy += perforationComponentRates[static_cast<size_t>(i * q + nc)];
  }
}

void GenWell::assemble(ADVector& residual, std::vector<double>& scale, double dt) {
  const PropertyLayout& L = propertyLayout();
  const int q = nq();
  NonlinearFormulation& f = *formulation;
  for (int i = 0; i < nodeCount(); ++i) {
    const size_t at = nodeEquation(i, 0);
    nodes[static_cast<size_t>(i)]->assembleResidual(&residual[at], &scale[at], dt, nodeStatus(i));
  }
  // The formulation places each component's rate in its own rows: one row
  // per component fully implicit, their sum or one of them in a sequential
  // half. Into the node the same rates enter with the opposite sign.
  fedRows_.assign(static_cast<size_t>(nodeCount()) * static_cast<size_t>(valuesPerBlock), 0);
  fedComponents_.assign(static_cast<size_t>(nodeCount()) * static_cast<size_t>(nc), 0);
  for (int i = 0; i < perforationCount(); ++i) {
    const int cell = perforationCells[static_cast<size_t>(i)];
    const int node = perforationNodes[static_cast<size_t>(i)];
    const ADScalar* rate = splitHeldTotal(i, &perforationComponentRates[static_cast<size_t>(i * q)], q);
    f.addPerforationSources(&residual[cellFirstEquation(cell)], rate, q, dt);
    for (int c = 0; c < nc; ++c)
      if (std::fabs(rate[c].val * dt) > 1e-12) fedComponents_[static_cast<size_t>(node * nc + c)] = 1;
    for (int k = 0; k < f.conservationRows && k < valuesPerBlock; ++k)
      for (int c = 0; c < q; ++c)
        if (std::fabs(rate[c].val * dt) > 1e-12) fedRows_[static_cast<size_t>(node * valuesPerBlock + k)] = 1;
    f.addPerforationSources(&residual[nodeEquation(node, 0)], rate, q, -dt);
    if (thermal)
      residual[cellEquation(cell, nc)] -= nodes[static_cast<size_t>(node)]->heatExchange * dt;
  }
  // A positive segment rate runs from node 1 to node 0.
  segmentFlux_.resize(static_cast<size_t>(q));
  segmentRows_.resize(static_cast<size_t>(valuesPerBlock));
  for (auto& s : segments) {
    for (int k = 0; k < q; ++k) {
      ADScalar& total = segmentFlux_[static_cast<size_t>(k)];
      total = 0.0;
      for (int p = 0; p < np; ++p) total += s->componentFlux[static_cast<size_t>(p * q + k)];
    }
    for (ADScalar& r : segmentRows_) r = 0.0;
    f.addPerforationSources(segmentRows_.data(), segmentFlux_.data(), q, -dt);
    for (int end = 0; end < 2; ++end) {
      const int node = s->nodeIndex(end);
      if (node < 0) continue;
      for (int k = 0; k < valuesPerBlock; ++k) {
        const ADScalar& flow = segmentRows_[static_cast<size_t>(k)];
        const size_t row = nodeEquation(node, k);
        if (std::fabs(flow.val) > 1e-12 && scale[row] < 1e-12) scale[row] = std::fabs(flow.val);
        if (end == 0)
          residual[row] += flow;
        else
          residual[row] -= flow;
      }
    }
  }
  // A component that neither storage, a segment flow nor a perforation
  // gives the node, and that no node upstream holds, has nothing to balance:
  // its mole fraction stays as it is. (Only where every component has its
  // own row.) A node at the component's floor passes none of it on, so the
  // flows alone froze the perforations' first inflow out of the well.
  if (f.conservationRows >= q) {
    for (int i = 0; i < nodeCount(); ++i)
      for (int c = 0; c < nc; ++c)
        if (scale[nodeEquation(i, equationIndex[static_cast<size_t>(c)])] >= 1e-12)
          fedComponents_[static_cast<size_t>(i * nc + c)] = 1;
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& s : segments) {
        const int a = s->segmentRow()[0].val > 0.0 ? 1 : 0;
        const int from = s->nodeIndex(a), to = s->nodeIndex(1 - a);
        if (from < 0 || to < 0) continue;
        for (int c = 0; c < nc; ++c) {
          char& fed = fedComponents_[static_cast<size_t>(to * nc + c)];
          if (fed || !fedComponents_[static_cast<size_t>(from * nc + c)]) continue;
          fed = 1;
          grew = true;
        }
      }
    }
    for (int i = 0; i < nodeCount(); ++i) {
      const ADScalar* r = nodes[static_cast<size_t>(i)]->row();
      for (int c = 0; c < nc; ++c) {
        if (fedComponents_[static_cast<size_t>(i * nc + c)]) continue;
        const size_t row = nodeEquation(i, equationIndex[static_cast<size_t>(c)]);
        residual[row] = r[L.ZC + c] - r[L.ZC + c].val;
      }
    }
    unscaleTraceBalances(scale);
  }
  // The transport half of a sequential run holds the node pressures: the
  // segment rates stay as the flow half left them (their equations would
  // have no unknown to act on), and a node that neither stores nor passes
  // fluid keeps its saturations.
  const bool pressureHeld = nodePressureHeld();
  if (pressureHeld)
    for (int i = 0; i < nodeCount(); ++i) {
      const ADScalar* r = nodes[static_cast<size_t>(i)]->row();
      for (int k = 0; k < f.conservationRows && k < valuesPerBlock; ++k) {
        const size_t row = nodeEquation(i, k);
        // What a perforation brings in must pass on: the node's balance stays.
        if (scale[row] < 1e-12 && !fedRows_[static_cast<size_t>(i * valuesPerBlock + k)])
          residual[row] = r[L.SAT + k] - r[L.SAT + k].val;
      }
    }
  for (int j = 0; j < segmentCount(); ++j) {
    const size_t row = segmentEquation(j);
    SegmentFlowModel& s = *segments[static_cast<size_t>(j)];
    if (pressureHeld) {
      const ADScalar& rate = s.segmentRow()[0];
      residual[row] = rate - rate.val;
      scale[row] = 1.0;
    } else if (s.isOutlet())
      assembleControlEquation(residual[row], scale[row], outletMolarRate);
    else
      s.momentumResidual(residual[row], scale[row]);
  }
}

bool GenWell::nodePressureHeld() const {
  if (nodes.empty() || !unknowns || unknowns->blocks.empty()) return false;
  const UnknownBlock& b = unknowns->blocks[0];
  const size_t status = static_cast<size_t>(nodeStatus(0));
  return b.table[status * static_cast<size_t>(b.width) + static_cast<size_t>(propertyLayout().PRES)] < 0;
}

// A component of which a node holds (or passes) less than 1e-4 of its whole
// content cannot be balanced to the well tolerance relative to its own
// amount: its residual sits at the round-off of the node's other balances,
// and the Newton iteration would stall there. Cells leave such balances out
// of the check by the same fraction.
void GenWell::unscaleTraceBalances(std::vector<double>& scale) const {
  for (int i = 0; i < nodeCount(); ++i) {
    double total = 0.0;
    for (int c = 0; c < nc; ++c) total += std::fabs(scale[nodeEquation(i, equationIndex[static_cast<size_t>(c)])]);
    for (int c = 0; c < nc; ++c) {
      double& s = scale[nodeEquation(i, equationIndex[static_cast<size_t>(c)])];
      if (std::fabs(s) <= kTraceFraction * total) s = 0.0;
    }
  }
}

int GenWell::applyNewtonUpdate(const double* solution) {
  const bool limit = getGlobalData().control.nonlinearUpdate != -1;
  int result = 0;
  for (int i = 0; i < nodeCount(); ++i) {
    defineNodeStatus(i, solution + nodeEquation(i, 0), limit, result);
    if (result < 0) return -1;
  }
  for (int j = 0; j < segmentCount(); ++j) segmentRow(j)[0].val -= solution[segmentEquation(j)];
  return result;
}

void GenWell::defineNodeStatus(int i, const double* dx, bool limit, int& result) {
  const PropertyLayout& L = propertyLayout();
  GenWellNode& node = *nodes[static_cast<size_t>(i)];
  ADScalar* row = node.row();
  ADScalar* work = &boundaryRow[0];
  const UnknownBlock& b = unknowns->blocks[0];
  const int old = b.status[static_cast<size_t>(node.blockIndex)];
  const int* T = b.table.data() + static_cast<size_t>(old) * static_cast<size_t>(b.width);
  for (int k = 0; k < b.width; ++k) {
    work[k] = row[k].val;
    if (T[k] >= 0) work[k].val -= dx[T[k]];
  }
  int status = old;
  formulation->computeSecondaryVariables(work, status);
  if (limit) formulation->chopNewtonUpdate(work, row, status);
  const int r = formulation->checkVariables(work);
  if (r < 0) {
    logMsg(2) << "varsCorrection return " << r << " at  Well: " << wellName << ", segment: " << i
              << ", pres = " << work[L.PRES].val << "\n";
    result = -1;
    return;
  }
  formulation->defineStatus(work, flashState(i), i, status, runFluid());
  if (status != old) {
    LogTee& log = logMsg(3);
    log << "Well: " << wellName << ", segment: " << i << ", status: " << old << " --> " << status
        << " at p = " << work[L.PRES].val << "; t = " << work[L.TEMP].val << "; double zc[]={ ";
    for (int c = 0; c < nc; ++c) log << (c ? ", " : "") << work[L.ZC + c].val;
    log << "};\n";
    if (status < 0) {
      logMsg(2) << "Status < 0 at Well: " << wellName << ", segment: " << i << ", FAIL to define status";
      result = -1;
      return;
    }
    result = 1;
  }
  if (blockIndexMap) blockIndexMap[i] = status;
  changeTracker.trackCell(work, row, node.blockIndex);
  for (int k = 0; k < b.width; ++k) row[k].val = work[k].val;
}
