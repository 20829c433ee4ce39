/*
 * Finds the leaf of a lazily divided octree that holds a point. The descent starts at the cell it
 * is called on, picks a child by comparing the point with the mid-planes, creates that child if it
 * is missing, and stops on edge length. A child is owned by its parent's map, so the raw pointer
 * used in the descent stays valid while the root lives.
 */
#include "compositional_space/OctreeCell.h"

#include <cmath>
#include <string>

#include "core/Fatal.h"
#include "core/Logger.h"

OctreeCell::OctreeCell(int d, double prec, double finest, const std::vector<double>& c, double s)
    : nChildren(int64_t{1} << d), corner(c), dimension(d), precision(prec), finestSize(finest),
      childCorner(static_cast<std::size_t>(d), 0.0), size(s) {}

OctreeCell::OctreeCell(const std::shared_ptr<OctreeCell>& p, const std::vector<double>& c, double s)
    : nChildren(p->nChildren), parent(p), corner(c), dimension(p->dimension), precision(p->precision),
      finestSize(p->finestSize), childCorner(static_cast<std::size_t>(p->dimension), 0.0), size(s) {}

void OctreeCell::locate(const double* x, int& leafNumber, std::vector<double>& leafCorner, double& leafSize,
                        int& counter) {
  OctreeCell* cell = this;
  while (true) {
    double q = cell->dimension * cell->size;
    for (int i = 0; i < cell->dimension; ++i) {
      const double c = cell->corner[static_cast<std::size_t>(i)];
      // Written as a negated test so that a NaN coordinate, which fails both comparisons, is
      // refused too.
      if (!(c <= x[i] && x[i] <= c + cell->size)) {
        // The point left the unit cube of the tabulated space: the CSAT sizes
        // and tolerances do not fit the compositions met.
        fatalError(1, "CSAT keyword: a composition met in the run lies outside the tabulated space "
                      "(coordinate " + std::to_string(i + 1) + " is " + std::to_string(x[i]) +
                      "): check the sizes and tolerances of CSAT.\nOut of bounds problem\n");
      }
      q += c;
    }
    // A cell reaching beyond the plane sum = 1.001 divides down to the finest size.
    if (cell->size < 2.0 * cell->precision && (q < 1.001 || cell->size < 2.0 * cell->finestSize)) {
      leafNumber = cell->number;
      leafSize = cell->size;
      leafCorner = cell->corner;
      return;
    }
    // With precision 0.1 a unit root halves to 0.5, 0.25 and 0.125, the first edge below 0.2.
    cell = cell->getOrCreateChild(cell->childIndex(x), counter, cell->size * 0.5).get();
  }
}

unsigned OctreeCell::childIndex(const double* x) const {
  unsigned index = 0;
  for (int i = dimension - 1; i >= 0; --i) {
    index <<= 1;
    if (std::fabs(x[i] - corner[static_cast<std::size_t>(i)]) >= size / 2.0) index |= 1u;
  }
  return index;
}

std::shared_ptr<OctreeCell> OctreeCell::getOrCreateChild(unsigned index, int& counter, double halfSize) {
  const auto found = children.find(index);
  if (found != children.end()) return found->second;
  for (int i = 0; i < dimension; ++i)
    childCorner[static_cast<std::size_t>(i)] = corner[static_cast<std::size_t>(i)] + ((index >> i) & 1u) * halfSize;
  // shared_from_this needs this cell to be held by a shared_ptr already, the root included.
  auto child = std::make_shared<OctreeCell>(shared_from_this(), childCorner, halfSize);
  // Inner cells take numbers too, so leaf numbers can have gaps.
  child->number = counter++;
  children.emplace(index, child);
  return child;
}
