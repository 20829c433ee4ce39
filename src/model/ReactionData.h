#pragma once
// Reaction input of an input section (and of the input in force): counts,
// element/ion/mineral data, stoichiometry, rate-law records and switches.
#include <string>
#include <vector>

#include "core/ADVector.h"
#include "model/ERAMatrix.h"

// "KINRXNDATA" records, one list per rate law.
struct MineralRateRecord {  // law 0, "MINDISSPREC"
  int solid = 0;
  double lnK = 0.0;
  double k = 0.0;
  double Ea = 0.0;
  double hPlusExponent = 0.0;
  int areaMode = 0;
  int direction = 0;
  int saturationMode = 0;
};

struct AnorthiteRateRecord {  // law 1, "MINDISSANORTHITE"
  int tag = 0;
  double exponent = 0.0;
  double k = 0.0;
  double c1 = 0.0;
  double c2 = 0.0;
  double Ea = 0.0;
  int species = 0;
  int solid = 0;
};

struct ElementaryRateRecord {  // law 2, "ELEMENTARYRATELAW"
  int tag = 0;
  double k = 0.0;
  double Ea = 0.0;
};

struct SurfaceRateRecord {  // law 3, "ANORTHVARSURFACE"
  int solid = 0;
  double k = 0.0;
  double Ea = 0.0;
};

class ReactionData {
 public:
  ReactionData() = default;
  ReactionData(const ReactionData&) = default;
  ReactionData& operator=(const ReactionData&) = default;
  virtual ~ReactionData() = default;

  // Level-2 echo of the four counts.
  void print() const;
  // kineticMinerals := ns bits; bit i set when mineral i has a non-zero
  // coefficient in some kinetic row.
  void markStoichiometryColumns(int nc, int np);
  // Coefficient of a species in reaction row: a fluid species (below NC)
  // summed over the np phase blocks, a solid from the solid block.
  double stoichiometry(int row, int species, int NC, int np) const;
  // The same with NC and np of the run's property layout.
  double stoichiometry(int row, int species) const;
  // After a converged step, for one cell: the salt law's dissolution leaves
  // the stored salt, and a cell whose water vanished stores its dissolved
  // moles. Rows in the run's property layout; old values from the step start.
  void updateMinerals(const ADScalar* properties, const double* oldProperties, int cell);
  // Entry i of the record list of kinetic reaction i's law.
  int kineticRecord(int i) const {
    return static_cast<size_t>(i) < kineticRecordIndex.size() ? kineticRecordIndex[i] : i;
  }

  int rxnModel = 0;  // 0 none, 1 "GENERAL", 2 "CO2_SEQ"
  int ionCount = 0;
  int ns = 0;
  int nElems = 0;
  std::vector<std::string> elementNames;
  std::vector<double> ionMolarWeights;
  std::vector<double> ionCharges;
  std::vector<double> ionElectrolyteSizes;
  std::vector<double> ionInitialMolalities;  // ion-major per cell
  std::vector<double> mineralMolarWeights;
  std::vector<double> mineralMolarVolumes;
  std::vector<double> mineralInitialConcentrations;  // mineral-major per cell
  std::vector<double> mineralSpecificAreas;
  std::vector<std::string> mineralNames;
  std::vector<double> elementComposition;  // entry e + j * nElems
  int nkr = 0;
  std::vector<int> kineticTypes;
  std::vector<MineralRateRecord> mineralDissolutionData;
  std::vector<AnorthiteRateRecord> anorthiteDissolutionData;
  std::vector<ElementaryRateRecord> elementaryRateData;
  std::vector<SurfaceRateRecord> anorthiteSurfaceData;
  int neqr = 0;
  std::vector<double> equilibriumLogK;  // natural logarithms
  // neqr + nkr rows (equilibrium first) of np * (nc + ionCount) + ns entries.
  std::vector<std::vector<double>> stoichiometricMatrix;
  std::vector<double> kineticRateCutoff;
  bool rxnMode1 = true;
  bool rxnMode2 = true;
  bool solidPoreVolume = false;
  bool ionicStrengthLaw = false;
  double rxnParameter = 1e-10;
  bool rxnSwitch3 = true;
  bool rxnSwitch4 = false;
  std::vector<bool> reactionCells;    // per cell
  std::vector<bool> logXcp;           // per component (nc + ionCount)
  std::vector<bool> kineticMinerals;  // per mineral
  double saturationThreshold = 0.01;

  // Run-time state of the input in force, kept by the reaction system and
  // the reservoir module.
  std::vector<double> equilibriumScale;      // r + neqr * cell
  std::vector<double> solidVolumeReference;  // per cell; -32600.0 until first evaluated
  std::vector<double> referencePermX, referencePermY, referencePermZ;
  SolidERAMatrix solidEra;
  std::vector<double> storedAmount;    // salt law: cell * NC + k
  ADVector ionicRate;                  // salt law: per cell
  std::vector<double> ionicRateShare;  // salt law: cell * NC + k
  int h2oIndex = -1, co2Index = -1, hPlusIndex = -1;
  // Position of each kinetic reaction among the reactions of its law, so
  // that decks mixing laws read each law's own records.
  std::vector<int> kineticRecordIndex;
  // The cells hold a restart's minerals and species: their set-up keeps them.
  bool mineralsRestored = false;
};

// Phase that holds the brine: the water phase, or, in the two-phase
// compositional runs (gas 0, liquid 1, no water phase), the liquid.
int aqueousPhaseIndex();

// First-pass value of solidVolumeReference.
constexpr double kUnsetSolidVolume = -32600.0;
