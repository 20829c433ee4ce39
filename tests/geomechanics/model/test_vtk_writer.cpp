// VTK output of the mechanics: the files are read back with VTK's own legacy
// reader (Debian's python3-vtk9), and the folder is emptied without reaching
// outside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicsVtkWriter.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "mesh_decks.h"
#include "model/SimulationClock.h"

namespace fs = std::filesystem;

namespace {
const char* kPython = "/usr/bin/python3";

// Reads one legacy file with VTK and prints what it holds, one item a line:
// errors, counts, cell types, the field's time and every named array.
const char* kReader = R"(
import sys
from vtkmodules.vtkIOLegacy import vtkUnstructuredGridReader
errors = []
r = vtkUnstructuredGridReader()
r.AddObserver('ErrorEvent', lambda o, e: errors.append(e))
r.AddObserver('WarningEvent', lambda o, e: errors.append(e))
r.SetFileName(sys.argv[1])
r.ReadAllScalarsOn()
r.Update()
g = r.GetOutput()
print('errors', len(errors))
print('points', g.GetNumberOfPoints())
print('cells', g.GetNumberOfCells())
print('types', *[g.GetCellType(i) for i in range(g.GetNumberOfCells())])
print('cellpoints', *[g.GetCell(i).GetNumberOfPoints() for i in range(g.GetNumberOfCells())])
print('time', g.GetFieldData().GetArray('TIME').GetValue(0))
for data in (g.GetPointData(), g.GetCellData()):
    for i in range(data.GetNumberOfArrays()):
        a = data.GetArray(i)
        print(a.GetName(), *['%.6g' % a.GetValue(j) for j in range(a.GetNumberOfTuples())])
)";

bool vtkReaderAvailable() {
  return std::system((std::string(kPython) + " -c 'import vtkmodules.vtkIOLegacy' 2>/dev/null").c_str()) == 0;
}

std::string readWithVtk(const std::string& dir, const std::string& file) {
  testsupport::writeFile(dir + "/read_vtk.py", kReader);
  const std::string out = dir + "/read_vtk.out";
  const std::string cmd = std::string(kPython) + " " + dir + "/read_vtk.py " + file + " > " + out + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return testsupport::readFile(out);
}

struct VtkOutput : ::testing::Test {
  std::string dir, cwd = fs::current_path().string(), logDir;
  void SetUp() override {
    dir = testsupport::makeTempDir("vtk");
    logDir = getLogger().tee.directory;
    getLogger().tee.directory = dir + "/";
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(cwd);
    getLogger().tee.directory = logDir;
    Statistics::instance().stepsPerformed = 0;
    simulationClock().currentTime = 0.0;
  }
};
}  // namespace

TEST_F(VtkOutput, MeshAndFractureFilesReadBackWithVtk) {
  if (!vtkReaderAvailable()) GTEST_SKIP() << "python3-vtk9 is not installed (tools/install-deps.sh installs it)";
  GlobalData g;
  g.geomechanicalDataSet =
      meshdecks::buildDataSet(g, meshdecks::hexMesh(1, 1, 2, 1).deck() + "GMBCFRACTURE\n2 1 /\n").release();
  GeomechanicalDataSet& ds = *g.geomechanicalDataSet;
  std::vector<std::vector<double>> displacements(ds.nodeCount);
  std::vector<double*> rows;
  for (int n = 0; n < ds.nodeCount; ++n) {
    displacements[n] = {0.001 * n, -0.002 * n, 0.5 + n};
    rows.push_back(displacements[n].data());
  }
  GeomechanicsVtkWriter writer(rows, g);
  EXPECT_TRUE(fs::exists(dir + "/time_steps.dat"));
  EXPECT_EQ(fs::file_size(dir + "/time_steps.dat"), 0u);
  Statistics::instance().stepsPerformed = 12;
  simulationClock().currentTime = 36.5;
  EXPECT_TRUE(writer.writeMesh());
  const std::string mesh = dir + "/vtk_output/disp.000000012.vtk";
  ASSERT_TRUE(fs::exists(mesh));
  const std::string read = readWithVtk(dir, mesh);
  EXPECT_NE(read.find("errors 0\npoints 16\ncells 2\ntypes 12 12\ncellpoints 8 8\ntime 36.5\n"), std::string::npos)
      << read;
  EXPECT_NE(read.find("val0 0 0.001 0.002 0.003"), std::string::npos) << read;
  EXPECT_NE(read.find("val2 0.5 1.5 2.5"), std::string::npos) << read;
  // Each block of the mesh file ends with a blank line; values in fixed form.
  const std::string text = testsupport::readFile(mesh);
  EXPECT_EQ(text.rfind("# vtk DataFile Version 2.0 \n3D Geomechanics - Current time \t 3.650000e+01\nASCII \n \n", 0),
            0u);
  EXPECT_NE(text.find("POINT_DATA 16 \nSCALARS\tval0\tfloat\nLOOKUP_TABLE HSV \n0.000000\n0.001000\n"),
            std::string::npos);
  EXPECT_NE(text.find("0.015000\n\nSCALARS\tval1\tfloat\n"), std::string::npos);

  // The fracture file: one cell per fractured face, the six contact arrays
  // averaged over the face's points, in exponent form.
  MechanicalModel model(g);
  ContactMechanics contact(model, g);
  for (int p = 0; p < 4; ++p) contact.traction[p] = p;  // mean 1.5
  Statistics::instance().stepsPerformed = 0;
  contact.writeFractures(writer);
  const std::string fractures = dir + "/vtk_output/FracStatus.000000000.vtk";
  const std::string readF = readWithVtk(dir, fractures);
  EXPECT_NE(readF.find("errors 0\npoints 16\ncells 1\ntypes 9\ncellpoints 4\n"), std::string::npos) << readF;
  EXPECT_NE(readF.find("var0 1.5\n"), std::string::npos) << readF;
  EXPECT_NE(readF.find("var4 "), std::string::npos) << readF;
  EXPECT_NE(readF.find("var5 0\n"), std::string::npos) << readF;
  // A face without contact points reads 0 in every block; rewriting replaces the file.
  ds.fractureFaces[0].gaussPoints.clear();
  contact.writeFractures(writer);
  const std::string textF = testsupport::readFile(fractures);
  EXPECT_NE(textF.find("CELL_DATA 1 \nSCALARS\tvar0\tfloat\nLOOKUP_TABLE HSV \n0.000000e+00\nSCALARS\tvar1"),
            std::string::npos)
      << textF;
  EXPECT_EQ(textF.substr(textF.size() - 14), "0.000000e+00\n\n");
}

