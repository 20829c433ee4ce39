#pragma once
// What the flow models and their Newton solver use of a nonlinear
// formulation: its name, the damping switch and factor, the status tables of
// the unknowns and whether it carries a total velocity per connection.
#include <string>
#include <vector>

class NonlinearFormulation {
 public:
  virtual ~NonlinearFormulation() = default;
  // statusCount x property entries, filled with -1 by the caller.
  virtual void fillStatusTable(std::vector<int>& table) = 0;
  // The second block kind's table; returns its status count.
  virtual int fillSecondStatusTable(std::vector<int>& table) = 0;
  virtual int isTotalVelocity() { return 0; }

  bool dampingOn = false;
  double stepFactor = 1.0;  // the damping factor
  bool thermal = false;
  std::string name;
};
