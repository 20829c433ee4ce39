// Geometry step of the set-up: collapse level, nodes, cells and faces in the
// packed or the column form, their links to the flow cells and the Gauss
// point numbering of the cells.
#include <iostream>
#include <string>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/SetupInput.h"
#include "input/GeomechanicsInputData.h"

namespace {
// The message takes "face" or "element" from the first letter of what, so callers pass one of
// these two words. It does not return, which lets the switches below end in default without a
// value.
[[noreturn]] void wrongShape(const InputCursor& in, const char* what, int index, int code, const char* codes) {
  in.fail(std::string(in.keyword()) + " keyword: " + what + " " + std::to_string(index + 1) + " has the shape code " +
             std::to_string(code) + ", which is not one of " + codes + ".\n--ERROR--\nIncorrect input " +
             (what[0] == 'f' ? "face" : "element") + " type\n");
}

// Consumes one value and turns the deck's shape code into an index into the element library: 10
// becomes 8, 13 becomes 10. The result, not the code, is what later steps use to look up node and
// Gauss point counts.
int cellElement(InputCursor& in, int cell) {
  const int code = in.nextInt();
  switch (code) {
    case 10: return 8;
    case 12: return 12;
    case 13: return 10;
    case 24: return 9;
    default: wrongShape(in, "element", cell, code, "10, 12, 13, 24");
  }
}

// The three indices returned here are also cases of the switch in renumberNodes, which stops the
// run on a type it does not list. A face shape added here needs a case there too.
int faceElement(InputCursor& in, int face) {
  const int code = in.nextInt();
  switch (code) {
    case 5: return 1;
    case 9: return 6;
    case 22: return 13;
    default: wrongShape(in, "face", face, code, "5, 9, 22");
  }
}

// Flow cells are 1-based; 0 or less leaves the mechanics cell unlinked.
int flowCellOf(InputCursor& in, int flowCellCount) {
  const int f = in.nextInt();
  if (f > flowCellCount)
    in.fail(std::string(in.keyword()) + " keyword: flow cell " + std::to_string(f) + " is outside 1.." +
               std::to_string(flowCellCount) + ". Exit...\n");
  // With 100 flow cells, 1 gives 0, 100 gives 99, 0 gives -1, and 101 has already failed above.
  return f <= 0 ? -1 : f - 1;
}

// The caller reads n from the same cursor just before, because the node numbers follow their count
// directly.
void readNodes(InputCursor& in, int n, int nodeCount, int base, std::vector<int>& nodes) {
  nodes.resize(n);
  for (int k = 0; k < n; ++k) nodes[k] = in.nextIndex(base, nodeCount, "node");
}

void readCells(InputCursor& in, int m, int cellCount, int base, std::vector<int>& cells) {
  cells.resize(m);
  for (int k = 0; k < m; ++k) cells[k] = in.nextIndex(base, cellCount, "cell");
}

// Every later step indexes the element's nodes and the face's first cell.
void checkElement(const StandardElements& lib, int elementType, int nodeCount, const char* keyword,
                  const char* what, int index) {
  const std::string head = std::string(keyword) + " keyword: " + what + " " + std::to_string(index + 1);
  // The sign is tested first because the type is used as an array index on the next line.
  if (elementType < 0) setupError(head + " has no shape code. Exit...\n");
  const int expected = lib.elements[elementType].nodeCount;
  if (nodeCount != expected)
    setupError(head + " has " + std::to_string(nodeCount) + " nodes; its shape has " + std::to_string(expected) +
               ". Exit...\n");
}
}  // namespace

