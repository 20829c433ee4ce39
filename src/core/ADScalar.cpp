#include "core/ADScalar.h"

ADScalar& ADScalar::operator=(const ADScalar& o) {
  val = o.val;
  derivs = o.derivs;
  return *this;
}

ADScalar& ADScalar::operator=(const ADExpr& e) {
  ADWorkspace& w = g_adWorkspace;
  val = e.value;
  const ExprNode* head = e.head;
  if (!head) {
    derivs.clear();
  } else if (!head->next) {
    const DerivList& src = *head->list;
    const double c = head->coef;
    const size_t n = src.size();
    derivs.resizeDiscard(n);  // src may be derivs itself: then scaled in place
    const DerivEntry* s = src.begin;
    DerivEntry* d = derivs.begin;
    for (size_t i = 0; i < n; ++i) {
      d[i].block = s[i].block;
      d[i].d[0] = c * s[i].d[0];
      d[i].d[1] = c * s[i].d[1];
      d[i].d[2] = c * s[i].d[2];
      d[i].d[3] = c * s[i].d[3];
    }
  } else {
    assignLinearCombination(&derivs, head);
  }
  w.resetPool();
  return *this;
}

ADScalar& ADScalar::operator+=(const ADExpr& e) {
  ADWorkspace& w = g_adWorkspace;
  val += e.value;
  const ExprNode* head = e.head;
  if (head) {
    if (!head->next) {
      derivs.addScaled(head->coef, *head->list);
    } else if (!head->next->next) {
      derivs.addTwoScaled(head->coef, *head->list, head->next->coef, *head->next->list);
    } else {
      assignLinearCombination(&w.compoundScratch, head);
      derivs.add(w.compoundScratch);
    }
  }
  w.resetPool();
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

void ADScalar::makeIndependent(int64_t v) {
  derivs.resizeDiscard(1);
  DerivEntry& e = derivs.begin[0];
  e.block = v >> 2;
  e.d[0] = e.d[1] = e.d[2] = e.d[3] = 0.0;
  e.d[v & 3] = 1.0;
}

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
