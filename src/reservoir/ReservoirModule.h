#pragma once
// The reservoir module of a flow model: what the driver needs of it, and the
// per-connection data that the formulation's flux terms read.
#include <cstddef>
#include <vector>

#include "core/ADScalar.h"
#include "input/ConnectionFluxStencil.h"
#include "simulation/SystemModule.h"
#include "simulation/UnknownSet.h"

class AimController;
class FlowMechanicsCoupling;
class UnknownSet;

// Where the flux assembly hands, per connection with a gravity term, the
// phases' gravity parts and the sum of upstream mobility times potential.
class TrustRegionFeed {
 public:
  virtual ~TrustRegionFeed() = default;
  virtual void chopUpdate(const UnknownSet& rows, int cell1, int cell2, const double* gravityPart, double total) = 0;
};

class ReservoirModule : public SystemModule {
 public:
  using SystemModule::SystemModule;
  // Cell properties of cells 0 .. count - 1 from their current unknowns.
  virtual void updateProperties(AimController* controller, int count) = 0;

  // Property row and status of a cell (the first block kind of the unknowns).
  ADScalar* cellRow(int cell) const {
    UnknownBlock& b = unknowns->blocks[0];
    return b.values.begin + static_cast<size_t>(cell) * b.width;
  }
  int cellStatus(int cell) const { return unknowns->blocks[0].status[cell]; }
  // Phase p is in the phase list of status s (never for the pressure-only status).
  bool phasePresent(int s, int p) const {
    const size_t bit = static_cast<size_t>(s) * presenceWidth + p;
    return s >= 0 && bit < statusPhasePresence.size() && statusPhasePresence[bit];
  }
  // statusPhasePresence from the catalogue's phase lists (statuses 0 .. S - 2).
  void buildStatusPhasePresence(const std::vector<std::vector<int>>& statusPhases, int np);

  std::vector<bool> statusPhasePresence;  // bit s * np + p
  int presenceWidth = 0;                  // np
  const std::vector<ConnectionFluxStencil>* connections = nullptr;
  std::vector<ADScalar> connectionGravity;  // -g times the stencil of the depths
  TrustRegionFeed* trustRegionFeed = nullptr;   // set with the TRUSTREGION update option
  FlowMechanicsCoupling* mechanics = nullptr;   // set with coupled or sequential geomechanics
};
