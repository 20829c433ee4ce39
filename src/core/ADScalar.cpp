/*
 * Takes over where the inline arithmetic stops: longer expressions are strung into a chain of pool
 * nodes, and an assignment of three or more terms merges such a chain into the target's derivative
 * list. The nodes come from one global workspace whose pool is reset at the end of these
 * assignments, so a chained expression must not be kept across one.
 */
#include "core/ADScalar.h"

void ADExpr::makeChain() {
  if (chained()) return;
  head = tail = nullptr;
  for (uint32_t i = 0; i < count; ++i) pushTerm(terms[i]);
  // Marks the expression as chained whatever the number of terms, even when all were constants and
  // head stayed null.
  count = kInline + 1;
}

void ADExpr::appendLong(const ADExpr& o) {
  // Taken first, because makeChain overwrites count.
  const uint32_t total = count + o.count;
  makeChain();
  if (!o.chained()) {
    for (uint32_t i = 0; i < o.count; ++i) pushTerm(o.terms[i]);
  } else if (o.head) {
    // The other chain is linked in, not copied, so its nodes are shared from here on.
    if (head) {
      tail->next = o.head;
    } else {
      head = o.head;
    }
    tail = o.tail;
  }
  count = total > kInline ? total : kInline + 1;
}

bool ADExpr::isConstant() const {
  if (chained()) return head == nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (!terms[i].list->empty()) return false;
  return true;
}

const ExprNode* termChain(const ADExpr& e) {
  if (e.chained()) return e.head;
  // The copy keeps e untouched; its nodes belong to the pool, so the returned head outlives it.
  ADExpr c = e;
  c.makeChain();
  return c.head;
}

void ADExpr::scaleChain(double c) {
  for (ExprNode* n = head; n; n = n->next) n->coef *= c;
}

void ADScalar::assignExpr(const ADExpr& e) {
  const ExprNode* head = termChain(e);
  if (!head) {
    derivs.clear();
  } else if (!head->next) {
    derivs.setScaled(head->coef, *head->list);
  } else {
    assignLinearCombination(&derivs, head);
  }
  g_adWorkspace.resetPool();
}

void ADScalar::addExpr(const ADExpr& e) {
  const ExprNode* head = termChain(e);
  if (head) {
    if (!head->next) {
      derivs.addScaled(head->coef, *head->list);
    } else if (!head->next->next) {
      derivs.addTwoScaled(head->coef, *head->list, head->next->coef, *head->next->list);
    } else {
      ADWorkspace& w = g_adWorkspace;
      // Merged in the scratch list first, since the target's own derivatives must survive to be
      // added to.
      assignLinearCombination(&w.compoundScratch, head);
      derivs.add(w.compoundScratch);
    }
  }
  g_adWorkspace.resetPool();
}

ADScalar& ADScalar::operator-=(const ADScalar& x) {
  val -= x.val;
  derivs.addScaled(-1.0, x.derivs);
  return *this;
}

ADScalar& ADScalar::operator*=(const ADExpr& e) { return *this = *this * e; }
ADScalar& ADScalar::operator/=(const ADExpr& e) { return *this = *this / e; }

double ADScalar::derivative(int64_t v) const {
  // Variable 13 is slot 1 of block 3. Blocks ascend, so the search ends once it has passed b.
  const int64_t b = v >> 2;
  for (const DerivEntry* e = derivs.begin; e != derivs.end() && e->block <= b; ++e)
    if (e->block == b) return e->d[v & 3];
  return 0.0;
}

ADScalar& ADScalar::operator*=(double c) {
  val *= c;
  for (DerivEntry* e = derivs.begin; e != derivs.end(); ++e)
    for (double& x : e->d) x *= c;
  return *this;
}

ADScalar& ADScalar::operator/=(double c) { return *this *= 1.0 / c; }

// Squares b once per bit of the exponent: for n = 5 (binary 101) r takes x, then x^4. Negating as
// unsigned keeps the smallest int defined, and n = 0 gives 1 even at x = 0.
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
