#pragma once
// Check of the input the PVT-table fluids read, made when the fluid is built
// (before the first time step): the phases of MODEL, a PVT table for every
// phase of a "BLACKOIL" or "DEADOIL" run and a saturation table for every
// two-phase pair; else the run stops, naming the keyword.
#include <string>

class GlobalData;

void checkBlackOilTables(const GlobalData& g);
// A table fluid without DENSITY runs on the placeholder densities (water
// of 1 kg/m3, gas heavier than oil): legal, but surely not meant; one warning.
void warnDefaultDensities(const GlobalData& g);
// The warning's text ("DENSITY is not specified: ..."), empty when the deck
// gives every density its fluid uses; a run that fails names it again.
std::string defaultDensitiesNote(const GlobalData& g);
// A thermal run of a table fluid takes its phase enthalpies from ENTPVT: a
// deck without it (or with a liquid heat capacity of 0) has an energy row
// that does not depend on the temperature, and every step would fail. Stops
// the run at set-up, naming the keywords to give. A thermal run of an
// equation-of-state fluid without heat capacities (CPG1 .. CPL4) or a rock
// heat capacity runs on what the library and a heatless rock give, with one
// warning.
void checkThermalEnergyInput(const GlobalData& g);
// The warning's text, empty when a thermal equation-of-state deck gives both.
std::string equationOfStateEnergyNote(const GlobalData& g);
