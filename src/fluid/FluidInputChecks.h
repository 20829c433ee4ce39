#pragma once
// Check of the input the PVT-table fluids read, made when the fluid is built
// (before the first time step): the phases of MODEL, a PVT table for every
// phase of a "BLACKOIL" or "DEADOIL" run and a saturation table for every
// two-phase pair; else the run stops, naming the keyword.
class GlobalData;

void checkBlackOilTables(const GlobalData& g);
