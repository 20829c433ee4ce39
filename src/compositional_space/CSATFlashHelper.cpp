/*
 * Puts the shared working state of a three-phase tabulation in place. The split compositions hold
 * three blocks of nc values, one per phase, and the K-values hold two, while the split engine and
 * the phase-fraction grid are owned here and the table flash is only pointed to.
 */
#include "compositional_space/CSATFlashHelper.h"

#include "compositional_space/TieSimplexTable.h"

void NuGridRecord::resize(int n) {
  // A negative count gives empty vectors instead of wrapping to a huge size.
  const auto size = static_cast<std::size_t>(n > 0 ? n : 0);
  rowSteps.assign(size, 0.0);
  rowLower.assign(size, 0.0);
  rowUpper.assign(size, 0.0);
  degenerateRows.assign(size, false);
}

CSATFlashHelper::CSATFlashHelper(int componentCount, FlashOwner* fluid, FlashBase* flash,
                                 const std::vector<double>& pressureGrid, const std::vector<double>& temperatureGrid,
                                 int n)
    : tableFlash(flash),
      nc(componentCount),
      nuBoundsSolver(3),
      pressures(pressureGrid),
      temperatures(temperatureGrid),
      temperatureCount(static_cast<int>(temperatureGrid.size())),
      pressureCount(static_cast<int>(pressureGrid.size())),
      multipleTemperatures(temperatureGrid.size() > 1),
      phaseList{0, 1, 2},
      kValues(static_cast<std::size_t>(2 * componentCount), 0.0),
      previousKValues(static_cast<std::size_t>(2 * componentCount), 0.0),
      engine(std::make_unique<MultiphaseNewtonFlash>(componentCount, 3)),
      nuGrid(std::make_unique<NuGridRecord>()),
      splitFractions(3, 0.0),
      splitCompositions(static_cast<std::size_t>(3 * componentCount), 0.0),
      feed(static_cast<std::size_t>(componentCount), 0.0),
      feedValues(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      gridSize(n),
      bounds_(4, 0.0) {
  engine->ownerFluid = fluid;
  nuGrid->resize(n);
}

// Defined here, where TieSimplexTable is a complete type, because destroying the table list needs
// it and the header only declares it.
CSATFlashHelper::~CSATFlashHelper() = default;
