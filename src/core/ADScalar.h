#pragma once
// Values with sparse first derivatives. Arithmetic builds an ADExpr, a chain of
// (coefficient, operand list) terms from the pool; only assignment merges lists.
#include <cmath>
#include <cstdint>

#include "core/ADWorkspace.h"
#include "core/DerivList.h"

class LogTee;

// Result of arithmetic before assignment. Owns nothing; the operands must stay
// alive and unchanged until the expression is assigned.
struct ADExpr {
  double value = 0.0;
  ExprNode* head = nullptr;
  ExprNode* tail = nullptr;

  ADExpr() = default;
  explicit ADExpr(double v) : value(v) {}
  bool isConstant() const { return head == nullptr; }
  void scale(double c) {
    value *= c;
    scaleTerms(c);
  }
  void scaleTerms(double c) {
    if (head == tail) {  // at most one term: no walk
      if (head) head->coef *= c;
      return;
    }
    for (ExprNode* n = head; n; n = n->next) n->coef *= c;
  }
  void append(const ADExpr& o) {
    if (!o.head) return;
    if (!head) {
      head = o.head;
    } else {
      tail->next = o.head;
    }
    tail = o.tail;
  }
};

class ADScalar {
 public:
  double val = 0.0;
  DerivList derivs;

  ADScalar() = default;
  ADScalar(double v) : val(v) {}  // a constant
  ADScalar(const ADScalar& o) : val(o.val), derivs(o.derivs) {}
  ADScalar(ADScalar&& o) noexcept : val(o.val), derivs(static_cast<DerivList&&>(o.derivs)) {}
  ADScalar(const ADExpr& e) { *this = e; }
  ADScalar& operator=(const ADScalar& o);
  ADScalar& operator=(ADScalar&& o) noexcept {
    val = o.val;
    derivs.swap(o.derivs);
    return *this;
  }
  ADScalar& operator=(const ADExpr& e);
  ADScalar& operator=(double v) {
    val = v;
    derivs.clear();
    return *this;
  }
  ~ADScalar() = default;

  double value() const { return val; }
  void setValue(double v) { val = v; }
  bool isConstant() const { return derivs.empty(); }

  // Independent variable with global index v; the value is unchanged.
  void makeIndependent(int64_t v) {
    derivs.resizeDiscard(1);
    DerivEntry& e = derivs.begin[0];
    e.block = v >> 2;
    e.d[0] = e.d[1] = e.d[2] = e.d[3] = 0.0;
    e.d[v & 3] = 1.0;
  }
  // Derivative with respect to variable v (0 when absent).
  double derivative(int64_t v) const;

  ADScalar& operator*=(double c);
  ADScalar& operator/=(double c);
  ADScalar& operator+=(const ADExpr& e);
  ADScalar& operator-=(const ADExpr& e);
  ADScalar& operator+=(const ADScalar& x);
  ADScalar& operator-=(const ADScalar& x);
  ADScalar& operator+=(double c) {
    val += c;
    return *this;
  }
  ADScalar& operator-=(double c) {
    val -= c;
    return *this;
  }
  ADScalar& operator*=(const ADExpr& e);
  ADScalar& operator/=(const ADExpr& e);

  // One term (coef, this) or none for a constant.
  ADExpr expr(double coef = 1.0) const {
    ADExpr e(val);
    if (!derivs.empty()) {
      ExprNode* n = g_adWorkspace.takeNode();
      n->coef = coef;
      n->list = &derivs;
      n->next = nullptr;
      e.head = e.tail = n;
    }
    return e;
  }
};

// Assignment merges the terms' lists into the target: one term is a scaled
// copy, two a two-list merge, more the dense or tournament merge.
inline ADScalar& ADScalar::operator=(const ADExpr& e) {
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
  } else if (!head->next->next) {
    DerivList::mergeTwo(&derivs, head->coef, *head->list, head->next->coef, *head->next->list);
  } else {
    assignLinearCombination(&derivs, head);
  }
  g_adWorkspace.resetPool();
  return *this;
}

inline ADScalar& ADScalar::operator+=(const ADExpr& e) {
  val += e.value;
  const ExprNode* head = e.head;
  if (head) {
    if (!head->next) {
      derivs.addScaled(head->coef, *head->list);
    } else if (!head->next->next) {
      derivs.addTwoScaled(head->coef, *head->list, head->next->coef, *head->next->list);
    } else {
      ADWorkspace& w = g_adWorkspace;
      assignLinearCombination(&w.compoundScratch, head);
      derivs.add(w.compoundScratch);
    }
  }
  g_adWorkspace.resetPool();
  return *this;
}

