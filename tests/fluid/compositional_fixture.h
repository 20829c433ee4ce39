#pragma once
// A three-component gas/oil input (methane, n-butane, n-decane) installed in
// GlobalData, and a phase model with closed-form fugacities that stands in
// for the equation-of-state model: ln phi of the gas is Wilson's K with a
// mixing term, of the oil a one-parameter excess term, so that equilibrium
// depends on P, T and both compositions and every derivative is exact.
#include <cmath>
#include <memory>
#include <vector>

#include "core/ADVector.h"
#include "fluid/CompositionalFluid.h"
#include "fluid/PhasePropertyModel.h"
#include "fluid_fixture.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"
#include "model/PropertyLayout.h"

namespace fluidtest {

class ClosedFormPhases : public PhasePropertyModel {
 public:
  explicit ClosedFormPhases(const CubicEos* eos) : eos_(eos) {}

  static constexpr double kGasMixing = 0.3, kOilExcess = 0.4, kOilDensity = 8.0, kGasConstant = 0.083143;

  int fugacity(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out,
               const std::vector<int>* columns) override {
    ++calls;
    const int n = eos_->nc;
    const bool gas = phase == gasPhaseIndex;
    double mix = 0.0;
    for (int j = 0; j < n; ++j) mix += x[j].val * eos_->acentric[j];
    units_.resize(static_cast<std::size_t>(n));
    if (columns)
      for (int j = 0; j < n; ++j) {
        const int c = (*columns)[static_cast<std::size_t>(j) + 2];
        if (c >= 0) units_[j].makeIndependent(c);
        else units_[j] = 0.0;
      }
    for (int i = 0; i < n; ++i) {
      const double w = eos_->acentric[i], tc = eos_->tc[i], pc = eos_->pc[i];
      double lnPhi, dP, dT;
      if (gas) {
        lnPhi = std::log(pc / P->val) + 5.37 * (1.0 + w) * (1.0 - tc / T->val) + kGasMixing * w * mix;
        dP = -1.0 / P->val;
        dT = 5.37 * (1.0 + w) * tc / (T->val * T->val);
      } else {
        lnPhi = kOilExcess * (1.0 - x[i].val) * (1.0 - x[i].val);
        dP = dT = 0.0;
      }
      const double f = x[i].val * P->val * std::exp(lnPhi);
      DerivList& d = scratch_.derivs;
      d.clear();
      d.addScaled(f / P->val + f * dP, P->derivs);
      d.addScaled(f * dT, T->derivs);
      for (int j = 0; j < n; ++j) {
        double dx = gas ? f * kGasMixing * w * eos_->acentric[j] : 0.0;
        if (!gas && i == j) dx = -2.0 * kOilExcess * (1.0 - x[i].val) * f;
        if (i == j) dx += P->val * std::exp(lnPhi);
        d.addScaled(dx, columns ? units_[j].derivs : x[j].derivs);
      }
      out[i].val = f;
      out[i].derivs = d;
    }
    return 0;
  }

  void kValues(double P, double T, double* K) override {
    for (int i = 0; i < eos_->nc; ++i)
      K[i] = (eos_->pc[i] / P) * std::exp(5.37 * (1.0 + eos_->acentric[i]) * (1.0 - eos_->tc[i] / T));
  }

  // Ideal gas and a constant oil density; mass density with a molar weight of 50.
  void density(ADScalar* row, int phase, ADScalar*, const std::vector<int>*) override {
    const PropertyLayout& L = propertyLayout();
    ADScalar& rho = row[L.DENSITY + phase];
    if (phase == gasPhaseIndex) rho = row[L.PRES] / (kGasConstant * row[L.TEMP]);
    else rho = kOilDensity;
    row[L.MASS_DENSITY + phase] = 50.0 * rho;
  }
  double molarDensity(const ADScalar* row, int phase, double* out) override {
    const PropertyLayout& L = propertyLayout();
    *out = phase == gasPhaseIndex ? row[L.PRES].val / (kGasConstant * row[L.TEMP].val) : kOilDensity;
    return *out;
  }

  long calls = 0;

 private:
  const CubicEos* eos_;
  ADVector units_;
  ADScalar scratch_;
};

// COMPOSITIONAL (gas 0, oil 1) with three library components.
inline void installCompositional(int fluidModel = 0, int nb = 4) {
  GlobalData& g = getGlobalData();
  g.fluid = FluidInputData();
  g.reactions = ReactionData();
  FluidInputData& f = g.fluid;
  f.nc = 3;
  f.np = 2;
  f.componentNames = {"C1", "NC4", "C10"};
  f.gasOilTable.fill(kSgof);
  f.eosTolerance = 1e-13;
  f.ssiTolerance = 1e-8;
  f.flashBypass = fluidModel == 4 || fluidModel == 5;  // as MODEL sets it
  g.control.fluidModel = fluidModel;
  g.control.thermal = false;
  gasPhaseIndex = 0;
  oilPhaseIndex = 1;
  waterPhaseIndex = -1;
  installGrid(g, nb);
  computePropertyLayout(3, 2, nb, 0, 0, 0, 0, 0);
}

// The fluid with the closed-form phases in place of the equation-of-state model.
inline ClosedFormPhases* useClosedForm(CompositionalFluid& fluid) {
  const int slot = propertyLayout().np + 1;
  auto model = std::make_unique<ClosedFormPhases>(fluid.eos.get());
  ClosedFormPhases* raw = model.get();
  fluid.models[static_cast<std::size_t>(slot)] = std::move(model);
  return raw;
}

}  // namespace fluidtest
