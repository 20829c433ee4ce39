// Permeability, partition and simplex keywords.
#include <istream>

#include "core/Fatal.h"
#include "input/InputSection.h"
#include "input/DeckLocation.h"
#include "input/Keywords.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
constexpr ValueRange kPermeability{"permeability", 0.0, 1e9};

// PERMY/PERMZ: a first value of exactly -999 copies the x permeabilities.
void readPermeability(Keywords& kw, std::vector<double>& target) {
  const InputSection& section = *kw.currentSection;
  readOneOrN(*kw.currentStream, target, section.grid.nb);
  // The copy must come before the checks, since -999 lies outside the permitted range. It takes
  // PERMX as it stands at this moment, so PERMX has to come earlier in the deck; values after the
  // -999 are dropped.
  if (!target.empty() && target[0] == -999.0) target = section.geometry.PERMX;
  checkPositive(target);
  checkRange(target, currentKeyword(), kPermeability);
  expandOneOrN(target, section.grid.nb);
}

std::string readRawWord(std::istream& in) {
  std::string word;
  readWord(in, word);
  return word;
}
}  // namespace

void Keywords::PERMXKeyword() {
  GeometryArrays& geometry = currentSection->geometry;
  const int nb = currentSection->grid.nb;
  readOneOrN(*currentStream, geometry.PERMX, nb);
  checkPositive(geometry.PERMX);
  checkRange(geometry.PERMX, "PERMX", kPermeability);
  // Filled only when empty, so that multipliers from a MULTPERM given before PERMX survive.
  if (geometry.permMultiplier.empty()) geometry.permMultiplier.assign(nb, ADScalar(1.0));
}

void Keywords::PERMYKeyword() { readPermeability(*this, currentSection->geometry.PERMY); }
void Keywords::PERMZKeyword() { readPermeability(*this, currentSection->geometry.PERMZ); }

void Keywords::MULTPERMKeyword() {
  std::vector<double> values;
  readDoubles(*currentStream, values);
  checkPositive(values);
  expandOneOrN(values, currentSection->grid.nb);
  // Replaces the multipliers in force instead of multiplying them: after 2 and then 3 the factor
  // is 3.
  currentSection->geometry.permMultiplier.assign(values.begin(), values.end());
}

void Keywords::PARTITIONKeyword() {
  GridInputData& grid = currentSection->grid;
  // File names are taken as they stand: no comment, quote or slash handling.
  grid.cellPartitionFile = readRawWord(*currentStream);
  // The slash has ended the keyword, and reading a second word would swallow the start of the next
  // one.
  if (grid.cellPartitionFile == "/") return;
  grid.cellPartitionFile = inputDirectory + grid.cellPartitionFile;
  const std::string second = readRawWord(*currentStream);
  grid.solverPartitionFile = second == "/" || second == "*" ? std::string() : inputDirectory + second;
}

void Keywords::ACSP_SIMPLEXESKeyword() {
  FluidInputData& fluid = currentSection->fluid;
  std::vector<int> values;
  readInts(*currentStream, values);
  // Each simplex has nc - np + 1 entries, for example 3 for 5 components and 3 phases, so both
  // counts must be known by now. A size of 0 has to be refused, because the loop below would never
  // advance.
  const int g = fluid.nc - fluid.np + 1;
  if (g <= 0)
    fatalError(1, "ACSP_SIMPLEXES keyword: The number of phases must not exceed the number of components. Exit...\n");
  const std::size_t size = static_cast<std::size_t>(g);
  // Only whole groups are taken: 7 values with a size of 3 add two simplexes and the last value is
  // left out. They are appended to those already there.
  for (std::size_t at = 0; at + size <= values.size(); at += size)
    fluid.acspSimplexes.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(at),
                                     values.begin() + static_cast<std::ptrdiff_t>(at + size));
}
