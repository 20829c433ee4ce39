#pragma once
// Output writer of the geomechanics model: its saved mechanical state as the
// series "GEOMECHANICS_STATE" of the model's group in the results file, one
// element per report, read back on restart.
#include <string>

#include "output/Dumper.h"

struct GeomechanicsState;
struct WellStateRecord;

// The state in the results file's state compound: the displacements in the
// first sequence, the plastic strains in the second.
void packGeomechanicsState(const GeomechanicsState& state, WellStateRecord& record);
void unpackGeomechanicsState(const WellStateRecord& record, GeomechanicsState& state);

class GeomechanicsDumper : public Dumper {
 public:
  // state: the owner's record, written at each report and filled on restart.
  explicit GeomechanicsDumper(GeomechanicsState* state = nullptr) : state_(state) {}

  // Creates the rates and vars files when absent: a flow model's files of the
  // same run are left as they are.
  int initializeAscii(const std::string& prefix) override;
  void prepareHdf5(const std::string& fileName) override;
  void restoreFromRestart(const std::string& restartFile, int k) override;
  // Element index of the series into state (nothing when absent).
  virtual void readState(const std::string& file, int index, GeomechanicsState& state);
  // Appends the owner's current state as one element of the group's series.
  virtual void dumpState(const std::string& group);

 private:
  GeomechanicsState* state_;
};
