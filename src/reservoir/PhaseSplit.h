#pragma once
// The split of a connection's total velocity among the phases:
//   phase j carries (u + sum over k of w_k (W_j - W_k)) w_j / sum of w,
// W_j the phase's potential (which picks its upstream cell), w_j its upstream
// mobility (times molar density when molar, times the phase's balance weight
// when the formulation weighs its balances). With u = sum of w_j W_j it is
// w_j W_j, the phase's own flux, so water still sinks through oil where u is 0.
//
// Written once for any value type over a face (value(side, slot),
// present(side, p), addPotential(potential, p): the stencil's pressure part,
// multiplier applied; the gravity term carries the multiplier already):
// the sparse rows of any stencil, plain numbers, or dense local values over a
// two-point connection's cells, which the sequential halves' hot loops take.
#include <cstdint>
#include <vector>

#include "core/ADScalar.h"
#include "reservoir/AdvectiveFluxKernel.h"
#include "reservoir/CellValueFunctors.h"
#include "reservoir/GravityDensity.h"
#include "reservoir/LocalAD.h"
#include "reservoir/NonlinearFormulation.h"
#include "reservoir/ReservoirModule.h"
#include "reservoir/StencilEvaluation.h"
#include "model/PropertyLayout.h"

template <class T>
class PhaseSplitOf {
 public:
  static constexpr int kPhases = 8;

  // Per phase j present upstream: W_j, w_j, its upstream side and its
  // balance weight (sum over the components of the formulation's weight x
  // mole fraction; 1 without weights); the others: upstream -1.
  // sum := sum of w_j W_j, weight := sum of w_j. upShift[j], when given, is
  // added to W_j's value where the upstream side is picked, and only there.
  template <class Face, class Gravity>
  void gather(const Face& face, const Gravity& G, bool molar, const NonlinearFormulation& f,
              const double* upShift = nullptr) {
    const PropertyLayout& L = propertyLayout();
    sum = 0.0;
    weight = 0.0;
    for (int j = 0; j < L.np; ++j) {
      upstream[j] = -1;
      const bool inA = face.present(0, j), inB = face.present(1, j);
      if (!inA && !inB) continue;
      const int rho = L.MASS_DENSITY + j;
      T& W = potentials[j];
      gravityPotential(W, G, face.value(0, rho), face.value(1, rho), face.value(0, L.SAT + j),
                       face.value(1, L.SAT + j), inA, inB);
      face.addPotential(W, j);
      const int up = valueOf(W) + (upShift ? upShift[j] : 0.0) > 0.0 ? 1 : 0;
      if (!face.present(up, j)) continue;
      upstream[j] = up;
      double b = 1.0;
      if (!f.balanceWeights.empty()) {
        b = 0.0;
        for (int c = 0; c < L.nc; ++c) b += f.balanceWeight(c) * valueOf(face.value(up, L.xcp(j, c)));
        if (!(b > 0.0)) b = 1.0;
      }
      balance_[j] = b;
      if (molar)
        weights[j] = (b * face.value(up, L.MOBILITY + j)) * face.value(up, L.DENSITY + j);
      else
        weights[j] = b * face.value(up, L.MOBILITY + j);
      sum += weights[j] * W;
      weight += weights[j];
    }
  }

  // Phase j's part of u over dt into phaseFlux, in moles (molar) or volume
  // (not molar) of the phase: weighed balances divided back out. False when
  // j moves nothing.
  template <class Velocity>
  bool share(int j, const Velocity& u, double dt) {
    if (upstream[j] < 0 || valueOf(weight) == 0.0) return false;
    work_ = u;
    const int np = propertyLayout().np;
    for (int k = 0; k < np; ++k)
      if (upstream[k] >= 0 && k != j) work_ += weights[k] * (potentials[j] - potentials[k]);
    phaseFlux = (dt / balance_[j]) * work_ * (weights[j] / weight);
    return true;
  }

  // The slope of phase j's share over u (a value): dt / balance x w_j / sum of w.
  double velocitySlope(int j, double dt) const {
    if (upstream[j] < 0 || valueOf(weight) == 0.0) return 0.0;
    return (dt / balance_[j]) * (valueOf(weights[j]) / valueOf(weight));
  }

