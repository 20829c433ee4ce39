#include "input/Keywords.h"

#include "core/Fatal.h"
#include "input/InputSection.h"

Keywords::Keywords(std::vector<std::unique_ptr<InputSection>>& sectionList) : sections(&sectionList) {}

bool Keywords::processKeyword(const std::string& word) {
  return gridKeywords(word) || permKeywords(word) || fluidKeywords(word) || wellKeywords(word) ||
         controlKeywords(word) || thermalKeywords(word) || geomechanicsKeywords(word) || reactionKeywords(word);
}

void Keywords::keywordNotBuilt(const char* name) {
  fatalError(1, std::string(name) + " keyword is not supported yet. Exit...\n");
}
