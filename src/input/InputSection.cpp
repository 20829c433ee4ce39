/*
 * Seeds a section with sizes and wells, clearing the given flags after the copy brings them in.
 */
#include "input/InputSection.h"

void InputSection::inheritFrom(const InputSection& previous) {
  grid.nx = previous.grid.nx;
  grid.ny = previous.grid.ny;
  grid.nz = previous.grid.nz;
  grid.nb = previous.grid.nb;
  fluid.nc = previous.fluid.nc;
  fluid.np = previous.fluid.np;
  wells = previous.wells;
  wells.clearGivenFlags();
}