  T sum, weight, phaseFlux;
  T potentials[kPhases], weights[kPhases];
  int upstream[kPhases] = {};  // side of phase j's upstream cell; -1: j moves nothing

 private:
  T work_;
  double balance_[kPhases] = {};
};

namespace phase_split_detail {
inline void scaleBy(ADScalar& x, const ADScalar& y) { x *= y.expr(); }
template <int N>
void scaleBy(LocalAD<N>& x, const LocalAD<N>& y) {
  x *= y;
}
}  // namespace phase_split_detail

// The phases' shares of u into flux (conservationRowCount entries, set
// here): component c from firstComponent on, moles (molar) or volume x
// molar density, into entry c, or c - firstComponent when the rows start
// there; the energy entry when there is one. upShift as in gather.
template <class Split, class Face, class Gravity, class Velocity, class T>
void phaseShareFluxes(Split& split, const Face& face, const Gravity& G, const Velocity& u, double dt, bool molar,
                      int firstComponent, T* flux, const NonlinearFormulation& f, const double* upShift = nullptr) {
  const PropertyLayout& L = propertyLayout();
  const int n = L.conservationRowCount, shift = firstComponent + n > L.nc ? 0 : firstComponent;
  for (int k = 0; k < n; ++k) flux[k] = 0.0;
  split.gather(face, G, molar, f, upShift);
  for (int j = 0; j < L.np; ++j) {
    if (!split.share(j, u, dt)) continue;
    auto& phaseFlux = split.phaseFlux;
    const int up = split.upstream[j];
    if (!molar) phase_split_detail::scaleBy(phaseFlux, face.value(up, L.DENSITY + j));
    for (int c = firstComponent; c < L.nc; ++c) flux[c - shift] += phaseFlux * face.value(up, L.xcp(j, c));
    if (n > L.nc) flux[L.nc] += phaseFlux * face.value(up, L.ENTHALPY + j);
  }
}

// The slopes of phaseShareFluxes' entries over u, as values, after it ran on
// split and face: each entry is linear in u.
template <class Split, class Face>
void phaseShareSlopes(const Split& split, const Face& face, double dt, bool molar, int firstComponent, double* slope) {
  const PropertyLayout& L = propertyLayout();
  const int n = L.conservationRowCount, shift = firstComponent + n > L.nc ? 0 : firstComponent;
  for (int k = 0; k < n; ++k) slope[k] = 0.0;
  for (int j = 0; j < L.np; ++j) {
    double s = split.velocitySlope(j, dt);
    if (s == 0.0) continue;
    const int up = split.upstream[j];
    if (!molar) s *= valueOf(face.value(up, L.DENSITY + j));
    for (int c = firstComponent; c < L.nc; ++c) slope[c - shift] += s * valueOf(face.value(up, L.xcp(j, c)));
    if (n > L.nc) slope[L.nc] += s * valueOf(face.value(up, L.ENTHALPY + j));
  }
}

// Every component's share of a total velocity u through a face over dt, as
// plain numbers (molar split): what the transport halves move of each;
// upShift as in gather.
template <class Face, class Gravity>
void splitComponentValues(PhaseSplitOf<double>& split, const Face& face, const Gravity& G, double u, double dt,
                          const NonlinearFormulation& f, double* out, const double* upShift = nullptr) {
  const PropertyLayout& L = propertyLayout();
  split.gather(face, G, true, f, upShift);
  for (int c = 0; c < L.nc; ++c) out[c] = 0.0;
  for (int j = 0; j < L.np; ++j)
    if (split.share(j, u, dt))
      for (int c = 0; c < L.nc; ++c) out[c] += split.phaseFlux * face.value(split.upstream[j], L.xcp(j, c));
}

// A connection over the module's sparse property rows, any stencil kind.
struct SplitSparseFace {
  const ReservoirModule& module;
  const ConnectionFluxStencil& st;

