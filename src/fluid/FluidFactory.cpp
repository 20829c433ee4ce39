// The fluid-model codes of MODEL and the fluid class each one builds.
#include <string>

#include "core/Fatal.h"
#include "fluid/BlackOilFluid.h"
#include "fluid/CompositionalFluid.h"
#include "fluid/Fluid.h"
#include "fluid/GammaFluid.h"
#include "fluid/MultiphaseFluid.h"
#include "fluid/ReactiveCompositionalFluid.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"

namespace {

std::unique_ptr<Fluid> blackOil(const char*) { return std::make_unique<BlackOilFluid>(); }
// Runs with kinetic or equilibrium reactions under a reaction model need the
// reactive subclass; without RXNMODEL the reactions are not modelled.
bool hasReactions() {
  const ReactionData& r = getGlobalData().reactions;
  return r.rxnModel != 0 && (r.nkr > 0 ? r.nkr : 0) + (r.neqr > 0 ? r.neqr : 0) > 0;
}
std::unique_ptr<Fluid> compositional(const char*) {
  if (hasReactions()) return std::make_unique<ReactiveCompositionalFluid>();
  return std::make_unique<CompositionalFluid>();
}
std::unique_ptr<Fluid> multiphase(const char*) { return std::make_unique<MultiphaseFluid>(); }
std::unique_ptr<Fluid> gamma(const char*) { return std::make_unique<GammaFluid>(); }
// K-value tables: the multiphase fluid with more than two phases.
std::unique_ptr<Fluid> kValue(const char* model) {
  return propertyLayout().np > 2 ? multiphase(model) : compositional(model);
}

struct FluidModelEntry {
  const char* name;
  std::unique_ptr<Fluid> (*make)(const char* name);
};

// Indexed by the fluid-model code. The compositional codes build the reactive
// subclass when the reaction input has kinetic or equilibrium reactions.
constexpr FluidModelEntry kFluidModels[] = {
    {"COMPOSITIONAL", compositional}, {"BLACKOIL", blackOil},   {"DEADOIL", blackOil},
    {"KVALUE", kValue},               {"CVFLASH", compositional}, {"RVFLASH", compositional},
    {"MFLASH", multiphase},           {"GHCFLASH", multiphase}, {"GAMMAFLASH", gamma},
};
constexpr int kFluidModelCount = static_cast<int>(sizeof(kFluidModels) / sizeof(kFluidModels[0]));

}  // namespace

std::unique_ptr<Fluid> createFluid(int code) {
  if (code < 0 || code >= kFluidModelCount) fatalError(-1, "Wrong fluid model in createFluid()!\n");
  return kFluidModels[code].make(kFluidModels[code].name);
}

std::unique_ptr<Fluid> createFluidCopy(const Fluid& source, int) {
  switch (source.classKind) {
    case Fluid::BLACK_OIL:
      return std::make_unique<BlackOilFluid>(static_cast<const BlackOilFluid&>(source));
    case Fluid::COMPOSITIONAL:
      if (const auto* reactive = dynamic_cast<const ReactiveCompositionalFluid*>(&source))
        return std::make_unique<ReactiveCompositionalFluid>(*reactive);
      return std::make_unique<CompositionalFluid>(static_cast<const CompositionalFluid&>(source));
    case Fluid::MULTIPHASE:
      return std::make_unique<MultiphaseFluid>(static_cast<const MultiphaseFluid&>(source));
    case Fluid::GAMMA:
      return std::make_unique<GammaFluid>(static_cast<const GammaFluid&>(source));
    default:
      fatalError(-1, "Wrong fluid model in createFluidCopy()!\n");
  }
}
