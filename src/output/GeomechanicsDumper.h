#pragma once
// Output writer of the geomechanics model: its state rows in the results file.
#include <string>

#include "output/Dumper.h"

struct GeomechanicsState;

class GeomechanicsDumper : public Dumper {
 public:
  // Row index of the model group's state rows into state (nothing when absent).
  virtual void readState(const std::string& file, int index, GeomechanicsState& state) = 0;
  // Appends the owner's current state as one "GEOMECHANICS_STATE" row of group.
  virtual void dumpState(const std::string& group) = 0;
};
