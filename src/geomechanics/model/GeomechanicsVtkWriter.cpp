#include "geomechanics/model/GeomechanicsVtkWriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/Logger.h"
#include "core/PrintfText.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "input/GlobalData.h"
#include "platform/FileSystem.h"
#include "model/SimulationClock.h"

namespace {
// printf's "%d", "%e" and "%f" text gathered into large writes: the files
// hold a line per node and per cell, and printf parsed its format at every
// value. Without a file the text is only gathered, for a part written the
// same at every output. Values are written straight into the buffer, which
// keeps room for the widest one.
class TextOut {
 public:
  explicit TextOut(std::FILE* file) : file_(file) { text_.resize(2 * kChunk); }
  ~TextOut() { flush(); }
  TextOut& operator<<(const char* s) {
    const size_t n = std::strlen(s);
    std::memcpy(room(n), s, n);
    used_ += n;
    return *this;
  }
  TextOut& operator<<(int v) {
    char* at = room(16);
    wrote(std::to_chars(at, at + 16, v).ptr);
    return *this;
  }
  void scientific(double v) { wrote(printftext::scientific(room(16), v, 6)); }
  void fixed(double v) { wrote(printftext::fixed(room(400), v, 6)); }  // the widest fixed text of a double
  void endLine() {
    *room(1) = '\n';
    if (++used_ >= kChunk) flush();
  }
  void flush() {
    if (!file_) return;
    if (used_) std::fwrite(text_.data(), 1, used_, file_);
    used_ = 0;
  }
  std::string take() {
    text_.resize(used_);
    used_ = 0;
    return std::move(text_);
  }

 private:
  static constexpr size_t kChunk = 1 << 16;
  char* room(size_t n) {
    if (text_.size() - used_ < n) text_.resize(std::max(2 * text_.size(), used_ + n));
    return text_.data() + used_;
  }
  void wrote(const char* end) { used_ = static_cast<size_t>(end - text_.data()); }
  std::FILE* file_;
  std::string text_;
  size_t used_ = 0;
};

void writeText(std::FILE* file, const std::string& text) { std::fwrite(text.data(), 1, text.size(), file); }
}  // namespace

GeomechanicsVtkWriter::GeomechanicsVtkWriter(const std::vector<double*>& values)
    : GeomechanicsVtkWriter(values, getGlobalData()) {}

GeomechanicsVtkWriter::GeomechanicsVtkWriter(const std::vector<double*>& values, GlobalData& g)
    : dataSet(g.geomechanicalDataSet),
      elements(dataSet->elements.get()),
      meshNodeCount(dataSet->nodeCount),
      cellCount(dataSet->cellCount),
      fractureCount(static_cast<int>(dataSet->fractureFaces.size())),
      nodalValues(&values),
      displacementGroup{"disp", "NODES", dataSet->dimension},
      folder(getLogger().tee.directory + "vtk_output/") {
  // Only the folder's own files and links go; a folder that is itself a link
  // is not emptied, so nothing outside it is touched.
  std::error_code ec;
  const std::string dir = folder.substr(0, folder.size() - 1);
  if (!std::filesystem::is_symlink(dir, ec)) clearDirectory(folder);
  platform::createDirectory(folder);
  std::ofstream("time_steps.dat", std::ios::out | std::ios::trunc);
}

std::string GeomechanicsVtkWriter::fileName(const char* stem) const {
  char number[32];
  std::snprintf(number, sizeof number, "%09u", static_cast<unsigned>(Statistics::instance().stepsPerformed));
  return folder + stem + "." + number + ".vtk";
}

// The node coordinates do not move: their text is formed at the first output
// and written as it stands at every later one.
void GeomechanicsVtkWriter::writePoints(std::FILE* file) {
  if (pointsText_.empty()) {
    TextOut out(nullptr);
    for (int n = 0; n < meshNodeCount; ++n) {
      const std::vector<double>& x = dataSet->nodeCoordinates[n];
      out.scientific(x[0]);
      out << "\t ";
      out.scientific(x[1]);
      out << "\t ";
      out.scientific(x[2]);
      out.endLine();
    }
    pointsText_ = out.take();
  }
  std::fprintf(file, "POINTS %d \t float \n", meshNodeCount);
  writeText(file, pointsText_);
}

// The head both files share, up to the node coordinates; the mesh file's
// title carries the time.
void GeomechanicsVtkWriter::writeOpening(std::FILE* file, bool mesh) {
  const double time = simulationClock().currentTime;
  std::fprintf(file, "# vtk DataFile Version 2.0 \n");
  if (mesh)
    std::fprintf(file, "3D Geomechanics - Current time \t %e\n", time);
  else
    std::fprintf(file, "3D Fractures \n");
  std::fprintf(file, "ASCII \n \n");
  std::fprintf(file, "DATASET UNSTRUCTURED_GRID \n");
  std::fprintf(file, "FIELD FieldData 1 \n");
  std::fprintf(file, "TIME 1 1 double \n");
  std::fprintf(file, "%e\n", time);
  writePoints(file);
}

