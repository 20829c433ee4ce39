#pragma once
// Lohrenz-Bray-Clark viscosity of a hydrocarbon phase with the Stiel-Thodos
// dilute-gas term, from the component data of a CubicEos (the five
// polynomial constants, Tc, Pc, Mw, Vc and the reduced-viscosity parameter).
// One kernel serves the equation-of-state and the correlation models.
#include "core/ADScalar.h"

class CubicEos;

struct LbcPartials {
  double dT = 0.0;    // d mu / dT
  double dRho = 0.0;  // d mu / d(molar density)
};

// Viscosity of the first n components of x (mole fractions as values) at
// temperature T [K] and molar density rho. With dx given, its n entries
// receive d mu / dx_i and partials the T and density slopes. A composition
// without any weight in the mixing sums has no viscosity here: 0, slopes 0.
double lbcViscosity(const CubicEos& eos, int n, double T, double rho, const ADScalar* x, double* dx,
                    LbcPartials* partials);
// The same with derivatives through T, rho and x into out; work holds n
// doubles. Without a viscosity (0) out is a constant.
void lbcViscosityAD(const CubicEos& eos, int n, const ADScalar& T, const ADScalar& rho, const ADScalar* x,
                    double* work, ADScalar& out);
