/*
 * Serves geomechanics input by kind number from raw arrays that are filled beforehand. update()
 * has to run before size() or data(), which end the run until it has, and again after the solver
 * settings or four-value rows change, because those are read from derived copies. Other kinds are
 * read straight from the raw arrays.
 */
#include "input/GeomechanicsInputData.h"

#include "core/Fatal.h"

GeomechanicsInputData::GeomechanicsInputData()
    : solverSettings{1, 25, 0, 1, 1e24, -1, -1, 1}, solverSettingsGiven(false) {
  arrays[GM_COLLAPSE].assign(1, 0.0);
}

void GeomechanicsInputData::update() {
  definedKinds.reset();
  rowsConverted = !fourValueRows.empty();
  if (rowsConverted) {
    convertedCounts = arrays[GM_CONTACT_PROPS_COUNTS];
    // Each row grows from four values to five, so the counts grow by 5/4: two rows counted as 8
    // values become 10.
    for (double& c : convertedCounts) c *= 1.25;
    convertedValues.clear();
    const std::size_t rows = fourValueRows.size() / 4;
    convertedValues.reserve(rows * 5);
    for (std::size_t r = 0; r < rows; ++r) {
      const double* row = &fourValueRows[4 * r];
      // The fourth value is repeated as the fifth: 1, 2, 3, 4 becomes 1, 2, 3, 4, 4.
      convertedValues.insert(convertedValues.end(), {row[0], row[1], row[2], row[3], row[3]});
    }
  } else {
    convertedCounts.clear();
    convertedValues.clear();
  }
  settingsList.assign(solverSettings.begin(), solverSettings.end());
  // Kinds without data count as defined too, and their size is 0.
  definedKinds.set();
}

// Does no range check; size() and data() check the kind first. The span points into this record,
// so refilling the arrays or calling update() can invalidate it.
std::span<const double> GeomechanicsInputData::view(int kind) const {
  if (kind == GM_SOLVER_SETTINGS) return settingsList;
  if (rowsConverted && kind == GM_CONTACT_PROPS_COUNTS) return convertedCounts;
  if (rowsConverted && kind == GM_CONTACT_PROPS_VALUES) return convertedValues;
  return arrays[kind];
}

void GeomechanicsInputData::undefinedKind() { fatalError(-1, "this type of data is not defined in input data\n"); }

int GeomechanicsInputData::size(int kind) const {
  if (kind < 0 || kind >= GM_KIND_COUNT || !definedKinds.test(kind)) undefinedKind();
  return static_cast<int>(view(kind).size());
}

std::span<const double> GeomechanicsInputData::data(int kind) const {
  if (kind < 0 || kind >= GM_KIND_COUNT || !definedKinds.test(kind)) undefinedKind();
  return view(kind);
}

// An empty source array never clears the target's. Derived copies are not carried over, so the
// target needs its own update() afterwards.
void GeomechanicsInputData::copyDefined(GeomechanicsInputData& target, const GeomechanicsInputData& source) {
  if (&target == &source) return;
  for (int k = 0; k < GM_KIND_COUNT; ++k)
    if (!source.arrays[k].empty()) target.arrays[k] = source.arrays[k];
  if (!source.fourValueRows.empty()) target.fourValueRows = source.fourValueRows;
  if (source.solverSettingsGiven) {
    target.solverSettings = source.solverSettings;
    target.solverSettingsGiven = true;
  }
}
