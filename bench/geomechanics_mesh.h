#pragma once
// The packed mechanics input of n x n x n unit hexahedra with one fracture
// across the middle level (every interface node split), for the benchmarks.
#include <memory>
#include <utility>
#include <vector>

#include "input/GlobalData.h"
#include "wells/Well.h"

namespace benchmesh {
// Packed mechanics input of the mesh; interface copies numbered after the plain nodes.
inline void fillMesh(GeomechanicsInputData& in, int n) {
  const int split = n / 2, layer = (n + 1) * (n + 1), plain = layer * (n + 1);
  auto node = [&](int i, int j, int k, bool above) {
    return 1 + i + (n + 1) * j + (above && k == split ? plain : layer * k);
  };
  std::vector<double>& coords = in.raw(GM_NODE_COORDS);
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) coords.insert(coords.end(), {double(i), double(j), double(k)});
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) coords.insert(coords.end(), {double(i), double(j), double(split)});
  std::vector<double>& cells = in.raw(GM_ELEMENTS);
  int c = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const bool up = k >= split;
        cells.insert(cells.end(), {12.0, 8.0});
        for (int kk : {k, k + 1})
          for (auto [di, dj] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) cells.push_back(node(i + di, j + dj, kk, up));
        cells.push_back(++c);
      }
  // The fractured faces of the middle level, and the bottom boundary faces.
  std::vector<double>& faces = in.raw(GM_FACES);
  std::vector<double>& frac = in.raw(GM_FACE_FRACTURE);
  int f = 0;
  for (int k : {0, split})
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        faces.insert(faces.end(), {9.0, 4.0});
        for (auto [di, dj] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) faces.push_back(node(i + di, j + dj, k, false));
        const int below = 1 + i + n * j + n * n * (k - 1), above = 1 + i + n * j + n * n * k;
        if (k == 0) {
          faces.insert(faces.end(), {1.0, double(above)});
        } else {
          faces.insert(faces.end(), {2.0, double(below), double(above)});
          frac.insert(frac.end(), {1.0, double(f + 1), double(below)});
        }
        ++f;
      }
  in.raw(GM_DIMENSIONS) = {double(plain + layer), double(c), double(f)};
  in.raw(GM_CELL_YOUNG).assign(c, 2.0);
  in.raw(GM_CELL_POISSON).assign(c, 0.25);
  in.raw(GM_NODE_BCDISPZ) = {1.0, 0.0};
}

inline void prepare(GlobalData& g, int n) {
  g.inputSections.clear();
  g.inputSections.push_back(std::make_unique<InputSection>());
  fillMesh(g.inputSections[0]->geomechanics, n);
  g.geomechanics = g.inputSections[0]->geomechanics;
  g.grid.nb = n * n * n;
  g.grid.nconns = 0;
}
}  // namespace benchmesh
