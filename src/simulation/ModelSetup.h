#pragma once
// Set-up of the input in force from the first input section: record copies,
// the component order of the gamma formulation, the geometry check with the
// Cartesian connection build, the property-model check and the mechanical
// data set of runs with geomechanics.
#include <vector>

#include "core/ADScalar.h"

class GlobalData;
class GridInputData;
class FluidInputData;
class WellInputData;
class ControlInputData;
struct GeometryArrays;

constexpr double kDarcyConstant = 0.00852671467191601;

void loadFirstInputSection(GlobalData& g);

// Gamma formulation only: smallest acentric factor to nc - 2, largest to
// nc - 1, the others in their order; the result does not depend on the
// order of COMPS beyond the others' order.
void reorderComponents(GlobalData& g, FluidInputData& fluid, const ControlInputData& control, WellInputData& wells);
// Moves one component by neighbour exchanges in the fluid, grid and wells input.
void moveComponent(FluidInputData& fluid, GridInputData& grid, WellInputData& wells, int from, int to);
// Acentric factor of the built-in component library by exact name; 0 when unknown.
double libraryAcentricFactor(const char* name);

// Geometry check; builds the Cartesian connections and volumes from cell sizes.
void checkReservoirVolumes(GlobalData& g);
// The Cartesian two-point connections and bulk volumes of a grid whose cell
// sizes, permeabilities and multipliers are complete.
void buildCartesianConnections(GridInputData& grid, GeometryArrays& geometry);

// Effective thermal conductivity from the saturations of each property row
// (rowLength slots per cell); only when THCROCK is given.
void refreshCellQuantities(GlobalData& g, const ADScalar* rows, int rowLength, int satSlot, int np);
