#pragma once
// One traced streamline as the results file stores it: the cells it crosses
// and its points. The two views sit at the offsets of the file's 128-byte
// compound ("Indices" at 96, "Point" at 112).
#include <hdf5.h>

#include <vector>

struct StreamlinePoint {
  double x = 0.0, y = 0.0, z = 0.0;
};

// What a model's streamline tracer gives the writer.
struct Streamline {
  std::vector<int> cells;
  std::vector<StreamlinePoint> points;
  double timeOfFlight = 0.0;  // days along the path (not stored in the file)
};

struct StreamlineRecord {
  std::vector<int> cells;
  std::vector<StreamlinePoint> points;
  unsigned char unused[48] = {};  // up to the members' offsets
  hvl_t indices = {};
  hvl_t pointView = {};
};

// Copies the streamline and points the views at the copies.
StreamlineRecord makeStreamlineRecord(const Streamline& s);
