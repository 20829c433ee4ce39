#pragma once
// The Well objects of the wells input in force: perforations kept in open,
// active cells, their well indices (Peaceman's formula unless the deck gives
// them), and the control list of every well.
#include <memory>
#include <vector>

#include "wells/WellControl.h"

class GlobalData;
class Well;
class WellSpec;
struct Perforation;

// Deletes the well list and builds it again in well-name order.
void buildWellPerforations(GlobalData& g);
// A new well from its WellSpec; the caller owns it.
std::unique_ptr<Well> computeWellIndices(GlobalData& g, const WellSpec& spec);
// The well index of a perforation, or -1.0 when it cannot be computed.
double perforationWellIndex(const GlobalData& g, const Perforation& p);
// Peaceman's equivalent radius for cell sizes a, b across the well and
// permeabilities ka, kb along them.
double equivalentRadius(double a, double b, double ka, double kb);
// The control list: the control of the mode, its swapped partner when it has
// a constraint, then the shut control.
std::vector<WellControl> buildWellControls(const GlobalData& g, const WellSpec& spec);
// A kept well takes the new controls of a section and switches to the first.
void applyWellControls(GlobalData& g, Well& w, const WellSpec& spec);
