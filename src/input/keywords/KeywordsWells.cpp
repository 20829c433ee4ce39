// Well and perforation keywords.
#include "input/Keywords.h"

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "core/Fatal.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/ItemLayouts.h"
#include "input/OptionParsers.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
constexpr double kMaxDepth = 1e5;  // the bound of DEPTH
using Record = std::vector<std::string>;

[[noreturn]] void itemError(const char* prefix, const std::string& well) {
  fatalError(1, prefix + well + " is specified incorrectly. Exit...\n");
}

// The same for a value read well but outside [low, high].
void checkItemRange(int value, const char* prefix, const std::string& well, int low, int high) {
  checkIndexRange(value, prefix + well, low, high);
}

// Integer item with no default, not negative.
int countItem(const std::string& token, const char* prefix, const std::string& well) {
  int value = 0;
  if (!parseValueOrDefault(token, value, false, true)) itemError(prefix, well);
  return value;
}

// Double item, not negative; "*" keeps the current value.
void doubleItem(const Record& r, std::size_t item, double& target, const char* prefix) {
  if (r.size() >= item && !parseValueOrDefault(r[item - 1], target, true)) itemError(prefix, r[0]);
}
}  // namespace

WellSpec& Keywords::declaredWell(const std::string& keyword, const std::string& name) {
  auto& specs = currentSection->wells.wellSpecs;
  auto it = specs.find(name);
  if (it == specs.end()) fatalError(1, keyword + " keyword: Well " + name + " has not been specified in WELSPECS. Exit...\n");
  return it->second;
}

void Keywords::WELSPECSKeyword() {
  // Refused at once: the wells' keywords that follow would otherwise be
  // refused first, for a well they do not know.
  const auto refuseLaterWell = [this](const std::string& why) {
    const std::string place = keywordPlaceInDeck();
    fatalError(1, "ERROR! WELSPECS" + (place.empty() ? std::string() : " at " + place) +
                      " stands after the first TSTEP: " + why + " Exit...\n");
  };
  std::vector<Record> records;
  readRecords(*currentStream, records);
  checkUnreadItems(records, "WELSPECS");
  for (const Record& r : records) {
    if (!checkParameterCount(r, "WELSPECS", 5)) fatalExit(1);
    WellSpec w;
    w.name = r[0];
    w.secondName = r[1];
    int i = 0, j = 0;
    // The well head is a column of the grid: its cell gives the head's depth.
    const GridInputData& grid = currentSection->grid;
    if (!parseValueOrDefault(r[2], i, false, true))
      fatalError(1, "WELSPECS keyword: Well " + w.name + " I location is specified incorrectly. Exit...\n");
    checkIndexRange(i, "WELSPECS keyword: Well " + w.name + " I location", 1, grid.nx);
    if (!parseValueOrDefault(r[3], j, false, true))
      fatalError(1, "WELSPECS keyword: Well " + w.name + " J location is specified incorrectly. Exit...\n");
    checkIndexRange(j, "WELSPECS keyword: Well " + w.name + " J location", 1, grid.ny);
    w.location = {i, j};
    if (!parseValueOrDefault(r[4], w.refDepth, true))
      fatalError(1, "WELSPECS keyword: Well " + w.name + " reference BHP depth is specified incorrectly. Exit...\n");
    // As far as a cell may lie: the head to a deeper reference swamps every
    // drawdown, and the run crawls through cut after cut.
    if (w.refDepth > kMaxDepth) {
      std::ostringstream os;
      os.imbue(std::locale::classic());
      os << keywordLocation() << "WELSPECS keyword: Well " << w.name << " reference BHP depth must be in [0, " << kMaxDepth << "]; "
         << w.refDepth << " is given. Exit...\n";
      fatalError(1, os.str());
    }
    auto& specs = currentSection->wells.wellSpecs;
    const auto known = specs.find(w.name);
    if (sections && sections->size() > 1) {
      // The wells are built once, from the first section: a later one only
      // opens, shuts and controls them.
      if (known == specs.end()) {
        refuseLaterWell("well " + w.name + " is declared after the first TSTEP, and a well cannot be added during "
                        "the run. Declare it before the first TSTEP with its perforations SHUT (COMPDAT ... SHUT) or "
                        "a zero rate, and open it in this section (COMPDAT ... OPEN, or WCONPROD or WCONINJE with "
                        "its rate).");
      }
      if (known->second.location != w.location || known->second.refDepth != w.refDepth) {
        refuseLaterWell("well " + w.name + " is given another column or reference depth than before the first "
                        "TSTEP; a later section cannot move a well.");
      }
    }
    // Given again in a later section, a well keeps its perforations, controls
    // and limits; its shut instruction and crossflow change.
    WellSpec& entry = known != specs.end() && sections && sections->size() > 1 ? known->second
                                                                                : (specs[w.name] = std::move(w));
    entry.shutInstruction = 0;
    if (r.size() >= 9 && r[8] == "STOP") entry.shutInstruction = 2;
    if (r.size() >= 9 && r[8] == "HALT") entry.shutInstruction = 1;
    entry.crossflow = !(r.size() >= 10 && r[9] == "NO");
  }
}

