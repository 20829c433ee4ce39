/*
 * Holds the single settings object that all callers share and may change.
 */
#include "model/OutputSettings.h"

OutputSettings& getOutputSettings() {
  static OutputSettings settings;
  return settings;
}
