/*
 * Keeps one set of output settings for all callers.
 */
#include "output/OutputSettings.h"

// Built on first call; changes through the reference persist.
OutputSettings& getOutputSettings() {
  static OutputSettings settings;
  return settings;
}