void Keywords::COMPDATKeyword() {
  std::vector<Record> records;
  readRecords(*currentStream, records);
  checkUnreadItems(records, "COMPDAT");
  const GridInputData& grid = currentSection->grid;
  int increment = 0;
  for (const Record& r : records) {
    if (!checkParameterCount(r, "COMPDAT", 5)) fatalExit(1);
    const std::string& name = r[0];
    WellSpec& well = declaredWell("COMPDAT", name);
    Perforation p;
    const int i = countItem(r[1], "COMPDAT keyword: I for well ", name);
    const int j = countItem(r[2], "COMPDAT keyword: J for well ", name);
    const int k1 = countItem(r[3], "COMPDAT keyword: K1 for well ", name);
    const int k2 = countItem(r[4], "COMPDAT keyword: K2 for well ", name);
    if (r.size() >= 6 && r[5] != "*") parseOpenShut(r[5], p.status);
    doubleItem(r, 8, p.wellIndex, "COMPDAT keyword: WI for well ");
    doubleItem(r, 9, p.diameter, "COMPDAT keyword: Diameter for well ");
    doubleItem(r, 10, p.kh, "COMPDAT keyword: Kh for well ");
    doubleItem(r, 11, p.skin, "COMPDAT keyword: Skin for well ");
    if (r.size() >= 13) parseDirection(r[12], p.direction);
    if (r.size() >= 14) p.segment = countItem(r[13], "COMPDAT keyword: Segment No. for well ", name) - 1;
    if (r.size() >= 15) increment = countItem(r[14], "COMPDAT keyword: Segment increment for well ", name);
    // A cell outside the grid would give a cell number the well set-up cannot
    // use; K1 above K2 would leave the well without perforations, in silence.
    checkItemRange(i, "COMPDAT keyword: I for well ", name, 1, grid.nx);
    checkItemRange(j, "COMPDAT keyword: J for well ", name, 1, grid.ny);
    checkItemRange(k1, "COMPDAT keyword: K1 for well ", name, 1, grid.nz);
    checkItemRange(k2, "COMPDAT keyword: K2 for well ", name, k1, grid.nz);
    for (int k = k1; k <= k2; ++k) {
      p.cell = {i, j, k};
      p.cellIndex = ((k - 1) * grid.ny + (j - 1)) * grid.nx + (i - 1);
      bool found = false;
      for (Perforation& q : well.perforations) {
        if (q.cellIndex == p.cellIndex) {
          q = p;
          found = true;
          break;
        }
      }
      if (!found) well.perforations.push_back(p);
      p.segment += increment;
    }
    well.perforationsGiven = true;
  }
}
