// Grid and rock keywords.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <numeric>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "platform/HostInfo.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/ItemLayouts.h"
#include "input/Keywords.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
// The per-cell arrays are expanded to the cell count when read: one given
// before DIMENS was sized for another grid and would be read past its end.
void requireArraysAfterDimens(const InputSection& section, std::size_t nb) {
  const GridInputData& g = section.grid;
  const GeometryArrays& geo = section.geometry;
  const std::pair<std::size_t, const char*> arrays[] = {
      {g.porosity.size(), "PORO"}, {g.depth.size(), "DEPTH"},  {g.pressure.size(), "PRESSURE or EQUIL"},
      {g.swat.size(), "SWAT"},     {g.sgas.size(), "SGAS"},    {g.pbub.size(), "PBUB"},
      {g.rs.size(), "RS"},         {g.volume.size(), "VOLUME"}, {g.temperature.size(), "TEMP"},
      {geo.DX.size(), "DX"},       {geo.DY.size(), "DY"},      {geo.DZ.size(), "DZ"},
      {geo.PERMX.size(), "PERMX"}, {geo.PERMY.size(), "PERMY"}, {geo.PERMZ.size(), "PERMZ"},
      {g.fipnum.size(), "FIPNUM"}, {g.actnum.size(), "ACTNUM"}};
  for (const auto& [size, name] : arrays)
    if (size != 0 && size != nb)
      fatalError(1, keywordLocation() + "DIMENS keyword: it must come before the per-cell arrays, but " +
                        std::string(name) + " is given before it. Exit...\n");
}

void requireCount(const std::vector<double>& values, const char* keyword, int n) {
  if (!checkParameterCount(values, keyword, n)) fatalExit(1);
}
}  // namespace

void Keywords::DIMENSKeyword() {
  GridInputData& grid = currentSection->grid;
  std::vector<int> values;
  readInts(*currentStream, values);
  if (!checkParameterCount(values, "DIMENS", 3)) fatalExit(1);
  checkUnreadValues(values.size(), "DIMENS");
  checkPositive(values);
  // Every per-cell array is indexed by int; two factors at a time cannot overflow.
  const long long nxy = 1LL * values[0] * values[1];
  const long long nb = nxy > INT_MAX ? nxy : nxy * values[2];
  if (nb > INT_MAX) fatalError(1, "DIMENS keyword: Number of grid blocks is too large. Exit...\n");
  requireArraysAfterDimens(*currentSection, static_cast<std::size_t>(nb));
  // The model is built on the first section's grid; a later section's other
  // grid (one after the last TSTEP too) only filled gigabytes of arrays.
  if (sections && sections->size() > 1 && (values[0] != grid.nx || values[1] != grid.ny || values[2] != grid.nz))
    fatalError(1, keywordLocation() + "DIMENS keyword: a later input section cannot change the grid of " +
                      std::to_string(grid.nx) + " x " + std::to_string(grid.ny) + " x " + std::to_string(grid.nz) +
                      " cells. Exit...\n");
  // The defaults filled here (temperature, ACTNUM, FIPNUM, permeability
  // multiplier) alone must fit in memory: a grid larger than that would
  // page for minutes before any refusal.
  const unsigned long long perCell = sizeof(double) + 2 * sizeof(int) + sizeof(ADScalar);
  const unsigned long long memory = platform::physicalMemoryBytes();
  if (memory > 0 && static_cast<unsigned long long>(nb) * perCell > memory)
    fatalError(1, "DIMENS keyword: " + std::to_string(nb) + " cells need " +
                      std::to_string(static_cast<unsigned long long>(nb) * perCell >> 20) +
                      " MB for their default values alone, more than the " + std::to_string(memory >> 20) +
                      " MB of memory of this machine. Exit...\n");
  grid.nx = values[0];
  grid.ny = values[1];
  grid.nz = values[2];
  grid.nb = static_cast<int>(nb);
  grid.finalize();
  std::vector<ADScalar>& mult = currentSection->geometry.permMultiplier;
  if (mult.empty()) mult.assign(grid.nb, ADScalar(1.0));
}

