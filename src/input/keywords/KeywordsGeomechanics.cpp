// Geomechanics keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

bool Keywords::geomechanicsKeywords(const std::string& word) {
  (void)word;
  return false;
}
