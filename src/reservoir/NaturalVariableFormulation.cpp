#include "reservoir/NaturalVariableFormulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <typeinfo>

#include "core/ADUtils.h"
#include "fluid/CellFlashState.h"
#include "fluid/Fluid.h"
#include "fluid/PhaseSaturations.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"
#include "model/StatusSet.h"
#include "reservoir/NewtonUpdateLimits.h"

namespace {
constexpr double kRescaleThreshold = 1e-12;  // below this the free phases are not rescaled
constexpr double kIgnoredChange = 1e-4;
constexpr double kTrustMargin = 0.001;
constexpr double kNaturalClampLow = 1e-10, kNaturalClampHigh = 1.0 - 1e-10;
constexpr double kNaturalTraceFraction = 1e-10;  // a pair with a trace fraction is not checked
constexpr double kNaturalTraceScale = 1e20;

bool required(const StatusSet& set, int p) {
  return static_cast<size_t>(p) < set.requiredPhases.size() && set.requiredPhases[p];
}

// The trust-region rule for one point: a saturation may not cross it from
// the old value o in one update; returns the limited value.
double holdBefore(double point, double o, double current) {
  if (o < point - kTrustMargin && current > point + kTrustMargin) return point - kTrustMargin;
  if (o > point + kTrustMargin && current < point - kTrustMargin) return point + kTrustMargin;
  return current;
}

// t = 1 - the sum of the n entries at(0) .. at(n - 1), in order. The Newton
// update's working rows hold values alone: they take no list work.
template <class At>
void oneMinusSum(ADScalar& t, int n, At at) {
  double v = 1.0;
  bool lists = false;
  for (int i = 0; i < n; ++i) {
    const ADScalar& e = at(i);
    v -= e.val;
    lists = lists || !e.derivs.empty();
  }
  if (!lists) {
    t.val = v;
    t.derivs.clear();
    return;
  }
  if (n == 1) {  // two phases, or a two-component phase: the list negated
    t.val = v;
    t.derivs.setScaled(-1.0, at(0).derivs);
    return;
  }
  if (n == 2) {  // three phases, or a three-component phase: both lists negated in one merge
    t.val = v;
    DerivList::mergeTwo(&t.derivs, -1.0, at(0).derivs, -1.0, at(1).derivs);
    return;
  }
  t = 1.0;
  for (int i = 0; i < n; ++i) t -= at(i);
}

// t += (a * b) * c with the very sums the expression arithmetic forms (terms
// a, b, c with coefficients bc, ac, ab; constants dropped; three lists summed
// densely in term order, all-zero blocks left out), but without the term pool:
// a cell's lists span a block or two, and this runs for every component and
// phase of every cell.
void addTripleProduct(ADScalar& t, const ADScalar& a, const ADScalar& b, const ADScalar& c, DerivList& scratch) {
  const double av = a.val, bv = b.val, cv = c.val;
  const ExprTerm all[3] = {{bv * cv, &a.derivs}, {av * cv, &b.derivs}, {av * bv, &c.derivs}};
  ExprTerm terms[3];
  int n = 0;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const ExprTerm& e : all) {
    const DerivList& l = *e.list;
    if (l.empty()) continue;
    terms[n++] = e;
    lo = std::min(lo, l.begin->block);
    hi = std::max(hi, (l.end() - 1)->block);
  }
  constexpr int64_t kRows = 4;
  if (n == 3 && hi - lo >= kRows) {
    t += (a * b) * c;
    return;
  }
  t.val += (av * bv) * cv;
  if (n == 1) {
    t.derivs.addScaled(terms[0].coef, *terms[0].list);
  } else if (n == 2) {
    t.derivs.addTwoScaled(terms[0].coef, *terms[0].list, terms[1].coef, *terms[1].list);
  } else if (n == 3 && hi - lo <= 1) {
    // The usual case, the cell's own block or two: summed in registers, each
    // block's terms in the same order as the rows below.
    double r[2][4] = {};
    for (const ExprTerm& e : terms) {
      const double k = e.coef;
      for (const DerivEntry* x = e.list->begin; x != e.list->end(); ++x) {
        if (x->block == lo) {
          r[0][0] += k * x->d[0];
          r[0][1] += k * x->d[1];
          r[0][2] += k * x->d[2];
          r[0][3] += k * x->d[3];
        } else {
          r[1][0] += k * x->d[0];
          r[1][1] += k * x->d[1];
          r[1][2] += k * x->d[2];
          r[1][3] += k * x->d[3];
        }
      }
    }
    scratch.reserveDiscard(2);
    DerivEntry* out = scratch.begin;
    if (r[0][0] != 0.0 || r[0][1] != 0.0 || r[0][2] != 0.0 || r[0][3] != 0.0)
      *out++ = DerivEntry{lo, {r[0][0], r[0][1], r[0][2], r[0][3]}};
    if (r[1][0] != 0.0 || r[1][1] != 0.0 || r[1][2] != 0.0 || r[1][3] != 0.0)
      *out++ = DerivEntry{lo + 1, {r[1][0], r[1][1], r[1][2], r[1][3]}};
    scratch.setEnd(out);
    t.derivs.add(scratch);
  } else if (n == 3) {
    // Only the rows in use are cleared: a block or two, where clearing all
    // four costs a string store.
    const int64_t span = hi - lo + 1;
    double rows[kRows][4];
    for (int64_t i = 0; i < kRows; ++i) {
      if (i == span) break;
      rows[i][0] = rows[i][1] = rows[i][2] = rows[i][3] = 0.0;
    }
    for (const ExprTerm& e : terms) {
      const double k = e.coef;
      for (const DerivEntry* x = e.list->begin; x != e.list->end(); ++x) {
        double* r = rows[x->block - lo];
        r[0] += k * x->d[0];
        r[1] += k * x->d[1];
        r[2] += k * x->d[2];
        r[3] += k * x->d[3];
      }
    }
    scratch.reserveDiscard(static_cast<size_t>(hi - lo + 1));
    DerivEntry* out = scratch.begin;
    for (int64_t i = 0; i <= hi - lo; ++i) {
      const double* r = rows[i];
      if (r[0] != 0.0 || r[1] != 0.0 || r[2] != 0.0 || r[3] != 0.0)
        *out++ = DerivEntry{lo + i, {r[0], r[1], r[2], r[3]}};
    }
    scratch.setEnd(out);
    t.derivs.add(scratch);
  }
}

