#pragma once
// One well's couplings with its perforated cells, as the pressure stage of the
// linear solver reads them; refreshed by the facility manager at each set-up.
#include <vector>

struct PerforationRecord {
  int wellUnknownCount = 0;            // the well's unknowns in the facility rows
  int perforationCount = 0;
  std::vector<int> cells;              // perforated cells, ascending
  std::vector<int> pressureMask;       // per well unknown: 1 at the well's pressure unknown
  std::vector<double> residualWeight;  // per well unknown
  std::vector<double> couplingColumns; // per perforation nPrimary values: d(cell equations)/d(well pressure)
  std::vector<double> wellRows;        // per perforation nPrimary values: d(well pressure equation)/d(cell unknowns)
  double diagonal = 0.0;               // d(well pressure equation)/d(well pressure)
};