  const ADScalar& value(int side, int slot) const { return module.cellRow(st.indices[side])[slot]; }
  bool present(int side, int p) const { return module.phasePresent(module.cellStatus(st.indices[side]), p); }
  void addPotential(ADScalar& potential, int p) const {
    const UnknownBlock& cells = module.unknowns->blocks[0];
    st.computeFlux(potential, 1.0, PhasePotentialFunctor(cells.values.begin, cells.width, p));
  }
};

// The same connection as plain numbers.
struct SplitValueFace {
  const ReservoirModule& module;
  const ConnectionFluxStencil& st;

  double value(int side, int slot) const { return module.cellRow(st.indices[side])[slot].val; }
  bool present(int side, int p) const { return module.phasePresent(module.cellStatus(st.indices[side]), p); }
  void addPotential(double& potential, int p) const {
    st.evaluate(potential, 1.0, PhasePotentialValueFunctor(*module.unknowns, p));
  }
};

// Every connection's total velocity on module's cell rows, the sum over the
// phases of w_j W_j (molar, f's balance weights), into out.
inline void totalVelocities(const ReservoirModule& module, const NonlinearFormulation& f,
                            PhaseSplitOf<double>& split, std::vector<double>& out) {
  const std::vector<ConnectionFluxStencil>& list = *module.connections;
  out.resize(list.size());
  // The gathers wait on the cells' entries, scattered over their rows:
  // requested a few connections ahead.
  const std::vector<int> slots = faceSlots();
  constexpr size_t kAhead = 8;
  for (size_t c = 0; c < list.size(); ++c) {
    if (c + kAhead < list.size()) {
      const ConnectionFluxStencil& next = list[c + kAhead];
      for (int k = 0; k < next.cellCount && k < 2; ++k) {
        if (next.indices[k] < 0 || next.indices[k] >= module.blockCount) continue;
        const ADScalar* row = module.cellRow(next.indices[k]);
        for (int s : slots) __builtin_prefetch(&row[s].val);
      }
    }
    split.gather(SplitValueFace{module, list[c]}, module.connectionGravity[c].val, true, f);
    out[c] = split.sum;
  }
}

// A two-point connection with constant coefficients whose cells both hold N
// unknowns: the entries a flux reads, over each cell's own unknowns, and the
// connection's results written back as sparse values. Each cell's entries
// are gathered once per stamp into a per-cell store kept between assemblies,
// so the six or so connections of a cell read contiguous numbers instead of
// the scattered derivative lists.
template <int N>
struct SplitLocalFace : DenseTwoPointFace<N> {
  static_assert(sizeof(LocalAD<N>) == sizeof(double) * (N + 1), "the face reads its cells' entries packed");
  using Value = typename DenseTwoPointFace<N>::Value;
  int64_t first[2] = {0, 0};
  // Cells of at most N unknowns, each side's own count kept: a cell's
  // entries depend on its own unknowns only, so the window past them holds
  // zeros, and write leaves those columns out. Else exactly N.
  bool upTo = false;
  int own[2] = {N, N};

