/*
 * Keeps the process's single hook table, created on first call.
 */
#include "simulation/RunHooks.h"

RunHooks& runHooks() {
  static RunHooks hooks;
  return hooks;
}
