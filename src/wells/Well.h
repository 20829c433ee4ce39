#pragma once
// Abstract well. GlobalData owns the run's well objects and deletes them
// through this base; the well models derive from it.
#include <string>
#include <vector>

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
  // Tests the current control against the limits, switching or shutting the well.
  virtual void checkControl() {}
  // The well's text tables for the given time.
  virtual void writeTables(double) {}

  int equationCount = 0;
  int firstEquation = 0;
  std::vector<int> perforationCells;
};
