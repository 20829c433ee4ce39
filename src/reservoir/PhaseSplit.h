#pragma once
// The split of a connection's total velocity among the phases:
//   phase j carries (u + sum over k of w_k (W_j - W_k)) w_j / sum of w,
// W_j the phase's potential (which picks its upstream cell), w_j its upstream
// mobility (times molar density when molar, times the phase's balance weight
// when the formulation weighs its balances). With u = sum of w_j W_j it is
// w_j W_j, the phase's own flux, so water still sinks through oil where u is 0.
#include <vector>

#include "core/ADScalar.h"

class NonlinearFormulation;
class ReservoirModule;
struct ConnectionFluxStencil;

class PhaseSplit {
 public:
  // Phase j's potential over the connection into potential (the stencil's
  // multiplier applied); false when j is in neither cell. up: its upstream
  // cell, the second when the potential is positive.
  bool phasePotential(ReservoirModule& module, const ConnectionFluxStencil& st, int connection, int j, int& up);
  // Per phase j present upstream: W_j, w_j, its upstream row and its balance
  // weight (sum over the components of the formulation's weight x mole
  // fraction; 1 without weights); the others: upstream null. sum := sum of
  // w_j W_j, weight := sum of w_j.
  void gather(ReservoirModule& module, const ConnectionFluxStencil& st, int connection, bool molar,
              const NonlinearFormulation& f);
  // Phase j's part of u over dt into phaseFlux, in moles (molar) or volume
  // (not molar) of the phase: weighed balances divided back out. False when
  // j moves nothing.
  template <class Velocity>
  bool share(int j, const Velocity& u, double dt) {
    if (!upstream[j] || weight.val == 0.0) return false;
    work_ = u;
    for (size_t k = 0; k < upstream.size(); ++k)
      if (upstream[k] && k != static_cast<size_t>(j)) work_ += weights[k] * (potentials[j] - potentials[k]);
    phaseFlux = (dt / balance_[j]) * work_ * (weights[j] / weight);
    return true;
  }

  ADScalar potential, sum, weight, phaseFlux;
  std::vector<ADScalar> potentials, weights;
  std::vector<const ADScalar*> upstream;

 private:
  ADScalar work_;
  std::vector<double> balance_;
};
