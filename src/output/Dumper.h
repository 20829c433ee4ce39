#pragma once
// A model's output writer.
#include <string>

class Dumper {
 public:
  virtual ~Dumper() = default;
  // Creates the files for the output format; 0 or an error code.
  virtual int initialize(const std::string& prefix) = 0;
  virtual void dumpAscii() = 0;
  virtual void prepareHdf5() = 0;

  std::string groupName;
};
