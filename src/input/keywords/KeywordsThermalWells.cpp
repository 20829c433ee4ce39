// Thermal well keywords.
#include "core/Fatal.h"
#include "input/InputSection.h"
#include "input/ItemLayouts.h"
#include "input/Keywords.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
// Ties one record item to the WellSpec member that receives it and to the start of its error text,
// which readWellValue completes with the well's name.
struct ThermalItem {
  double WellSpec::*field;
  const char* message;
};

// A record restates the well's thermal settings: the injection state goes
// back to unset before the items are read, so "*" means unset.
template <size_t N>
void readThermalRecords(Keywords& k, const char* keyword, const ThermalItem (&items)[N], bool heater) {
  std::vector<std::vector<std::string>> records;
  readRecords(*k.currentStream, records);
  checkUnreadItems(records, keyword);
  for (const auto& r : records) {
    // Item 1 is the well name, so a table of N entries needs N + 1 items, and items[i] is read
    // from r[i + 1].
    if (!checkParameterCount(r, keyword, static_cast<int>(N) + 1)) fatalExit(1);
    WellSpec& w = k.declaredWell(keyword, r[0]);
    // This reset runs for HEATER as well, so a HEATER record clears the injection state that an
    // earlier WINJTEMP record gave the same well. The heater's own two fields are not reset, and
    // "*" leaves them as they were.
    w.winjTemperature = -300.0;
    w.winjPressure = -1.0;
    w.winjQuality = -1.0;
    w.winjEnthalpy = -1.0;
    w.thermalFlag = false;
    w.thermalGiven = false;
    for (size_t i = 0; i < N; ++i) k.readWellValue(r[i + 1], w.*items[i].field, items[i].message, r[0]);
    // The injected steam's temperature, when given, is in kelvin.
    if (!heater && r[2] != "*") checkKelvin({w.winjTemperature}, keyword, true);
    w.thermalGiven = true;
    if (heater) w.heaterOn = true;
  }
}
}  // namespace

void Keywords::WINJTEMPKeyword() {
  // The table order is the item order in the deck. Temperature must stay second, because
  // readThermalRecords looks at r[2] to decide on the kelvin check.
  static const ThermalItem items[] = {
      {&WellSpec::winjQuality, "WINJTEMP keyword: quality for well "},
      {&WellSpec::winjTemperature, "WINJTEMP keyword: temperature for well "},
      {&WellSpec::winjPressure, "WINJTEMP keyword: pressure for well "},
      {&WellSpec::winjEnthalpy, "WINJTEMP keyword: enthalpy for well "},
  };
  readThermalRecords(*this, "WINJTEMP", items, false);
}

void Keywords::HEATERKeyword() {
  static const ThermalItem items[] = {
      {&WellSpec::heaterSetPoint, "HEATER keyword: temperature set point for well "},
      {&WellSpec::heaterCoefficient, "HEATER keyword: heat transfer coefficient for well "},
  };
  readThermalRecords(*this, "HEATER", items, true);
}
