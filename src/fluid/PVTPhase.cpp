/*
 * Turns one phase's input table and named constants into densities, viscosities, enthalpies and
 * fugacity ratios for a cell. setTable and setConstant fill the input side first; setPressureGrid
 * then resamples it onto the common grid, and the cell evaluations read those grid columns. A
 * table or constant changed afterwards has no effect on B or viscosity until the grid is set
 * again. Cell results go into the state row, where density writes both the molar and the mass
 * density.
 */
#include "fluid/PVTPhase.h"

#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

namespace {
// Does not require x to lie between the two rows, so the same line serves for interpolation and
// for extension past the table's ends.
double lineThrough(const std::vector<double>& xs, const std::vector<double>& ys, int j, int l, double x) {
  const double dx = xs[l] - xs[j];
  if (dx == 0.0) return ys[j];  // repeated abscissa: no slope to follow
  return ys[j] + (ys[l] - ys[j]) * (x - xs[j]) / dx;
}
}  // namespace

PVTPhase::PVTPhase() : columns(8), gridSlopes(8) {}

void PVTPhase::copyConstants(const PVTPhase& source) {
  if (this != &source) *this = source;
}

// Rows that already exist keep their old numbers, so setTable overwrites all four columns of each
// row. The grid columns 4-7 are not resized here.
void PVTPhase::resizeTable(int n) {
  rowCount = n < 0 ? 0 : n;
  for (int c = 0; c < 4; ++c) columns[c].resize(rowCount, 0.0);
}

void PVTPhase::setTable(const std::vector<double>& v, const std::string& name) {
  if (name == "PVTW") {
    if (v.size() < 5) return;  // nothing usable in a short record
    resizeTable(1);
    pressureReference = v[0];
    referenceVolumeFactor = v[1];
    compressibility = v[2];
    viscosityReference = v[3];
    viscosibility = v[4];
    columns[0][0] = v[0];
    columns[1][0] = 0.0;
    columns[2][0] = v[2];
    columns[3][0] = v[1];
    tableKind = 0;
  } else if (name == "PVDO" || name == "PVDG") {
    // Deck rows hold pressure, volume factor, viscosity, while the columns store viscosity before
    // volume factor. The integer division drops an incomplete row: 7 values give 2 rows.
    const int n = static_cast<int>(v.size() / 3);
    resizeTable(n);
    for (int r = 0; r < n; ++r) {
      columns[0][r] = v[3 * r];
      columns[1][r] = 0.0;
      columns[2][r] = v[3 * r + 2];
      columns[3][r] = v[3 * r + 1];
    }
    tableKind = 1;
  } else if (name == "PVTO" || name == "PVTG") {
    const bool oil = name == "PVTO";
    const int n = static_cast<int>(v.size() / 4);
    resizeTable(n);
    for (int r = 0; r < n; ++r) {
      const double* row = &v[4 * r];
      // PVTO rows begin with the ratio and PVTG rows with the pressure; the swap puts pressure in
      // column 0 for both, as resampleOnGrid expects.
      columns[0][r] = oil ? row[1] : row[0];
      columns[1][r] = oil ? row[0] : row[1];
      columns[2][r] = row[3];
      columns[3][r] = row[2];
    }
    tableKind = 2;
  }
}

void PVTPhase::setConstant(const std::string& name, double value) {
  if (name == "PressureReference") pressureReference = value;
  else if (name == "Compressibility") compressibility = value;
  else if (name == "SurfaceDensity") surfaceDensity = value;
  else if (name == "MolarWeight") molarWeight = value;
  else if (name == "TemperatureReference") temperatureReference = value;
  else if (name == "ViscosityReference") viscosityReference = value;
  else if (name == "LinearDensity") linearDensity = value;
  else if (name == "HeatConstant") heatConstant = value;
}

