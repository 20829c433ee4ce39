#pragma once
// Geomechanics input as 54 numbered kinds of double arrays. The GM keywords
// fill the raw arrays; update() turns them into the kinds, which are read
// through size() and data(). Integer data are stored as doubles.
#include <array>
#include <bitset>
#include <span>
#include <vector>

enum GmKind : int {
  GM_CELL_MODEL = 0,
  GM_SOLVER_SETTINGS = 1,
  GM_DIMENSIONS = 2,  // node count, cell count
  GM_NODE_COORDS = 3,
  GM_ATOMS = 4,
  GM_COLLAPSE = 5,
  GM_TRAN_UPDATE = 6,
  GM_ELEMENTS = 7,
  GM_CELL_NODES = 8,
  GM_CELL_TYPE = 9,
  GM_CELL_TO_FLOWCELLS = 10,
  GM_FACES = 11,
  GM_FACE_NODES = 12,
  GM_FACE_TYPE = 13,
  GM_FACE_GMCELLS = 14,
  GM_FACE_TRACTION_N = 15,
  GM_FACE_TRACTION_TXYZ = 16,
  GM_NODE_BCDISPX = 17,
  GM_NODE_BCDISPY = 18,
  GM_NODE_BCDISPZ = 19,
  GM_CELL_REGION = 20,
  GM_CELL_YOUNG = 21,
  GM_CELL_POISSON = 22,
  GM_CELL_BIOT = 23,
  GM_CELL_BIOT_FLOW = 24,
  GM_CELL_PLASTIC_BETA = 25,
  GM_CELL_DENSITY = 26,
  GM_CELL_COHESION = 27,
  GM_CELL_FRICTION = 28,
  GM_CELL_DILATION = 29,
  GM_REGION_CIJ = 30,
  GM_CELL_THERMAL_EXPANSION = 31,
  GM_CELL_PORE_THERMAL_EXPANSION = 32,
  GM_CELL_ISO_HARD_MODULUS = 33,
  GM_REFSTRESS = 34,
  GM_REF_PRESSURE = 35,
  GM_REF_TEMPERATURE = 36,
  GM_REF_VOLSTRESS = 37,
  GM_UNUSED_38 = 38,
  GM_UNUSED_39 = 39,
  GM_NODE_INITDISP = 40,
  GM_FACE_FRACTURE = 41,
  GM_BCFRACTURE_COUNTS = 42,
  GM_BCFRACTURE_VALUES = 43,
  GM_CONTACT_PROPS_COUNTS = 44,
  GM_CONTACT_PROPS_VALUES = 45,
  GM_TANGENT_PROPS_COUNTS = 46,
  GM_TANGENT_PROPS_VALUES = 47,
  GM_CONTACT_MODEL = 48,
  GM_EQCONSTRAINT = 49,
  GM_BCSTRESSFACES = 50,
  GM_BCDISPNODES = 51,
  GM_BCDISPFACES = 52,
  GM_CELL_PERM_PORO_POW_N = 53,
  GM_KIND_COUNT = 54
};

class GeomechanicsInputData {
 public:
  GeomechanicsInputData();

  // Refreshes the defined flags and the kind views from the raw arrays.
  void update();
  // Number of values of kind k; an undefined kind ends the run (status -1).
  int size(int kind) const;
  // The values of kind k; an undefined kind ends the run (status -1).
  std::span<const double> data(int kind) const;
  // Copies into target every raw array that is not empty in source, and the
  // solver settings when the source gave them.
  static void copyDefined(GeomechanicsInputData& target, const GeomechanicsInputData& source);

  // Raw array that the keywords of a kind fill (kind 1 has none: see solverSettings).
  std::vector<double>& raw(int kind) { return arrays[kind]; }
  const std::vector<double>& raw(int kind) const { return arrays[kind]; }

  std::bitset<GM_KIND_COUNT> definedKinds;
  std::array<std::vector<double>, GM_KIND_COUNT> arrays;
  // Four-value rows of GMBCFRACTURETABLE / GMCONTACT_TANGENT_PROPS4.
  std::vector<double> fourValueRows;
  // Kind-1 order: min and max Newton iterations, penalty model, penalty
  // minimum value, second penalty value, line-search bracket left and right,
  // penalty multiplier.
  std::array<double, 8> solverSettings;
  bool solverSettingsGiven;
  std::vector<double> settingsList;

 private:
  std::span<const double> view(int kind) const;
  [[noreturn]] static void undefinedKind();

  // Kinds 44 and 45 as converted from the four-value rows; the raw arrays stay
  // as given so that a repeated update does not scale the counts twice.
  bool rowsConverted = false;
  std::vector<double> convertedCounts;
  std::vector<double> convertedValues;
};
