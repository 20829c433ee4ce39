// Initial displacements and the rock of every mechanics cell: elastic,
// plastic, poroelastic, thermal and reference values, the Lame constants
// derived from E and nu, the region count and the stiffness tensors.
#include <functional>
#include <set>
#include <string>

#include "core/Fatal.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/SetupInput.h"
#include "input/GeomechanicsInputData.h"

namespace {
// Calls set(cell, value) for each cell that the per-cell array covers.
void perCell(const GeomechanicsInputData& in, int kind, std::vector<MeshCell>& cells,
             const std::function<void(MeshCell&, double)>& set) {
  // Stops at the shorter of the two, so an empty array sets nothing and cells beyond its end keep
  // what they had. Where several calls set the same field, the last one wins.
  const auto values = in.data(kind);
  for (std::size_t c = 0; c < cells.size() && c < values.size(); ++c) set(cells[c], values[c]);
}
}  // namespace

void GeomechanicalDataSet::setupInitialConditions() {
  const auto values = inputData->data(GM_NODE_INITDISP);
  initialDisplacements.assign(values.begin(), values.end());
  if (values.size() / dimension == static_cast<std::size_t>(nodeCount) && !values.empty()) {
    initialDisplacementGiven = true;
    return;
  }
  // Having no values at all is accepted and leaves initialDisplacementGiven as it was; a count
  // that fails the test above ends the run.
  if (values.empty()) return;
  fatalError(1, "GMNODE_INITDISP (GMINITDISP) keyword: " + std::to_string(values.size()) + " values for " +
                    std::to_string(nodeCount) + " nodes.\n" +
                    " ERROR: Initial displacement not consistant (number of entries != 3 * number of verticies)\n");
}

