#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

#include "input/ItemLayouts.h"
#include "input/Keywords.h"
#include "support/test_support.h"

namespace {
// The reference's keyword rows by group heading: "## <group>", then rows
// "| `NAME` | what it reads |".
std::map<std::string, std::map<std::string, std::string>> documentedKeywords(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::istringstream in(text);
  std::string line, group;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) group = line.substr(3);
    if (line.rfind("| `", 0) != 0) continue;
    const size_t end = line.find('`', 3);
    const size_t bar = line.find('|', end);
    if (end == std::string::npos || bar == std::string::npos) continue;
    std::string what = line.substr(bar + 1);
    what.erase(0, what.find_first_not_of(' '));
    what.erase(what.find_last_not_of(" |") + 1);
    groups[group][line.substr(3, end - 3)] = what;
  }
  return groups;
}
}  // namespace

// Every keyword the reader accepts has its line under its group's heading in
// the reference, and the reference names no keyword the reader refuses.
TEST(KeywordReference, EveryAcceptedKeywordIsDocumentedInItsGroup) {
  const auto documented = documentedKeywords(testsupport::readFile(testsupport::sourceDir() + "/docs/reference.md"));
  std::ostringstream missing;
  size_t accepted = 0;
  for (const Keywords::KeywordGroup& g : Keywords::keywordGroups()) {
    const std::string title(g.title);
    const auto it = documented.find(title);
    for (std::string_view name : g.names) {
      ++accepted;
      EXPECT_TRUE(Keywords::isKeywordName(std::string(name))) << name;
      if (it == documented.end() || !it->second.count(std::string(name)))
        missing << "## " << title << ": | `" << name << "` | ... |\n";
      else
        EXPECT_FALSE(it->second.at(std::string(name)).empty()) << name << " has no description";
    }
  }
  EXPECT_TRUE(missing.str().empty()) << "keywords missing from docs/reference.md:\n" << missing.str();
  size_t rows = 0;
  for (const auto& [group, names] : documented)
    for (const auto& [name, what] : names) {
      ++rows;
      EXPECT_TRUE(Keywords::isKeywordName(name)) << name << " is documented under " << group << " but not accepted";
    }
  EXPECT_EQ(rows, accepted) << "a keyword is documented twice or under another group";
}

namespace {
// The numbered items of a reference row, "(1) well name; (2) I; ...": each
// number with its text up to the next number; "(6), (7), (8) not read" gives
// the three the same text.
std::vector<std::pair<int, std::string>> numberedItems(const std::string& what) {
  std::vector<std::pair<int, std::string>> items;
  std::vector<std::size_t> ends;
  for (std::size_t i = what.find('('); i != std::string::npos; i = what.find('(', i + 1)) {
    std::size_t j = i + 1;
    while (j < what.size() && std::isdigit(static_cast<unsigned char>(what[j]))) ++j;
    if (j == i + 1 || j >= what.size() || what[j] != ')') continue;
    items.emplace_back(std::stoi(what.substr(i + 1, j - i - 1)), std::string());
    ends.push_back(i);
    if (items.size() > 1) items[items.size() - 2].second = what.substr(ends[ends.size() - 2], i - ends[ends.size() - 2]);
  }
  if (!items.empty()) items.back().second = what.substr(ends.back());
  for (std::size_t k = items.size(); k-- > 1;) {
    const std::string& t = items[k - 1].second;
    if (t.find_first_not_of("0123456789(), ") == std::string::npos) items[k - 1].second = items[k].second;
  }
  return items;
}
}  // namespace

// Every keyword that reads records or a fixed list numbers its items in the
// reference as the reader reads them: (1) to the last item read, "not read"
// at each placeholder and nowhere else, and the per-component tail named.
TEST(KeywordReference, NumberedItemsMatchWhatTheReaderReads) {
  std::map<std::string, std::string> rows;
  for (const auto& [group, names] : documentedKeywords(testsupport::readFile(testsupport::sourceDir() + "/docs/reference.md")))
    rows.insert(names.begin(), names.end());
  for (const ItemLayout& l : itemLayouts()) {
    const std::string name(l.keyword);
    SCOPED_TRACE(name);
    ASSERT_TRUE(rows.count(name));
    const auto items = numberedItems(rows.at(name));
    ASSERT_EQ(items.size(), static_cast<std::size_t>(l.items)) << rows.at(name);
    for (int n = 1; n <= l.items; ++n) {
      EXPECT_EQ(items[n - 1].first, n);
      const bool placeholder = std::count(l.placeholders.begin(), l.placeholders.end(), n) > 0;
      EXPECT_EQ(items[n - 1].second.find("not read") != std::string::npos, placeholder) << "item " << n;
    }
    EXPECT_EQ(items.back().second.find("per component") != std::string::npos, l.perComponent);
  }
}