void PVTPhase::interpolate(int a, int b, const double* xp, double* out, int m) const {
  const std::vector<double>& xs = columns[a];
  const std::vector<double>& ys = columns[b];
  if (xs.size() != ys.size()) pvtColumnMismatch();
  const int n = static_cast<int>(xs.size());
  const double x = *xp;
  if (n == 0) {
    *out = 0.0;
    return;
  }
  // The search covers the whole column; the limit to the first m rows is applied afterwards by
  // moving the segment.
  const int k = bracket(a, x);
  if (m < 0) {
    *out = interpolateBracketed(xs, ys, k, x);
    return;
  }
  if (m > n) m = n;
  if (m < 2) {  // one usable row: a constant
    *out = ys[0];
    return;
  }
  int j;
  // Past the last usable row, the last usable segment is extended. With m = 3 and k = 4, j becomes
  // 1 and the line runs through rows 1 and 2.
  if (k >= m - 1) j = m - 2;
  else if (k < 0) j = 0;
  else j = k;
  *out = lineThrough(xs, ys, j, j + 1, x);
}

void PVTPhase::computeGridSlopes() {
  const std::vector<double>& grid = columns[GRID_PRESSURE];
  // Slope lists of the input columns stay empty, as do those of columns without the grid's length;
  // the loop starts at the first grid column and also covers columns that derived models add.
  gridSlopes.assign(columns.size(), {});
  for (size_t c = GRID_PRESSURE; c < columns.size(); ++c)
    if (columns[c].size() == grid.size()) segmentSlopes(grid, columns[c], gridSlopes[c]);
}

void PVTPhase::resampleOnGrid(int extrapolationRows, int count, const double* grid) {
  gridCount = count < 0 ? 0 : count;
  for (int c = GRID_PRESSURE; c <= GRID_VOLUME_FACTOR; ++c) columns[c].assign(gridCount, 0.0);
  // Segments per unit of pressure: 5 points from 100 to 500 give 4 / 400 = 0.01. The count is
  // tested first, so an empty grid is not read, and a single point or a range that does not
  // increase gives 0.
  gridInverseStep = gridCount > 1 && grid[gridCount - 1] > grid[0] ? (gridCount - 1) / (grid[gridCount - 1] - grid[0]) : 0.0;
  for (int i = 0; i < gridCount; ++i) {
    const double p = grid[i];
    columns[GRID_PRESSURE][i] = p;
    if (tableKind < 1) {
      // 1 + X + X²/2 is the second-order expansion of exp(X). It is at least 0.5 for any real X,
      // so neither division below can meet a zero. With compressibility 5e-5 and 200 above the
      // reference pressure, X = 0.01 and the divisor is 1.01005.
      const double X = compressibility * (p - pressureReference);
      // The minus sign makes viscosity rise with pressure when viscosibility is positive, whereas
      // the volume factor falls.
      const double Y = -viscosibility * (p - pressureReference);
      columns[GRID_VOLUME_FACTOR][i] = referenceVolumeFactor / (1.0 + X + X * X / 2.0);
      columns[GRID_VISCOSITY][i] = viscosityReference / (1.0 + Y + Y * Y / 2.0);
      columns[GRID_RATIO][i] = 0.0;
    } else {
      interpolate(PRESSURE, VOLUME_FACTOR, &p, &columns[GRID_VOLUME_FACTOR][i], extrapolationRows);
      interpolate(PRESSURE, VISCOSITY, &p, &columns[GRID_VISCOSITY][i], extrapolationRows);
      interpolate(PRESSURE, RATIO, &p, &columns[GRID_RATIO][i], extrapolationRows);
    }
  }
  // Has to follow the loop: the slopes are taken from the finished columns, and old slopes of the
  // same length would still be accepted by gridSlopesOf.
  computeGridSlopes();
}

// Passing rowCount makes all table rows usable, so grid pressures outside the table get values
// extended linearly, not clamped ones.
void PVTPhase::setPressureGrid(int count, const double* grid, const double*) { resampleOnGrid(rowCount, count, grid); }

void PVTPhase::viscosityOf(const ADScalar* state, int, double* out) {
  const double p = state[propertyLayout().PRES].val;
  interpolate(GRID_PRESSURE, GRID_VISCOSITY, &p, out, -1);
}

void PVTPhase::viscosity(const ADScalar* state, int, ADScalar* out) {
  interpolate(GRID_VISCOSITY, state[propertyLayout().PRES], *out);
}