// A cell's derivative list over the four blocks from its first unknown's:
// which blocks it holds (bit k for block lo + k) and their entries. The
// operations below form each entry as the list arithmetic does (a block one
// operand lacks takes the other's term alone; an added block a target lacks
// is taken as it is), so the bits are the lists' own.
// A block's entries are read only where the window holds it: the others
// are never set, which the compiler cannot follow through the held bits.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
constexpr int kWindowBlocks = 4;  // a six-component cell's twelve unknowns reach four
struct WindowList {
  unsigned held;
  double d[4 * kWindowBlocks];
};
#define POROSIM_WINDOW_OP inline __attribute__((always_inline))

POROSIM_WINDOW_OP bool loadWindow(WindowList& w, const DerivList& l, int64_t lo) {
  w.held = 0;
  const DerivEntry* end = l.end();
  for (const DerivEntry* e = l.begin; e != end; ++e) {
    const uint64_t k = static_cast<uint64_t>(e->block - lo);
    if (k >= kWindowBlocks) return false;
    w.held |= 1u << k;
    double* o = w.d + 4 * k;
    o[0] = e->d[0];
    o[1] = e->d[1];
    o[2] = e->d[2];
    o[3] = e->d[3];
  }
  return true;
}

// The operations below take the first K blocks of the window: K = 1 when no
// list reaches the second (the same entries, the loops and tests halved).
template <int K>
POROSIM_WINDOW_OP void storeWindow(DerivList& out, const WindowList& w, int64_t lo) {
  size_t n = 0;
  for (int k = 0; k < K; ++k) n += w.held >> k & 1;
  out.resizeDiscard(n);
  DerivEntry* e = out.begin;
  for (int k = 0; k < K; ++k)
    if (w.held >> k & 1) *e++ = DerivEntry{lo + k, {w.d[4 * k], w.d[4 * k + 1], w.d[4 * k + 2], w.d[4 * k + 3]}};
}

// The window's blocks K needs to cover the held ones.
inline int windowSpan(unsigned held) { return held >> 2 ? (held >> 3 ? 4 : 3) : (held >> 1 ? 2 : 1); }

// out := a x + b y (out may be x or y).
template <int K>
POROSIM_WINDOW_OP void mergeWindow(WindowList& out, double a, const WindowList& x, double b, const WindowList& y) {
  const unsigned hx = x.held, hy = y.held;
  for (int k = 0; k < K; ++k) {
    const bool inX = hx >> k & 1, inY = hy >> k & 1;
    double* o = out.d + 4 * k;
    const double* u = x.d + 4 * k;
    const double* v = y.d + 4 * k;
    if (inX && inY) {
      for (int i = 0; i < 4; ++i) o[i] = a * u[i] + b * v[i];
    } else if (inX) {
      for (int i = 0; i < 4; ++i) o[i] = a * u[i];
    } else if (inY) {
      for (int i = 0; i < 4; ++i) o[i] = b * v[i];
    }
  }
  out.held = hx | hy;
}

// t := t + v.
template <int K>
POROSIM_WINDOW_OP void addWindow(WindowList& t, const WindowList& v) {
  for (int k = 0; k < K; ++k) {
    if (!(v.held >> k & 1)) continue;
    double* o = t.d + 4 * k;
    const double* u = v.d + 4 * k;
    if (t.held >> k & 1)
      for (int i = 0; i < 4; ++i) o[i] += u[i];
    else
      for (int i = 0; i < 4; ++i) o[i] = u[i];
  }
  t.held |= v.held;
}