void GeomechanicsVtkWriter::writeHeader(std::FILE* file, int& count) {
  writeOpening(file, true);
  // The cells, like the nodes, are the same at every output.
  if (cellsText_.empty()) {
    int entries = cellCount;
    for (int c = 0; c < cellCount; ++c) entries += dataSet->cells[c].nodeCount;
    TextOut out(nullptr);
    out << "\nCELLS " << cellCount << " \t " << entries << " \n";
    for (int c = 0; c < cellCount; ++c) {
      const MeshCell& cell = dataSet->cells[c];
      out << cell.nodeCount << "\t";
      for (int k = 0; k < cell.nodeCount; ++k) out << cell.nodes[k] << "\t";
      out.endLine();
    }
    out << "\nCELL_TYPES " << cellCount << " \n";
    for (int c = 0; c < cellCount; ++c) {
      out << elements->elements[dataSet->cells[c].elementType].vtkCellType;
      out.endLine();
    }
    cellsText_ = out.take();
  }
  writeText(file, cellsText_);
  if (displacementGroup.location == "NODES") {
    std::fprintf(file, "POINT_DATA %d \n", meshNodeCount);
    count = meshNodeCount;
  } else {
    std::fprintf(file, "CELL_DATA %d \n ", cellCount);
    count = cellCount;
  }
}

bool GeomechanicsVtkWriter::writeMesh() {
  std::FILE* file = std::fopen(fileName("disp").c_str(), "w");
  if (!file) {
    logMsg(1) << "Warning: cannot write the VTK file " << fileName("disp") << std::endl;
    return true;
  }
  int count = 0;
  writeHeader(file, count);
  TextOut out(file);
  for (int n = 0; n < displacementGroup.scalarCount; ++n) {
    out << "SCALARS\tval" << n << "\tfloat\nLOOKUP_TABLE HSV \n";
    for (int j = 0; j < count; ++j) {
      // A node without a value row (none linked yet) reads 0.
      const bool linked = j < static_cast<int>(nodalValues->size()) && (*nodalValues)[j];
      out.fixed(linked ? (*nodalValues)[j][n] : 0.0);
      out.endLine();
    }
    out << "\n";
  }
  out.flush();
  std::fclose(file);
  return true;
}

void GeomechanicsVtkWriter::writeFractures(double, const std::vector<const double*>& arrays) {
  std::FILE* file = std::fopen(fileName("FracStatus").c_str(), "w");
  if (!file) {
    logMsg(1) << "Warning: cannot write the VTK file " << fileName("FracStatus") << std::endl;
    return;
  }
  writeOpening(file, false);
  const std::vector<FractureFace>& records = dataSet->fractureFaces;
  int entries = fractureCount;
  for (int r = 0; r < fractureCount; ++r) entries += static_cast<int>(records[r].nodesA.size());
  std::fprintf(file, "\n");
  std::fprintf(file, "CELLS %d \t %d \n", fractureCount, entries);
  for (int r = 0; r < fractureCount; ++r) {
    const std::vector<int>& nodes = records[r].nodesA;
    std::fprintf(file, "%d\t", static_cast<int>(nodes.size()));
    for (int node : nodes) std::fprintf(file, "%d\t", node);
    std::fprintf(file, "\n");
  }
  std::fprintf(file, "\n");
  std::fprintf(file, "CELL_TYPES %d \n", fractureCount);
  for (int r = 0; r < fractureCount; ++r)
    std::fprintf(file, "%d\n", elements->elements[records[r].elementType].vtkCellType);
  std::fprintf(file, "CELL_DATA %d \n", fractureCount);
  for (std::size_t n = 0; n < arrays.size(); ++n) {
    std::fprintf(file, "SCALARS\t");
    std::fprintf(file, "var");
    std::fprintf(file, "%d\t", static_cast<int>(n));
    std::fprintf(file, "float\n");
    std::fprintf(file, "LOOKUP_TABLE HSV \n");
    for (int r = 0; r < fractureCount; ++r) {
      const std::vector<int>& points = records[r].gaussPoints;
      double mean = 0.0;
      for (int p : points) mean += arrays[n][p] / double(points.size());
      std::fprintf(file, "%e\n", mean);
    }
  }
  std::fprintf(file, "\n");
  std::fclose(file);
}