void Keywords::ZIKeyword() {
  GridInputData& grid = currentSection->grid;
  std::vector<double> values;
  readDoubles(*currentStream, values);
  checkPositive(values);
  checkRange(values, "ZI", {"mole fraction", 0.0, 1.0});
  const int nc = currentSection->fluid.nc;
  requireCount(values, "ZI", nc);
  const std::size_t species = static_cast<std::size_t>(std::max(nc, 0) + currentSection->reactions.ionCount);
  if (values.size() > species)
    fatalError(1, "ZI keyword: More values than components and ionic species are specified. Exit...\n");
  if (sumsToOne(*currentSection)) checkMoleFractionSums(values, nc, 1, "ZI");
  // With ions the list holds every species: the same sum, looser, since
  // decks round the trace ions.
  double sum = 0.0;
  for (double v : values) sum += v;
  if (currentSection->reactions.ionCount > 0 && std::fabs(sum - 1.0) > 1e-3)
    fatalError(1, keywordLocation() + "ZI keyword: the mole fractions of the components and ions sum to " +
                      std::to_string(sum) + ", not 1. Exit...\n");
  const std::size_t nb = static_cast<std::size_t>(grid.nb);
  grid.composition.assign(nb * species, 0.0);
  for (std::size_t j = 0; j < values.size(); ++j)
    std::fill_n(grid.composition.begin() + static_cast<std::ptrdiff_t>(j * nb), nb, values[j]);
}

void Keywords::ROCKKeyword() {
  RockCompressibility& rock = currentSection->grid.rock;
  std::vector<double> values = {0.0, 0.0, rock.refTemperature, rock.heatCapacity, rock.poreVolumeMultiplier};
  readDoubles(*currentStream, values);
  // A sixth value means an item was lost or doubled (a "2*" for one default
  // shifted the heat capacity into the pore-volume multiplier).
  if (values.size() > 5)
    fatalError(1, keywordLocation() + "ROCK keyword: at most five values (reference pressure, compressibility, " +
                      "reference temperature, heat capacity, pore-volume multiplier); " +
                      std::to_string(values.size()) + " given. Exit...\n");
  checkPositive(values);
  checkRange({values[0]}, "ROCK", {"reference pressure", 0.0, 1e6});
  checkRange({values[1]}, "ROCK", {"compressibility", 0.0, 1.0});
  // A multiplier of 0 leaves the cells no pore volume: no fluid in place
  // while the wells still flow, and a thermal cell's balance divides by it.
  checkRange({values[4]}, "ROCK", {"pore-volume multiplier", 0.0, 1e3, true});
  rock.refPressure = values[0];
  rock.compressibility = values[1];
  rock.refTemperature = values[2];
  rock.heatCapacity = values[3];
  rock.poreVolumeMultiplier = values[4];
  rock.given = true;
}

void Keywords::EQUILKeyword() {
  GridInputData& grid = currentSection->grid;
  grid.equilibrium = true;
  std::vector<double> values;
  readDoubles(*currentStream, values);
  requireCount(values, "EQUIL", 2);
  checkUnreadValues(values.size(), "EQUIL");
  checkPositive(values);
  checkRange({values[0]}, "EQUIL", {"datum depth", 0.0, 1e5});
  checkRange({values[1]}, "EQUIL", {"datum pressure", 0.0, 1e6, true});
  grid.depth_in = values[0];
  grid.pressure.assign(grid.nb, values[1]);
}

void Keywords::VOLUMEKeyword() {
  GridInputData& grid = currentSection->grid;
  readOneOrN(*currentStream, grid.volume, grid.nb);
  checkPositive(grid.volume);
  const double bulk = std::accumulate(grid.volume.begin(), grid.volume.begin() + grid.nb, 0.0);
  logMsg(1) << "-- Reservoir bulk volume = " << bulk << " sm3, average cell bulk volume = " << bulk / grid.nb << " sm3"
            << std::endl;
  if (grid.porosity.size() == static_cast<std::size_t>(grid.nb)) {
    const double pore = std::inner_product(grid.porosity.begin(), grid.porosity.end(), grid.volume.begin(), 0.0);
    logMsg(1) << "-- Reservoir pore volume = " << pore << " sm3, average cell pore volume = " << pore / grid.nb
              << " sm3" << std::endl;
  }
}

void Keywords::ACTNUMKeyword() {
  GridInputData& grid = currentSection->grid;
  // A list of another length (ACTNUMBOX of a differently sized first section)
  // is brought to nb, new cells active.
  if (grid.actnum.size() != static_cast<std::size_t>(grid.nb)) grid.actnum.resize(grid.nb, 1);
  if (grid.minpvGiven) fatalError(1, "ACTNUM keyword should be specified before MINPV\n");
  std::vector<int> values;
  readInts(*currentStream, values);
  if (values.size() != static_cast<std::size_t>(grid.nb))
    fatalError(1, "Number of elements for the ACTNUM keyword must be equal to NB\n");
  for (std::size_t i = 0; i < values.size(); ++i) grid.actnum[i] *= values[i];
  checkPositive(grid.actnum);
}

