#include "core/ADScalar.h"

ADScalar& ADScalar::operator=(const ADScalar& o) {
  val = o.val;
  derivs = o.derivs;
  return *this;
}

ADScalar& ADScalar::operator-=(const ADExpr& e) {
  ADExpr m = e;
  m.scale(-1.0);
  return *this += m;
}

ADScalar& ADScalar::operator+=(const ADScalar& x) {
  val += x.val;
  derivs.add(x.derivs);
  return *this;
}

ADScalar& ADScalar::operator-=(const ADScalar& x) {
  val -= x.val;
  derivs.addScaled(-1.0, x.derivs);
  return *this;
}

ADScalar& ADScalar::operator*=(const ADExpr& e) { return *this = *this * e; }
ADScalar& ADScalar::operator/=(const ADExpr& e) { return *this = *this / e; }

double ADScalar::derivative(int64_t v) const {
  const int64_t b = v >> 2;
  for (const DerivEntry* e = derivs.begin; e != derivs.end && e->block <= b; ++e)
    if (e->block == b) return e->d[v & 3];
  return 0.0;
}

ADScalar& ADScalar::operator*=(double c) {
  val *= c;
  for (DerivEntry* e = derivs.begin; e != derivs.end; ++e)
    for (double& x : e->d) x *= c;
  return *this;
}

ADScalar& ADScalar::operator/=(double c) { return *this *= 1.0 / c; }

double integerPower(double x, int n) {
  unsigned m = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
  double r = 1.0, b = x;
  while (m) {
    if (m & 1u) r *= b;
    b *= b;
    m >>= 1;
  }
  return n < 0 ? 1.0 / r : r;
}
