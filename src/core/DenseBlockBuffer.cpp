/*
 * Turns a failed snapshot allocation into a fatal error giving its size.
 */
#include "core/DenseBlockBuffer.h"

#include <string>

#include "core/Fatal.h"

void reportBufferAllocationFailure(int64_t bytes) {
  fatalError(1, "Cannot allocate a state buffer of " + std::to_string(bytes) + " bytes. Exit...\n");
}
