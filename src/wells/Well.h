#pragma once
// Abstract well. GlobalData owns the run's well objects and deletes them
// through this base; the well models derive from it.
#include <string>

class Well {
 public:
  virtual ~Well() = default;

  virtual const std::string& name() const = 0;
  virtual int sign() const = 0;  // -1 producer
  virtual bool isOpen() const = 0;
  virtual bool hasPerforations() const = 0;
  virtual bool hasControlMode() const = 0;      // current control type is not -1
  virtual bool hasFacilityHandler() const = 0;  // placed in a linear system
  // False when a WECON or WECONINJ limit is violated (after logging it).
  virtual bool checkEconomicLimits() = 0;
};
