// Well control keywords.
#include "input/Keywords.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <locale>
#include <sstream>
#include <istream>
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
using Record = std::vector<std::string>;

// Non-negative double item; "*" keeps the value already in the field unless
// the item has no default.
void rateItem(const Record& r, std::size_t item, double& target, const char* prefix, bool hasDefault = true) {
  // The item number counts from 1 as in the deck, so item 4 is r[3]. The record must already be
  // known to hold that item, since the index is not checked here.
  if (!parseValueOrDefault(r[item - 1], target, hasDefault))
    fatalError(1, prefix + r[0] + " is specified incorrectly. Exit...\n");
}
}  // namespace

// Each record starts the well from fixed defaults, so "*" here gives the default and not what an
// earlier record set. A BHP given as "*" becomes 100, for example.
void Keywords::WCONPRODKeyword() {
  std::vector<Record> records;
  readRecords(*currentStream, records);
  checkUnreadItems(records, "WCONPROD");
  for (const Record& r : records) {
    if (!checkParameterCount(r, "WCONPROD", 9)) fatalExit(1);
    WellSpec& w = declaredWell("WCONPROD", r[0]);
    w.oilRate = w.gasRate = w.waterRate = w.liquidRate = w.reservoirRate = w.injectionRate = 0.0;
    w.bhp = 100.0;
    w.controlType = -1;
    w.status = 0;
    w.wellSign = -1;
    parseOpenShut(r[1], w.status);
    parseWellControl(r[2], w.controlType);
    // Has to follow both parsers: a status of -1 discards the control mode that the record names.
    if (w.status == -1) w.controlType = -1;
    rateItem(r, 4, w.oilRate, "WCONPROD keyword: Oil target rate for well ");
    rateItem(r, 5, w.waterRate, "WCONPROD keyword: Water target rate for well ");
    rateItem(r, 6, w.gasRate, "WCONPROD keyword: Gas target rate for well ");
    rateItem(r, 7, w.liquidRate, "WCONPROD keyword: Liquid target rate for well ");
    rateItem(r, 8, w.reservoirRate, "WCONPROD keyword: Reservoir fluid volume rate target rate for well ");
    rateItem(r, 9, w.bhp, "WCONPROD keyword: Target BHP for well ");
    w.wellSign = -1;
    w.controlsGiven = true;
  }
}

// Works as WCONPROD does, with the injector's defaults: wellSign is 1, and a BHP given as "*"
// becomes 6895.
void Keywords::WCONINJEKeyword() {
  std::vector<Record> records;
  readRecords(*currentStream, records);
  checkUnreadItems(records, "WCONINJE");
  for (const Record& r : records) {
    if (!checkParameterCount(r, "WCONINJE", 7)) fatalExit(1);
    WellSpec& w = declaredWell("WCONINJE", r[0]);
    w.oilRate = w.gasRate = w.waterRate = w.injectionRate = 0.0;
    w.bhp = 6895.0;
    w.controlType = -1;
    w.wellSign = 1;
    w.status = 0;
    w.injectedPhase = 1;
    w.injectionTemperature = -1.0;
    parseInjectedPhase(r[1], w.injectedPhase);
    parseOpenShut(r[2], w.status);
    // The injected phase goes into this call, so item 2 must be parsed before item 4.
    parseInjectorControl(r[3], w.injectedPhase, w.controlType);
    if (w.status == -1) w.controlType = -1;
    // rateItem takes non-negative values only, so the deck's rate is read into a local and stored
    // with its sign turned: 500 in the deck becomes an injectionRate of -500.
    double rate = 0.0;
    rateItem(r, 5, rate, "WCONINJE keyword: Target rate for well ");
    w.injectionRate = -rate;
    rateItem(r, 6, w.bhp, "WCONINJE keyword: Target BHP for well ");
    // Seven items are enough. Without an eighth the temperature stays at -1, the unset mark from
    // above; when the eighth is there it must be a number, as "*" is refused.
    if (r.size() >= 8) {
      rateItem(r, 8, w.injectionTemperature, "WCONINJE keyword: Injection temperature for well ", false);
      // Also for a shut well: a later section may open it with this
      // temperature. 0 takes the first cell's temperature.
      checkRange({w.injectionTemperature}, "WCONINJE", {"injection temperature (K)", 0.0, 1e4});
      checkKelvin({w.injectionTemperature}, "WCONINJE", true);
    }
    w.wellSign = 1;
    w.controlsGiven = true;
  }
}

// A record holds the well name, then one value per component, then one per ion. With 3 components
// and 2 ions, n is 5 and six items are required.
void Keywords::WELLSTREKeyword() {
  // Counted in 64 bits: the ion list is as long as the deck made it.
  const long long count = static_cast<long long>(currentSection->fluid.nc) +
                          static_cast<long long>(currentSection->reactions.ionMolarWeights.size());
  // INT_MAX itself is refused too, because n + 1 is computed as an int below.
  if (count >= INT_MAX) fatalError(1, "WELLSTRE keyword: the stream has too many components and ions. Exit...\n");
  const int n = static_cast<int>(count);
  std::vector<Record> records;
  readRecords(*currentStream, records);
  checkUnreadItems(records, "WELLSTRE", n + 1);
  for (const Record& r : records) {
    if (!checkParameterCount(r, "WELLSTRE", n + 1)) fatalExit(1);
    WellSpec& w = declaredWell("WELLSTRE", r[0]);
    // The old stream is replaced as a whole. Every entry must then be given, since the items have
    // no default.
    w.Z_inj.assign(static_cast<std::size_t>(n < 0 ? 0 : n), 0.0);
    for (int c = 0; c < n; ++c) rateItem(r, 2 + c, w.Z_inj[c], "WELLSTRE keyword: Z_inj ", false);
    // The components' part of the stream is a mole fraction; the ions follow.
    const auto components = w.Z_inj.begin() + std::min<std::ptrdiff_t>(currentSection->fluid.nc, n);
    // Only the components are held to [0, 1]; ion values may be larger.
    checkRange(std::vector<double>(w.Z_inj.begin(), components), "WELLSTRE", {"injection mole fraction", 0.0, 1.0});
    // The fractions are the stream's composition, not shares to be rescaled.
    double sum = 0.0;
    for (auto c = w.Z_inj.begin(); c != components; ++c) sum += *c;
    // A stream whose component fractions are all zero is accepted. Otherwise 0.7 + 0.2 = 0.9 ends
    // the run, while three times 0.3333333 is off by only 1e-7 and passes.
    if (sum > 0.0 && std::fabs(sum - 1.0) > 1e-6) {
      std::ostringstream os;
      // The classic locale keeps the decimal point in the message whatever the global locale is.
      os.imbue(std::locale::classic());
      os << keywordLocation() << "WELLSTRE keyword: the injection mole fractions of well " << r[0] << " sum to " << sum
         << ", not 1. Exit...\n";
      fatalError(1, os.str());
    }
  }
}

// Sets one switch for the whole section, not for a single well. The word is put in upper case
// first, so its case in the deck does not matter.
void Keywords::WELL_RATES_ATKeyword() {
  std::string word;
  readWord(*currentStream, word);
  upperCase(word);
  currentSection->wells.wellRateUseSTC = parseConditions(word);
}
