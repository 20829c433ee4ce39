// What an input section after the first TSTEP may hold: the section switch
// merges wells, controls, limits, time stepping and output; the grid, rock,
// fluid and model are built once from the first section.
#include "input/Keywords.h"

#include <string>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"

namespace {
// A keyword missing from this table, and not a geomechanics name, stops the run when it stands
// after the first TSTEP. TERMINATION, ACTNUM and ACTNUMBOX are listed, yet they still have to pass
// a condition when their section is closed.
constexpr const char* kAppliedLater[] = {
    "WELSPECS", "COMPDAT", "WCONPROD", "WCONINJE", "WELLSTRE",  "WECON",  "WECONINJ", "WINJTEMP", "HEATER",
    "TUNING",   "NONLINEAR", "FACILITY", "TERMINATION", "IMPLICIT", "TSTEP", "OUTPUT", "VERBOSE",
    "ACTNUM",   "ACTNUMBOX"};

// The text is never empty, and refuseLaterSectionKeywords relies on that: an empty advice marks a
// keyword whose verdict is still open.
std::string adviceFor(const std::string& word) {
  if (word == "RESTART") return "RESTART belongs before the first TSTEP.";
  if (word == "WELSEGS")
    return "a later section cannot change a well's segments: give WELSEGS before the first TSTEP.";
  return word + " is read from the first section only (the grid, rock, fluid, model and solvers are set up "
                "once): give it before the first TSTEP.";
}
}  // namespace

bool Keywords::appliesInLaterSection(const std::string& word) {
  for (const char* name : kAppliedLater)
    if (word == name) return true;
  // The mechanics take each section's geomechanics input as it comes.
  return isGeomechanicsKeywordName(word);
}

void Keywords::noteLaterSectionKeyword(const std::string& word) {
  // With fewer than two sections the deck is still in its first one, where nothing needs to be
  // noted.
  if (!sections || sections->size() < 2) return;
  const std::string place = keywordPlaceInDeck();
  // Accepted keywords are kept here too, because even those have no effect if no TSTEP follows
  // them.
  keywordsRead.push_back(place.empty() ? word : word + " (" + place + ")");
  if (!appliesInLaterSection(word))
    laterKeywords.push_back({word, place, adviceFor(word)});
  else if (word == "TERMINATION" || word == "ACTNUM" || word == "ACTNUMBOX")
    laterKeywords.push_back({word, place, std::string()});  // checked when the section is closed
}

void Keywords::refuseLaterSectionKeywords() {
  const ControlInputData& c = currentSection->control;
  // ACTIVEWINDOW counts only from the first section, while the TUNING flag comes from the section
  // being closed.
  const bool window = sections && !sections->empty() && (*sections)[0]->control.activeWindow;
  for (const LaterKeyword& k : laterKeywords) {
    std::string advice = k.advice;
    // Judged only now, so TUNING may stand before or after TERMINATION within the section.
    if (advice.empty() && k.name == "TERMINATION" && !c.tuningGiven)
      advice = "a later TERMINATION comes into force only with a TUNING in the same section: give TUNING too.";
    if (advice.empty() && (k.name == "ACTNUM" || k.name == "ACTNUMBOX") && !window)
      advice = "a later section changes the active cells only with ACTIVEWINDOW; give " + k.name +
               " before the first TSTEP (to stop a well, shut its perforations with COMPDAT ... SHUT).";
    if (advice.empty()) continue;
    fatalError(1, "ERROR! " + k.name + (k.place.empty() ? "" : " at " + k.place) +
                      " stands after the first TSTEP, where it would have no effect: " + advice + " Exit...\n");
  }
  // Reached only when nothing was refused. Clearing both lists leaves the next section to be
  // judged on its own keywords.
  laterKeywords.clear();
  keywordsRead.clear();
}

void Keywords::reportKeywordsAfterLastTstep() {
  // Whatever is left was read since the lists were last cleared. It gets a warning only, even a
  // keyword that would have been refused before a TSTEP.
  if (keywordsRead.empty()) return;
  LogTee& log = logMsg(0);
  log << "Warning: keywords after the last TSTEP have no effect:";
  for (std::size_t i = 0; i < keywordsRead.size(); ++i) log << (i ? ", " : " ") << keywordsRead[i];
  log << std::endl;
  laterKeywords.clear();
  keywordsRead.clear();
}
