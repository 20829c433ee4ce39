// The single-node well's equations in the coupled system. With the cells'
// unknowns x and the BHP as the well's unknown, the Newton system reads
//
//   [ A  C ] [ x   ]   [ r_cells ]
//   [ B  D ] [ bhp ] = [ r_well  ]
//
// A: the cell equations against the cell unknowns (the reservoir's terms plus
//    the perforation sources' dependence on their cells);
// C: the perforated cells' equations against the BHP (one column: the
//    sources -dt q(i, k) through the perforation pressures);
// B: the control equation against the perforated cells' unknowns (through
//    the rates; empty under BHP control);
// D: the control equation against the BHP (1 x 1).
// The MLSB handler places C, B and D in the block system's RESERVOIR-
// FACILITIES, FACILITIES-RESERVOIR and FACILITIES parts; the coupling record
// keeps a copy of their values for the preconditioners.
#include <algorithm>
#include <cmath>

#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "core/Logger.h"
#include "model/UnknownSet.h"
#include "reservoir/NonlinearFormulation.h"
#include "model/PropertyLayout.h"
#include "wells/StdWell.h"

void StdWell::assemble(ADVector& residual, std::vector<double>& scale, double dt) {
  const int nq = nc + (thermal ? 1 : 0);
  WellBlockLists& lists = blockLists;
  if (lists.crossActive)
    for (size_t k = 0; k < lists.crossRows.size(); ++k) lists.crossRows[k] = 0.0;
  lists.crossActive = false;
  for (int i = 0; i < perforationCount(); ++i) {
    const int cell = perforationCells[static_cast<size_t>(i)];
    const ADScalar* q = &perforationComponentRates[static_cast<size_t>(i * nq)];
    if (heldInjection.size() == perforationComponentRates.size()) {
      // The layers take what the flow step sent into them: the transport
      // step's mobilities would share the well's rate out anew, each pass
      // against the flow step's velocities.
      sources_.resize(static_cast<size_t>(nq));
      for (int k = 0; k < nq; ++k) sources_[static_cast<size_t>(k)] = heldInjection[static_cast<size_t>(i * nq + k)];
      q = &sources_[0];
    } else if (static_cast<size_t>(i) < mixed_.size() && mixed_[static_cast<size_t>(i)]) {
      // The wellbore mixture ties this perforation's rates to the other
      // perforated cells. The cell's rows take the derivatives by the cell
      // and the BHP; those by the other cells go to the cross rows, which
      // the block system holds as couplings of the perforated cells.
      sources_.resize(static_cast<size_t>(nq));
      crossSources_.resize(static_cast<size_t>(nq));
      for (int k = 0; k < nq; ++k) {
        sources_[static_cast<size_t>(k)] = q[k];
        splitOwnDerivatives(sources_[static_cast<size_t>(k)], cell, crossSources_[static_cast<size_t>(k)]);
      }
      q = &sources_[0];
      // A held split of the transport half scales the rates anew: no couplings there.
      if (heldTotals.size() != static_cast<size_t>(perforationCount())) addCrossSources(i, nq, dt);
    }
    q = splitHeldTotal(i, q, nq);
    // The formulation knows which of its rows each component's rate enters.
    if (formulation)
      formulation->addPerforationSources(&residual[cellFirstEquation(cell)], q, nq, dt);
    else
      for (int k = 0; k < nq; ++k) residual[cellEquation(cell, k)] -= q[k] * dt;
  }
  const size_t row = static_cast<size_t>(firstEquation);
  assembleControlEquation(residual[row], scale[row], totalMolarRate);
}

void StdWell::splitOwnDerivatives(ADScalar& x, int c, ADScalar& others) {
  const UnknownBlock& b = unknowns->blocks[0];
  const int64_t first = static_cast<int64_t>(b.firstUnknown[static_cast<size_t>(c)]);
  const int64_t last = first + b.unknownCount[static_cast<size_t>(b.status[static_cast<size_t>(c)])];
  const int64_t bhp = static_cast<int64_t>(b.firstUnknown[static_cast<size_t>(firstNodeRow)]);
  others = 0.0;
  DerivEntry* out = x.derivs.begin;
  for (const DerivEntry* e = x.derivs.begin; e != x.derivs.end(); ++e) {
    DerivEntry kept = *e, rest = *e;
    bool anyKept = false, anyRest = false;
    for (int j = 0; j < 4; ++j) {
      const int64_t v = 4 * e->block + j;
      if ((v >= first && v < last) || v == bhp) {
        anyKept = anyKept || kept.d[j] != 0.0;
        rest.d[j] = 0.0;
      } else {
        anyRest = anyRest || rest.d[j] != 0.0;
        kept.d[j] = 0.0;
      }
    }
    if (anyRest) others.derivs.push(rest);
    if (anyKept) *out++ = kept;
  }
  x.derivs.setEnd(out);
}