// t += (a * b) * c over windows, as addTripleProduct forms it for lists
// within two blocks: one or two lists with derivatives are added scaled,
// three summed from zero in term order with all-zero blocks left out.
template <int K>
POROSIM_WINDOW_OP void addTripleWindow(double& value, WindowList& t, double av, double bv, double cv,
                                       const WindowList& a, const WindowList& b, const WindowList& c) {
  value += (av * bv) * cv;
  const double ka = bv * cv, kb = av * cv, kc = av * bv;
  WindowList v;
  if (a.held && b.held && c.held) {
    const unsigned any = a.held | b.held | c.held;
    v.held = 0;
    for (int k = 0; k < K; ++k) {
      if (!(any >> k & 1)) continue;
      double* r = v.d + 4 * k;
      r[0] = r[1] = r[2] = r[3] = 0.0;
      if (a.held >> k & 1)
        for (int i = 0; i < 4; ++i) r[i] += ka * a.d[4 * k + i];
      if (b.held >> k & 1)
        for (int i = 0; i < 4; ++i) r[i] += kb * b.d[4 * k + i];
      if (c.held >> k & 1)
        for (int i = 0; i < 4; ++i) r[i] += kc * c.d[4 * k + i];
      if (r[0] != 0.0 || r[1] != 0.0 || r[2] != 0.0 || r[3] != 0.0) v.held |= 1u << k;
    }
  } else if (a.held && b.held) {
    mergeWindow<K>(v, ka, a, kb, b);
  } else if (a.held && c.held) {
    mergeWindow<K>(v, ka, a, kc, c);
  } else if (b.held && c.held) {
    mergeWindow<K>(v, kb, b, kc, c);
  } else if (a.held) {
    mergeWindow<K>(v, ka, a, 0.0, WindowList{0, {}});
  } else if (b.held) {
    mergeWindow<K>(v, kb, b, 0.0, WindowList{0, {}});
  } else if (c.held) {
    mergeWindow<K>(v, kc, c, 0.0, WindowList{0, {}});
  } else {
    return;
  }
  addWindow<K>(t, v);
}
#undef POROSIM_WINDOW_OP
#pragma GCC diagnostic pop

// Whether the values of x[0, n) sum to a finite number: a sum with an
// infinity or a NaN in it is never finite, so true means every value is
// (false may also be a finite overflow: the caller walks the slots then).
// One add a slot, eight sums apart; the empty asm (x86) keeps each sum scalar,
// where pairing them would cost a shuffle a pair of this 24-byte stride.
bool finiteSum(const ADScalar* x, int n) {
  double z[8] = {};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int k = 0; k < 8; ++k) {
      z[k] += x[i + k].val;
#if defined(__x86_64__) || defined(__i386__)
      asm("" : "+x"(z[k]));
#endif
    }
  }
  for (; i < n; ++i) z[0] += x[i].val;
  const double t = ((z[0] + z[1]) + (z[2] + z[3])) + ((z[4] + z[5]) + (z[6] + z[7]));
  return t - t == 0.0;
}
}  // namespace

NaturalVariableFormulation::NaturalVariableFormulation() {
  buildStatuses();
  initPhaseMasks();
  name = "NaturalVariableFormulation";
  PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  int pairs = 0;
  for (int c = 0; c < L.nc; ++c)
    for (int p = 0; p < L.np; ++p)
      if (set.admits(c, p)) ++pairs;
  L.cellRowCount = pairs;
}

const std::vector<int>& NaturalVariableFormulation::phasesOf(int status) const { return catalogPhases(status); }

void NaturalVariableFormulation::fillStatusTable(std::vector<int>& table) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  forEachAllowedStatusRow(table, [&](int, const std::vector<int>& P, int* row) {
    row[L.PRES] = 0;
    int n = 1;
    for (size_t i = 0; i + 1 < P.size(); ++i) row[L.SAT + P[i]] = n++;
    for (int p : P)
      for (int c = set.firstComponentOfPhase[p] + 1; c < L.nc; ++c)
        if (set.admits(c, p)) row[L.xcp(p, c)] = n++;
  });
}

void NaturalVariableFormulation::computeSecondaryVariables(ADScalar* row, int status) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = runStatusSet();
  const bool inputsKept = closeSaturations(row, status);
  closedRow_ = inputsKept ? row : nullptr;
  closedStatus_ = status;
  armedRow_ = nullptr;
  // Each phase's first admitted component closes its mole fractions. The
  // layout is read once: the closing lists' stores could alias it.
  const int np = L.np, nc = L.nc;
  const int* firsts = set.firstComponentOfPhase.data();
  ADScalar* fractions = row + L.xcp(0, 0);
  for (int p = 0; p < np; ++p, fractions += nc) {
    const int first = firsts[p];
    const ADScalar* later = fractions + first + 1;
    oneMinusSum(fractions[first], nc - first - 1, [later](int i) -> const ADScalar& { return later[i]; });
  }
}

