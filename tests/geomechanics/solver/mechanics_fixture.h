#pragma once
// A data set of small hexahedral meshes held by a local GlobalData, with the
// rock of every cell set directly, for the constitutive and contact tests.
#include <memory>
#include <string>

#include "geomechanics/model/mesh_decks.h"

namespace mechfixture {

struct Rock {
  int modelType = 1;
  double shear = 1.0;
  double lambda = 1.0;
  double friction = 30.0;
  double cohesion = 0.1;
  double hardening = 0.0;
  double biot = 1.0;
  double thermal = 0.0;
};

inline void setRock(GeomechanicalDataSet& ds, const Rock& r) {
  for (MeshCell& c : ds.cells) {
    c.modelType = r.modelType;
    c.shearModulus = r.shear;
    c.lameLambda = r.lambda;
    c.frictionAngle = r.friction;
    c.cohesion = r.cohesion;
    c.isoHardeningModulus = r.hardening;
    c.biotCoefficient = r.biot;
    c.thermalExpansion = r.thermal;
  }
}

// g owns the data set built from the deck, in place of any earlier one.
inline GeomechanicalDataSet& buildInto(GlobalData& g, const std::string& deck, int flowCells = 64, int connections = 0) {
  delete g.geomechanicalDataSet;
  g.geomechanicalDataSet = meshdecks::buildDataSet(g, deck, flowCells, connections).release();
  return *g.geomechanicalDataSet;
}
}  // namespace mechfixture
