#pragma once
// The gravity part of a phase's potential across a connection: the
// connection's gravity term times the density of the phase between the two
// cells. Every flux of every formulation takes it from here, so that all of
// them move one fluid alike.
//
// Where both cells hold the phase, their densities are weighted by their
// saturations: the density of the phase's content of the two cells. A plain
// mean jumps by half the density difference the moment the phase appears in a
// cell (its first bubble is often far lighter than the gas next door), and the
// jump can turn the flux against the appearance: gas flows down into an oil
// cell, the cell turns two-phase, the mean of the light bubble and the dense
// gas above reverses the potential, the gas stops, the bubble goes, the gas
// flows again, and no state of the step solves the equations. The weighted
// density passes continuously from the neighbour's alone to the mixture.
#include "reservoir/LocalAD.h"

// out := G x the density; rho and s of the phase in the first (A) and second
// (B) cell, inA / inB whether it is present there (at least one of them).
// Inlined: a call per phase and face passed its four values through memory.
// A dense face forms the same numbers entry by entry, past the other side's
// zeros (DenseTwoPointFace::gravityPotential): a change here goes there too.
template <class Out, class Gravity, class V>
inline __attribute__((always_inline)) void gravityPotential(Out& out, const Gravity& G, const V& rhoA, const V& rhoB, const V& sA, const V& sB, bool inA,
                      bool inB) {
  if (!inA || !inB) {
    out = G * (inA ? rhoA : rhoB);
    return;
  }
  // A saturation not above zero weighs nothing; two such, the plain mean.
  const double a = valueOf(sA), b = valueOf(sB);
  if (a <= 0.0 && b <= 0.0)
    out = G * (0.5 * (rhoA + rhoB));
  else if (b <= 0.0)
    out = G * rhoA;
  else if (a <= 0.0)
    out = G * rhoB;
  else
    out = G * ((sA * rhoA + sB * rhoB) / (sA + sB));
}
