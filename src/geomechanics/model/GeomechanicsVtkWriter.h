#pragma once
// Legacy VTK (2.0, ASCII, unstructured grid) output of the mechanics: the
// mesh with the nodal displacements ("disp") and the fractured faces with
// the contact quantities averaged per face ("FracStatus"), one file each per
// output time in "vtk_output/" beside the deck, numbered by the performed
// steps. Reads only: the data set, the node values and the clock.
#include <cstdio>
#include <string>
#include <vector>

class GeomechanicalDataSet;
class GlobalData;
class StandardElements;

class GeomechanicsVtkWriter {
 public:
  // nodalValues: per mechanics node its row of values, the displacements
  // first; the table is read at each write. Empties and creates the folder
  // and creates an empty "time_steps.dat" in the working directory.
  explicit GeomechanicsVtkWriter(const std::vector<double*>& nodalValues);
  GeomechanicsVtkWriter(const std::vector<double*>& nodalValues, GlobalData& g);
  ~GeomechanicsVtkWriter() = default;
  GeomechanicsVtkWriter(const GeomechanicsVtkWriter&) = delete;
  GeomechanicsVtkWriter& operator=(const GeomechanicsVtkWriter&) = delete;

  bool writeMesh();
  // Head of the mesh file; count := values per scalar block.
  void writeHeader(std::FILE* file, int& count);
  // One block per array (indexed by contact point), each averaged over the
  // contact points of every fractured face.
  void writeFractures(double stepCount, const std::vector<const double*>& arrays);

  GeomechanicalDataSet* dataSet;
  StandardElements* elements;
  int meshNodeCount;
  int cellCount;
  int fractureCount;  // fractured faces: one VTK cell each
  const std::vector<double*>* nodalValues;
  struct FieldGroup {
    std::string name;
    std::string location;
    int scalarCount;
  } displacementGroup;
  std::string folder;

 private:
  std::string fileName(const char* stem) const;
  void writePoints(std::FILE* file);
  void writeOpening(std::FILE* file, bool mesh);
  // Text of the unchanging node and cell blocks, formed at the first output.
  std::string pointsText_;
  std::string cellsText_;
};
