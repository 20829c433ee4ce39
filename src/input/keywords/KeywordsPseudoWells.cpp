// Pseudo-well keywords.
#include <cmath>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/ItemLayouts.h"
#include "input/Keywords.h"
#include "input/OptionParsers.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
// The natural cell number of (I, J, K); a cell outside the grid would be
// acted on later through an index with nothing behind it, so it stops here.
int cellIndexOrExit(const char* keyword, const GridInputData& g, long long i, long long j, long long k) {
  // The indices count from 1 and are tested in 64 bits, before the result is narrowed to int.
  if (i < 1 || i > g.nx || j < 1 || j > g.ny || k < 1 || k > g.nz) {
    logMsg(0) << keywordLocation() << keyword << " keyword: Cell " << i << " " << j << " " << k << " is outside the grid " << g.nx << " x "
              << g.ny << " x " << g.nz << ". Exit...\n";
    fatalExit(1);
  }
  return static_cast<int>(((k - 1) * g.ny + (j - 1)) * g.nx + (i - 1));
}

// Truncation toward zero; values too large for an index map to 0, which no cell has.
long long truncatedIndex(double v) { return std::fabs(v) < 1e15 ? static_cast<long long>(v) : 0; }
}  // namespace

void Keywords::PWELLSKeyword() {
  std::vector<double> v;
  readDoubles(*currentStream, v);
  auto& cells = currentSection->wells.pwellCells;
  // Six numbers make one entry, the first three being its cell; an incomplete group at the end is
  // ignored, so 13 values give two entries.
  for (size_t g = 0; g + 6 <= v.size(); g += 6) {
    // The indices arrive as real numbers and lose their fraction: 3.7 means 3. One too large to
    // convert becomes 0, which the grid check refuses.
    int cell = cellIndexOrExit("PWELLS", currentSection->grid, truncatedIndex(v[g]), truncatedIndex(v[g + 1]),
                               truncatedIndex(v[g + 2]));
    cells.push_back({v[g + 3], v[g + 4], cell, v[g + 5]});
  }
}

void Keywords::PSEUDOWELLSKeyword() {
  // The component count sets the length of a record, seven items plus one per component, so it
  // must be known before this keyword.
  const int nc = currentSection->fluid.nc;
  std::vector<std::vector<std::string>> records;
  readRecords(*currentStream, records);
  checkUnreadItems(records, "PSEUDOWELLS", nc + 7);
  for (const auto& r : records) {
    if (!checkParameterCount(r, "PSEUDOWELLS", nc + 7)) fatalExit(1);
    static const char* const indexMessages[] = {
        "PSEUDOWELLS keyword: I is specified incorrectly. Exit...\n",
        "PSEUDOWELLS keyword: J is specified incorrectly. Exit...\n",
        "PSEUDOWELLS keyword: K1 is specified incorrectly. Exit...\n",
        "PSEUDOWELLS keyword: K2 is specified incorrectly. Exit...\n",
    };
    int ijk[4] = {0, 0, 0, 0};
    // None of the four indices may be left to a default, and n also picks the message that names
    // the faulty one.
    for (int n = 0; n < 4; ++n)
      if (!parseValueOrDefault(r[n], ijk[n], false, true)) fatalError(1, indexMessages[n]);
    // Made afresh for each record, so nothing carries over from the one before.
    PseudoWellCell cell;
    const char* bhp = "PSEUDOWELLS keyword: BHP is specified incorrectly. Exit...\n";
    if (!parseValueOrDefault(r[4], cell.pressure, false)) fatalError(1, bhp);
    if (!parseValueOrDefault(r[5], cell.temperature, false)) fatalError(1, bhp);
    parsePhaseName(r[6], cell.phase);
    // A negative count would turn into a huge unsigned size, hence the floor at 0.
    cell.composition.assign(nc > 0 ? nc : 0, 0.0);
    for (int c = 0; c < nc; ++c)
      if (!parseValueOrDefault(r[7 + c], cell.composition[c], false))
        fatalError(1, "PSEUDOWELLS keyword: Cell Composition is specified incorrectly. Exit...\n");
    // K1 and K2 are both included: 3 to 5 adds three entries that differ only in their cell index,
    // and K1 above K2 adds none. Each layer is checked against the grid on its own, so a range
    // that runs out of the grid stops the run.
    for (int k = ijk[2]; k <= ijk[3]; ++k) {
      cell.cellIndex = cellIndexOrExit("PSEUDOWELLS", currentSection->grid, ijk[0], ijk[1], k);
      currentSection->wells.pseudoWellCells.push_back(cell);
    }
  }
}
