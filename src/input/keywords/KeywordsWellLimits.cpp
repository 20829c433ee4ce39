// Well limit keywords, and the item reader shared with the thermal well keywords.
#include "core/Fatal.h"
#include "input/InputSection.h"
#include "input/ItemLayouts.h"
#include "input/Keywords.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

void Keywords::readWellValue(const std::string& token, double& field, const char* itemMessage,
                             const std::string& wellName) {
  if (!parseValueOrDefault(token, field, true))
    fatalError(1, std::string(itemMessage) + wellName + " is specified incorrectly. Exit...\n");
}

namespace {
struct LimitItem {
  double WellSpec::*field;
  const char* message;
};

// Items 2.. of each record in order; "*" keeps what the well has, so a later
// record only changes the limits it gives.
void readLimits(Keywords& k, const char* keyword, const LimitItem* items, int count) {
  std::vector<std::vector<std::string>> records;
  readRecords(*k.currentStream, records);
  checkUnreadItems(records, keyword);
  for (const auto& r : records) {
    if (!checkParameterCount(r, keyword, count + 1)) fatalExit(1);
    WellSpec& w = k.declaredWell(keyword, r[0]);
    for (int i = 0; i < count; ++i) k.readWellValue(r[i + 1], w.*items[i].field, items[i].message, r[0]);
    w.limitsGiven = true;
  }
}
}  // namespace

void Keywords::WECONKeyword() {
  static const LimitItem items[] = {
      {&WellSpec::minOilRate, "WECON keyword: Minimum oil rate for well "},
      {&WellSpec::minGasRate, "WECON keyword: Minimum gas rate for well "},
      {&WellSpec::maxWaterCut, "WECON keyword: Maximum water cut for well "},
      {&WellSpec::maxWaterRate, "WECON keyword: Maximum water rate for well "},
      {&WellSpec::maxLiquidRate, "WECON keyword: Maximum liquid rate for well "},
  };
  readLimits(*this, "WECON", items, 5);
}

void Keywords::WECONINJKeyword() {
  // The injector's minimum rate shares the gas-rate field; the item text is the system's own.
  static const LimitItem items[] = {{&WellSpec::minGasRate, "WECONINJ keyword: Minimum oil rate for well "}};
  readLimits(*this, "WECONINJ", items, 1);
}
