#pragma once
// Small structured hexahedral meshes written as geomechanics decks, and a
// data set built from deck text as the model set-up builds it.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "geomechanics/model/GeomechanicalDataSet.h"
#include "input/GlobalData.h"
#include "wells/Well.h"
#include "support/test_support.h"

namespace meshdecks {

// Young's modulus and Poisson's ratio of the decks' rock (1e5 bar), and its shear modulus.
inline constexpr double kE = 2.0, kNu = 0.25;
inline const double kShear = kE / (2 * (1 + kNu));

// nx x ny x nz unit hexahedra. With splitK >= 0 the nodes of level splitK
// whose i index is at most splitMaxI get a copy (numbered after all others)
// used by the cells above: a fracture on that level, open up to splitMaxI.
struct HexMesh {
  int nx = 1, ny = 1, nz = 1;
  int splitK = -1, splitMaxI = 1 << 20;
  int flowCell = 0;  // > 0: every cell lies in this flow cell, else cell c in flow cell c
  bool wedges = false;  // each hexahedron split into two wedges along its (i,j)-(i+1,j+1) diagonal (no splitK)
  std::vector<std::vector<double>> nodes;
  std::vector<std::vector<int>> cells;  // 1-based nodes, reference order
  struct Face {
    std::vector<int> nodes;
    std::vector<int> cells;  // 1-based
  };
  std::vector<Face> faces;
  std::vector<int> fracturedFaces;  // 1-based faces on the split level

  int node(int i, int j, int k, bool above) const {
    const int base = 1 + i + (nx + 1) * (j + (ny + 1) * k);
    if (above && k == splitK && i <= splitMaxI) {
      int copy = 0;  // copies are numbered in (j, i) order after the plain nodes
      for (int jj = 0; jj <= ny; ++jj)
        for (int ii = 0; ii <= std::min(nx, splitMaxI); ++ii, ++copy)
          if (ii == i && jj == j) return (nx + 1) * (ny + 1) * (nz + 1) + 1 + copy;
    }
    return base;
  }
  int cell(int i, int j, int k) const { return 1 + i + nx * (j + ny * k); }

  void build() {
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) nodes.push_back({double(i), double(j), double(k)});
    if (splitK >= 0)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= std::min(nx, splitMaxI); ++i) nodes.push_back({double(i), double(j), double(splitK)});
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const bool up = k >= splitK && splitK >= 0;
          auto n = [&](int a, int b, int c) { return node(a, b, c, up); };
          if (wedges) {  // cell c becomes wedges 2c - 1 (the y = j and x = i + 1 sides) and 2c
            cells.push_back({n(i, j, k), n(i + 1, j, k), n(i + 1, j + 1, k), n(i, j, k + 1), n(i + 1, j, k + 1),
                             n(i + 1, j + 1, k + 1)});
            cells.push_back({n(i, j, k), n(i + 1, j + 1, k), n(i, j + 1, k), n(i, j, k + 1),
                             n(i + 1, j + 1, k + 1), n(i, j + 1, k + 1)});
          } else {
            cells.push_back({n(i, j, k), n(i + 1, j, k), n(i + 1, j + 1, k), n(i, j + 1, k), n(i, j, k + 1),
                             n(i + 1, j, k + 1), n(i + 1, j + 1, k + 1), n(i, j + 1, k + 1)});
          }
        }
    // A hexahedron's number, or that of its wedge holding the given side.
    auto owner = [&](int c, bool first) { return wedges ? 2 * c - (first ? 1 : 0) : c; };
    // z faces (the split level's interior faces are fractured), then x and y faces.
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          Face f;  // a split level's face takes the nodes of the cell below, its first cell
          f.nodes = {node(i, j, k, false), node(i + 1, j, k, false), node(i + 1, j + 1, k, false),
                     node(i, j + 1, k, false)};
          if (wedges) {  // two triangles, one per wedge
            Face g{{f.nodes[0], f.nodes[2], f.nodes[3]}, {}};
            f.nodes.pop_back();
            for (Face* t : {&f, &g}) {
              if (k > 0) t->cells.push_back(owner(cell(i, j, k - 1), t == &f));
              if (k < nz) t->cells.push_back(owner(cell(i, j, k), t == &f));
            }
            faces.push_back(f);
            faces.push_back(g);
            continue;
          }
          if (k > 0) f.cells.push_back(cell(i, j, k - 1));
          if (k < nz) f.cells.push_back(cell(i, j, k));
          faces.push_back(f);
          if (k == splitK && k > 0 && k < nz && i <= splitMaxI) fracturedFaces.push_back(int(faces.size()));
        }
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          Face f;
          const bool up = splitK >= 0 && k >= splitK;
          f.nodes = {node(i, j, k, up), node(i, j + 1, k, up), node(i, j + 1, k + 1, up), node(i, j, k + 1, up)};
          if (i > 0) f.cells.push_back(owner(cell(i - 1, j, k), true));
          if (i < nx) f.cells.push_back(owner(cell(i, j, k), false));
          faces.push_back(f);
        }
  }

  // GMDIMS, coordinates and the packed cells and faces.
  std::string deck() const {
    std::ostringstream d;
    d << "GMDIMS\n" << nodes.size() << " " << cells.size() << " " << faces.size() << " /\n";
    d << "GMNODE_COORDS\n";
    for (const auto& x : nodes) d << x[0] << " " << x[1] << " " << x[2] << "\n";
    d << "/\nGMELEMENTS\n";
    for (std::size_t c = 0; c < cells.size(); ++c) {
      d << (cells[c].size() == 6 ? "13 6" : "12 8");
      for (int n : cells[c]) d << " " << n;
      d << " " << (flowCell > 0 ? static_cast<std::size_t>(flowCell) : (wedges ? c / 2 : c) + 1) << "\n";
    }
    d << "/\nGMFACES\n";
    for (const Face& f : faces) {
      d << (f.nodes.size() == 3 ? "5 3" : "9 4");
      for (int n : f.nodes) d << " " << n;
      d << " " << f.cells.size();
      for (int c : f.cells) d << " " << c;
      d << "\n";
    }
    d << "/\nGMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n";
    return d.str();
  }
};

inline HexMesh hexMesh(int nx, int ny, int nz, int splitK = -1, int splitMaxI = 1 << 20, bool wedges = false) {
  HexMesh m;
  m.wedges = wedges;
  m.nx = nx;
  m.ny = ny;
  m.nz = nz;
  m.splitK = splitK;
  m.splitMaxI = splitMaxI;
  m.build();
  return m;
}

// Reads the deck's sections into g as the model set-up does and builds the data set.
inline std::unique_ptr<GeomechanicalDataSet> buildDataSet(GlobalData& g, const std::string& deck,
                                                          int flowCells = 64, int connections = 0) {
  g.inputSections = testsupport::readDeckText(deck);
  g.grid.nb = flowCells;
  g.grid.nconns = connections;
  g.geomechanics = g.inputSections.front()->geomechanics;
  return std::make_unique<GeomechanicalDataSet>(g);
}
}  // namespace meshdecks
