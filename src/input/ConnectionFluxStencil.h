#pragma once
// One connection of the flow grid: its stencil cells and the coefficients
// that weight their potentials. Kind 0 is a linear stencil; kinds 1 to 5 are
// the nonlinear stencils, whose cells are followed by group sizes and the
// local indices of the groups, and whose coefficients start with the kind's
// fixed coefficients, then one weight per local index.
// The arrays hold two elements in place: most connections are two-point, and
// a million-cell grid has millions of them.
#include <cstdint>

#include "core/ADScalar.h"
#include "core/SmallVector.h"

class ConnectionFluxStencil {
 public:
  // An empty kind-0 record; the connection keywords size it.
  ConnectionFluxStencil() = default;
  ConnectionFluxStencil(const ConnectionFluxStencil& other);
  ConnectionFluxStencil& operator=(const ConnectionFluxStencil& other);
  ConnectionFluxStencil(ConnectionFluxStencil&&) noexcept = default;
  ConnectionFluxStencil& operator=(ConnectionFluxStencil&&) noexcept = default;
  ~ConnectionFluxStencil() = default;

  // Kind 0 with n cells and n coefficients of each array.
  void resize(int n);
  void resizeKind1(int n, int g1, int g2, int g3, int g4);
  void resizeKind2(int n, int g1, int g2);
  void resizeKind3(int n, int g1, int g2);
  void resizeKind4(int n, int g1, int g2);
  void resizeKind5(int n, int g1, int g2);

  // Fixed coefficients of a nonlinear kind (8, 4, 5, 2, 1; 0 for kind 0).
  static int fixedCoefficientCount(int kind);

  // result += scale * multiplier * flux of the values that source(cell) gives,
  // by the stencil's kind; an unknown kind adds nothing. computeFlux takes AD
  // cell values (derivatives kept), evaluateAD plain numbers (derivatives only
  // from the coefficients and the multiplier), evaluate plain numbers without
  // derivatives. Defined in reservoir/StencilEvaluation.h.
  template <class Source>
  void computeFlux(ADScalar& result, double scale, const Source& source) const;
  template <class Source>
  void evaluateAD(ADScalar& result, double scale, const Source& source) const;
  template <class Source>
  void evaluate(double& result, double scale, const Source& source) const;

  // Millions of records: the kind (0 to 5) and the direction (-1 to 2)
  // share the cell count's word.
  int16_t kind = 0;
  int16_t direction = -1;  // 0, 1, 2 along x, y, z of a Cartesian grid; -1 for listed connections
  int cellCount = 0;       // cells of the stencil, the connection's two cells first
  SmallVector<int, 2> indices;
  SmallVector<ADScalar, 2> coefficients;
  SmallVector<double, 2> conductionCoefficients;  // plain numbers: no input gives them derivatives
  double area = 0.0;
  ADScalar multiplier = 1.0;

 private:
  void sizeArrays(int kind, int n, int groupTotal, int groupCount);
};
