/*
 * Holds one table of how many items each fixed-layout keyword takes, and checks deck data against
 * it. Both checks look their keyword up through itemLayout, so a keyword must have a row in the
 * table before its handler may call them. Surplus data end the run, while a value in a placeholder
 * item only logs a warning and reading goes on.
 */
#include "input/ItemLayouts.h"

#include <algorithm>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"

// The table is built on the first call and lives until exit, so references to its rows stay valid.
// Its string views point at literals.
const std::vector<ItemLayout>& itemLayouts() {
  // Other layouts put a value where this reader keeps a placeholder: the
  // hints name where the reader takes it.
  static const std::vector<ItemLayout> layouts = {
      {"WELSPECS", true, 10, false, {6, 7, 8}, ""},
      {"COMPDAT", true, 15, false, {7, 12}, "the well index is item 8"},
      {"WCONPROD", true, 9, false, {}, ""},
      {"WCONINJE", true, 8, false, {7}, "the bottom-hole pressure limit is item 6"},
      {"WELLSTRE", true, 1, true, {}, ""},
      {"WECON", true, 6, false, {}, ""},
      {"WECONINJ", true, 2, false, {}, ""},
      {"WINJTEMP", true, 5, false, {}, ""},
      {"HEATER", true, 3, false, {}, ""},
      {"PSEUDOWELLS", true, 7, true, {}, ""},
      {"LINEAR", true, 4, false, {}, ""},
      {"DIMENS", false, 3, false, {}, ""},
      {"EQUIL", false, 2, false, {}, ""},
      {"ROCK", false, 5, false, {}, ""},
      {"SCOND", false, 3, false, {}, ""},
      {"ENTPVT", false, 4, false, {}, ""},
      {"DENSITY", false, 6, false, {}, ""},
      {"TUNING", false, 9, false, {}, ""},
      {"NONLINEAR", false, 7, false, {}, ""},
      {"FACILITY", false, 6, false, {}, ""},
      {"TERMINATION", false, 2, false, {}, ""},
      {"VERBOSE", false, 2, false, {}, ""},
  };
  return layouts;
}

const ItemLayout& itemLayout(std::string_view keyword) {
  const auto& all = itemLayouts();
  const auto it = std::find_if(all.begin(), all.end(), [&](const ItemLayout& l) { return l.keyword == keyword; });
  // The dereference below relies on this call not returning.
  if (it == all.end()) fatalError(1, "Internal error: no item layout for keyword " + std::string(keyword) + ". Exit...\n");
  return *it;
}

void checkUnreadItems(const std::vector<std::vector<std::string>>& records, std::string_view keyword, int items) {
  const ItemLayout& layout = itemLayout(keyword);
  // A count from the caller replaces the table's, which covers only the fixed items: a WELLSTRE
  // record with one fixed item and three components needs 4 passed in.
  const std::size_t last = static_cast<std::size_t>(items > 0 ? items : layout.items);
  const std::string name(keyword);
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::vector<std::string>& record = records[r];
    for (int item : layout.placeholders) {
      // Placeholders count from 1 and records from 0, so item 7 of COMPDAT is record[6]; a record
      // too short to reach it passes.
      const std::size_t i = static_cast<std::size_t>(item - 1);
      if (i >= record.size() || record[i] == "*") continue;
      logMsg(0) << "Warning: " << recordItemLocation(r, i) << name << " keyword: item " << item << " holds "
                << record[i] << ", which is not read: " << name << " keeps item " << item << " empty"
                << (layout.hint.empty() ? std::string() : " (" + std::string(layout.hint) + ")")
                << "; write * there.\n";
    }
    // As a zero-based index, last is already the first surplus item: 15 for COMPDAT, reported as
    // item 16. Surplus items that are "*" pass, however many there are.
    for (std::size_t i = last; i < record.size(); ++i) {
      if (record[i] == "*") continue;
      fatalError(1, recordItemLocation(r, i) + name + " keyword: item " + std::to_string(i + 1) + " holds " + record[i] +
                        ", but a record of " + name + " has " + std::to_string(last) +
                        " items (docs/reference.md numbers them). Exit...\n");
    }
  }
}

void checkUnreadValues(std::size_t count, std::string_view keyword) {
  const ItemLayout& layout = itemLayout(keyword);
  const std::size_t last = static_cast<std::size_t>(layout.items);
  // Fewer values than the layout holds pass here; only a surplus is refused, such as a fourth
  // value for DIMENS, which reads 3.
  if (count <= last) return;
  const std::string name(keyword);
  fatalError(1, currentValueLocation(last) + name + " keyword: " + std::to_string(count) + " values are given, but " +
                    name + " reads " + std::to_string(last) + " (docs/reference.md numbers them): value " +
                    std::to_string(last + 1) + " and after are not read. Exit...\n");
}
