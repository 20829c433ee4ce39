#pragma once
// Reads a tiny deck into one section that the test prepares first (fields
// that other keywords would set, such as the index base or the porosity).
#include "core/ADScalar.h"
#include "input/InputSection.h"
#include "support/test_support.h"

inline std::unique_ptr<InputSection> readPrepared(const std::string& text, const testsupport::SectionPrep& prepare) {
  return std::move(testsupport::readDeckText(text, prepare).front());
}

inline std::unique_ptr<InputSection> readDeck(const std::string& text) { return readPrepared(text, {}); }

template <class List>
std::vector<double> valuesOf(const List& list) {
  std::vector<double> out;
  for (const ADScalar& x : list) out.push_back(x.value());
  return out;
}
