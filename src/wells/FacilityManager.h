#pragma once
// What the driver needs of a flow model's facility manager.
#include <vector>

class Well;

class FacilityManager {
 public:
  virtual ~FacilityManager() = default;
  virtual const std::vector<Well*>& wellList() const = 0;
  // Saves the state of every well with perforations.
  virtual void saveStates() = 0;

  int unknownCount = 0;  // unknowns of all facilities, summed when they are numbered
};
