#pragma once
// Reads a tiny deck with a first section prepared by the test (grid size,
// wells), for keywords whose effect depends on what came before them.
#include "input/InputSection.h"
#include "support/test_support.h"

inline std::vector<std::unique_ptr<InputSection>> readDeckWith(const testsupport::SectionPrep& prepare,
                                                               const std::string& text) {
  return testsupport::readDeckText(text, prepare);
}

inline std::vector<std::unique_ptr<InputSection>> readDeckOnGrid(int nb, const std::string& text) {
  return readDeckWith([nb](InputSection& s) { s.grid.nb = nb; }, text);
}
