#pragma once
// The Buckley-Leverett solution of a one-dimensional water flood without
// gravity and capillarity, for Corey relative permeabilities: the fractional
// flow, the Welge tangent (front saturation and speed) and the saturation
// profile at a dimensionless time (pore volumes injected).
#include <cmath>

namespace buckley {

struct Corey {
  double nw = 2, no = 2;            // exponents
  double swc = 0.2, sor = 0.2;      // connate water, residual oil
  double krwMax = 1, kroMax = 1;    // end points
  double muw = 1, muo = 1;          // viscosities

  double normalised(double s) const { return std::fmin(1.0, std::fmax(0.0, (s - swc) / (1 - swc - sor))); }
  double krw(double s) const { return krwMax * std::pow(normalised(s), nw); }
  double kro(double s) const { return kroMax * std::pow(1 - normalised(s), no); }
  double fw(double s) const {
    const double w = krw(s) / muw, o = kro(s) / muo;
    return w + o > 0 ? w / (w + o) : 1.0;
  }
  double dfw(double s) const {
    const double h = 1e-6 * (1 - swc - sor);
    return (fw(s + h) - fw(s - h)) / (2 * h);
  }
};

struct Front {
  double saturation;  // behind the shock
  double speed;       // dx_D / dt_D of the shock
};

// The Welge tangent from the initial state (swc, 0): the saturation that
// maximises the chord slope fw(S) / (S - swc).
inline Front welgeTangent(const Corey& c) {
  const double lo = c.swc, hi = 1 - c.sor;
  auto slope = [&](double s) { return c.fw(s) / (s - lo); };
  // Coarse scan, then golden-section refinement around the best sample.
  const int n = 2000;
  double best = lo + (hi - lo) / n;
  for (int i = 1; i <= n; ++i) {
    const double s = lo + (hi - lo) * i / n;
    if (slope(s) > slope(best)) best = s;
  }
  double a = std::fmax(lo + 1e-12, best - (hi - lo) / n), b = std::fmin(hi, best + (hi - lo) / n);
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < 200; ++i) {
    const double x1 = b - g * (b - a), x2 = a + g * (b - a);
    if (slope(x1) > slope(x2))
      b = x2;
    else
      a = x1;
  }
  const double s = (a + b) / 2;
  return {s, slope(s)};
}

// Water saturation at dimensionless distance xD (fraction of the length from
// the inlet) after tD pore volumes injected.
inline double saturation(const Corey& c, const Front& f, double xD, double tD) {
  if (xD >= f.speed * tD) return c.swc;
  // Behind the shock: the saturation whose characteristic speed is xD / tD,
  // between the front saturation and 1 - sor (dfw decreases there).
  const double target = tD > 0 ? xD / tD : INFINITY;
  double a = f.saturation, b = 1 - c.sor;
  if (c.dfw(b - 1e-9) >= target) return b;
  for (int i = 0; i < 200; ++i) {
    const double m = (a + b) / 2;
    if (c.dfw(m) > target)
      a = m;
    else
      b = m;
  }
  return (a + b) / 2;
}

}  // namespace buckley
