/*
 * Routes each deck word through the keyword groups until one accepts it, and gives the tokenizer
 * its keyword test for as long as the reader lives.
 */
#include "input/Keywords.h"

#include "input/InputSection.h"
#include "input/DeckLocation.h"
#include "input/Tokenizer.h"

Keywords::Keywords(std::vector<std::unique_ptr<InputSection>>& sectionList) : sections(&sectionList) {
  setKeywordProbe(&Keywords::isKeywordName);
}

// The probe is one global pointer, so destroying any reader clears it for another still alive.
Keywords::~Keywords() { setKeywordProbe(nullptr); }

void Keywords::readInput() {
  InputReader::readInput();
  reportKeywordsAfterLastTstep();
  if (!sections->empty()) sections->pop_back();
}

bool Keywords::processKeyword(const std::string& word) {
  // Checks after reading find the keyword's line through this record.
  recordKeywordPlace(static_cast<int>(sections->size()) - 1);
  // Evaluation stops at the first group that accepts, so a name known to two groups goes to the
  // earlier one.
  const bool known = gridKeywords(word) || permKeywords(word) || fluidKeywords(word) || wellKeywords(word) ||
                     controlKeywords(word) || thermalKeywords(word) || geomechanicsKeywords(word) ||
                     reactionKeywords(word);
  if (known && word != "TSTEP") noteLaterSectionKeyword(word);
  return known;
}

bool Keywords::runHandler(Handler handler) {
  if (!handler) return false;
  (this->*handler)();
  return true;
}