void Keywords::ACTNUMBOXKeyword() {
  const GridInputData& first = (*sections)[0]->grid;
  const int nx = first.nx, ny = first.ny, nz = first.nz;
  std::vector<std::string> words;
  readStrings(*currentStream, words);
  if (!checkParameterCount(words, "ACTNUMBOX", 2)) fatalExit(1);
  int i0 = 0, n = 0, k0 = 0, k1 = nz;
  // The column range has no default; the layer range reports and goes on.
  bool ok = parseValueOrDefault(words[0], i0, false, true);
  ok = parseValueOrDefault(words[1], n, false, true) && ok;
  if (words.size() == 4) {
    // A refused layer word keeps its default.
    int value = k0;
    if (parseValueOrDefault(words[2], value, true, true)) k0 = value;
    value = k1;
    if (parseValueOrDefault(words[3], value, true, true)) k1 = value;
  }
  if (!ok || i0 < 0 || n < 0 || i0 > nx - n || k0 < 0 || k0 > k1 || k1 > nz)
    fatalError(1, "ACTNUMBOX keyword: The box of active cells is outside the grid. Exit...\n");
  ControlInputData& control = currentSection->control;
  control.aw_i_first = i0;
  control.aw_i_last = i0 + n - 1;
  control.aw_k_first = k0;
  control.aw_k_last = k1;
  std::vector<int>& actnum = currentSection->grid.actnum;
  actnum.assign(static_cast<std::size_t>(nx) * ny * nz, 0);
  for (int k = k0; k < k1; ++k)
    for (int j = 0; j < ny; ++j) {
      const std::size_t row = (static_cast<std::size_t>(k) * ny + j) * nx;
      std::fill_n(actnum.begin() + static_cast<std::ptrdiff_t>(row + i0), n, 1);
    }
}

void Keywords::TEMPKeyword() {
  GridInputData& grid = currentSection->grid;
  std::vector<double> values;
  readDoubles(*currentStream, values);
  checkPositive(values);
  checkRange(values, currentKeyword(), {"temperature", 0.0, 1e4, true});
  checkKelvin(values, currentKeyword());
  expandOneOrN(values, grid.nb);
  grid.temperature = std::move(values);
}

void Keywords::MINPVKeyword() {
  GridInputData& grid = currentSection->grid;
  std::vector<std::string> words;
  readStrings(*currentStream, words);
  double value = 0.0;
  if (words.empty() || !parseValueOrDefault(words[0], value, false))
    fatalError(1, "MINPV keyword: Minimal pore volume specified incorrectly. Exit...\n");
  grid.minpv = value;
  grid.minpvFix = words.size() > 1 && words[1] == "FIX";
  grid.minpvGiven = true;
}

void Keywords::FIPNUMKeyword() {
  GridInputData& grid = currentSection->grid;
  std::vector<int> values;
  readInts(*currentStream, values);
  checkPositive(values);
  if (!checkParameterCount(values, "FIPNUM", 1)) fatalExit(1);
  // Regions are numbered from 1: a 0 would have no row in the fluid-in-place totals.
  if (*std::min_element(values.begin(), values.end()) < 1)
    fatalError(1, "FIPNUM keyword: Region numbers must be 1 or more. Exit...\n");
  // Each region has a row in the totals: more regions than cells is a typo.
  const int largest = *std::max_element(values.begin(), values.end());
  if (largest > grid.nb)
    fatalError(1, keywordLocation() + "FIPNUM keyword: Region numbers must be at most the cell count " +
                      std::to_string(grid.nb) + "; " + std::to_string(largest) + " is given. Exit...\n");
  expandOneOrN(values, grid.nb);  // one region number is every cell's
  grid.fipRegionCount = largest;
  grid.fipnum = std::move(values);
}

void Keywords::THCWATERKeyword() {
  GridInputData& grid = currentSection->grid;
  readOneOrN(*currentStream, grid.thcWater, grid.nb);
  checkPositive(grid.thcWater);
  if (grid.effectiveConductivity.empty()) grid.effectiveConductivity.assign(grid.nb, 0.0);
}
