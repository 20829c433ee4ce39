#pragma once
// Output writer of the geomechanics model: its saved mechanical state as the
// series "GEOMECHANICS_STATE" of the model's group in the results file, one
// element per report, read back on restart.
#include <hdf5.h>

#include <string>
#include <vector>

#include "output/Dumper.h"

struct GeomechanicsState;
struct WellStateRecord;

// The state in the results file's state compound: the displacements in the
// first sequence, the plastic strains in the second.
void packGeomechanicsState(const GeomechanicsState& state, WellStateRecord& record);
void unpackGeomechanicsState(const WellStateRecord& record, GeomechanicsState& state);

// The rest of the plastic state (hardening variables and cell-centre plastic
// strains) in its own cell array beside the state series, one record per
// report: created, appended at the next record, read (false and out emptied
// when the array or the record is absent, as in files of older runs).
void createPlasticStateArray(hid_t group, const char* name);
void appendPlasticState(hid_t group, const char* name, const std::vector<double>& values);
bool readPlasticState(hid_t group, const char* name, int k, std::vector<double>& out);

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
