#pragma once
// The advective flux of one connection, written once for any value type: the
// sparse ADScalar rows of the formulation, or dense local values over the
// connection's two cells. A face gives each side's property entries
// (side 0 the first cell, side 1 the second), the phase presence, the
// stencil's potential part and the conduction sum; the working values are the
// caller's, kept from connection to connection.
#include <type_traits>
#include <vector>

#include "reservoir/GravityDensity.h"
#include "reservoir/LocalAD.h"
#include "model/PropertyLayout.h"

// The entries of its two cells that an isothermal face reads: what the
// dense paths gather for the kernel below.
inline std::vector<int> faceSlots() {
  const PropertyLayout& L = propertyLayout();
  std::vector<int> slots{L.PRES};
  for (int p = 0; p < L.np; ++p)
    for (int s : {L.PC, L.MASS_DENSITY, L.MOBILITY, L.DENSITY, L.SAT}) slots.push_back(s + p);
  for (int k = 0; k < L.np * L.nc; ++k) slots.push_back(L.XCP + k);
  return slots;
}

template <class T>
struct FluxWork {
  T potential, phaseFlux, conduction;
};

// flux: conservationRowCount entries over the time step dt. G: the connection's
// gravity term. gravityPart: np values; total: sum of upstream mobility x potential.
template <class T, class Face, class Gravity>
void advectiveFluxTerms(const Face& face, const Gravity& G, double dt, bool thermal, T* flux, FluxWork<T>& w,
                        double* gravityPart, double& total) {
  const PropertyLayout& L = propertyLayout();
  const int np = L.np, nc = L.nc;
  for (int i = 0; i < L.conservationRowCount; ++i) flux[i] = 0.0;
  total = 0.0;
  for (int p = 0; p < np; ++p) {
    gravityPart[p] = 0.0;
    const bool a = face.present(0, p), b = face.present(1, p);
    if (!a && !b) continue;
    const int rho = L.MASS_DENSITY + p;
    // A level connection's gravity term is zero: a dense value skips the
    // density mean it would multiply (a sparse row keeps its shape).
    if (!std::is_same_v<T, ADScalar> && valueOf(G) == 0.0)
      w.potential = 0.0;
    else
      gravityPotential(w.potential, G, face.value(0, rho), face.value(1, rho), face.value(0, L.SAT + p),
                       face.value(1, L.SAT + p), a, b);
    gravityPart[p] = valueOf(w.potential);
    face.addPotential(w.potential, p);
    // The second cell is upstream only for a strictly positive potential.
    const int up = valueOf(w.potential) > 0.0 ? 1 : 0;
    total += valueOf(face.value(up, L.MOBILITY + p)) * valueOf(w.potential);
    if (!face.present(up, p)) continue;  // an absent phase carries nothing
    w.phaseFlux = ((face.value(up, L.MOBILITY + p) * w.potential) * face.value(up, L.DENSITY + p)) * dt;
    const int x = L.XCP + p * nc;
    // A fraction the phase cannot hold is a constant zero: its term adds
    // only zeros (a dense face skips it; a sparse row keeps its shape).
    if constexpr (requires { face.addProduct(flux[0], w.phaseFlux, up, x); }) {
      const T f = w.phaseFlux;  // a local copy: the sums cannot overlap it, so it stays in registers
      for (int c = 0; c < nc; ++c) face.addProduct(flux[c], f, up, x + c);
    } else {
      for (int c = 0; c < nc; ++c) {
        decltype(auto) fraction = face.value(up, x + c);
        if (isConstantZero(fraction)) continue;
        flux[c] += w.phaseFlux * fraction;
      }
    }
    if (thermal) flux[nc] += w.phaseFlux * face.value(up, L.ENTHALPY + p);
  }
  if (thermal && face.hasConductivity()) {
    face.conductionSum(w.conduction);
    w.conduction *= face.conductivity(valueOf(w.conduction) > 0.0 ? 1 : 0);
    flux[nc] += w.conduction * dt;
  }
}

