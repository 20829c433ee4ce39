#pragma once
// Evaluation of a connection's flux stencil on per-cell values. Kind 0 is
// linear: one compound addition per stencil cell. Kinds 1-3 blend two-point
// fluxes with weights from sums over further cells, kinds 4-5 blend one-sided
// multipoint fluxes with smoothed-magnitude weights whose derivatives are
// carried at half size. One template serves the three entry points: the
// working values are ADScalar for the two with derivatives and double for the
// value-only one, so all three give the same values.
//
// The working values persist for the process (no allocation once their
// derivative buffers have grown); the evaluation is not re-entrant.
#include <cmath>
#include <vector>

#include "core/ADScalar.h"
#include "input/ConnectionFluxStencil.h"

namespace stencil_detail {

template <class T>
struct Number;

template <>
struct Number<ADScalar> {
  static const ADScalar& coef(const ADScalar& c) { return c; }
  static double value(const ADScalar& x) { return x.val; }
  // The weights of kinds 4 and 5 enter the derivatives at half size.
  static void halveDerivatives(ADScalar& x) {
    for (DerivEntry* e = x.derivs.begin; e != x.derivs.end(); ++e) {
      e->d[0] *= 0.5;
      e->d[1] *= 0.5;
      e->d[2] *= 0.5;
      e->d[3] *= 0.5;
    }
  }
};

template <>
struct Number<double> {
  static double coef(const ADScalar& c) { return c.val; }
  static double value(double x) { return x; }
  static void halveDerivatives(double&) {}
};

// Working values of the nonlinear kinds, one set per number type.
template <class T>
struct StencilWork {
  std::vector<T> u;  // cell values; sized to the largest stencil met
  T S[4], w[4], A[4], D[2], h[2], o, F;
};

template <class T>
StencilWork<T>& stencilWork() {
  static StencilWork<T> work;
  return work;
}

constexpr double kSumStart = 1e-9;      // every two-point sum starts here
constexpr double kSmoothing = 1e-4;     // inside the smoothed magnitude
constexpr double kDenominator = 2e-5;   // added to h1 + h2
constexpr double kWeightShift = 1e-5;   // kind-4 weight numerators

// a / b as the AD arithmetic forms it (a times the reciprocal of b), so that
// the value-only entry point gives the same numbers to the last bit.
template <class A, class B>
auto over(const A& a, const B& b) {
  return a / b;
}
inline double over(double a, double b) { return a * (1.0 / b); }

// Number of header counts of a kind (0 for kind 0).
inline int headerCount(int kind) { return kind == 1 ? 4 : (kind >= 2 && kind <= 5 ? 2 : 0); }

// S := start + sign * sum over list of a * u_j.
template <class T>
void listSum(T& S, const ConnectionFluxStencil& st, const std::vector<T>& u, int at, int coefAt, int count, double sign) {
  S = kSumStart;
  for (int e = 0; e < count; ++e) {
    const auto& a = Number<T>::coef(st.coefficients[coefAt + e]);
    const T& uj = u[st.indices[at + e]];
    if (sign > 0)
      S += a * uj;
    else
      S -= a * uj;
  }
}

// D := sum over list of a * (u_j - u_side).
template <class T>
void listDifference(T& D, const ConnectionFluxStencil& st, const std::vector<T>& u, int at, int coefAt, int count,
                    int side) {
  D = 0.0;
  for (int e = 0; e < count; ++e) {
    const auto& a = Number<T>::coef(st.coefficients[coefAt + e]);
    D += a * (u[st.indices[at + e]] - u[side]);
  }
}

// Two weights S1 / (S1 + S2) and S2 / (S1 + S2); sums that cancel exactly
// give one half each, the value of empty lists.
template <class T>
void twoPointWeights(T& w1, T& w2, const T& S1, const T& S2) {
  if (Number<T>::value(S1) + Number<T>::value(S2) == 0.0) {
    w1 = 0.5;
    w2 = 0.5;
    return;
  }
  w1 = over(S1, S1 + S2);
  w2 = over(S2, S1 + S2);
}

template <class T>
void smoothedMagnitude(T& h, const T& D) {
  using std::sqrt;
  h = over(D * D, sqrt(D * D + kSmoothing));
}

// F of a nonlinear kind from the loaded cell values.
template <class T>
void nonlinearFlux(const ConnectionFluxStencil& st, StencilWork<T>& W) {
  const int n = st.cellCount;
  const int H = headerCount(st.kind);
  const int Fc = ConnectionFluxStencil::fixedCoefficientCount(st.kind);
  auto e = [&](int k) -> decltype(auto) { return Number<T>::coef(st.coefficients[k]); };
  const std::vector<T>& u = W.u;
  int at = n + H, coefAt = Fc;
  int m[4] = {0, 0, 0, 0};
  for (int k = 0; k < H; ++k) m[k] = st.indices[n + k];
  switch (st.kind) {
    case 1: {
      for (int k = 0; k < 4; ++k) {
        listSum(W.S[k], st, u, at, coefAt, m[k], 1.0);
        at += m[k];
        coefAt += m[k];
      }
      twoPointWeights(W.w[0], W.w[1], W.S[0], W.S[1]);
      twoPointWeights(W.w[2], W.w[3], W.S[2], W.S[3]);
      W.A[0] = e(0) * W.w[0] + e(1) * W.w[1];  // A0
      W.A[1] = e(2) * W.w[1] + e(3) * W.w[0];  // A1
      W.A[2] = e(4) * W.w[2] + e(5) * W.w[3];  // B0
      W.A[3] = e(6) * W.w[3] + e(7) * W.w[2];  // B1
      // The face value between the two half fluxes cannot be matched when
      // B1 + A1 vanishes: no flux then.
      if (Number<T>::value(W.A[3]) + Number<T>::value(W.A[1]) == 0.0) {
        W.F = 0.0;
        return;
      }
      W.F = over(u[1] * W.A[2] * W.A[1] - u[0] * W.A[0] * W.A[3], W.A[3] + W.A[1]);
      return;
    }
    case 2:
    case 3: {
      listSum(W.S[0], st, u, at, coefAt, m[0], 1.0);
      listSum(W.S[1], st, u, at + m[0], coefAt + m[0], m[1], -1.0);
      const int b = st.kind == 3 ? 1 : 0;  // kind 3: e0 is the added linear term
      if (Number<T>::value(W.S[0]) + Number<T>::value(W.S[1]) == 0.0) {
        W.F = 0.5 * ((e(b + 3) + e(b + 2)) * u[1] - (e(b + 1) + e(b + 0)) * u[0]);
      } else {
        W.F = over((e(b + 3) * W.S[0] + e(b + 2) * W.S[1]) * u[1] - (e(b + 1) * W.S[1] + e(b + 0) * W.S[0]) * u[0],
                   W.S[0] + W.S[1]);
      }
      if (st.kind == 3) W.F += e(0) * (u[1] - u[0]);
      return;
    }
    case 4:
    case 5: {
      listDifference(W.D[0], st, u, at, coefAt, m[0], 0);
      listDifference(W.D[1], st, u, at + m[0], coefAt + m[0], m[1], 1);
      smoothedMagnitude(W.h[0], W.D[0]);
      smoothedMagnitude(W.h[1], W.D[1]);
      W.o = W.h[0] + W.h[1] + kDenominator;
      const double shift = st.kind == 4 ? kWeightShift : 0.0;
      W.w[0] = over(W.h[1] + shift, W.o);
      W.w[1] = over(W.h[0] + shift, W.o);
      Number<T>::halveDerivatives(W.w[0]);
      Number<T>::halveDerivatives(W.w[1]);
      if (st.kind == 4) {
        W.F = W.w[1] * W.D[1] + W.w[0] * W.D[0];
        W.F += (e(0) * W.w[0] + e(1) * W.w[1]) * (u[1] - u[0]);
      } else {
        W.F = e(0) * (u[1] - u[0]);
        W.F += W.w[1] * W.D[1] + W.w[0] * W.D[0];
      }
      return;
    }
    default:
      return;
  }
}

// The shared frame of the three entry points.
template <class T, class R, class Source>
void evaluateStencil(const ConnectionFluxStencil& st, R& result, double scale, const Source& source) {
  const auto& m = Number<T>::coef(st.multiplier);
  const int n = st.cellCount;
  if (st.kind == 0) {
    for (int i = 0; i < n; ++i) {
      const ADScalar& c = st.coefficients[i];
      // Constant coefficient and multiplier (the usual case): the same value,
      // formed as one scaled term of the cell value.
      if (st.multiplier.isConstant() && c.isConstant())
        result += (source(st.indices[i]) * (st.multiplier.val * c.val)) * scale;
      else
        result += ((m * Number<T>::coef(c)) * source(st.indices[i])) * scale;
    }
    return;
  }
  // A nonlinear record reads its two first cells; the deck readers refuse shorter ones.
  if (st.kind < 1 || st.kind > 5 || n < 2) return;
  StencilWork<T>& W = stencilWork<T>();
  if (W.u.size() < static_cast<size_t>(n)) W.u.resize(n);
  for (int i = 0; i < n; ++i) W.u[i] = source(st.indices[i]);
  nonlinearFlux(st, W);
  result += (m * W.F) * scale;
}

}  // namespace stencil_detail

// Sizes the working storage for stencils of up to maxCells cells, so that the
// evaluation does not grow it later.
void reserveStencilWork(int maxCells);
// Largest cellCount of a connection list.
int largestStencil(const std::vector<ConnectionFluxStencil>& connections);

template <class Source>
void ConnectionFluxStencil::computeFlux(ADScalar& result, double scale, const Source& source) const {
  stencil_detail::evaluateStencil<ADScalar>(*this, result, scale, source);
}

template <class Source>
void ConnectionFluxStencil::evaluateAD(ADScalar& result, double scale, const Source& source) const {
  stencil_detail::evaluateStencil<ADScalar>(*this, result, scale, source);
}

template <class Source>
void ConnectionFluxStencil::evaluate(double& result, double scale, const Source& source) const {
  // Linear, in line: the terms of the shared frame, which on plain numbers
  // are the same products whether or not the coefficients carry derivatives.
  if (kind == 0) {
    const double m = multiplier.val;
    for (int i = 0; i < cellCount; ++i) result += (source(indices[i]) * (m * coefficients[i].val)) * scale;
    return;
  }
  stencil_detail::evaluateStencil<double>(*this, result, scale, source);
}
