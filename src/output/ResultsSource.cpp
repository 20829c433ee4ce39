/*
 * Fallback answers for a model that overrides nothing: shared empty lists and the property
 * layout's unknown count.
 */
#include "output/ResultsSource.h"

#include "model/PropertyLayout.h"

const std::vector<WellStateRecord>& ResultsSource::wellStates() const {
  // Static, since the returned reference must outlive the call.
  static const std::vector<WellStateRecord> none;
  return none;
}

const std::vector<int>& ResultsSource::activeCells() const {
  static const std::vector<int> none;
  return none;
}

const std::vector<Streamline>& ResultsSource::streamlines() const {
  static const std::vector<Streamline> none;
  return none;
}

int ResultsSource::fullyImplicitUnknowns() const { return propertyLayout().ncUnknowns; }