bool NaturalVariableFormulation::closeSaturations(ADScalar* row, int status) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& P = phasesOf(status);
  bool floored = false;
  if (!P.empty()) {
    const ADScalar* sat = row + L.SAT;
    oneMinusSum(row[L.SAT + P.back()], static_cast<int>(P.size()) - 1,
                [sat, &P](int i) -> const ADScalar& { return sat[P[static_cast<size_t>(i)]]; });
    // Required phases are held at the floor; the free ones make room for them.
    // Masks of phases (at most 32 of them).
    const uint64_t requiredMask = requiredPhases(status);
    // The usual cell: no required phase under the floor, so none is floored,
    // none leaves the free ones and nothing is rescaled.
    bool under = false;
    for (int p : P) under |= ((requiredMask >> p) & 1) != 0 && sat[p].val < kSaturationFloor;
    if (!under) return true;
    uint64_t freeMask = 0;
    double A = 1.0, B = 1.0;
    for (int p : P) {
      const uint64_t bit = uint64_t{1} << p;
      double& s = row[L.SAT + p].val;
      if ((requiredMask & bit) && s < kSaturationFloor) {
        A -= kSaturationFloor;
        B -= s;
        s = kSaturationFloor;
        floored = true;
      } else {
        freeMask |= bit;
      }
    }
    double A2 = A, B2 = B;
    for (int p : P) {
      const uint64_t bit = uint64_t{1} << p;
      const double s = row[L.SAT + p].val;
      if ((freeMask & requiredMask & bit) && B * kSaturationFloor / A > s) {
        freeMask &= ~bit;
        A2 -= s;
        B2 -= s;
      }
    }
    if (B2 > kRescaleThreshold && A2 / B2 < 1.0)
      for (int p : P)
        if (freeMask & (uint64_t{1} << p)) row[L.SAT + p].val *= A2 / B2;
  }
  // Nothing floored: A = B = 1, no phase leaves the free ones, no rescale.
  return !floored;
}

void NaturalVariableFormulation::computeOverallComposition(ADScalar* row, int status) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& P = phasesOf(status);
  if (P.empty()) return;
  ADScalar& total = row[L.DENSITY_TOT];
  if (P.size() == 1) {
    const int q = P[0];
    total = row[L.DENSITY + q];
    for (int c = 0; c < L.nc; ++c) row[L.ZC + c] = row[L.xcp(q, c)];
    return;
  }
  // The Newton update's working rows hold values alone: the same sums on the
  // values, no list work. The layout and the phases are read once: a list's
  // cleared length could alias them, which the loops would read again.
  const int nc = L.nc;
  const ADScalar* const density = row + L.DENSITY;
  const ADScalar* const saturation = row + L.SAT;
  const ADScalar* const fractions = row + L.xcp(0, 0);
  ADScalar* const z = row + L.ZC;
  const int* const first = P.data();
  const int* const last = first + P.size();
  auto anyList = [&]() {
    for (const int* q = first; q != last; ++q) {
      const int p = *q;
      if (!density[p].derivs.empty() || !saturation[p].derivs.empty()) return true;
      const ADScalar* x = fractions + p * nc;
      for (int c = 0; c < nc; ++c)
        if (!x[c].derivs.empty()) return true;
    }
    return false;
  };
  if (!anyList()) {
    double t = 0.0;
    for (const int* q = first; q != last; ++q) t += density[*q].val * saturation[*q].val;
    total.val = t;
    total.derivs.clear();
    const double inv = 1.0 / t;
    for (int c = 0; c < nc; ++c) {
      double w = 0.0;
      for (const int* q = first; q != last; ++q) {
        const double x = fractions[*q * nc + c].val;
        if (x != 0.0) w += (saturation[*q].val * density[*q].val) * x;
      }
      z[c].val = w * inv;
      z[c].derivs.clear();
    }
    return;
  }
  if (denseComposition(row, P, false)) return;
  total = 0.0;
  for (int p : P) total += row[L.DENSITY + p] * row[L.SAT + p];
  for (int c = 0; c < L.nc; ++c) {
    work_ = 0.0;
    for (int p : P) {
      // A phase that cannot hold the component (a constant zero fraction)
      // would add only zeros.
      const ADScalar& x = row[L.xcp(p, c)];
      if (x.val == 0.0 && x.derivs.empty()) continue;
      addTripleProduct(work_, row[L.SAT + p], row[L.DENSITY + p], x, scratch_);
    }
    row[L.ZC + c] = work_ / total;
  }
}

