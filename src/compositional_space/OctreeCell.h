#pragma once
// Octree over the cube of compositional space, built on demand: a query
// divides only the cells it descends through and creates only the child that
// holds its point. Cells are numbered in creation order from the caller's
// counter; the root takes no number (kRootNumber).
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class OctreeCell : public std::enable_shared_from_this<OctreeCell> {
 public:
  static constexpr int kRootNumber = -2;

  OctreeCell(int dimension, double precision, double finestSize, const std::vector<double>& corner, double size);
  OctreeCell(const std::shared_ptr<OctreeCell>& parent, const std::vector<double>& corner, double size);

  // Descends to the leaf that holds the point, creating cells on the way;
  // the leaf's number, corner and edge length out. A point outside the cell
  // ends the run ("Out of bounds problem").
  void locate(const double* point, int& number, std::vector<double>& corner, double& size, int& counter);
  // Bit i set: the upper half along coordinate i (a point on the mid-plane is upper).
  unsigned childIndex(const double* point) const;
  std::shared_ptr<OctreeCell> getOrCreateChild(unsigned index, int& counter, double halfSize);

  int64_t nChildren;
  std::map<unsigned, std::shared_ptr<OctreeCell>> children;
  std::weak_ptr<OctreeCell> parent;
  std::vector<double> corner;
  int dimension;
  double precision;
  double finestSize;
  int number = kRootNumber;
  std::vector<double> childCorner;
  double size;
};