// The node, cell and value lines are printf's text to the character, also
// for values printf spells out: signed zero, NaN, infinity, the tiny and huge,
// at the first output and at later ones.
TEST_F(VtkOutput, MeshLinesArePrintfText) {
  GlobalData g;
  g.geomechanicalDataSet = meshdecks::buildDataSet(g, meshdecks::hexMesh(2, 1, 1).deck()).release();
  GeomechanicalDataSet& ds = *g.geomechanicalDataSet;
  const double odd[] = {-0.0, std::nan(""), -INFINITY, 1e300, -2.5e-310, 123456.7891234, -0.0000005, 0.9999995};
  std::vector<std::vector<double>> displacements(ds.nodeCount);
  std::vector<double*> rows;
  for (int n = 0; n < ds.nodeCount; ++n) {
    ds.nodeCoordinates[n] = {odd[n % 8], odd[(n + 3) % 8] * 0.5, -1.0 - n};
    displacements[n] = {odd[(n + 1) % 8], odd[(n + 5) % 8], n * 1e-7};
    rows.push_back(displacements[n].data());
  }
  GeomechanicsVtkWriter writer(rows, g);
  ASSERT_TRUE(writer.writeMesh());
  const std::string text = testsupport::readFile(dir + "/vtk_output/disp.000000000.vtk");
  auto printed = [](const char* format, auto... v) {
    char b[1024];
    std::snprintf(b, sizeof b, format, v...);
    return std::string(b);
  };
  std::string points, cells, values;
  for (int n = 0; n < ds.nodeCount; ++n) {
    const std::vector<double>& x = ds.nodeCoordinates[n];
    points += printed("%e\t %e\t %e\n", x[0], x[1], x[2]);
  }
  for (const MeshCell& c : ds.cells) {
    cells += printed("%d\t", c.nodeCount);
    for (int k = 0; k < c.nodeCount; ++k) cells += printed("%d\t", c.nodes[k]);
    cells += "\n";
  }
  for (int i = 0; i < 3; ++i) {
    values += printed("SCALARS\tval%d\tfloat\nLOOKUP_TABLE HSV \n", i);
    for (int n = 0; n < ds.nodeCount; ++n) values += printed("%f\n", displacements[n][i]);
    values += "\n";
  }
  EXPECT_NE(text.find(printed("POINTS %d \t float \n", ds.nodeCount) + points + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find(printed("CELLS %d \t %d \n", ds.cellCount, 18) + cells + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - values.size()), values);
  // A later output writes the kept node and cell text: the same file again.
  Statistics::instance().stepsPerformed = 1;
  ASSERT_TRUE(writer.writeMesh());
  EXPECT_EQ(testsupport::readFile(dir + "/vtk_output/disp.000000001.vtk"), text);
}

// Emptying the folder removes its files and links, not what a link points
// to, not its subfolders, and nothing behind a folder that is itself a link.
TEST_F(VtkOutput, FolderIsEmptiedWithoutFollowingLinks) {
  GlobalData g;
  g.geomechanicalDataSet = meshdecks::buildDataSet(g, meshdecks::hexMesh(1, 1, 1).deck()).release();
  fs::create_directories(dir + "/vtk_output/keep");
  fs::create_directories(dir + "/outside");
  testsupport::writeFile(dir + "/vtk_output/old.vtk", "x");
  testsupport::writeFile(dir + "/outside/target.txt", "x");
  fs::create_symlink(dir + "/outside/target.txt", dir + "/vtk_output/link.txt");
  std::vector<double*> rows;
  { GeomechanicsVtkWriter writer(rows, g); }
  EXPECT_FALSE(fs::exists(dir + "/vtk_output/old.vtk"));
  EXPECT_FALSE(fs::is_symlink(dir + "/vtk_output/link.txt"));
  EXPECT_TRUE(fs::exists(dir + "/outside/target.txt"));
  EXPECT_TRUE(fs::is_directory(dir + "/vtk_output/keep"));
  fs::remove_all(dir + "/vtk_output");
  fs::create_directory_symlink(dir + "/outside", dir + "/vtk_output");
  { GeomechanicsVtkWriter writer(rows, g); }
  EXPECT_TRUE(fs::exists(dir + "/outside/target.txt"));
}
