#pragma once
// Reads a tiny deck into one section that the test prepares first (fields
// that other keywords would set, such as the index base or the porosity).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/InputSection.h"
#include "input/Keywords.h"
#include "support/test_support.h"

inline std::unique_ptr<InputSection> readPrepared(const std::string& text,
                                                  const std::function<void(InputSection&)>& prepare) {
  const std::string dir = testsupport::makeTempDir("kwgrid");
  testsupport::writeFile(dir + "/deck.txt", text);
  std::vector<std::unique_ptr<InputSection>> sections;
  sections.push_back(std::make_unique<InputSection>());
  prepare(*sections.back());
  Keywords reader(sections);
  reader.currentSection = sections.back().get();
  reader.openFile(dir + "/deck.txt");
  reader.readInput();
  return std::move(sections.front());
}

inline std::unique_ptr<InputSection> readDeck(const std::string& text) {
  return readPrepared(text, [](InputSection&) {});
}

template <class List>
std::vector<double> valuesOf(const List& list) {
  std::vector<double> out;
  for (const ADScalar& x : list) out.push_back(x.value());
  return out;
}