// Through the program: a value one item past the last that each keyword
// reads ends the run naming the keyword, its line and the item; a value in a
// placeholder gets a warning naming them and the run goes on.
TEST(KeywordReference, ValuesInItemsTheReaderDoesNotReadAreRefusedOrWarned) {
  const std::string dir = testsupport::makeTempDir("unread");
  const std::string deck = testsupport::readFile(testsupport::sourceDir() + "/examples/tiny.txt");
  const std::size_t at = deck.find("\nTSTEP");
  ASSERT_NE(at, std::string::npos);
  const long dataLine = std::count(deck.begin(), deck.begin() + static_cast<long>(at), '\n') + 3;
  // Each keyword with its items and one value more (the tiny deck: dead oil, wells INJ and PROD).
  const std::map<std::string, std::string> extra = {
      {"WELSPECS", "W9 G 1 1 1000.0 * * * * * 5 /\n/"},
      {"COMPDAT", "PROD 5 5 1 1 OPEN * * * * * * Z 1 0 5 /\n/"},
      {"WCONPROD", "PROD OPEN BHP * * * * * 150.0 5 /\n/"},
      {"WCONINJE", "INJ WATER OPEN RATE 50.0 400.0 * 350.0 5 /\n/"},
      {"WELLSTRE", "INJ 1.0 0.0 5 /\n/"},
      {"WECON", "PROD 1 * * * * 5 /\n/"},
      {"WECONINJ", "INJ 1 5 /\n/"},
      {"WINJTEMP", "INJ * 350 * * 5 /\n/"},
      {"HEATER", "PROD 350 1 5 /\n/"},
      {"PSEUDOWELLS", "1 1 1 1 200 350 OIL 0.0 1.0 5 /\n/"},
      {"LINEAR", "SUPERLU 1e-4 100 100 5 /\n/"},
      {"DIMENS", "5 5 2 5 /"},
      {"EQUIL", "1000 200 5 /"},
      {"ROCK", "200 4e-5 300 0 1 5 /"},
      {"SCOND", "1 288 9.8e-5 5 /"},
      {"ENTPVT", "300 2 2 4 5 /"},
      {"DENSITY", "800 1000 1 0 0 0 5 /"},
      {"TUNING", "0.01 30 0 2 1e4 1e4 1e4 1e4 0 5 /"},
      {"NONLINEAR", "APPL 1e-4 12 3 0 0.005 0.001 5 /"},
      {"FACILITY", "1e-4 0 0.1 0 0.005 0.001 5 /"},
      {"TERMINATION", "0 1 5 /"},
      {"VERBOSE", "BRIEF BRIEF BRIEF /"},
  };
  for (const ItemLayout& l : itemLayouts()) {
    const std::string name(l.keyword);
    ASSERT_TRUE(extra.count(name)) << name << " has no case here";
    testsupport::writeFile(dir + "/deck.txt", deck.substr(0, at) + "\n" + name + "\n" + extra.at(name) + deck.substr(at));
    const auto r = testsupport::runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 1) << name << "\n" << r.output;
    EXPECT_NE(r.output.find(name + " keyword"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("line " + std::to_string(dataLine) + " of deck.txt"), std::string::npos) << name << "\n" << r.output;
    const std::string item = std::to_string(l.perComponent ? l.items + 3 : l.items + 1);  // two components
    if (l.records) {
      EXPECT_NE(r.output.find("item " + item + " holds 5"), std::string::npos) << r.output;
    }
  }
  // The placeholders, in the layouts other programs use: a well index in
  // COMPDAT item 7, a pressure limit in WCONINJE item 7, WELSPECS items 6-8.
  std::string warned = deck;
  auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t p = warned.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    warned.replace(p, from.size(), to);
  };
  replace("PROD 5 5 1 2 OPEN /", "PROD 5 5 1 2 OPEN 2.0 /");
  replace("INJ WATER OPEN RATE 50.0 400.0 * /", "INJ WATER OPEN RATE 50.0 1* 400.0 /");
  replace("PROD G 5 5 1000.0 /", "PROD G 5 5 1000.0 OIL /");
  testsupport::writeFile(dir + "/warned.txt", warned);
  const auto r = testsupport::runPorosim("warned.txt", dir);
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* w : {"keyword COMPDAT, record 2, item 7 on line", "keyword WCONINJE, record 1, item 7 on line",
                        "keyword WELSPECS, record 2, item 6 on line", "(the well index is item 8)",
                        "(the bottom-hole pressure limit is item 6)"})
    EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << r.output;
}