// The windows' unheld blocks are never read (see WindowList).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool NaturalVariableFormulation::denseComposition(ADScalar* row, const std::vector<int>& P, bool moles) {
  const PropertyLayout& L = propertyLayout();
  const int np = static_cast<int>(P.size()), nc = L.nc;
  constexpr int kPhases = 3, kComponents = 4;
  // Every list lies among the cell's own unknowns, the pressure first.
  const DerivList& pressure = row[L.PRES].derivs;
  if (np > kPhases || nc > kComponents || pressure.empty()) return false;
  const int64_t lo = pressure.begin->block;
  // The inputs' values and the written slots are taken once: the list stores
  // below could alias the layout's indexes, which the loops would read again.
  double density[kPhases], saturation[kPhases], fraction[kPhases][kComponents];
  WindowList densityList[kPhases], saturationList[kPhases], fractionList[kPhases][kComponents], pv;
  // Bit c of phase i: its fraction of component c is no constant zero, which
  // would add only zeros.
  unsigned terms[kPhases];
  unsigned held = 0;
  for (int i = 0; i < np; ++i) {
    const int p = P[static_cast<size_t>(i)];
    const ADScalar& d = row[L.DENSITY + p];
    const ADScalar& s = row[L.SAT + p];
    const ADScalar* x = row + L.xcp(p, 0);
    if (!loadWindow(densityList[i], d.derivs, lo) || !loadWindow(saturationList[i], s.derivs, lo)) return false;
    density[i] = d.val;
    saturation[i] = s.val;
    held |= densityList[i].held | saturationList[i].held;
    terms[i] = 0;
    for (int c = 0; c < nc; ++c) {
      WindowList& w = fractionList[i][c];
      if (!loadWindow(w, x[c].derivs, lo)) return false;
      fraction[i][c] = x[c].val;
      held |= w.held;
      if (x[c].val != 0.0 || w.held) terms[i] |= 1u << c;
    }
  }
  double pvValue = 0.0;
  if (moles) {
    if (!loadWindow(pv, row[L.PV].derivs, lo)) return false;
    pvValue = row[L.PV].val;
    held |= pv.held;
  }
  if (held >> 2) return false;  // its sums are written for two blocks
  ADScalar& totalSlot = row[L.DENSITY_TOT];
  ADScalar* zSlots = row + L.ZC;
  ADScalar* moleSlots = row + L.COMP_MOLES;
  auto compose = [&]<int K>() {
    // total = sum of density x saturation, from zero.
    double totalValue = 0.0;
    WindowList total;
    total.held = 0;
    for (int i = 0; i < np; ++i) {
      const double d = density[i], s = saturation[i];
      WindowList v;
      mergeWindow<K>(v, s, densityList[i], d, saturationList[i]);
      totalValue += d * s;
      addWindow<K>(total, v);
    }
    totalSlot.val = totalValue;
    storeWindow<K>(totalSlot.derivs, total, lo);
    // The moles' factor pv x total.
    double bulkValue = 0.0;
    WindowList bulk;
    bulk.held = 0;
    if (moles) {
      mergeWindow<K>(bulk, totalValue, pv, pvValue, total);
      bulkValue = pvValue * totalValue;
    }
    const double inv = 1.0 / totalValue;
    for (int c = 0; c < nc; ++c) {
      double w = 0.0;
      WindowList sum;
      sum.held = 0;
      for (int i = 0; i < np; ++i) {
        if (!(terms[i] >> c & 1)) continue;
        addTripleWindow<K>(w, sum, saturation[i], density[i], fraction[i][c], saturationList[i], densityList[i],
                           fractionList[i][c]);
      }
      ADScalar& z = zSlots[c];
      const double zValue = w * inv;
      z.val = zValue;
      WindowList zw;
      mergeWindow<K>(zw, inv, sum, -inv * w * inv, total);
      storeWindow<K>(z.derivs, zw, lo);
      if (!moles) continue;
      ADScalar& m = moleSlots[c];
      m.val = bulkValue * zValue;
      mergeWindow<K>(zw, zValue, bulk, bulkValue, zw);
      storeWindow<K>(m.derivs, zw, lo);
    }
  };
  if (held & 2)
    compose.template operator()<2>();
  else
    compose.template operator()<1>();
  return true;
}

bool NaturalVariableFormulation::denseOnePhase(ADScalar* row, int q) {
  const PropertyLayout& L = propertyLayout();
  const int nc = L.nc;
  constexpr int kComponents = 16;
  const DerivList& pressure = row[L.PRES].derivs;
  if (nc > kComponents || pressure.empty()) return false;
  const int64_t lo = pressure.begin->block;
  WindowList pv, total, z[kComponents];
  double zValue[kComponents];
  const ADScalar& density = row[L.DENSITY + q];
  const ADScalar* x = row + L.xcp(q, 0);
  if (!loadWindow(pv, row[L.PV].derivs, lo) || !loadWindow(total, density.derivs, lo)) return false;
  unsigned held = pv.held | total.held;
  for (int c = 0; c < nc; ++c) {
    if (!loadWindow(z[c], x[c].derivs, lo)) return false;
    zValue[c] = x[c].val;
    held |= z[c].held;
  }
  const double pvValue = row[L.PV].val, totalValue = density.val;
  ADScalar* zSlots = row + L.ZC;
  ADScalar* moleSlots = row + L.COMP_MOLES;
  auto form = [&]<int K>() {
    row[L.DENSITY_TOT].val = totalValue;
    storeWindow<K>(row[L.DENSITY_TOT].derivs, total, lo);
    WindowList bulk, m;
    mergeWindow<K>(bulk, totalValue, pv, pvValue, total);
    const double bulkValue = pvValue * totalValue;
    for (int c = 0; c < nc; ++c) {
      zSlots[c].val = zValue[c];
      storeWindow<K>(zSlots[c].derivs, z[c], lo);
      moleSlots[c].val = bulkValue * zValue[c];
      mergeWindow<K>(m, zValue[c], bulk, bulkValue, z[c]);
      storeWindow<K>(moleSlots[c].derivs, m, lo);
    }
  };
  switch (windowSpan(held)) {
    case 1: form.template operator()<1>(); break;
    case 2: form.template operator()<2>(); break;
    case 3: form.template operator()<3>(); break;
    default: form.template operator()<4>(); break;
  }
  return true;
}

