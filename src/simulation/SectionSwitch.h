#pragma once
// Moving to the next input section, merging it into the input in force, and
// the two operations that change the section list during a run.
class FacilityManager;
class GlobalData;
class InputSection;

// Makes the next section current; true when the output format or prefix changed.
bool advanceInputSection(GlobalData& g);
void applySectionWells(GlobalData& g, InputSection& s);
void applySectionNonlinear(GlobalData& g, const InputSection& s);
void applySectionFacility(GlobalData& g, const InputSection& s);
void applySectionTimeSteps(GlobalData& g, const InputSection& s);
bool applySectionOutput(GlobalData& g, const InputSection& s);
// New ACTNUM of the current section; taken only with the active window.
void takeNewActiveCells(GlobalData& g);
// Active window: the set-up grid is restored (the ACTNUM in force stays) and
// processed again with the window's right boundary; sets the process-wide cell count.
void reprocessActiveGrid(GlobalData& g);
// Splits the current section at absolute time x; true when it was split.
bool insertTimePoint(GlobalData& g, double x);
// Closes wells whose economic limits are violated from the end of this step on.
void checkWellControlSwitch(FacilityManager& facilities);

// Where an absolute time lies in the section list: the section whose time
// holds it (a time on a boundary belongs to the section it ends), the report
// interval of that section and the time into the section.
struct SectionPlace {
  int section = 0;
  int reportIndex = 0;
  double inputTime = 0.0;
};
SectionPlace sectionPlaceAt(const GlobalData& g, double time);
// A restart from a record of this time: the wells its run shut until then are
// shut again at the same times, splitting the sections as the run did.
void replayWellShuts(GlobalData& g, double time);
