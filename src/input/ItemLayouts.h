#pragma once
// The items of each keyword whose data are a fixed list of values, or
// records of a fixed list of items: how many the reader reads and which it
// keeps as placeholders (read past, never used). docs/reference.md numbers
// the same items; the handlers refuse a value past the last item read.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ItemLayout {
  std::string_view keyword;
  bool records = false;  // a list of "/"-ended records, else one list of values
  int items = 0;         // items read, counted from 1 (the fixed ones)
  // Then one item per component (and per ion): the record's length follows the fluid.
  bool perComponent = false;
  std::vector<int> placeholders;  // items read past: a value there is not used
  std::string_view hint;          // said with a placeholder warning (where the value likely belongs)
};

// Every keyword with such a layout, in no particular order.
const std::vector<ItemLayout>& itemLayouts();
// The layout of a keyword of the table (the run ends on another: a handler's slip).
const ItemLayout& itemLayout(std::string_view keyword);

// A value in an item the reader does not read: past the last item (items,
// or the count given for a record whose length follows the fluid) it ends
// the run, in a placeholder it gets a warning; both name the keyword, the
// line, the record and the item. "*" is no value.
void checkUnreadItems(const std::vector<std::vector<std::string>>& records, std::string_view keyword,
                      int items = 0);
// A list of values (read as numbers, so "*" counts): count values past the items read end the run.
void checkUnreadValues(std::size_t count, std::string_view keyword);