// The order of the steps is the precedence of the inputs: whole-model references come before
// per-cell ones, and keywords that fill several fields before those that set just one. Moving a
// general keyword further down would overwrite the specific values.
void GeomechanicalDataSet::setupRockProperties() {
  const GeomechanicsInputData& in = *inputData;
  // The cells carry the rock defaults from their construction by the geometry step.
  const auto ref = in.data(GM_REFSTRESS);
  // Takes as many of the three references as are given. The volumetric stress changes sign here
  // and in the per-cell input below, so both sources store the same convention.
  for (MeshCell& c : cells) {
    if (ref.size() >= 1) c.referencePressure = ref[0];
    if (ref.size() >= 2) c.referenceVolumetricStress = -ref[1];
    if (ref.size() >= 3) c.referenceTemperature = ref[2];
  }

  // E and nu are required for every cell: the Lame constants need both.
  const auto young = in.data(GM_CELL_YOUNG);
  const auto poisson = in.data(GM_CELL_POISSON);
  // Must precede the loop that derives the Lame constants, which indexes both arrays by cell
  // without a check. Surplus values are accepted and not used.
  if (young.size() < cells.size() || poisson.size() < cells.size())
    fatalError(1, "GMCELL_YOUNG / GMCELL_POISSON keywords: Young's modulus and Poisson's ratio must be given for "
                  "every mechanics cell. Exit...\n");

  // With 0.8 here and 0.6 from GM_CELL_BIOT_FLOW, a cell ends up with 0.8 for the Biot coefficient
  // and plasticBeta, and 0.6 for the flow coefficient.
  perCell(in, GM_CELL_BIOT, cells, [](MeshCell& c, double v) {
    c.biotCoefficient = v;
    c.biotFlowCoefficient = v;
    c.plasticBeta = v;
  });
  perCell(in, GM_CELL_BIOT_FLOW, cells, [](MeshCell& c, double v) { c.biotFlowCoefficient = v; });
  perCell(in, GM_CELL_PLASTIC_BETA, cells, [](MeshCell& c, double v) { c.plasticBeta = v; });
  perCell(in, GM_CELL_ISO_HARD_MODULUS, cells, [](MeshCell& c, double v) { c.isoHardeningModulus = v; });
  perCell(in, GM_CELL_THERMAL_EXPANSION, cells, [](MeshCell& c, double v) {
    c.thermalExpansion = v;
    // Stands unless GM_CELL_PORE_THERMAL_EXPANSION, read next, gives its own value; 1e-5 gives
    // 3e-5.
    c.poreThermalExpansion = 3.0 * v;
  });
  perCell(in, GM_CELL_PORE_THERMAL_EXPANSION, cells, [](MeshCell& c, double v) { c.poreThermalExpansion = v; });
  perCell(in, GM_REF_PRESSURE, cells, [](MeshCell& c, double v) { c.referencePressure = v; });
  perCell(in, GM_REF_VOLSTRESS, cells, [](MeshCell& c, double v) { c.referenceVolumetricStress = -v; });
  perCell(in, GM_REF_TEMPERATURE, cells, [](MeshCell& c, double v) { c.referenceTemperature = v; });

  for (std::size_t i = 0; i < cells.size(); ++i) {
    MeshCell& c = cells[i];
    const double E = young[i], nu = poisson[i];
    c.lameLambda = nu * E / (1.0 + nu) / (1.0 - 2.0 * nu);
    c.shearModulus = 0.5 * E / (1.0 + nu);
    // For E = 10 and nu = 0.25, lambda and the shear modulus are both 4, and this is 6.667 times
    // unitScale. The other moduli stay unscaled, so this value differs from lameBulkModulus by
    // that factor.
    c.bulkModulus = (c.lameLambda + 0.6666666666666666 * c.shearModulus) * unitScale;
    c.penaltyModulus = (1.0 - nu) * E / (1.0 + nu) * (1.0 - 2.0 * nu) * (1.0 - 2.0 * nu) * (1.0 - 2.0 * nu);
  }

  // Regions 0, 1 and 3 give a count of 3, so a cell in region 3 is refused below.
  std::set<int> distinct;
  for (const MeshCell& c : cells) distinct.insert(c.region);
  regionCount = static_cast<int>(distinct.size());
  // Regions index per-region lists: they run from 1 without gaps.
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i].region >= regionCount)
      setupError("GMCELL_REGION keyword: cell " + std::to_string(i + 1) + " has region " +
                 std::to_string(cells[i].region + 1) + " but only " + std::to_string(regionCount) +
                 " regions are used; number the regions from 1 without gaps. Exit...\n");

  const auto tensors = in.data(GM_REGION_CIJ);
  cij.clear();
  int tensorCount = 0;
  if (!tensors.empty()) {
    cij.assign(tensors.begin(), tensors.end());
    cijDefined = true;
    tensorCount = static_cast<int>(tensors.size() / 36);
  }
  cijRegionCount = 0;
  // If cijDefined was already set on entry and no tensors are read, the count is 0 and the run
  // ends. More tensors than regions are accepted.
  if (cijDefined) {
    // Every cell's region needs its own tensor.
    if (tensorCount < 1 || regionCount > tensorCount)
      fatalError(1, "GMREGION_CIJ (GMCIJ) keyword: " + std::to_string(tensorCount) + " tensors for " +
                        std::to_string(regionCount) + " regions.\n Region index error. See CIJ description.\n");
    cijRegionCount = regionCount;
  }

  perCell(in, GM_CELL_DENSITY, cells, [](MeshCell& c, double v) { c.density = v; });
  perCell(in, GM_CELL_PERM_PORO_POW_N, cells, [](MeshCell& c, double v) { c.permPoroExponent = v; });
  perCell(in, GM_CELL_MODEL, cells,
          [](MeshCell& c, double v) { c.modelType = truncateToInt(v, "GMCELL_MODEL"); });
  perCell(in, GM_CELL_COHESION, cells, [this](MeshCell& c, double v) {
    const double q = v / unitScale;
    // A quotient above 5000 is replaced by the marker -999, while 5000 itself is kept. Cells
    // without an input value do not pass here and keep their default of 1e10.
    c.cohesion = q > 5000.0 ? -999.0 : q;
  });
  perCell(in, GM_CELL_FRICTION, cells, [](MeshCell& c, double v) {
    c.frictionAngle = v;
    // Dilation follows friction unless GM_CELL_DILATION, applied afterwards, sets it.
    c.dilationAngle = v;
  });
  perCell(in, GM_CELL_DILATION, cells, [](MeshCell& c, double v) { c.dilationAngle = v; });
}
