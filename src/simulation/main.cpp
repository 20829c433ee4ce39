/*
 * Applies the heap settings first, then hands control to runProgram.
 */
#include "platform/HeapReuse.h"
#include "simulation/RunFrame.h"

int main(int argc, char** argv) {
  platform::restartWithHeapSettings(argv);
  return runProgram(argc, argv, POROSIM_VERSION " (commit " POROSIM_COMMIT ")");
}
