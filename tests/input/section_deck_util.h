#pragma once
// Reads a tiny deck into a section prepared by the test (cell, component,
// phase and ion counts that keywords of other groups would set).
#include "input/InputSection.h"
#include "support/test_support.h"

inline std::unique_ptr<InputSection> readIntoSection(const testsupport::SectionPrep& prepare, const std::string& deck,
                                                     const std::vector<testsupport::NamedText>& includedFiles = {}) {
  return std::move(testsupport::readDeckText(deck, prepare, includedFiles).front());
}