#pragma GCC diagnostic pop

// A single phase relabelled is the same fluid: the new phase takes the old
// one's mole fractions, not whatever that phase last held (which would
// replace the cell's composition and mass).
void NaturalVariableFormulation::keepSinglePhaseComposition(ADScalar* row, int from, int to) {
  const std::vector<int>& P0 = phasesOf(from);
  const std::vector<int>& P1 = phasesOf(to);
  if (P0.size() != 1 || P1.size() != 1 || P0[0] == P1[0]) return;
  const PropertyLayout& L = propertyLayout();
  for (int c = 0; c < L.nc; ++c) row[L.xcp(P1[0], c)].val = row[L.xcp(P0[0], c)].val;
}

void NaturalVariableFormulation::saturationsFromFractions(ADScalar* row, const std::vector<int>& phases,
                                                          Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  for (int p : phases) fluid.molarDensityOf(row, p, &row[L.DENSITY + p].val);
  computeSaturationsAD(&row[L.NU], &row[L.DENSITY], &row[L.SAT], phases);
}

double NaturalVariableFormulation::defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                                Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  const int s0 = status;
  int s = s0;
  double count = 0.0;
  const size_t present = phasesOf(s0).size();
  if (present >= 2) s = getStatus(&row[L.SAT]);
  // The Newton update's row comes closed from the chop.
  const bool armed = armedRow_ == row && armedStatus_ == s;
  armedRow_ = nullptr;
  if (present < static_cast<size_t>(L.np) && !dampingOn) {
    if (!armed) computeSecondaryVariables(row, s);
    computeOverallComposition(row, s);
    fluid.computePhaseState(row, &flashState, cell, &s, &count);
    if (s < 0) {
      status = -1;
      return -1.0;
    }
    // The label of a single phase jumps its relative permeability between
    // the two curves' end points: a flip inside the iterations must not
    // decide the step's convergence. The step's start relabels.
    if (holdSinglePhaseLabels && labelsHeld(fluid) && phasesOf(s).size() == present) s = s0;
    if (s != s0) {
      const std::vector<int>& P = phasesOf(s);
      if (P.size() >= 2) {
        double more = 0.0;
        fluid.flashCell(row, &flashState, cell, &more);
        count += more;
      } else {
        keepSinglePhaseComposition(row, s0, s);
      }
      saturationsFromFractions(row, P, fluid);
    }
  }
  status = s;
  return count;
}

// The isothermal formulation itself on an equation-of-state fluid: the
// thermal, reactive and total-velocity variants keep their label changes in
// the iterations.
bool NaturalVariableFormulation::labelsHeld(Fluid& fluid) const {
  return typeid(*this) == typeid(NaturalVariableFormulation) && fluid.getEos();
}

bool NaturalVariableFormulation::relabelSinglePhase(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                                    Fluid& fluid) {
  const size_t present = phasesOf(status).size();
  if (!labelsHeld(fluid) || present == 0 || present >= static_cast<size_t>(propertyLayout().np)) return false;
  int s = status;
  double count = 0.0;
  computeSecondaryVariables(row, s);
  computeOverallComposition(row, s);
  fluid.computePhaseState(row, &flashState, cell, &s, &count);
  // A phase split is left to the iterations.
  if (s < 0 || s == status || phasesOf(s).size() != present) return false;
  keepSinglePhaseComposition(row, status, s);
  saturationsFromFractions(row, phasesOf(s), fluid);
  status = s;
  return true;
}

void NaturalVariableFormulation::setVariablesFromFlash(ADScalar* row, CellFlashState& flashState, int cell,
                                                       int& status, Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  double work = 0.0;
  fluid.computePhaseState(row, &flashState, cell, &status, &work);
  const std::vector<int>& P = phasesOf(status);
  if (P.size() >= 2) {
    fluid.flashCell(row, &flashState, cell, &work);
    saturationsFromFractions(row, P, fluid);
  } else if (P.size() == 1) {
    const int q = P[0];
    row[L.SAT + q] = 1.0;
    for (int c = 0; c < L.nc; ++c) row[L.xcp(q, c)] = row[L.ZC + c];
  }
}

