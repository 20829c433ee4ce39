#pragma once
// Position of each phase in the run's phase order; -1 for a phase the model
// does not have and before any MODEL keyword. Only MODEL writes them.
extern int gasPhaseIndex;
extern int oilPhaseIndex;
extern int waterPhaseIndex;