// Perforation i's rates by the other perforated cells into its cell's rows,
// as the formulation places its sources.
void StdWell::addCrossSources(int i, int nq, double dt) {
  WellBlockLists& lists = blockLists;
  const size_t stride = static_cast<size_t>(cellEquationStride);
  const size_t rows = stride * static_cast<size_t>(perforationCount());
  if (lists.crossRows.size() != rows || lists.crossStride != cellEquationStride) {
    lists.crossRows.assign(rows, ADScalar(0.0));
    lists.crossStride = cellEquationStride;
  }
  ADScalar* r = &lists.crossRows[static_cast<size_t>(i) * stride];
  if (formulation)
    formulation->addPerforationSources(r, &crossSources_[0], nq, dt);
  else
    for (int k = 0; k < nq; ++k) r[k] -= crossSources_[static_cast<size_t>(k)] * dt;
  lists.crossActive = true;
}

void StdWell::assembleAuxiliaryTerm(ADVector& residual, std::vector<double>&, double dt) {
  if (!thermal) return;
  const PropertyLayout& L = propertyLayout();
  const WellControl& w = control();
  for (int i = 0; i < perforationCount(); ++i) {
    const ADScalar& T = streamRow(i)[L.TEMP];
    if (!(w.heaterSetPoint > T.val)) continue;  // heats only below the set point
    heat = (w.heaterSetPoint - T) * w.heaterCoefficient;
    residual[cellEquation(perforationCells[static_cast<size_t>(i)], nc)] += heat * dt;
  }
}

int StdWell::applyNewtonUpdate(const double* solution) {
  if (control().type == kBhpControl) return 0;
  ADScalar& bhp = getBHP();
  const double B = bhp.val;
  const double L = control().bhp.val;
  const double candidate = B - solution[firstEquation];
  double next = candidate;
  // A step across the BHP limit stops just beyond it, where the next control
  // choice can take the well to its BHP control.
  if (injectorSign == -1) {
    if (B - L > -1e-8 && candidate - L < -0.1 * L) next = 0.9 * L;
    // A producer already past its limit whose rate the cells cannot give
    // there (drawn down by the iteration that crossed) would be sent to a
    // negative BHP: the well's update failed, it went back to the step's
    // start while the cells kept the update, and the step stalled and was
    // cut. It waits beyond its limit instead.
    else if (candidate < 0.0) next = std::min(B, 0.9 * L);
  } else {
    if (B - L < 1e-8 && candidate - L > 0.1 * L) next = 1.1 * L;
  }
  if (next < 0.0) {
    logMsg(2) << "Well: " << wellName << ", BHP = " << next << "\n";
    return -1;
  }
  bhp.val = next;
  NewtonChangeTracker& t = changeTracker;
  if (t.enabled) {
    // As for a cell: the magnitude of the largest change, at the well's row.
    t.cellCount += 1;
    t.pressureSum += B;
    if (std::fabs(next - B) > t.maxDp) {
      t.maxDp = std::fabs(next - B);
      t.dpCell = firstNodeRow;
    }
  }
  return 0;
}

void StdWell::buildCouplingPattern() {
  PerforationRecord& r = couplingRecord;
  const int n = perforationCount();
  auto* h = dynamic_cast<MlsbWellBlocks*>(mlsbHandler.get());
  const int width = h ? h->reservoirBlockWidth : cellEquationStride;
  const size_t values = static_cast<size_t>(n) * static_cast<size_t>(width);
  if (r.cells.empty() || r.couplingColumns.size() != values) {
    r.wellUnknownCount = 1;
    r.perforationCount = n;
    r.cells = perforationCells;
    r.pressureMask.assign(1, 1);
    r.residualWeight.assign(1, 1.0);
    r.couplingColumns.assign(values, 0.0);
    r.wellRows.assign(values, 0.0);
  }
  if (!h) return;
  // C: the cells' rows against the BHP; B: the well row against each cell's unknowns; D.
  for (int k = 0; k < n; ++k)
    std::copy_n(h->reservoirWell->block(k), width, &r.couplingColumns[static_cast<size_t>(k * width)]);
  for (int j = 0; j < n; ++j) {
    const int k = h->wellReservoirPerforation[static_cast<size_t>(j)];
    std::copy_n(h->wellReservoir->block(j), width, &r.wellRows[static_cast<size_t>(k * width)]);
  }
  r.diagonal = h->wellBlock->diagonal(0)[0];
}