// A two-point connection over dense cell rows: each cell's property entries
// packed as a value and its first A (side 0) or B (side 1) derivatives by its
// own unknowns (at most N), at the places slotMap gives each property slot
// (the identity for whole rows, or the places of only the entries a flux
// reads). slotMap and layout must be set: the kernel reads them per term. A cell
// with fewer unknowns than N needs no more; derivative entries are formed one
// by one, so a narrower face gives the same numbers in the entries it keeps.
// Coefficients and multiplier are taken as constants.
template <int N, int A = N, int B = N>
struct DenseTwoPointFace {
  using Value = LocalAD<A + B>;
  // Per side its flux slots, packed: a value and the side's A (B) derivatives each.
  const double* row[2];
  const int* slotMap = nullptr;
  const PropertyLayout* layout = nullptr;  // the run's: read once per assembly
  bool presence[2][8];
  double coefficient[2], conductionCoefficient[2], multiplier = 1.0;
  double conductivityOf[2] = {0.0, 0.0};
  bool withConductivity = false;

  // Place of side 1's entries in a face value.
  static constexpr int offset(int side) { return side == 0 ? 0 : A; }

  static constexpr int width(int side) { return side == 0 ? A + 1 : B + 1; }

  // A side's packed entry of a slot: the value, then the side's derivatives.
  const double* entries(int side, int slot) const {
    return row[side] + static_cast<size_t>(slotMap[slot]) * width(side);
  }
  Value value(int side, int slot) const {
    const double* x = entries(side, slot);
    Value r(x[0]);
    if (side == 0)
      for (int i = 0; i < A; ++i) r.d[i] = x[1 + i];
    else
      for (int i = 0; i < B; ++i) r.d[A + i] = x[1 + i];
    return r;
  }
  // acc += f * value(side, slot) without forming the value: the other side's
  // derivatives of the value are zeros, whose products add nothing (the sums
  // start at +0 and can never become -0, so the bits are those of the product).
  void addProduct(Value& acc, const Value& f, int side, int slot) const {
    const double* x = entries(side, slot);
    const double v = x[0];
    if (v == 0.0) {  // a constant zero adds nothing
      bool constant = true;
      for (int i = 0; i < (side == 0 ? A : B); ++i) constant = constant && x[1 + i] == 0.0;
      if (constant) return;
    }
    acc.val += f.val * v;
    if (side == 0) {
      addProductsOf<A>(acc.d, v, f.d, f.val, x + 1);
      addProductsOf<B>(acc.d + A, v, f.d + A);
    } else {
      addProductsOf<A>(acc.d, v, f.d);
      addProductsOf<B>(acc.d + A, v, f.d + A, f.val, x + 1);
    }
  }
  bool present(int side, int p) const { return presence[side][p]; }
  // As a kind-0 stencil: one term per cell, multiplier times coefficient times (p - Pc).
  // Formed side by side: a side's term is (its pressure less its Pc) times the
  // factor, whose derivatives by the other side's unknowns are (0 - 0) times
  // the factor, one zero (of the factor's sign) added to each.
  void addPotential(Value& potential, int p) const {
    const PropertyLayout& L = *layout;
    for (int i = 0; i < 2; ++i) {
      const double c = multiplier * coefficient[i];
      const double* a = entries(i, L.PRES);
      const double* b = entries(i, L.PC + p);
      potential.val += (a[0] - b[0]) * c;
      const double zero = 0.0 * c;
      if (i == 0) {
        addScaledDifferences<A>(potential.d, a + 1, b + 1, c);
        addToEach<B>(potential.d + A, zero);
      } else {
        addToEach<A>(potential.d, zero);
        addScaledDifferences<B>(potential.d + A, a + 1, b + 1, c);
      }
    }
  }
  bool hasConductivity() const { return withConductivity; }
  void conductionSum(Value& q) const {
    const int T = layout->TEMP;
    q = 0.0;
    for (int i = 0; i < 2; ++i) q += value(i, T) * conductionCoefficient[i];
  }
  double conductivity(int side) const { return conductivityOf[side]; }
};
