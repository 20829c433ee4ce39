#pragma once
// The advective flux of one connection, written once for any value type: the
// sparse ADScalar rows of the formulation, or dense local values over the
// connection's two cells. A face gives each side's property entries
// (side 0 the first cell, side 1 the second), the phase presence, the
// stencil's potential part and the conduction sum; the working values are the
// caller's, kept from connection to connection.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "reservoir/GravityDensity.h"
#include "reservoir/LocalAD.h"
#include "model/PropertyLayout.h"

// The entries of its two cells that an isothermal face reads: what the
// dense paths gather for the kernel below, at places known without a
// look-up: the pressure, per phase the five below, then the fractions.
enum FacePhaseEntry { kFacePc, kFaceMassDensity, kFaceMobility, kFaceDensity, kFaceSat, kFacePhaseEntries };
constexpr int facePhasePlace(int p, int entry) { return 1 + kFacePhaseEntries * p + entry; }
constexpr int faceFractionPlace(int np, int k) { return 1 + kFacePhaseEntries * np + k; }

// The first slot of each per-phase entry, in the entries' order.
inline int facePhaseSlot(const PropertyLayout& L, FacePhaseEntry entry) {
  switch (entry) {
    case kFacePc: return L.PC;
    case kFaceMassDensity: return L.MASS_DENSITY;
    case kFaceMobility: return L.MOBILITY;
    case kFaceDensity: return L.DENSITY;
    case kFaceSat: return L.SAT;
    case kFacePhaseEntries: break;
  }
  return -1;  // the count, not an entry
}

