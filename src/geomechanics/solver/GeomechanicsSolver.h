#pragma once
// The geomechanics module. GlobalData keeps a link to it and, with coupled
// geomechanics, deletes it at exit through this virtual destructor.
class GeomechanicsSolver {
 public:
  virtual ~GeomechanicsSolver() = default;
};
