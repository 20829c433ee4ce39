// Whole runs of the binary on decks with a mechanics mesh: the data set is
// built with its lines in order, and every bad mesh or input stops the run
// with its message and status.
#include <gtest/gtest.h>

#include <regex>

#include <string>

#include "mesh_decks.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
// The tiny dead-oil deck with coupled geomechanics and the given mechanics input.
std::string deckWith(const std::string& mechanics) {
  // Puts the mechanics keywords in front of the first TSTEP of the example, so they are part of
  // the input before any time step is asked for. The search takes the first match anywhere in the
  // text.
  std::string deck = readFile(testsupport::sourceDir() + "/examples/tiny.txt");
  const std::size_t at = deck.find("TSTEP");
  // If the example ever lost its TSTEP, at would be npos and the second substr would throw
  // std::out_of_range, so the test fails instead of running a deck without its mechanics.
  return deck.substr(0, at) + "WITHGEOMECHANICS\n" + mechanics + "\n" + deck.substr(at);
}

// Writes the combined deck into a new temporary directory and starts the simulator on it there, so
// each call has its own deck and returns the status and output that the tests compare.
testsupport::RunResult run(const std::string& mechanics, const char* tag) {
  const std::string dir = makeTempDir(tag);
  writeFile(dir + "/deck.txt", deckWith(mechanics));
  return runPorosim("./deck.txt", dir);
}

// One cell on eight nodes with a single face, its bottom at z = 0. It is valid as it stands, so a
// case can append one faulty keyword and expect that keyword to be refused. With one cell it
// cannot carry a fracture, which needs a cell on both sides of the face.
const char* kFacedUnitCube =
    "GMDIMS\n8 1 1 /\nGMNODE_COORDS\n0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1 1 1 1 0 1 1 /\n"
    "GMELEMENTS\n12 8 1 2 3 4 5 6 7 8 1 /\nGMFACES\n9 4 1 2 3 4 1 1 /\n"
    "GMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n";
}  // namespace

TEST(GeomechanicsSetupDeck, BuildsTheDataSetWithItsLinesInOrder) {
  const auto mesh = meshdecks::hexMesh(2, 1, 2, 1);
  std::string frac = "GMBCFRACTURE\n";
  // Each entry pairs a face number with fracture number 1, so both split faces belong to the same
  // fracture. This gives the 1 fracture and 2 fractured faces expected in the output below.
  for (int f : mesh.fracturedFaces) frac += std::to_string(f) + " 1 ";
  const auto r = run(mesh.deck() + frac + "/\nGMCONTACT_MODEL\n0 1 /\n", "gmsetup");
  // The order of this list is the order required in the output. The line ends are part of the
  // strings, so a value must match to its last digit: 1 does not pass for 10.
  const char* lines[] = {" setup geomechanical data set \n", " setup solver params.........\n",
                         "MIN NEWTON ITERATIONS    : 1\n",  "MAX NEWTON ITERATIONS    : 25\n",
                         "PENALTY MODEL            : 0\n",  "PENALTY MINIMUM VALUE    : 1\n",
                         "PENALTY MULT VALUE       : 1\n",  "LINESEARCH BRACKET LEFT  : -1\n",
                         "LINESEARCH BRACKET RIGHT : -1\n", " setup geometry..............\n",
                         " setup initial conditions.......\n", " setup rock properties.......\n",
                         " setup boundary conditions...\n", " setup fractures.............\n",
                         "    fractures amount          :\t1\n", "    fractured faces amount    :\t2\n",
                         " setup tabulated values......\n", " setup agglutinated vertices..\n",
                         " setup connections...........\n", " setup trans update..........\n",
                         "    uptranses connections       :\t0\t105\n", " setup regions boundary\n",
                         " create input data pointers\n", " find gauss points for fractured cells\n",
                         " geomechanical data is ready\n"};
  std::size_t at = 0;
  for (const char* line : lines) {
    const std::size_t found = r.output.find(line, at);
    // The assertion has to end the test here, because npos + 1 wraps to 0 and the next search
    // would start again from the top of the output.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << r.output;
    // Moving one character past the start of the match keeps the same text from serving twice,
    // while the next entry may still begin inside this one.
    at = found + 1;
  }
  // The deck holds the mesh by nothing and lets the fracture's fluid push its
  // halves apart, so the coupled run that follows cannot converge; whole runs
  // of supported meshes are the geomechanics solver's tests.
}

