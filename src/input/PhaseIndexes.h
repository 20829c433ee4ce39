#pragma once
// Position of each phase in the run's phase order; -1 for a phase the model
// does not have (and before any MODEL keyword). Written only by MODEL.
extern int gasPhaseIndex;
extern int oilPhaseIndex;
extern int waterPhaseIndex;
