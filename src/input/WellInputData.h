#pragma once
// Wells record of an input section: declared wells by name, pseudo-well cell
// lists and the constants of the drift-flux segment model.
#include <array>
#include <map>
#include <string>
#include <vector>

// One perforated cell of a well; a well holds at most one per cell.
struct Perforation {
  std::vector<int> cell = {0, 0, 0};  // I, J, K, 1-based as read
  double wellIndex = -1.0;            // above 0: the index itself; else computed
  double diameter = 0.3048;
  double skin = 0.0;
  double kh = -1.0;   // negative: computed from the cell
  int cellIndex = -1;  // 0-based natural cell number
  int segment = 0;     // 0-based node of a multisegment well
  int status = 0;      // 0 open, -1 shut
  int direction = 2;   // 0 X, 1 Y, 2 Z
};

// One node of a multisegment well.
struct SegmentNode {
  double length = 0.0;
  double depth = 0.0;
  int location = 0;  // 0 "TUBING", 1 "ANNULUS"
  double diameter = 0.0;
  double roughness = 0.0;
  double outerDiameter = 0.0;
  double outerTemperature = 0.0;
  double heatTransferCoefficient = 0.0;
  double inclination = 0.0;  // from vertical, radians
  // Filled by the well from the fields above when it is built.
  double area = 0.0;
  double transitionSlope = 0.0;
  double volume = 0.0;
};

// A segment joins two nodes; -1 stands for the point above the first node.
struct SegmentConnection {
  int node0 = 0;
  int node1 = 0;
};

// A cylindrical pseudo-well cell added to the grid (PWELLS).
struct PwellCell {
  double diameter = 0.0;
  double length = 0.0;
  int cellIndex = 0;
  double transmissibility = 0.0;
};

// A reservoir cell held at a given state (PSEUDOWELLS).
struct PseudoWellCell {
  double pressure = 0.0;
  double temperature = 0.0;
  std::vector<double> composition;
  int cellIndex = 0;
  int phase = 0;
};

class WellSpec {
 public:
  WellSpec();

  std::string name;
  std::string secondName;
  std::vector<int> location;  // I, J
  double refDepth;
  bool controlsGiven;
  bool perforationsGiven;
  double oilRate;
  double gasRate;
  double waterRate;
  double liquidRate;
  double reservoirRate;
  double bhp;
  double injectionRate;
  double injectionTemperature;
  int controlType;  // WellControlType; -1 none
  int injectedPhase;
  int wellSign;  // -1 producer, 1 injector
  int status;    // 0 open, -1 shut
  double winjPressure = -1.0;
  double winjTemperature = -1.0;
  double winjEnthalpy = 0.0;
  double winjQuality = -1.0;
  bool thermalFlag = false;
  bool thermalGiven = false;
  bool heaterOn = false;
  double heaterSetPoint = 0.0;
  double heaterCoefficient = 0.0;
  bool crossflow = true;
  bool limitsGiven;
  int shutInstruction;  // 0, 1 "HALT", 2 "STOP"
  double minOilRate;
  double minGasRate;
  double maxWaterCut;
  double maxWaterRate;
  double maxLiquidRate;
  std::vector<double> Z_inj;
  std::vector<Perforation> perforations;
  bool multisegment = false;
  int segmentFlowModel = 0;     // HO 0, DF 1
  int segmentAccumulation = 1;  // NOACCU 0, ACCU 1
  int pressureDropTerms = 0;
  int frictionTerm = 0;
  std::vector<SegmentNode> nodes;
  std::vector<SegmentConnection> connections;
  std::string segmentsPlace;  // where WELSEGS gave them, for the well build's messages
};

// The control and limit part of a WellSpec's defaults.
void setWellSpecDefaults(WellSpec& w);

class WellInputData {
 public:
  WellInputData();

  // What a new section keeps of this one: every well, with the flags of what
  // the section gave cleared and the injection stream emptied.
  void clearGivenFlags();

  bool wellRateUseSTC;
  std::vector<PseudoWellCell> pseudoWellCells;
  std::vector<PwellCell> pwellCells;
  std::map<std::string, WellSpec> wellSpecs;
  std::vector<std::array<double, 9>> driftFluxParameters;
  std::vector<double> driftFluxTableX;
  std::vector<double> driftFluxTableY;
};

void setWellDefaults(WellInputData& w);

// Level-2 echo of the wells record.
void printWellSettings(const WellInputData& w);
