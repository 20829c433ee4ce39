#pragma once
// The process-wide record of the input in force and of run-wide state.
#include <memory>
#include <string>
#include <vector>

#include "input/ControlInputData.h"
#include "input/FluidInputData.h"
#include "input/GeomechanicsInputData.h"
#include "input/GeometryArrays.h"
#include "input/GridInputData.h"
#include "input/InputSection.h"
#include "model/PhaseIndexes.h"
#include "input/WellInputData.h"
#include "model/ReactionData.h"
#include "model/StatusSet.h"

class GeomechanicalDataSet;
class GeomechanicsSolver;
class Well;

class GlobalData {
 public:
  GlobalData() = default;
  ~GlobalData();
  GlobalData(const GlobalData&) = delete;
  GlobalData& operator=(const GlobalData&) = delete;

  void clearWells();
  void clearInputSections();

  GridInputData grid;
  GridInputData setupGrid;  // active window: the whole grid of the set-up, restored when the window moves
  FluidInputData fluid;
  GeometryArrays geometry;
  WellInputData wells;
  ControlInputData control;
  GeomechanicsInputData geomechanics;
  GeomechanicalDataSet* geomechanicalDataSet = nullptr;  // made by the set-up; deleted at exit
  ReactionData reactions;
  bool activeCellsChanged = false;
  bool wellsChanged = false;
  StatusSet statusSet;
  std::vector<int> inactiveCells;
  // Shared pointers delete a well through the deleter of the set-up that made
  // it, so that this record needs no well class.
  std::vector<std::shared_ptr<Well>> wellObjects;
  GeomechanicsSolver* geomechanicsSolver = nullptr;  // deleted at exit with coupled geomechanics
  // x, y, z of each mechanics node in the order of its rows, when the mesh
  // is three-dimensional (set by the mechanics solver; read by the
  // mechanics multigrid); else empty.
  std::vector<double> mechanicsNodeCoordinates;
  std::string programDirectory;
  std::string baseName;
  int currentSectionIndex = 0;
  int savedSectionIndex = 0;
  bool coupledGeomechanics = false;
  bool sequentialGeomechanics = false;
  std::vector<int> modelTypes;  // SEQ list: 0 FLOW_TRANSPORT, 1 GEOMECHANICS, 2 FLOW, 3 TRANSPORT
  // Where the SEQ and MODEL keywords were read, for the checks made at set-up.
  std::string seqPlace, modelPlace;
  std::vector<std::unique_ptr<InputSection>> inputSections;
  // Wells a limit shut during the run, in the order they were shut: the time
  // the shut takes effect, the well's place in name order and its action code.
  // Kept in the results file so that a restart shuts them again.
  struct WellShut {
    double time;
    int well;
    int action;
  };
  std::vector<WellShut> wellShuts;
  std::size_t wellShutsWritten = 0;
};

// The one GlobalData of the process, created on first use and destroyed at exit.
GlobalData& getGlobalData();
