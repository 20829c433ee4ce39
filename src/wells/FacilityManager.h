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
};