TEST(GeomechanicsSetupDeck, BadMechanicsInputStopsTheRun) {
  struct Case {
    std::string mechanics;
    int status;
    // A fragment that must occur somewhere in the output, not the whole output.
    const char* message;
  };
  const auto two = meshdecks::hexMesh(2, 1, 1);
  // Two cells on top of each other share an inner face, so a fracture on it gets past the two-cell
  // check and the run reaches the contact table checks.
  const auto stacked = meshdecks::hexMesh(1, 1, 2);
  // Kept apart from the coordinates so that the first case can join sound cells to a short
  // coordinate list: 21 numbers make 7 nodes where GMDIMS announces 8.
  const std::string cubeCells = "GMELEMENTS\n12 8 1 2 3 4 5 6 7 8 1 /\nGMFACES\n9 4 1 2 3 4 1 1 /\n"
                                "GMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n";
  const std::string cubeCoords = "GMNODE_COORDS\n0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1 1 1 1 0 1 1 /\n";
  // Each deck must fail at the check its message names, and some leave out later keywords because
  // the run should not get that far. Deck numbers start at 1 while some messages count from 0, so
  // the first cell is reported as cell # 0. The expected Jacobian of -0.125 is the unit cube
  // mapped from a reference cube of side 2, (1/2)^3, with its sign turned by the swap. The 21
  // initial displacements fall short of 3 * 8 = 24.
  const Case cases[] = {
      {"GMDIMS\n8 1 1 /\nGMNODE_COORDS\n0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1 1 1 1 /\n" + cubeCells, 1,
       "GMDIMENSION.nodes != COORDINATES.size() / 3\n"},
      {"GMDIMS\n8 1 1 /\n" + cubeCoords + "GMELEMENTS\n11 8 1 2 3 4 5 6 7 8 1 /\n", 1,
       "--ERROR--\nIncorrect input element type\n"},
      {"GMDIMS\n8 1 1 /\n" + cubeCoords + "GMELEMENTS\n12 8 1 2 3 4 5 6 7 8 1 /\nGMFACES\n7 4 1 2 3 4 1 1 /\n", 1,
       "--ERROR--\nIncorrect input face type\n"},
      {"GMDIMS\n8 1 1 /\n" + cubeCoords + "GMELEMENTS\n12 -8 1 2 3 4 5 6 7 8 1 /\n", 1,
       "Cell geometry input information error"},
      {"GMDIMS\n8 1 1 /\n" + cubeCoords + "GMELEMENTS\n12 8 1 2 3 4 5 6 7 99 1 /\n", 1,
       "GMELEMENTS keyword: node 99 is outside 1..8"},
      {"GMDIMS\n8 1 1 /\n" + cubeCoords + "GMELEMENTS\n12 4 1 2 3 4 1 /\n", 1,
       "GMELEMENTS keyword: cell 1 has 4 nodes; its shape has 8"},
      {"GMDIMS\n8 1 1 /\n" + cubeCoords + "GMELEMENTS\n12 8 1 2 3 4 5 6 7 8 51 /\n", 1,
       "GMELEMENTS keyword: flow cell 51 is outside 1..50"},
      // The unit cube with its top and bottom swapped is inverted.
      {"GMDIMS\n8 1 0 /\n" + cubeCoords + "GMELEMENTS\n12 8 5 6 7 8 1 2 3 4 1 /\nGMCELL_YOUNG\n2.0 /\n", 1,
       "Cell # 0 has a negative transformation Jacobian : -0.125\n"},
      {std::string(kFacedUnitCube) + "GMFACES\n9 4 1 2 1 4 1 1 /\n", 1, "GMNODE_COORDS keyword: face # 0 has a zero area"},
      {std::string(kFacedUnitCube) + "GMNODE_COLLAPSE\n4 /\n", 1, "collapse level 4 is not 0, 1, 2 or 3"},
      {std::string(kFacedUnitCube) + "GMNODE_INITDISP\n21*0.0 /\n", 1,
       " ERROR: Initial displacement not consistant (number of entries != 3 * number of verticies)\n"},
      {two.deck() + "GMCELL_REGION\n1 2 /\nGMREGION_CIJ\n36*1.0 /\n", 1, " Region index error. See CIJ description.\n"},
      {two.deck() + "GMCELL_REGION\n1 3 /\n", 1, "GMCELL_REGION keyword: cell 2 has region 3 but only 2 regions"},
      {std::string(kFacedUnitCube) + "GMBCFRACTURE\n1 1 /\n", 1,
       "Fracture # 0 global face # 0 local face # 0 has 1 associated grid cells\nMust be 2\n"},
      {std::string(kFacedUnitCube) + "GMTRAN_UPDATE2\n0 0 1 1 1 1 /\n", 1, "Illegal connection type: 0\n"},
      {std::string(kFacedUnitCube) + "GMTRAN_UPDATE2\n105 1 1 1 1 1 /\n", 1,
       "GMTRAN_UPDATE2 keyword: connection 105 is outside"},
      {std::string(kFacedUnitCube) + "GMNODE_BCDISPX\n9 0.0 /\n", 1, "GMNODE_BCDISPX keyword: node 9 is outside 1..8"},
      {stacked.deck() + "GMBCFRACTURE\n2 1 /\nGMCONTACT_TANGENT_PROPS\n7 1 2 3 4 5 6 7 /\n", 1,
       "table 1 gives 7 normal-traction levels"},
      {stacked.deck() + "GMBCFRACTURE\n2 1 /\nGMCONTACT_MODEL\n0 2 /\n", 1,
       "GMCONTACT_MODEL keyword: fracture 1 names table 2 but 1 normal tables are given"},
  };
  // The checks in this loop are EXPECT, not ASSERT, so one failing case does not hide the ones
  // after it; the trace tells which message was being tested.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = run(c.mechanics, "gmbad");
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // A deck error names the line of the keyword it refuses, or of the value.
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex("In the data of keyword GM[A-Z_0-9]+, (from|value [0-9]+ on) line [0-9]+ of ")))
        << r.output;
    // This is the last line of the successful setup above. Its absence shows that the run stopped
    // during setup and not at some later failure with the same status.
    EXPECT_EQ(r.output.find("geomechanical data is ready"), std::string::npos);
  }
}
