/*
 * Defines the shared phase positions, which start out as absent.
 */
#include "model/PhaseIndexes.h"

int gasPhaseIndex = -1;
int oilPhaseIndex = -1;
int waterPhaseIndex = -1;
