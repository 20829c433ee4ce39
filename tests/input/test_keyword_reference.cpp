#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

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