void PVTPhase::density(ADScalar* state, int p, ADScalar* fugacities, const std::vector<int>* cols) {
  const PropertyLayout& L = propertyLayout();
  ADScalar& rho = state[L.DENSITY + p];
  // B in scratch rather than in rho: the merge below then writes a list that is not its operand.
  interpolate(GRID_VOLUME_FACTOR, state[L.PRES], volumeFactor);
  const ADScalar& xpp = state[L.xcp(p, p)];
  const double B = volumeFactor.val;
  // With x_pp = 0.8, linearDensity = 50 and surfaceDensity = 800 this is 810; B = 1.2 then gives a
  // mass density of 675.
  const double num = (1.0 - xpp.val) * linearDensity + surfaceDensity;
  const double value = num / B / molarWeight;
  // d(value) = -linearDensity dx / (B mw) - value dB / B
  DerivList::mergeTwo(&rho.derivs, -value / B, volumeFactor.derivs, -linearDensity / (B * molarWeight), xpp.derivs);
  rho.val = value;
  state[L.MASS_DENSITY + p].val = value * molarWeight;
  // Reads rho.derivs, so it must come after the merge above; molarWeight is a constant and adds no
  // derivative of its own.
  state[L.MASS_DENSITY + p].derivs.setScaled(molarWeight, rho.derivs);
  if (fugacities) fugacity(&state[L.xcp(p, 0)], &state[L.PRES], &state[L.TEMP], p, fugacities, cols);
}

void PVTPhase::enthalpy(ADScalar* state, int p, const std::vector<int>*) {
  const PropertyLayout& L = propertyLayout();
  const ADScalar& T = state[L.TEMP];
  ADScalar& h = state[L.ENTHALPY + p];
  // Enthalpy is linear in temperature and zero at temperatureReference, so the temperature list
  // scaled by heatConstant is the whole derivative.
  h.derivs.setScaled(heatConstant, T.derivs);
  h.val = heatConstant * (T.val - temperatureReference);
}

// The formula of density on plain values, for callers that need no derivatives; it leaves the
// state row and the volumeFactor scratch untouched.
double PVTPhase::molarDensity(const ADScalar* state, int p, double* out) {
  const PropertyLayout& L = propertyLayout();
  const double pres = state[L.PRES].val;
  double B = 0.0;
  interpolate(GRID_PRESSURE, GRID_VOLUME_FACTOR, &pres, &B, -1);
  *out = ((1.0 - state[L.xcp(p, p)].val) * linearDensity + surfaceDensity) / B / molarWeight;
  return *out;
}

int PVTPhase::fugacity(const ADScalar* x, const ADScalar*, const ADScalar*, int p, ADScalar* out,
                       const std::vector<int>*) {
  return fugacityOf(x, p, out, true);
}

int PVTPhase::fugacityValues(const ADScalar* x, const ADScalar*, const ADScalar*, int p, ADScalar* out) {
  return fugacityOf(x, p, out, false);
}

int PVTPhase::fugacityOf(const ADScalar* x, int p, ADScalar* out, bool derivatives) const {
  const int nc = propertyLayout().nc;
  for (int c = 0; c < nc; ++c) {
    const double f = (p == gasPhaseIndex && c == p) ? 1.0 : 0.0;
    // The quotient's derivative with respect to x is -value / d: x = 0.25 with f = 1 gives 4 and
    // -16. With f = 0 and x = 0 the ratio is 1.
    const double d = x[c].val + kTiny;
    const double value = (f + kTiny) / d;
    if (derivatives)
      out[c].derivs.setScaled(-value / d, x[c].derivs);
    else
      out[c].derivs.clear();
    out[c].val = value;
  }
  return 0;
}

double PVTPhase::saturationPressure(double value) {
  double out = 0.0;
  // Inverse lookup with the ratio as abscissa. It goes through the ascending search, so the
  // resampled ratios must not decrease along the grid; values beyond them return an end pressure.
  interpolate(GRID_RATIO, GRID_PRESSURE, &value, &out, -1);
  return out;
}
