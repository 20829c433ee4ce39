// Mesh topology of the fractured mechanics mesh: duplicate-node classes with
// their node-list versions per collapse level, the pair sets of the
// mechanics and flow-coupling sparsity, the region boundaries and the restore
// of a level's node lists.
#include <algorithm>
#include <numeric>

#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/PairSetBuilder.h"

namespace {
// Follows parents to the root, pointing nodes on the way at their grandparents to shorten later
// lookups. A union hangs the larger root under the smaller, so no parent exceeds its node and the
// root is the smallest number in its class.
int findRoot(std::vector<int>& parent, int i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

void sortUnique(std::vector<int>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}
}  // namespace

// Works in a fixed order: classes and representatives, boundary marks, collapse groups, then
// node-list versions. The versions are taken from the current lists, so these must still be
// uncollapsed here, or level 0 would store merged nodes.
void GeomechanicalDataSet::setupAgglutinatedVertices() {
  // Classes: connected components of the copy relation across fractured faces.
  std::vector<int> parent(nodeCount);
  std::iota(parent.begin(), parent.end(), 0);
  for (const FractureFace& r : fractureFaces)
    for (std::size_t j = 0; j < r.nodesA.size(); ++j) {
      const int a = findRoot(parent, r.nodesA[j]), b = findRoot(parent, r.nodesB[j]);
      // With copies 4-9 and then 9-2, parent[9] becomes 4, then parent[4] becomes 2, and 2, 4 and
      // 9 form one class.
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  std::vector<std::vector<int>> members(nodeCount);
  for (int i = 0; i < nodeCount; ++i) members[findRoot(parent, i)].push_back(i);  // ascending
  nodeClasses.assign(nodeCount, {});
  representatives.resize(nodeCount);
  for (int i = 0; i < nodeCount; ++i) {
    const std::vector<int>& cls = members[findRoot(parent, i)];
    nodeClasses[i] = cls;
    representatives[i] = cls.front();
  }

  std::vector<bool> boundary(nodeCount, false);
  // If node 9 of the class {2, 4, 9} lies on a loaded face, 9 and 2 are marked and 4 is not. The
  // whole class still merges, since the collapse groups carry full classes.
  auto mark = [&](int node) {
    boundary[node] = true;
    boundary[representatives[node]] = true;
  };
  for (const auto* list : {&normalTractionRecords, &tractionRecords, &stressFaceRecords})
    for (const BoundaryRecord& b : *list)
      for (int node : faces[b.index].nodes) mark(node);
  for (const BoundaryRecord& b : dirichletRecords) mark(b.index);

  for (int level = 0; level < 4; ++level) collapseGroups[level] = collectCollapseGroups(level, boundary);

  // Must come before the loop, because it clears all versions before it fills levels 0 and 3. The
  // loop then writes 0 to 2; level 0 has no groups, so it gets the same lists again.
  storeCollapseVersions();
  for (int v = 0; v < 3; ++v) {
    std::vector<bool> merge(nodeCount, false);
    // Flags start at the second member, as the first is the representative and maps to itself. A
    // class listed repeatedly sets the same flags again.
    for (const std::vector<int>& group : collapseGroups[v])
      for (std::size_t k = 1; k < group.size(); ++k) merge[group[k]] = true;
    storeCollapseVersion(merge, v);
  }

  for (FractureFace& r : fractureFaces) {
    r.intersection = false;
    for (int node : r.nodesA)
      if (nodeClasses[node].size() > 2) r.intersection = true;
  }

  // Filled from the pair sets as they stand; the set-up builds those afterwards.
  nodeNeighbours.assign(nodeCount, {});
  // setupConnections puts the smaller node first, so a pair enters only the list of its
  // lower-numbered node. The test drops pairs (a, a), which arise when a collapse version maps two
  // corners of a cell to one node.
  for (const auto& [a, b] : nodePairs)
    if (a != b) nodeNeighbours[a].push_back(b);
  flowCellCells.assign(flowCellCount, {});
  for (const auto& [f, c] : flowCellCellPairs) flowCellCells[f].push_back(c);
}

std::vector<std::vector<int>> GeomechanicalDataSet::collectCollapseGroups(int level,
                                                                          const std::vector<bool>& boundary) const {
  std::vector<std::vector<int>> groups;
  for (int k = 0; k < nodeCount; ++k) {
    const std::size_t size = nodeClasses[k].size();
    // Level 0 takes nothing, and level 2 may take one-member classes, which merge nothing. A class
    // is pushed once per qualifying member, so {2, 4, 9} appears three times at level 2.
    const bool take = (level == 1 && boundary[k] && size > 1) || (level == 2 && (boundary[k] || size > 2)) ||
                      (level == 3 && size > 1);
    if (take) groups.push_back(nodeClasses[k]);
  }
  return groups;
}

void GeomechanicalDataSet::storeCollapseVersions() {
  auto store = [this](const std::vector<int>& nodes, NodeVersions& versions) {
    for (auto& v : versions) v.clear();
    versions[0] = nodes;
    versions[3].resize(nodes.size());
    // Negative entries stand for an absent node and are kept, as they cannot index the
    // representatives.
    for (std::size_t j = 0; j < nodes.size(); ++j) versions[3][j] = nodes[j] < 0 ? nodes[j] : representatives[nodes[j]];
  };
  for (MeshCell& c : cells) store(c.nodes, c.nodeVersions);
  for (MeshFace& f : faces) store(f.nodes, f.nodeVersions);
  for (FractureFace& r : fractureFaces) {
    store(r.nodesA, r.versionsA);
    store(r.nodesB, r.versionsB);
  }
}

void GeomechanicalDataSet::storeCollapseVersion(const std::vector<bool>& merge, int level) {
  auto store = [&](const std::vector<int>& nodes, std::vector<int>& version) {
    version.resize(nodes.size());
    for (std::size_t j = 0; j < nodes.size(); ++j) version[j] = merge[nodes[j]] ? representatives[nodes[j]] : nodes[j];
  };
  for (MeshCell& c : cells) store(c.nodes, c.nodeVersions[level]);
  for (MeshFace& f : faces) store(f.nodes, f.nodeVersions[level]);
  for (FractureFace& r : fractureFaces) {
    store(r.nodesA, r.versionsA[level]);
    store(r.nodesB, r.versionsB[level]);
  }
}

// Needs the versions from setupAgglutinatedVertices, which are indexed here for each cell corner.
// Since the pairs of all versions are included, a cell's node pairs are present whichever level
// restoreConnectivity puts in place.
void GeomechanicalDataSet::setupConnections() {
  // Node with node through a cell (current lists and every collapse version)
  // and across each fractured face (both sides, each node with its copy).
  nodePairs = buildPairSet(nodeCount, [this](auto emit) {
    auto add = [&](int a, int b) { emit(std::min(a, b), std::max(a, b)); };
    for (const MeshCell& c : cells)
      for (int l = 0; l < c.nodeCount; ++l)
        for (int m = l + 1; m < c.nodeCount; ++m) {
          if (c.nodes[l] == c.nodes[m]) continue;
          add(c.nodes[l], c.nodes[m]);
          for (const std::vector<int>& v : c.nodeVersions)
            if (v[l] != c.nodes[l] || v[m] != c.nodes[m]) add(v[l], v[m]);
        }
    for (const FractureFace& r : fractureFaces) {
      const std::size_t n = r.nodesA.size();
      // Local numbers 0 to n-1 are side A and n to 2n-1 side B. With n = 4, l = 1 and m = 6 pair
      // A[1] with B[2].
      for (std::size_t l = 0; l < 2 * n; ++l)
        for (std::size_t m = l + 1; m < 2 * n; ++m) {
          const int a = l < n ? r.nodesA[l] : r.nodesB[l - n];
          const int b = m < n ? r.nodesA[m] : r.nodesB[m - n];
          if (a != b) add(a, b);
        }
    }
  });
  originPairs = {{0, 0}};

  int pointCount = 0;
  for (const FractureFace& r : fractureFaces) pointCount += elements->elements[faces[r.face].elementType].gaussCount;
  pointNodePairs = buildPairSet(pointCount, [this](auto emit) {
    // buildPairSet runs this generator twice, so G must restart inside it; a counter kept outside
    // would send the second pass to other rows. The loops match the sum in pointCount, which keeps
    // G below the row count.
    int G = 0;
    for (const FractureFace& r : fractureFaces)
      for (int q = 0; q < elements->elements[faces[r.face].elementType].gaussCount; ++q, ++G)
        for (std::size_t i = 0; i < r.nodesA.size(); ++i) {
          emit(G, r.nodesA[i]);
          emit(G, r.nodesB[i]);
        }
  });
  sparePairs.clear();

  flowCellCellPairs = buildPairSet(flowCellCount, [this](auto emit) {
    // Cells without a flow cell have a negative entry and are skipped, because the first value of
    // a pair indexes a row.
    for (int c = 0; c < cellCount; ++c)
      if (cellFlowCells[c] >= 0) emit(cellFlowCells[c], c);
  });
  flowCellNodePairs = buildPairSet(flowCellCount, [this](auto emit) {
    for (int c = 0; c < cellCount; ++c) {
      const int f = cellFlowCells[c];
      if (f < 0) continue;
      const MeshCell& cell = cells[c];
      for (int m = 0; m < cell.nodeCount; ++m) {
        emit(f, cell.nodes[m]);
        for (const std::vector<int>& v : cell.nodeVersions)
          if (v[m] != cell.nodes[m]) emit(f, v[m]);
      }
    }
    for (std::size_t k = 0; k < fractureFaces.size(); ++k) {
      const int f = fractureFaceFlowCells[k];
      if (f < 0) continue;
      for (std::size_t i = 0; i < fractureFaces[k].nodesA.size(); ++i) {
        emit(f, fractureFaces[k].nodesA[i]);
        emit(f, fractureFaces[k].nodesB[i]);
      }
    }
  });
  // Fracture Gauss points in the numbering of the contact points.
  flowCellPointPairs = buildPairSet(flowCellCount, [this](auto emit) {
    for (std::size_t k = 0; k < fractureFaces.size(); ++k)
      if (fractureFaceFlowCells[k] >= 0)
        for (int p : fractureFaces[k].gaussPoints) emit(fractureFaceFlowCells[k], p);
  });
  flowCellFracturePairs = buildPairSet(flowCellCount, [this](auto emit) {
    for (std::size_t k = 0; k < fractureFaces.size(); ++k)
      if (fractureFaceFlowCells[k] >= 0) emit(fractureFaceFlowCells[k], static_cast<int>(k));
  });
}

// Needs the regionCount found and checked by setupRockProperties, because regions index the
// boundary lists. A node bounds a region when it is shared with cells of another region or lies on
// a face with a single cell.
void GeomechanicalDataSet::setupRegionsBoundary() {
  std::vector<std::vector<int>> nodeRegions(nodeCount);
  for (const MeshCell& c : cells)
    for (int j = 0; j < c.nodeCount; ++j) nodeRegions[c.nodes[j]].push_back(c.region);
  for (std::vector<int>& r : nodeRegions) sortUnique(r);
  std::vector<std::vector<int>> boundary(regionCount);
  // A node met by cells of regions 2, 0 and 2 has the list {0, 2} and is added to both regions.
  for (int i = 0; i < nodeCount; ++i)
    if (nodeRegions[i].size() > 1)
      for (int r : nodeRegions[i]) boundary[r].push_back(i);
  for (MeshCell& c : cells) {
    c.adjacentRegions.assign(1, c.region);
    for (int j = 0; j < c.nodeCount; ++j)
      c.adjacentRegions.insert(c.adjacentRegions.end(), nodeRegions[c.nodes[j]].begin(), nodeRegions[c.nodes[j]].end());
    sortUnique(c.adjacentRegions);
  }
  for (const MeshFace& f : faces)
    if (f.cellCount == 1 && f.nodeCount >= 1)
      for (int node : f.nodes) boundary[cells[f.cells[0]].region].push_back(node);
  for (std::vector<int>& b : boundary) sortUnique(b);
  regionBoundaryNodes = std::move(boundary);
}

// Every caller passes the validated collapse level; any other level has no
// stored version and leaves the lists as they are.
void GeomechanicalDataSet::restoreConnectivity(int level) {
  if (level < 0 || level > 3) return;
  // Overwrites the numbers in place and leaves the stored version unchanged, so levels can follow
  // each other in any order: level 0 after level 3 brings the separate copies back.
  auto restore = [level](std::vector<int>& nodes, const NodeVersions& versions) {
    const std::vector<int>& v = versions[level];
    for (std::size_t j = 0; j < nodes.size() && j < v.size(); ++j) nodes[j] = v[j];
  };
  for (MeshCell& c : cells) restore(c.nodes, c.nodeVersions);
  for (MeshFace& f : faces) restore(f.nodes, f.nodeVersions);
  for (FractureFace& r : fractureFaces) {
    restore(r.nodesA, r.versionsA);
    restore(r.nodesB, r.versionsB);
  }
}