void NaturalVariableFormulation::computeCellProperties(ADScalar* row, int, double, int status, Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  computeSecondaryVariables(row, status);
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  fluid.kValuesWithDerivatives(&row[L.PRES], &row[L.TEMP]);
  const std::vector<int>& P = phasesOf(status);
  const uint64_t paired = pairedPhases(status);
  for (int p : P) {
    fluid.density(row, p, nullptr, nullptr);
    if (P.size() < 2) continue;
    // The restart state keeps every slot: an unread phase's values only.
    if (paired >> p & 1)
      fluid.phaseFugacity(&row[L.xcp(p, 0)], &row[L.PRES], &row[L.TEMP], p, &row[L.FUG + p * L.nc], nullptr);
    else
      fluid.phaseFugacityValues(&row[L.xcp(p, 0)], &row[L.PRES], &row[L.TEMP], p, &row[L.FUG + p * L.nc]);
  }
  computeCompositionAndMoles(row, status);
}

void NaturalVariableFormulation::computeCompositionAndMoles(ADScalar* row, int status) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& P = phasesOf(status);
  if (P.size() >= 2 && denseComposition(row, P, true)) return;
  // A one-phase cell's composition is its phase's: the copies and moles over the window.
  if (P.size() == 1 && denseOnePhase(row, P[0])) return;
  computeOverallComposition(row, status);
  work_ = row[L.PV] * row[L.DENSITY_TOT];
  for (int c = 0; c < L.nc; ++c) row[L.COMP_MOLES + c] = work_ * row[L.ZC + c];
}

void NaturalVariableFormulation::assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status,
                                                          double* scales, int, const double*) {
  const PropertyLayout& L = propertyLayout();
  int k = addFugacityRows(rows, scales, row, status, L.conservationRowCount, L.nc);
  for (; k < L.cellRowCount; ++k) rows[k] = 0.0;
}

void NaturalVariableFormulation::assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status,
                                                          double* scales, const OwnRows& own) {
  const PropertyLayout& L = propertyLayout();
  int k = addFugacityRows(rows, scales, row, status, L.conservationRowCount, L.nc, &own);
  for (; k < L.cellRowCount; ++k) rows[k] = 0.0;
}

void NaturalVariableFormulation::buildStatusMasks(const StatusSet& set) {
  pairedPhases_.assign(set.statusPhases.size(), 0);
  requiredPhases_.assign(set.statusPhases.size(), 0);
  fugacityPairStart_.assign(set.statusPhases.size() + 1, 0);
  fugacityPairs_.clear();
  for (size_t s = 0; s < set.statusPhases.size(); ++s) {
    fugacityPairStart_[s] = static_cast<int>(fugacityPairs_.size());
    const std::vector<int>& P = set.statusPhases[s];
    for (int p : P)
      if (required(set, p)) requiredPhases_[s] |= uint64_t{1} << p;
    if (P.size() < 2) continue;
    for (int c = 0; c < static_cast<int>(set.componentPhaseMask.size()); ++c) {
      int d = -1;
      for (int h : P) {
        if (!set.admits(c, h)) continue;
        if (d >= 0) {
          pairedPhases_[s] |= uint64_t{1} << d | uint64_t{1} << h;
          fugacityPairs_.insert(fugacityPairs_.end(), {c, d, h});
        }
        if (d < 0) d = h;
      }
    }
  }
  fugacityPairStart_.back() = static_cast<int>(fugacityPairs_.size());
}

uint64_t NaturalVariableFormulation::pairedPhases(int status) {
  const StatusSet& set = runStatusSet();
  if (pairedPhases_.size() != set.statusPhases.size()) buildStatusMasks(set);
  return status >= 0 && static_cast<size_t>(status) < pairedPhases_.size() ? pairedPhases_[status] : 0;
}

uint64_t NaturalVariableFormulation::requiredPhases(int status) {
  const StatusSet& set = runStatusSet();
  if (requiredPhases_.size() != set.statusPhases.size()) buildStatusMasks(set);
  return status >= 0 && static_cast<size_t>(status) < requiredPhases_.size() ? requiredPhases_[status] : 0;
}

int NaturalVariableFormulation::addFugacityRows(ADScalar* rows, double* scales, const ADScalar* row, int status,
                                                int k, int components, const OwnRows* own) {
  const PropertyLayout& L = propertyLayout();
  if (pairedPhases(status) == 0) return k;
  // The pairs laid once per status (the component-phase masks read there).
  const int nc = L.nc;
  const ADScalar* const fugacities = row + L.FUG;
  const ADScalar* const fractions = row + L.xcp(0, 0);
  const int* pair = fugacityPairs_.data() + fugacityPairStart_[static_cast<size_t>(status)];
  const int* const pairsEnd = fugacityPairs_.data() + fugacityPairStart_[static_cast<size_t>(status) + 1];
  for (; pair != pairsEnd && pair[0] < components; pair += 3) {
    const int c = pair[0], d = pair[1], h = pair[2];
    const ADScalar& fd = fugacities[d * nc + c];
    const ADScalar& fh = fugacities[h * nc + c];
    // In the dense row the difference skips the merged list it would pass through.
    if (own && k < own->rows &&
        differenceOwnWindow(fd.derivs, fh.derivs, own->first, own->count, own->block + k * own->stride)) {
      rows[k].val = fd.val - fh.val;
      rows[k].derivs.clear();
    } else {
      rows[k] = fd - fh;
    }
    const bool trace =
        fractions[d * nc + c].val < kNaturalTraceFraction || fractions[h * nc + c].val < kNaturalTraceFraction;
    scales[k] = trace ? kNaturalTraceScale : 0.5 * (fh.val + fd.val);
    ++k;
  }
  return k;
}

