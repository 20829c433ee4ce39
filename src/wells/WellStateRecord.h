#pragma once
// One well's state between time steps, for restoring a failed step and for the
// results file: eight sequences, and behind them eight variable-length views at
// the offsets of the file's compound type, so that an array of records is the
// element buffer of HDF5 reads and writes. The geomechanics states use the same
// record.
#include <hdf5.h>

#include <cstddef>
#include <vector>

struct WellStateRecord {
  WellStateRecord() = default;
  // Copies take the sequences only: views never point into another record.
  WellStateRecord(const WellStateRecord& o);
  WellStateRecord& operator=(const WellStateRecord& o);

  std::vector<double> vPressures;       // BHP, then per perforation (single-node well)
  std::vector<double> vTemperatures;
  std::vector<double> vZ;               // overall compositions
  std::vector<double> vPhaseRates;      // per perforation, perforation-major
  std::vector<double> vPhaseRatesAtSC;  // well phase rates, then the energy rate
  std::vector<double> vAverageDensity;
  std::vector<int> vIntData;            // sign, surface flash status, control position and type, ...
  std::vector<double> vDoubleData;      // rate coefficients A and B, surface K-values, ...

  bool empty() const;

  // The compound's members start at byte 288 of a 416-byte element; the bytes
  // before them are the record's own and belong to no member.
  unsigned char unused[96] = {};
  hvl_t views[8] = {};
};

// Views := the sequences (counts and first elements). A packed record must
// not change until the write that uses it is done.
void packWellState(WellStateRecord& r);
// Sequences := copies of what the views hold; the views are cleared. The
// storage behind the views is not the record's (the reader reclaims it).
void unpackWellState(WellStateRecord& r);
// The 416-byte compound of the records, memory and file type alike; the
// caller closes it.
hid_t createWellStateType();

constexpr size_t kWellStateSize = 416;
constexpr size_t kWellStateViewsOffset = 288;