inline std::vector<int> faceSlots() {
  const PropertyLayout& L = propertyLayout();
  std::vector<int> slots{L.PRES};
  for (int p = 0; p < L.np; ++p)
    for (int e = 0; e < kFacePhaseEntries; ++e) slots.push_back(facePhaseSlot(L, FacePhaseEntry(e)) + p);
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
    else if constexpr (requires { face.gravityPotential(w.potential, G, p, a, b); })
      face.gravityPotential(w.potential, G, p, a, b);
    else
      gravityPotential(w.potential, G, face.value(0, rho), face.value(1, rho), face.value(0, L.SAT + p),
                       face.value(1, L.SAT + p), a, b);
    gravityPart[p] = valueOf(w.potential);
    face.addPotential(w.potential, p);
    // The second cell is upstream only for a strictly positive potential.
    const int up = valueOf(w.potential) > 0.0 ? 1 : 0;
    if constexpr (requires { face.phaseEntries(up, p, kFaceMobility); })
      total += face.phaseEntries(up, p, kFaceMobility)[0] * valueOf(w.potential);
    else
      total += valueOf(face.value(up, L.MOBILITY + p)) * valueOf(w.potential);
    if (!face.present(up, p)) continue;  // an absent phase carries nothing
    if constexpr (requires { face.phaseFlux(w.phaseFlux, up, p, w.potential, dt); })
      face.phaseFlux(w.phaseFlux, up, p, w.potential, dt);
    else
      w.phaseFlux = ((face.value(up, L.MOBILITY + p) * w.potential) * face.value(up, L.DENSITY + p)) * dt;
    // A fraction the phase cannot hold is a constant zero: its term adds
    // only zeros (a dense face skips it; a sparse row keeps its shape).
    if constexpr (requires { face.addFractionProducts(flux, w.phaseFlux, up, p); }) {
      face.addFractionProducts(flux, w.phaseFlux, up, p);
    } else {
      const int x = L.XCP + p * nc;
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
// own unknowns (at most N), at the places slotMap gives each property slot:
// the entries of faceSlots() first, in their order (the kernel's own terms
// take them at those places), any others after. slotMap and layout must be
// set: the kernel reads them per term. A cell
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
  // Per phase, bit c: a fraction the phase can hold; the others are constant
  // zeros, neither gathered nor read. Null: any fraction may be held.
  const uint64_t* heldFractions = nullptr;
  double coefficient[2], conductionCoefficient[2], multiplier = 1.0;
  double conductivityOf[2] = {0.0, 0.0};
  bool withConductivity = false;

  // Place of side 1's entries in a face value.
  static constexpr int offset(int side) { return side == 0 ? 0 : A; }

  static constexpr int width(int side) { return side == 0 ? A + 1 : B + 1; }

  // A side's packed entry of a slot: the value, then the side's derivatives.
  const double* entries(int side, int slot) const { return at(side, slotMap[slot]); }
  const double* at(int side, int place) const { return row[side] + static_cast<size_t>(place) * width(side); }
  const double* phaseEntries(int side, int p, int entry) const { return at(side, facePhasePlace(p, entry)); }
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
  void addProduct(Value& acc, const Value& f, int side, const double* x) const {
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
  // flux[c] += phaseFlux x the side's fraction of component c in phase p, each c.
  void addFractionProducts(Value* flux, const Value& phaseFlux, int side, int p) const {
    const Value f = phaseFlux;  // a local copy: the sums cannot overlap it, so it stays in registers
    const int nc = layout->nc;
    const double* x = at(side, faceFractionPlace(layout->np, p * nc));
    if (heldFractions) {
      for (uint64_t h = heldFractions[p]; h; h &= h - 1) {
        const int c = __builtin_ctzll(h);
        addProduct(flux[c], f, side, x + static_cast<size_t>(c) * width(side));
      }
      return;
    }
    for (int c = 0; c < nc; ++c) addProduct(flux[c], f, side, x + static_cast<size_t>(c) * width(side));
  }
  // gravityPotential over the two sides' formed values (the same branches,
  // the same numbers), entry by entry: a side's derivatives of the other
  // side's density and saturation are +0, whose products and sums leave
  // one constant in each of them.
  void gravityPotential(Value& out, double G, int p, bool inA, bool inB) const {
    const double* rho[2] = {phaseEntries(0, p, kFaceMassDensity), phaseEntries(1, p, kFaceMassDensity)};
    if (!inA || !inB) {  // G x rho of the side holding the phase
      const int side = inA ? 0 : 1;
      const double* r = rho[side];
      out.val = r[0] * G;
      const double z = 0.0 * G;
      for (int i = 0; i < A + B; ++i) out.d[i] = z;
      for (int j = 0; j < (side == 0 ? A : B); ++j) out.d[offset(side) + j] = r[1 + j] * G;
      return;
    }
    const double* sat[2] = {phaseEntries(0, p, kFaceSat), phaseEntries(1, p, kFaceSat)};
    const double a = sat[0][0], b = sat[1][0];
    if (a <= 0.0 || b <= 0.0) {
      if (a <= 0.0 && b <= 0.0) {  // G x (0.5 x (rhoA + rhoB))
        out.val = (0.5 * (rho[0][0] + rho[1][0])) * G;
        for (int i = 0; i < A; ++i) out.d[i] = (0.5 * (rho[0][1 + i] + 0.0)) * G;
        for (int i = 0; i < B; ++i) out.d[A + i] = (0.5 * (0.0 + rho[1][1 + i])) * G;
        return;
      }
      gravityPotential(out, G, p, b <= 0.0, a <= 0.0);  // the weighted side's density alone
      return;
    }
    // G x ((sA rhoA + sB rhoB) / (sA + sB))
    const double ra = rho[0][0], rb = rho[1][0];
    const double first = a * ra, second = b * rb;
    const double zA = ra * 0.0 + a * 0.0, zB = rb * 0.0 + b * 0.0;  // each product's other side
    const double sum = first + second, inv = 1.0 / (a + b);
    const double q = sum * inv, db = -inv * sum * inv;
    out.val = q * G;
    for (int i = 0; i < A; ++i) {
      const double s = (ra * sat[0][1 + i] + a * rho[0][1 + i]) + zB;
      out.d[i] = (inv * s + db * (sat[0][1 + i] + 0.0)) * G;
    }
    for (int i = 0; i < B; ++i) {
      const double s = zA + (rb * sat[1][1 + i] + b * rho[1][1 + i]);
      out.d[A + i] = (inv * s + db * (0.0 + sat[1][1 + i])) * G;
    }
  }
  // ((mobility x potential) x density) x dt of the upstream side's entries,
  // as the products of face values form it. The other side's derivatives of
  // mobility and density are +0: their products leave the potential's value
  // times 0 and the first product's value times 0, no longer multiplied out
  // entry by entry.
  void phaseFlux(Value& out, int up, int p, const Value& potential, double dt) const {
    const double* m = phaseEntries(up, p, kFaceMobility);
    const double* r = phaseEntries(up, p, kFaceDensity);
    const double mv = m[0], rv = r[0], pv = potential.val;
    const double t = mv * pv;
    out.val = (t * rv) * dt;
    const double z1 = pv * 0.0, z2 = t * 0.0;
    auto own = [&]<int n>(double* o, const double* q) {
      for (int i = 0; i < n; ++i) o[i] = (rv * (pv * m[1 + i] + mv * q[i]) + t * r[1 + i]) * dt;
    };
    auto other = [&]<int n>(double* o, const double* q) {
      for (int i = 0; i < n; ++i) o[i] = (rv * (z1 + mv * q[i]) + z2) * dt;
    };
    if (up == 0) {
      own.template operator()<A>(out.d, potential.d);
      other.template operator()<B>(out.d + A, potential.d + A);
    } else {
      other.template operator()<A>(out.d, potential.d);
      own.template operator()<B>(out.d + A, potential.d + A);
    }
  }
  bool present(int side, int p) const { return presence[side][p]; }
  // As a kind-0 stencil: one term per cell, multiplier times coefficient times (p - Pc).
  // Formed side by side: a side's term is (its pressure less its Pc) times the
  // factor, whose derivatives by the other side's unknowns are (0 - 0) times
  // the factor, one zero (of the factor's sign) added to each.
  void addPotential(Value& potential, int p) const {
    for (int i = 0; i < 2; ++i) {
      const double c = multiplier * coefficient[i];
      const double* a = at(i, 0);  // the pressure
      const double* b = phaseEntries(i, p, kFacePc);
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