void NaturalVariableFormulation::chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) {
  const PropertyLayout& L = propertyLayout();
  // The callers close the row just before: unchopped, it stays closed.
  const bool closed = closedRow_ == newRow && closedStatus_ == status;
  closedRow_ = nullptr;
  armedRow_ = nullptr;
  bool chopped = chopSaturationChange(&newRow[L.SAT], &oldRow[L.SAT], L.np, kChopAbsolute, kChopRelative, stepFactor);
  for (int p = 0; p < L.np; ++p) {
    ADScalar* x = &newRow[L.xcp(p, 0)];
    const ADScalar* o = &oldRow[L.xcp(p, 0)];
    double factor = 1.0;
    for (int c = 0; c < L.nc; ++c) {
      const double change = std::fabs(x[c].val - o[c].val);
      if (change > kIgnoredChange && kChopComposition / change < factor) factor = kChopComposition / change;
    }
    if (factor < 1.0) {
      chopped = true;
      for (int c = 0; c < L.nc; ++c) x[c].val = o[c].val + factor * (x[c].val - o[c].val);
    }
  }
  if (!closed || chopped) {
    computeSecondaryVariables(newRow, status);
    if (closedRow_ != newRow) return;
    closedRow_ = nullptr;
  }
  armedRow_ = newRow;
  armedStatus_ = status;
}

void NaturalVariableFormulation::applyTrustRegionUpdate(ADScalar* newRow, const ADScalar* oldRow, int status,
                                                        double inflectionSaturation,
                                                        const std::array<double, 3>* points, size_t pointCount,
                                                        int phase) {
  const PropertyLayout& L = propertyLayout();
  double& s = newRow[L.SAT + phase].val;
  const double n = s, o = oldRow[L.SAT + phase].val;
  if (std::fabs(n - o) > kTrustMargin) {
    s = holdBefore(inflectionSaturation, o, s);
    for (size_t t = 0; t < pointCount; ++t)
      for (int i : {2, 0, 1})
        if (points[t][i] > 0.0) s = holdBefore(points[t][i], o, s);
    // The other saturations move by the same fraction of their step.
    const double r = (s - o) / (n - o);
    for (int i = 0; i < L.np; ++i) {
      if (i == phase) continue;
      double& v = newRow[L.SAT + i].val;
      v = oldRow[L.SAT + i].val + r * (v - oldRow[L.SAT + i].val);
    }
  }
  for (int p = 0; p < L.np; ++p)
    chopSaturationChange(&newRow[L.xcp(p, 0)], &oldRow[L.xcp(p, 0)], L.nc, kChopComposition, 0.0, 1.0);
  computeSecondaryVariables(newRow, status);
}

int NaturalVariableFormulation::checkVariables(ADScalar* row) {
  return checkRow(row, kNaturalClampLow, 0.0, kNaturalClampHigh);
}

int NaturalVariableFormulation::checkRow(ADScalar* row, double fractionLow, double fractionLowValue,
                                         double fractionHigh) {
  const PropertyLayout& L = propertyLayout();
  // The chop's closed row stays taken only through a check that moves nothing.
  const ADScalar* armed = armedRow_;
  armedRow_ = nullptr;
  int result = 0;
  if (!finiteSum(row, L.totalWorking)) {
    for (int i = 0; i < L.totalWorking; ++i) {
      if (std::isfinite(row[i].val)) continue;
      std::cout << "vars[" << i << "] = " << row[i].val << "\n";
      result = -1;
    }
  }
  for (int k : {L.PRES, L.TEMP}) {
    const double v = row[k].val;
    if (!std::isfinite(v) || v < 0.0) result = -1;
  }
  if (result < 0) return result;
  bool kept = clampAndRescale(kNaturalClampLow, kNaturalClampHigh, 0.0, 1.0, &row[L.SAT], static_cast<size_t>(L.np));
  for (int p = 0; p < L.np; ++p) {
    const bool phaseKept = clampAndRescale(fractionLow, fractionHigh, fractionLowValue, 1.0, &row[L.xcp(p, 0)],
                                           static_cast<size_t>(L.nc));
    kept = kept && phaseKept;
  }
  if (kept && armed == row) armedRow_ = armed;
  return 0;
}

void NaturalVariableFormulation::initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                                Fluid& fluid) {
  fluid.setInitialState(row, &flashState, cell, &status);
  saturationsFromFractions(row, phasesOf(status), fluid);
}
