#pragma once
// Abstract well. GlobalData owns the run's well objects and deletes them
// through this base; the well models derive from it.
class Well {
 public:
  virtual ~Well() = default;
};
