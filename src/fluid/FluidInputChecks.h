#pragma once
// Set-up check of the tables the PVT-table fluids read: every phase of a
// "BLACKOIL" or "DEADOIL" run needs its PVT table and every two-phase pair its
// saturation table, else the run stops before it starts, naming the keyword.
class GlobalData;

void checkBlackOilTables(const GlobalData& g);