// ---- expression arithmetic ----
inline ADExpr operator+(ADExpr a, const ADExpr& b) {
  a.value += b.value;
  a.append(b);
  return a;
}
inline ADExpr operator-(ADExpr a, ADExpr b) {
  a.value -= b.value;
  b.scaleTerms(-1.0);
  a.append(b);
  return a;
}
inline ADExpr operator*(ADExpr a, ADExpr b) {
  const double av = a.value, bv = b.value;
  a.scaleTerms(bv);
  b.scaleTerms(av);
  a.value = av * bv;
  a.append(b);
  return a;
}
inline ADExpr operator/(ADExpr a, ADExpr b) {
  const double inv = 1.0 / b.value;
  const double av = a.value;
  a.scaleTerms(inv);
  b.scaleTerms(-inv * av * inv);
  a.value = av * inv;
  a.append(b);
  return a;
}
inline ADExpr operator-(ADExpr a) {
  a.scale(-1.0);
  return a;
}
inline ADExpr operator-(const ADScalar& x) {
  ADExpr e = x.expr(-1.0);
  e.value = -e.value;
  return e;
}

// With numbers: no term is taken for the number.
inline ADExpr operator+(ADExpr e, double c) {
  e.value += c;
  return e;
}
inline ADExpr operator+(double c, ADExpr e) { return e + c; }
inline ADExpr operator-(ADExpr e, double c) {
  e.value -= c;
  return e;
}
inline ADExpr operator-(double c, ADExpr e) {
  e.scale(-1.0);
  e.value += c;
  return e;
}
inline ADExpr operator*(ADExpr e, double c) {
  e.scale(c);
  return e;
}
inline ADExpr operator*(double c, ADExpr e) {
  e.scale(c);
  return e;
}
inline ADExpr operator/(ADExpr e, double c) {
  e.scale(1.0 / c);
  return e;
}
inline ADExpr operator/(double c, ADExpr e) {
  const double inv = 1.0 / e.value;
  e.scaleTerms(-inv * c * inv);
  e.value = c * inv;
  return e;
}
inline ADExpr divideConstantByAD(double c, const ADScalar& x) { return c / x.expr(); }

// ADScalar operands become one-term expressions.
#define POROSIM_AD_BINARY(op)                                                                 \
  inline ADExpr operator op(const ADScalar& a, const ADScalar& b) { return a.expr() op b.expr(); } \
  inline ADExpr operator op(const ADScalar& a, const ADExpr& b) { return a.expr() op b; }         \
  inline ADExpr operator op(const ADExpr& a, const ADScalar& b) { return a op b.expr(); }         \
  inline ADExpr operator op(const ADScalar& a, double c) { return a.expr() op c; }                \
  inline ADExpr operator op(double c, const ADScalar& b) { return c op b.expr(); }
POROSIM_AD_BINARY(+)
POROSIM_AD_BINARY(-)
POROSIM_AD_BINARY(*)
POROSIM_AD_BINARY(/)
#undef POROSIM_AD_BINARY

// ---- elementary functions: f(e) with every coefficient times f'(e) ----
inline ADExpr chainRule(ADExpr e, double f, double df) {
  e.value = f;
  e.scaleTerms(df);
  return e;
}
inline ADExpr exp(const ADExpr& e) {
  const double f = std::exp(e.value);
  return chainRule(e, f, f);
}
inline ADExpr log(const ADExpr& e) { return chainRule(e, std::log(e.value), 1.0 / e.value); }
inline ADExpr sqrt(const ADExpr& e) {
  const double f = std::sqrt(e.value);
  return chainRule(e, f, 0.5 / f);
}
double integerPower(double x, int n);
inline ADExpr pow(const ADExpr& e, int n) {
  // n e^(n-1) rather than n e^n / e, which is NaN at e = 0
  return chainRule(e, integerPower(e.value, n), n * integerPower(e.value, n - 1));
}
inline ADExpr pow(const ADExpr& e, double a) {
  const double f = std::pow(e.value, a);
  return chainRule(e, f, a * std::pow(e.value, a - 1.0));
}
inline ADExpr exp(const ADScalar& x) { return exp(x.expr()); }
inline ADExpr log(const ADScalar& x) { return log(x.expr()); }
inline ADExpr sqrt(const ADScalar& x) { return sqrt(x.expr()); }
inline ADExpr pow(const ADScalar& x, int n) { return pow(x.expr(), n); }
inline ADExpr pow(const ADScalar& x, double a) { return pow(x.expr(), a); }

// Log output: "[ value ]   [ derivatives ]" (defined with the AD utilities).
LogTee& operator<<(LogTee& tee, const ADScalar& x);
