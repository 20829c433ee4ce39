#pragma once
// Reads a tiny deck with a first section prepared by the test (grid size,
// wells), for keywords whose effect depends on what came before them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/InputSection.h"
#include "input/Keywords.h"
#include "support/test_support.h"

inline std::vector<std::unique_ptr<InputSection>> readDeckWith(const std::function<void(InputSection&)>& prepare,
                                                               const std::string& text) {
  std::string dir = testsupport::makeTempDir("kwdeck");
  testsupport::writeFile(dir + "/deck.txt", text);
  std::vector<std::unique_ptr<InputSection>> sections;
  Keywords reader(sections);
  sections.push_back(std::make_unique<InputSection>());
  prepare(*sections.back());
  reader.currentSection = sections.back().get();
  reader.openFile(dir + "/deck.txt");
  reader.readInput();
  return sections;
}

inline std::vector<std::unique_ptr<InputSection>> readDeckOnGrid(int nb, const std::string& text) {
  return readDeckWith([nb](InputSection& s) { s.grid.nb = nb; }, text);
}
