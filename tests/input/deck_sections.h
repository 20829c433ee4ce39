#pragma once
// Short names over testsupport::readDeckText for the keyword tests: read a
// tiny deck after the test prepared the first section (counts, grid size,
// wells) that keywords of other groups would set.
#include "core/ADScalar.h"
#include "input/InputSection.h"
#include "support/test_support.h"

inline std::vector<std::unique_ptr<InputSection>> readDeckWith(const testsupport::SectionPrep& prepare,
                                                               const std::string& text) {
  return testsupport::readDeckText(text, prepare);
}

inline std::vector<std::unique_ptr<InputSection>> readDeckOnGrid(int nb, const std::string& text) {
  return readDeckWith([nb](InputSection& s) { s.grid.nb = nb; }, text);
}

// The first section only.
inline std::unique_ptr<InputSection> readPrepared(const std::string& text, const testsupport::SectionPrep& prepare) {
  return std::move(testsupport::readDeckText(text, prepare).front());
}

inline std::unique_ptr<InputSection> readDeck(const std::string& text) { return readPrepared(text, {}); }

inline std::unique_ptr<InputSection> readIntoSection(const testsupport::SectionPrep& prepare, const std::string& deck,
                                                     const std::vector<testsupport::NamedText>& includedFiles = {}) {
  return std::move(testsupport::readDeckText(deck, prepare, includedFiles).front());
}

template <class List>
std::vector<double> valuesOf(const List& list) {
  std::vector<double> out;
  for (const auto& x : list) out.push_back(ADScalar(x).value());
  return out;
}
