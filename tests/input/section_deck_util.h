#pragma once
// Reads a tiny deck into a section prepared by the test (cell, component,
// phase and ion counts that keywords of other groups would set).
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/InputSection.h"
#include "input/Keywords.h"
#include "support/test_support.h"

inline std::unique_ptr<InputSection> readIntoSection(
    const std::function<void(InputSection&)>& prepare, const std::string& deck,
    const std::vector<std::pair<std::string, std::string>>& includedFiles = {}) {
  std::string dir = testsupport::makeTempDir("kwdeck");
  testsupport::writeFile(dir + "/deck.txt", deck);
  for (const auto& [name, text] : includedFiles) testsupport::writeFile(dir + "/" + name, text);
  std::vector<std::unique_ptr<InputSection>> sections;
  sections.push_back(std::make_unique<InputSection>());
  prepare(*sections.back());
  Keywords reader(sections);
  reader.currentSection = sections.back().get();
  reader.openFile(dir + "/deck.txt");
  reader.readInput();
  return std::move(sections.front());
}
