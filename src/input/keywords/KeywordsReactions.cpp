// Reaction keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

bool Keywords::reactionKeywords(const std::string& word) {
  (void)word;
  return false;
}