// Nodes come first, since cell and face records are checked against nodeCount, and cells come
// before faces, whose records name cells. The packed form is tried first for each; the column form
// is read only when the packed one gave no records.
void GeomechanicalDataSet::setupGeometry() {
  const GeomechanicsInputData& in = *inputData;
  const auto collapse = in.data(GM_COLLAPSE);
  collapseLevel = collapse.empty() ? 0 : truncateToInt(collapse[0], "GMNODE_COLLAPSE");
  if (collapseLevel < 0 || collapseLevel > 3)
    setupError("GMNODE_COLLAPSE keyword: the collapse level " + std::to_string(collapseLevel) +
               " is not 0, 1, 2 or 3. Exit...\n");

  const auto dims = in.data(GM_DIMENSIONS);
  if (dims.empty()) setupError("GMDIMS keyword: the node count of the mechanics mesh is missing. Exit...\n");
  nodeCount = truncateToInt(dims[0], "GMDIMS");
  // This must stop a negative count before the comparison below, where the cast to an unsigned
  // size would turn it into a huge number.
  if (nodeCount < 0) setupError("GMDIMS keyword: the node count is negative. Exit...\n");
  const auto coords = in.data(GM_NODE_COORDS);
  const std::size_t quotient = coords.size() / dimension;
  if (static_cast<std::size_t>(nodeCount) != quotient) {
    std::cout << nodeCount << "\t" << quotient << std::endl;
    setupError("GMNODE_COORDS keyword: GMDIMS gives " + std::to_string(nodeCount) + " nodes, and the " +
               std::to_string(coords.size()) + " coordinates give " + std::to_string(quotient) +
               ".\nGMDIMENSION.nodes != COORDINATES.size() / 3\n");
  }
  // Coordinates are stored node by node: in three dimensions the y value of node 2 (from 0) is
  // coords[7].
  nodeCoordinates.assign(nodeCount, std::vector<double>(dimension, 0.0));
  for (int i = 0; i < nodeCount; ++i)
    for (int j = 0; j < dimension; ++j) nodeCoordinates[i][j] = coords[dimension * i + j];

  // Packed cells: shape code, n, n nodes, flow cell.
  cells.clear();
  cellFlowCells.clear();
  cellToFlowCell.clear();
  // Running total of the Gauss points of the cells read so far. It is declared outside the packed
  // block because the column form goes on using it, from 0 when there were no packed cells.
  int gaussOffset = 0;
  {
    const auto packed = in.data(GM_ELEMENTS);
    std::size_t pos = 0;
    int counted = 0;
    // A first pass only measures the records, so the second can read them without testing lengths.
    // A cell of 4 nodes takes 7 values: with 7 left the limit on n is 7 - 1 - 2 = 4 and it fits,
    // with 6 left the limit is 3 and the set-up stops.
    while (pos < packed.size()) {
      const double n = pos + 1 < packed.size() ? packed[pos + 1] : -1.0;
      // Subtracting 2.0 as a double lets the limit go below zero, where an unsigned size would
      // wrap. Writing the test as !(n >= 0.0) also refuses NaN and the -1 that marks a missing
      // count.
      if (!(n >= 0.0) || n > static_cast<double>(packed.size() - pos - 1) - 2.0)
        setupError("GMELEMENTS keyword: the record of element " + std::to_string(counted + 1) +
                   " does not fit the values given.\nCell geometry input information error\n");
      pos += 3 + static_cast<std::size_t>(n);
      ++counted;
    }
    cellCount = counted;
    InputCursor cur(in, GM_ELEMENTS, "GMELEMENTS", true);
    cells.reserve(counted);
    for (int c = 0; c < counted; ++c) {
      MeshCell cell;
      cell.elementType = cellElement(cur, c);
      cell.nodeCount = cur.nextInt();
      readNodes(cur, cell.nodeCount, nodeCount, indexBase, cell.nodes);
      const int f = flowCellOf(cur, flowCellCount);
      cellFlowCells.push_back(f);
      cellToFlowCell.push_back(f);
      // The offset is stored before it grows, so cells with 8 and 4 points start at 0 and 8, and
      // the next one at 12.
      cell.firstGaussPoint = gaussOffset;
      gaussOffset += elements->elements[cell.elementType].gaussCount;
      checkElement(*elements, cell.elementType, cell.nodeCount, "GMELEMENTS", "cell", c);
      cells.push_back(std::move(cell));
    }
  }

  // Packed faces: shape code, n, n nodes, m, m cells.
  faces.clear();
  {
    const auto packed = in.data(GM_FACES);
    std::size_t pos = 0;
    int counted = 0;
    while (pos < packed.size()) {
      const double n = pos + 1 < packed.size() ? packed[pos + 1] : -1.0;
      // The unsigned difference cannot wrap: unless pos + 1 lies inside the array n is -1, and the
      // first half of the test has already ended the loop.
      if (!(n >= 0.0) || n > static_cast<double>(packed.size() - pos - 2)) break;
      // A face of 3 nodes and 1 cell takes 7 values: 2 + 3 moves pos to the cell count, then 1 + 1
      // moves it to the next record.
      pos += 2 + static_cast<std::size_t>(n);
      const double m = pos < packed.size() ? packed[pos] : -1.0;
      if (!(m >= 0.0) || m > static_cast<double>(packed.size() - pos - 1)) break;
      pos += 1 + static_cast<std::size_t>(m);
      ++counted;
    }
    if (pos != packed.size()) setupError("GMFACES keyword: the values end inside a face record. Exit...\n");
    faceCount = counted;
    faces.resize(counted);
    InputCursor cur(in, GM_FACES, "GMFACES", true);
    for (MeshFace& f : faces) {
      f.elementType = faceElement(cur, static_cast<int>(&f - faces.data()));
      f.nodeCount = cur.nextInt();
      readNodes(cur, f.nodeCount, nodeCount, indexBase, f.nodes);
      f.cellCount = cur.nextInt();
      readCells(cur, f.cellCount, cellCount, indexBase, f.cells);
    }
  }

  if (cells.empty()) {
    if (dims.size() < 2) setupError("GMDIMS keyword: the cell count of the mechanics mesh is missing. Exit...\n");
    cellCount = truncateToInt(dims[1], "GMDIMS");
    if (cellCount < 0) setupError("GMDIMS keyword: the cell count is negative. Exit...\n");
    cells.assign(cellCount, MeshCell{});
    InputCursor nodesIn(in, GM_CELL_NODES, "GMCELL_NODES", true);
    // In the column form each keyword is walked in cell order by its own cursor. A loop ends when
    // its values run out, and the cells it did not reach keep what they were assigned before it.
    for (int c = 0; c < cellCount && !nodesIn.atEnd(); ++c) {
      cells[c].nodeCount = nodesIn.nextCount("node count");
      readNodes(nodesIn, cells[c].nodeCount, nodeCount, indexBase, cells[c].nodes);
    }
    InputCursor types(in, GM_CELL_TYPE, "GMCELL_TYPE", true);
    for (int c = 0; c < cellCount && !types.atEnd(); ++c) {
      cells[c].elementType = cellElement(types, c);
      cells[c].firstGaussPoint = gaussOffset;
      gaussOffset += elements->elements[cells[c].elementType].gaussCount;
    }
    // Cells that the links do not reach, or that give a count of 0, stay at -1, which means
    // unlinked.
    cellFlowCells.assign(cellCount, -1);
    InputCursor links(in, GM_CELL_TO_FLOWCELLS, "GMCELL_TO_FLOWCELLS", true);
    for (int c = 0; c < cellCount && !links.atEnd(); ++c) {
      const int count = links.nextCount("flow cell count");
      if (count > 0) cellFlowCells[c] = flowCellOf(links, flowCellCount);
      // One flow cell is kept per mechanics cell. With a count of 3 the first is read and 2 are
      // skipped, which leaves the cursor on the next cell's count.
      if (count > 1) links.skip(count - 1);
    }
    cellToFlowCell = cellFlowCells;
    // This waits until the columns are read, because node counts and shapes come from different
    // keywords.
    for (int c = 0; c < cellCount; ++c)
      checkElement(*elements, cells[c].elementType, cells[c].nodeCount, "GMCELL_TYPE", "cell", c);
  }

  if (faces.empty()) {
    // Without a third GMDIMS value the mesh has no faces, which is accepted; missing node or cell
    // counts are not.
    faceCount = dims.size() > 2 ? truncateToInt(dims[2], "GMDIMS") : 0;
    if (faceCount < 0) setupError("GMDIMS keyword: the face count is negative. Exit...\n");
    faces.assign(faceCount, MeshFace{});
    InputCursor nodesIn(in, GM_FACE_NODES, "GMFACE_NODES", true);
    for (int f = 0; f < faceCount && !nodesIn.atEnd(); ++f) {
      faces[f].nodeCount = nodesIn.nextCount("node count");
      readNodes(nodesIn, faces[f].nodeCount, nodeCount, indexBase, faces[f].nodes);
    }
    InputCursor types(in, GM_FACE_TYPE, "GMFACE_TYPE", true);
    for (int f = 0; f < faceCount && !types.atEnd(); ++f) faces[f].elementType = faceElement(types, f);
    InputCursor adjacent(in, GM_FACE_GMCELLS, "GMFACE_GMCELLS", true);
    for (int f = 0; f < faceCount && !adjacent.atEnd(); ++f) {
      faces[f].cellCount = adjacent.nextCount("cell count");
      readCells(adjacent, faces[f].cellCount, cellCount, indexBase, faces[f].cells);
    }
  }
  // Faces of both forms pass through here. At least one adjacent cell is required because
  // renumberNodes takes cells[0] of each face to decide which side is outward.
  for (int f = 0; f < faceCount; ++f) {
    checkElement(*elements, faces[f].elementType, faces[f].nodeCount, "GMFACE_TYPE", "face", f);
    if (faces[f].cellCount < 1)
      setupError("GMFACE_GMCELLS keyword: face " + std::to_string(f + 1) + " has no adjacent cell. Exit...\n");
  }

  // Regions are 1-based in the deck and 0-based here: 1 becomes 0, while 0 becomes -1 and is
  // refused. Values beyond the last cell are ignored, and cells beyond the last value keep their
  // region.
  const auto regions = in.data(GM_CELL_REGION);
  for (int c = 0; c < cellCount && static_cast<std::size_t>(c) < regions.size(); ++c) {
    cells[c].region = truncateToInt(regions[c], "GMCELL_REGION") - 1;
    if (cells[c].region < 0)
      setupError("GMCELL_REGION keyword: cell " + std::to_string(c + 1) + " has a region below 1. Exit...\n");
  }

  logMsg(3) << "     total nodes in model  :" << "\t" << nodeCount << "\n";
  logMsg(3) << "     total cells in model  :" << "\t" << cellCount << "\n";
  logMsg(3) << "     total faces in model  :" << "\t" << faceCount << "\n";

  // A boundary face that repeats a node of its cell under another number at
  // the same place takes the cell's number (the last match wins).
  for (MeshFace& f : faces) {
    // Faces between two cells are left alone. Places are compared exactly, without a tolerance,
    // and since a is a reference the face's list changes during the scan, though its place stays
    // the same.
    if (f.cellCount != 1 || f.nodeCount < 1) continue;
    const MeshCell& c = cells[f.cells[0]];
    for (int& a : f.nodes)
      for (int b : c.nodes)
        if (nodeCoordinates[a] == nodeCoordinates[b]) a = b;
  }
}