  // False where the connection or its cells do not fit.
  bool load(const ReservoirModule& module, const ConnectionFluxStencil& st, const std::vector<int>& slots,
            const int* places, uint64_t stamp) {
    if (st.kind != 0 || st.cellCount != 2 || st.indices[0] == st.indices[1] || !st.multiplier.isConstant() ||
        !st.coefficients[0].isConstant() || !st.coefficients[1].isConstant())
      return false;
    const UnknownBlock& block = module.unknowns->blocks[0];
    const size_t S = slots.size();
    for (int side = 0; side < 2; ++side) {
      const int s = block.status[st.indices[side]];
      if (s < 0 || block.unknownCount[s] > N || (!upTo && block.unknownCount[s] != N)) return false;
      own[side] = block.unknownCount[s];
    }
    if (stamps_.size() != block.status.size()) {  // first use, or another module: sized once
      stamps_.assign(block.status.size(), 0);
      store_.resize(block.status.size() * S);
    }
    for (int side = 0; side < 2; ++side) {
      const int cell = st.indices[side], s = block.status[cell];
      first[side] = static_cast<int64_t>(block.firstUnknown[cell]);
      this->coefficient[side] = st.coefficients[side].val;
      for (int p = 0; p < propertyLayout().np; ++p) this->presence[side][p] = module.phasePresent(s, p);
      LocalAD<N>* out = store_.data() + static_cast<size_t>(cell) * S;
      if (stamps_[static_cast<size_t>(cell)] != stamp) {
        requestAhead(module, cell, slots);
        const ADScalar* row = module.cellRow(cell);
        for (size_t k = 0; k < S; ++k) localOf<N>(row[slots[k]], first[side], out[k]);
        stamps_[static_cast<size_t>(cell)] = stamp;
      }
      this->row[side] = &out->val;  // a LocalAD<N> is its value and N derivatives, packed
    }
    this->multiplier = st.multiplier.val;
    this->slotMap = places;
    this->layout = &propertyLayout();
    return true;
  }
  // out := x, its derivatives over the two cells' unknowns.
  void write(ADScalar& out, const Value& x) const {
    int64_t columns[2 * N];
    double values[2 * N];
    int n = 0;
    const int lo = first[0] <= first[1] ? 0 : 1;
    for (int side : {lo, 1 - lo})
      for (int u = 0; u < own[side]; ++u) {
        columns[n] = first[side] + u;
        values[n++] = x.d[DenseTwoPointFace<N>::offset(side) + u];
      }
    out.val = x.val;
    out.derivs.fromSparseRow(columns, values, static_cast<size_t>(n));
  }

 private:
  // The gathers wait on the rows' entries and then on their lists, both
  // scattered in memory; a grid's connections reach the cells in ascending
  // order, so the entries of the cells a few on, and the lists of the
  // nearer ones, are requested ahead.
  static void requestAhead(const ReservoirModule& module, int cell, const std::vector<int>& slots) {
    constexpr int kRows = 4, kLists = 2;
    if (cell + kRows < module.blockCount) {
      const ADScalar* row = module.cellRow(cell + kRows);
      for (int s : slots) __builtin_prefetch(&row[s]);
    }
    if (cell + kLists < module.blockCount) {
      const ADScalar* row = module.cellRow(cell + kLists);
      for (int s : slots) __builtin_prefetch(row[s].derivs.begin);
    }
  }
  std::vector<LocalAD<N>> store_;  // cell x slot
  std::vector<uint64_t> stamps_;   // per cell: the stamp its entries were gathered under
};

// The dense faces of one or two unknowns per cell and the entries they read.
// Between start(module) and the module's next change of its cell rows, a
// cell's entries are gathered once; a call on any other module gathers anew.
class SplitLocalFaces {
 public:
  SplitLocalFaces() { four_.upTo = eight_.upTo = true; }
  // A new assembly of module's connection fluxes: its cell rows may have changed.
  void start(const ReservoirModule& module) {
    module_ = &module;
    ++stamp_;
  }
  // Calls fn(face) with the connection's dense face and returns true, or
  // returns false where no dense face fits.
  // wide: faces of cells of up to 8 unknowns too, each cell's count its
  // status's (wider cells gain nothing over their sparse rows).
  template <class Fn>
  bool with(const ReservoirModule& module, int connection, Fn&& fn, bool wide = false) {
    if (slots_.empty()) plan();
    if (&module != module_) {
      module_ = nullptr;
      ++stamp_;
    }
    const ConnectionFluxStencil& st = (*module.connections)[connection];
    auto tried = [&](auto& face) {
      if (!face.load(module, st, slots_, places_.data(), stamp_)) return false;
      fn(face);
      return true;
    };
    return tried(one_) || tried(two_) || (wide && (tried(four_) || tried(eight_)));
  }

 private:
  void plan() {
    const PropertyLayout& L = propertyLayout();
    slots_ = faceSlots();
    places_.assign(static_cast<size_t>(L.totalWorking), 0);
    for (size_t k = 0; k < slots_.size(); ++k) places_[static_cast<size_t>(slots_[k])] = static_cast<int>(k);
  }
  std::vector<int> slots_, places_;
  const ReservoirModule* module_ = nullptr;
  uint64_t stamp_ = 0;
  SplitLocalFace<1> one_;
  SplitLocalFace<2> two_;
  SplitLocalFace<4> four_;
  SplitLocalFace<8> eight_;
};
