#pragma once
// Values with sparse first derivatives. Arithmetic builds an ADExpr, a chain of
// (coefficient, operand list) terms from the pool; only assignment merges lists.
#include <cmath>
#include <cstdint>

#include "core/ADWorkspace.h"
#include "core/DerivList.h"

class LogTee;

// One term of a short expression, held in the expression itself.
struct ExprTerm {
  double coef;
  const DerivList* list;
};

// Result of arithmetic before assignment. Owns nothing; the operands must stay
// alive and unchanged until the expression is assigned. The first kInline terms
// live in the expression itself, so that short expressions stay in registers; a
// constant operand's term there has an empty list and is dropped on assignment.
// A longer expression moves to a chain of pool terms (constants dropped).
struct ADExpr {
  static constexpr uint32_t kInline = 4;  // the code below spells out 4 slots
  double value = 0.0;
  uint32_t count = 0;        // terms taken; above kInline they form the chain
  ExprTerm terms[kInline];   // while count <= kInline
  ExprNode* head = nullptr;  // once count > kInline
  ExprNode* tail = nullptr;

  ADExpr() = default;
  explicit ADExpr(double v) : value(v) {}
  ADExpr(double v, double coef, const DerivList* list) : value(v), count(1) { terms[0] = {coef, list}; }
  bool chained() const { return count > kInline; }
  bool isConstant() const;
  void scale(double c) {
    value *= c;
    scaleTerms(c);
  }
  // Inline terms are only ever indexed by constants, so that the compiler can keep
  // a short expression in registers.
  void scaleTerms(double c) {
    if (chained()) {
      scaleChain(c);
      return;
    }
    if (count > 0) terms[0].coef *= c;
    if (count > 1) terms[1].coef *= c;
    if (count > 2) terms[2].coef *= c;
    if (count > 3) terms[3].coef *= c;
  }
  void append(const ADExpr& o) {
    if (count + o.count > kInline) {
      if (chained() && o.count == 1) {  // a long sum growing by one operand
        pushTerm(o.terms[0]);
        ++count;
      } else {
        appendLong(o);
      }
      return;
    }
    if (o.count > 0) put(count, o.terms[0]);
    if (o.count > 1) put(count + 1, o.terms[1]);
    if (o.count > 2) put(count + 2, o.terms[2]);
    if (o.count > 3) put(count + 3, o.terms[3]);
    count += o.count;
  }
  void put(uint32_t at, const ExprTerm& t) {
    switch (at) {
      case 0: terms[0] = t; break;
      case 1: terms[1] = t; break;
      case 2: terms[2] = t; break;
      default: terms[3] = t; break;
    }
  }
  void scaleChain(double c);
  void pushTerm(const ExprTerm& t) {
    if (t.list->empty()) return;
    ExprNode* n = g_adWorkspace.takeNode();
    n->coef = t.coef;
    n->list = t.list;
    n->next = nullptr;
    if (head) {
      tail->next = n;
    } else {
      head = n;
    }
    tail = n;
  }
  // Moves the inline terms to the pool; afterwards chained() holds.
  void makeChain();
  void appendLong(const ADExpr& o);
};

// The expression's terms as a pool chain (inline terms are moved to the pool);
// null when no term has derivatives. Does not reset the pool.
const ExprNode* termChain(const ADExpr& e);

class ADScalar {
 public:
  double val = 0.0;
  DerivList derivs;

  ADScalar() = default;
  ADScalar(double v) : val(v) {}  // a constant
  ADScalar(const ADScalar& o) : val(o.val), derivs(o.derivs) {}
  ADScalar(ADScalar&& o) noexcept : val(o.val), derivs(static_cast<DerivList&&>(o.derivs)) {}
  ADScalar(const ADExpr& e) { *this = e; }
  ADScalar& operator=(const ADScalar& o) {
    val = o.val;
    derivs = o.derivs;
    return *this;
  }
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

  // One term (coef, this); for a constant its list is empty.
  ADExpr expr(double coef = 1.0) const { return ADExpr(val, coef, &derivs); }

 private:
  // Expressions of more than two terms (constants' terms dropped first).
  void assignExpr(const ADExpr& e);
  void addExpr(const ADExpr& e);
};

// A property row is tens of slots per cell: a value and a 16-byte list header.
static_assert(sizeof(DerivList) == 16 && sizeof(ADScalar) == 24, "an AD value is 24 bytes");

// Assignment merges the terms' lists into the target: one term is a scaled
// copy, two a two-list merge, more the dense or tournament merge. An empty list
// (a constant's term) merges as nothing, so one or two inline terms need no check.
inline ADScalar& ADScalar::operator=(const ADExpr& e) {
  val = e.value;
  if (e.count == 0) {
    derivs.clear();
  } else if (e.count == 1) {
    derivs.setScaled(e.terms[0].coef, *e.terms[0].list);
  } else if (e.count == 2) {
    DerivList::mergeTwo(&derivs, e.terms[0].coef, *e.terms[0].list, e.terms[1].coef, *e.terms[1].list);
  } else {
    assignExpr(e);
  }
  return *this;
}

// An addend without derivatives (a traction, a constant term) adds its value
// alone, without a call.
inline ADScalar& ADScalar::operator+=(const ADScalar& x) {
  val += x.val;
  if (!x.derivs.empty()) derivs.add(x.derivs);
  return *this;
}

inline ADScalar& ADScalar::operator+=(const ADExpr& e) {
  val += e.value;
  if (e.count == 1) {
    derivs.addScaled(e.terms[0].coef, *e.terms[0].list);
  } else if (e.count == 2) {
    derivs.addTwoScaled(e.terms[0].coef, *e.terms[0].list, e.terms[1].coef, *e.terms[1].list);
  } else if (e.count > 2) {
    addExpr(e);
  }
  return *this;
}

inline ADScalar& ADScalar::operator-=(const ADExpr& e) {
  ADExpr m = e;
  m.scale(-1.0);
  return *this += m;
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
inline ADExpr operator-(const ADScalar& x) { return ADExpr(-x.val, -1.0, &x.derivs); }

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
