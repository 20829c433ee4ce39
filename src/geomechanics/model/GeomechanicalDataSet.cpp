/*
 * Builds the mechanical data set in a fixed sequence of steps and keeps it up to date with the
 * input sections. The constructor checks that the flow grid exists, makes the standard elements
 * and runs setup(), whose steps hand results on through members of the object, so their order
 * matters. Later sections go through update(), which merges their arrays into the input in force
 * and rebuilds the boundary lists alone. The free functions work on the one pointer in GlobalData:
 * they replace the object, pass it the current section, prepare the initial equilibrium and mark
 * it as done.
 */
#include "geomechanics/model/GeomechanicalDataSet.h"

#include <ostream>
#include <string>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "geomechanics/model/SetupInput.h"
#include "input/GlobalData.h"

namespace {
// Level-0 set-up line; a text without its own line end gets one, and a flush.
void setupLine(const char* text) {
  LogTee& log = logMsg(0);
  log << text;
  const std::string s(text);
  if (s.empty() || s.back() != '\n') log << std::endl;
}

// The input of the first section, then the input in force, made readable.
void refreshInput(GlobalData& g, GeomechanicsInputData& inForce) {
  if (!g.inputSections.empty() && g.inputSections.front()) g.inputSections.front()->geomechanics.update();
  inForce.update();
}
}  // namespace

GeomechanicalDataSet::GeomechanicalDataSet(GlobalData& g) : global_(g) {
  flowCellCount = g.grid.nb;
  if (flowCellCount < 1) fatalError(-1, "Reservoir is not initialized\n");
  inputData = &g.geomechanics;
  logMsg(3) << "\nCreate  standard finite elements (triangle, quad, tetrahedron, wedge, hexahedron)\n";
  elements = std::make_unique<StandardElements>();
  logMsg(3) << "\nCreate  geomechanical data from input information\n";
  setup();
}

void GeomechanicalDataSet::setup() {
  GlobalData& g = global_;
  inputData = &g.geomechanics;
  setupLine(" setup geomechanical data set \n");
  refreshInput(g, *inputData);
  setupLine(" setup solver params.........\n");
  setupSolverParams();
  setupLine(" setup geometry..............\n");
  setupGeometry();
  computeFaceNormals();
  computeFaceCentres();
  computeCellCentres();
  checkCellJacobians();
  renumberNodes();
  computeFaceNormals();
  computeFaceFrames();
  computeFaceJacobians();
  transposeFaceFrames();
  setupLine(" setup initial conditions.......\n");
  setupInitialConditions();
  setupLine(" setup rock properties.......\n");
  setupRockProperties();
  setupLine(" setup boundary conditions...\n");
  setupBoundaryConditions();
  setupLine(" setup fractures.............\n");
  setupFractures();
  // buildFractureFaces() can give the fractured faces element types with other Gauss points, so
  // the frames and Jacobians formed above no longer fit them and are formed again.
  if (fractureCount > 0) {
    buildFractureFaces();
    computeFaceFrames();
    computeFaceJacobians();
    transposeFaceFrames();
  }
  setupLine(" setup tabulated values......\n");
  setupTabulatedValues();
  setupLine(" setup agglutinated vertices..\n");
  setupAgglutinatedVertices();
  setupLine(" setup connections...........\n");
  setupConnections();
  setupLine(" setup trans update..........\n");
  setupTransUpdate();
  setupLine(" setup regions boundary");
  setupRegionsBoundary();
  setupLine(" create input data pointers");
  refreshInput(g, *inputData);
  setupLine(" find gauss points for fractured cells");
  findFracturedCellGaussPoints();
  setupLine(" geomechanical data is ready");
}

void GeomechanicalDataSet::update(const GeomechanicsInputData& section) {
  // The merge comes first, because the boundary lists are read from inputData. Arrays the section
  // does not give stay in force.
  GeomechanicsInputData::copyDefined(*inputData, section);
  logMsg(3) << " update geomechanical data set \n";
  inputData->update();
  logMsg(3) << " update boundary conditions...\n";
  setupBoundaryConditions();
}

void GeomechanicalDataSet::setupSolverParams() {
  const auto s = inputData->data(GM_SOLVER_SETTINGS);
  // Defaults in input order; a short array replaces the leading ones. The values 2 and 40 alone
  // set the two iteration limits and leave the penalty and line search defaults. Entries past the
  // eighth are ignored.
  double v[8] = {1, 25, 0, 1.0, 1e24, -1.0, -1.0, 1.0};
  for (std::size_t i = 0; i < 8 && i < s.size(); ++i) v[i] = s[i];
  minNewtonIterations = truncateToInt(v[0], "GMTUNING");
  maxNewtonIterations = truncateToInt(v[1], "GMTUNING");
  penaltyModel = static_cast<double>(truncateToInt(v[2], "GMTUNING"));
  penaltyMinimum = v[3];
  penaltyMaximum = v[4];
  lineSearchLeft = v[5];
  lineSearchRight = v[6];
  penaltyMultiplier = v[7];
  LogTee& log = logMsg(0);
  log << "MIN NEWTON ITERATIONS    : " << minNewtonIterations << "\n";
  log << "MAX NEWTON ITERATIONS    : " << maxNewtonIterations << "\n";
  log << "PENALTY MODEL            : " << penaltyModel << "\n";
  log << "PENALTY MINIMUM VALUE    : " << penaltyMinimum << "\n";
  log << "PENALTY MULT VALUE       : " << penaltyMultiplier << "\n";
  log << "LINESEARCH BRACKET LEFT  : " << lineSearchLeft << "\n";
  log << "LINESEARCH BRACKET RIGHT : " << lineSearchRight << "\n";
}

void buildGeomechanicalDataSet(GlobalData& g) {
  delete g.geomechanicalDataSet;
  // Cleared before the new object is built, so a constructor that throws leaves a null pointer,
  // which the functions below test for, and not a dangling one.
  g.geomechanicalDataSet = nullptr;
  g.geomechanicalDataSet = new GeomechanicalDataSet(g);
}

void updateGeomechanicalDataSet(GlobalData& g) {
  if (!g.geomechanicalDataSet) return;
  // A negative index turns into a very large one here and fails the size test.
  const auto i = static_cast<std::size_t>(g.currentSectionIndex);
  if (i < g.inputSections.size() && g.inputSections[i]) g.geomechanicalDataSet->update(g.inputSections[i]->geomechanics);
}

bool prepareGeomechanicalInitialization(GlobalData& g) {
  GeomechanicalDataSet* ds = g.geomechanicalDataSet;
  if (!ds) return false;
  // The node lists must be restored first, since prescribed face displacements are spread over the
  // current nodes of each face.
  ds->restoreConnectivity(ds->collapseLevel);
  ds->setupBoundaryConditions();
  return ds->initialDisplacementGiven;
}

void markGeomechanicsInitialized(GlobalData& g) {
  if (g.geomechanicalDataSet) g.geomechanicalDataSet->stateRestored = true;
}
