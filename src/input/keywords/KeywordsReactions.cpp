// Reaction keywords: the chemistry of the run into the section's ReactionData,
// and the component table into the run's StatusSet.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <sstream>
#include <string_view>
#include <utility>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "input/InputSection.h"
#include "input/Keywords.h"
#include "input/OptionParsers.h"
#include "input/Tokenizer.h"
#include "input/DeckLocation.h"
#include "input/ValueChecks.h"

namespace {
using Handler = void (Keywords::*)();

// Factor from decimal to natural logarithms, about 2.302585: a deck value of -2 is kept as
// -4.60517. EQUILRXNDATA and the type 0 record of KINRXNDATA multiply by it.
const double kLn10 = std::log(10.0);

// These shorthands look at the section that is current at the call, so a handler sees the counts
// as read so far. A keyword that sizes its data by nc, np, nb, ns or the reaction counts has to
// come after the keywords that set them.
ReactionData& rxn(Keywords& k) { return k.currentSection->reactions; }
int nc(Keywords& k) { return k.currentSection->fluid.nc; }
int np(Keywords& k) { return k.currentSection->fluid.np; }
int nb(Keywords& k) { return k.currentSection->grid.nb; }

// One whitespace-separated value taken straight from the stream. A value that
// does not read would leave the stream failed for the rest of the deck.
template <class T>
T extract(Keywords& k, const std::string& message) {
  T value{};
  if (!(*k.currentStream >> value)) fatalError(1, message);
  return value;
}

// readDoubles semantics (the list grows, never shrinks) with the count read.
std::size_t readOver(std::istream& in, std::vector<double>& target) {
  // The values go through a local list so that the caller learns how many this keyword gave, not
  // how long the kept list is. Three values read over a list of five replace the first three,
  // leave the last two and return 3.
  std::vector<double> values;
  readDoubles(in, values);
  if (target.size() < values.size()) target.resize(values.size());
  std::copy(values.begin(), values.end(), target.begin());
  return values.size();
}

// Molar weights and volumes are given per kilo-unit; the first n are scaled.
// The count is that of the values read: entries kept from an earlier keyword
// (a copied section) are already scaled and must not be scaled again.
void readScaled(Keywords& k, std::vector<double>& target, int n, const std::string& keyword) {
  std::vector<double> values;
  readDoubles(*k.currentStream, values);
  checkPositive(values);
  // Both checks come before target is touched, and the scaling loop below relies on the count: it
  // writes target[0] to target[n - 1].
  if (!checkParameterCount(values, keyword, n)) fatalExit(1);
  if (target.size() < values.size()) target.resize(values.size());
  std::copy(values.begin(), values.end(), target.begin());
  // A deck value of 18 is kept as 0.018. Values read beyond the first n are stored as given.
  for (int i = 0; i < n; ++i) target[i] *= 0.001;
}

// Where REACTION_STOICHIOMETRIC_COEFF was read, for the balance checks made
// once the deck is read.
std::string& stoichiometryPlace() {
  // One string for the whole program: each REACTION_STOICHIOMETRIC_COEFF overwrites it, so a
  // balance message names the place of the last one read. It stays empty until the first, and the
  // message then starts without a place.
  static std::string place;
  return place;
}

// One value per species for every cell, or the full species-major list.
void readPerSpeciesAndCell(Keywords& k, std::vector<double>& target, int species, const std::string& keyword) {
  std::vector<double> values;
  readDoubles(*k.currentStream, values);
  checkPositive(values);
  // A negative cell count is taken as 0, so that the products and the size of the list below
  // cannot become negative.
  const long cells = nb(k) > 0 ? nb(k) : 0;
  const long full = static_cast<long>(species) * cells;
  const long count = static_cast<long>(values.size());
  // For 2 species and 100 cells, 2 or 200 values pass and anything between is refused. With a
  // single cell the two forms are the same list.
  if (count != species && count != full) {
    logMsg(0) << keywordLocation() << keyword << " keyword: Either " << species << " or " << full
              << " parameters have to be specified for this keyword. You have specified " << count
              << " parameters. Exit...\n";
    fatalExit(1);
  }
  target.assign(static_cast<std::size_t>(full), 0.0);
  if (count == full) {
    std::copy(values.begin(), values.end(), target.begin());
    return;
  }
  // The single values are spread in species-major order: with 3 cells, the values 5 and 7 become 5
  // 5 5 7 7 7, so the entry of species c in cell i is at c * cells + i.
  for (long c = 0; c < species; ++c)
    for (long i = 0; i < cells; ++i) target[c * cells + i] = values[c];
}

void logBits(const char* title, const std::vector<std::vector<bool>>& rows, const char* separator) {
  LogTee& log = logMsg(2);
  log << title << "\n";
  for (const auto& row : rows) {
    for (bool bit : row) log << bit << separator;
    log << "\n";
  }
}

// Fields of a KINRXNDATA record; a token that does not convert is reported and leaves 0.
int intWord(const std::vector<std::string>& w, int i) {
  // The item number i counts from 1, as in the deck, and the caller must have made sure that the
  // record has that many words. Parsing goes into a separate variable so that a refused token
  // gives 0 whatever the parser left in it.
  int v = 0, parsed = 0;
  if (parseValueOrDefault(w[i - 1], parsed, false, true)) v = parsed;
  return v;
}
double doubleWord(const std::vector<std::string>& w, int i) {
  double v = 0.0, parsed = 0.0;
  if (parseValueOrDefault(w[i - 1], parsed, false)) v = parsed;
  return v;
}
// The mineral law reads its log K, H+ exponent, direction and saturation mode
// with their signs: its rate is 0 unless the saturation mode is negative.
int signedIntWord(const std::vector<std::string>& w, int i) {
  int v = 0, parsed = 0;
  if (parseValueOrDefault(w[i - 1], parsed, false, false)) v = parsed;
  return v;
}
double signedDoubleWord(const std::vector<std::string>& w, int i) {
  // The minus sign is taken off, the magnitude is parsed like any other number and then negated:
  // "-3.5" parses "3.5" and returns -3.5. A lone "-" has no magnitude and goes to doubleWord as it
  // stands.
  const std::string& token = w[i - 1];
  if (token.size() < 2 || token[0] != '-') return doubleWord(w, i);
  double parsed = 0.0;
  return parseValueOrDefault(token.substr(1), parsed, false) ? -parsed : 0.0;
}
}  // namespace

namespace {
// The one list behind running a keyword, recognising its name and listing the names, so a new
// keyword needs just a row here and a larger count. The count must match the rows: too small does
// not compile, and too large leaves entries with an empty name and a null handler.
constexpr std::array<std::pair<std::string_view, Handler>, 23> kReactionTable{{
      {"RXNMODEL", &Keywords::RXNMODELKeyword},
      {"NELEMENTS", &Keywords::NELEMENTSKeyword},
      {"ELEMS", &Keywords::genericELEMS},
      {"COMPELEMMATRIX", &Keywords::COMPELEMMATRIXKeyword},
      {"IONMOLARWEIGHT", &Keywords::IONMOLARWEIGHTKeyword},
      {"IONCHARGE", &Keywords::genericIONCHARGE},
      {"IONELECTROLYTESIZE", &Keywords::genericIONELECTROLYTESIZE},
      {"IONINITMOLALITY", &Keywords::IONINITMOLALITYKeyword},
      {"NKINETICS", &Keywords::NKINETICSKeyword},
      {"KINRXNDATA", &Keywords::KINRXNDATAKeyword},
      {"NEQUILIBRIUM", &Keywords::NEQUILIBRIUMKeyword},
      {"EQUILRXNDATA", &Keywords::EQUILRXNDATAKeyword},
      {"REACTION_STOICHIOMETRIC_COEFF", &Keywords::REACTION_STOICHIOMETRIC_COEFFKeyword},
      {"MINERALS", &Keywords::genericMINERALS},
      {"MINMOLWEIGHT", &Keywords::MINMOLWEIGHTKeyword},
      {"MINMOLVOLUME", &Keywords::MINMOLVOLUMEKeyword},
      {"INITMINCONC", &Keywords::INITMINCONCKeyword},
      {"MINSPECAREA", &Keywords::genericMINSPECAREA},
      {"KINETICRATECUTOFF", &Keywords::genericKINETICRATECUTOFF},
      {"RXNPARAMS", &Keywords::RXNPARAMSKeyword},
      {"COMPONENTTABLE", &Keywords::COMPONENTTABLEKeyword},
      {"MODELRXNINBLOCK", &Keywords::MODELRXNINBLOCKKeyword},
      {"LOGXCPTABLE", &Keywords::LOGXCPTABLEKeyword},
}};

// The match is exact, including case, and a word outside the table gives a null handler, which
// isReactionKeywordName uses as its answer.
Handler reactionHandler(const std::string& word) {
  for (const auto& [name, handler] : kReactionTable)
    if (name == word) return handler;
  return nullptr;
}
}  // namespace

bool Keywords::reactionKeywords(const std::string& word) { return runHandler(reactionHandler(word)); }

bool Keywords::isReactionKeywordName(const std::string& word) { return reactionHandler(word) != nullptr; }

// The views point at the string literals of the table, so they stay valid after the returned list
// is gone.
std::vector<std::string_view> Keywords::reactionKeywordNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : kReactionTable) names.push_back(entry.first);
  return names;
}

// The number of names is not compared with NELEMENTS here. Where a name is lacking,
// checkReactionInput prints the element's number instead.
void Keywords::genericELEMS() { readStrings(*currentStream, rxn(*this).elementNames); }
void Keywords::genericMINERALS() { readStrings(*currentStream, rxn(*this).mineralNames); }
// The lists below are indexed by species or solid number: one short of the
// count would be read past its end.
void Keywords::genericIONCHARGE() {
  // Unlike the lists of areas and cutoffs, this one does not go through checkPositive, because the
  // charge of an anion is negative.
  readDoubles(*currentStream, rxn(*this).ionCharges);
  // Entry k is the charge of fluid species k + 2.
  const int charged = std::max(nc(*this) + rxn(*this).ionCount - 2, 0);
  // With nc = 2 and 5 ions the count is 2 + 5 - 2 = 5. Fewer than two species in all would make it
  // negative, hence the floor of 0.
  if (!checkParameterCount(rxn(*this).ionCharges, "IONCHARGE", charged)) fatalExit(1);
}
void Keywords::genericIONELECTROLYTESIZE() { readDoubles(*currentStream, rxn(*this).ionElectrolyteSizes); }
void Keywords::genericMINSPECAREA() {
  readDoubles(*currentStream, rxn(*this).mineralSpecificAreas);
  checkPositive(rxn(*this).mineralSpecificAreas);
  if (!checkParameterCount(rxn(*this).mineralSpecificAreas, "MINSPECAREA", std::max(rxn(*this).ns, 0))) fatalExit(1);
}
void Keywords::genericKINETICRATECUTOFF() {
  ReactionData& r = rxn(*this);
  readDoubles(*currentStream, r.kineticRateCutoff);
  checkPositive(r.kineticRateCutoff);
  // Fluid species first, then the solids.
  if (!checkParameterCount(r.kineticRateCutoff, "KINETICRATECUTOFF", std::max(nc(*this) + r.ionCount + r.ns, 0)))
    fatalExit(1);
}

// Cross-checks what separate keywords gave, which no single handler can do while the deck is still
// being read. The order matters: the size checks come first because the balance and rate-law loops
// index the matrix rows and kineticTypes by the reaction counts without testing them again. The
// first mismatch found ends the run.
void Keywords::checkReactionInput(const InputSection& section) {
  const ReactionData& r = section.reactions;
  // A section with reaction model 0 and no reactions passes at once, even if it holds other
  // reaction data.
  if (r.rxnModel == 0 && r.nkr <= 0 && r.neqr <= 0) return;
  const int NC = section.fluid.nc + r.ionCount, ns = std::max(r.ns, 0);
  const int rows = std::max(r.neqr, 0) + std::max(r.nkr, 0);
  auto refuse = [](const std::string& message) { fatalError(1, message + " Exit...\n"); };
  if (static_cast<int>(r.kineticTypes.size()) < r.nkr)
    refuse("NKINETICS gives " + std::to_string(r.nkr) + " kinetic reactions but KINRXNDATA describes " +
           std::to_string(r.kineticTypes.size()) + ".");
  if (static_cast<int>(r.equilibriumLogK.size()) < r.neqr)
    refuse("EQUILRXNDATA keyword should be followed by the proper number of equilibrium constants.");
  // A row holds one block of NC species for each phase, then the solids: 2 phases, 7 species and 3
  // solids make 2 * 7 + 3 = 17 columns.
  const size_t width = static_cast<size_t>(section.fluid.np) * NC + ns;
  // Rows beyond the needed number are accepted. When there are too few, the flag is already set
  // and the loop does not start, so it cannot index past the last row.
  bool shortRow = static_cast<int>(r.stoichiometricMatrix.size()) < rows;
  for (int i = 0; i < rows && !shortRow; ++i) shortRow = r.stoichiometricMatrix[i].size() != width;
  if (rows > 0 && shortRow)
    refuse("REACTION_STOICHIOMETRIC_COEFF keyword should give " + std::to_string(rows) + " rows of " +
           std::to_string(width) + " coefficients for the counts of MODEL, NEQUILIBRIUM and NKINETICS.");
  // A reaction must keep every element and the charge: the equilibrium rows
  // are recombined element by element, and a kinetic one that creates an
  // element (calcium from nothing) would run on with mass that came from
  // nowhere.
  const int E = std::max(r.nElems, 0);
  const std::string place = stoichiometryPlace();
  auto reactionName = [&](int q) {
    // Equilibrium reactions fill the first rows and kinetic ones follow. With 2 equilibrium
    // reactions, row 3 (counted from 0) is kinetic reaction 2.
    return q < r.neqr ? "equilibrium reaction " + std::to_string(q + 1)
                      : "kinetic reaction " + std::to_string(q - r.neqr + 1);
  };
  // Here j runs over the fluid species and then the solids, as in the columns of COMPELEMMATRIX,
  // while a matrix row has np species blocks before its solids. With 2 phases and 7 species, j = 8
  // is the second solid and lies in column 14 + 8 - 7 = 15.
  auto coefficient = [&](int q, int j) {
    return j < NC ? r.stoichiometry(q, j, NC, section.fluid.np)
                  : r.stoichiometricMatrix[q][static_cast<size_t>(section.fluid.np) * NC + j - NC];
  };
  // Without elements, or with a composition table too small for these counts, the element balance
  // is not tested.
  if (E > 0 && r.elementComposition.size() >= static_cast<size_t>(E) * (NC + ns)) {
    for (int q = 0; q < rows; ++q)
      for (int e = 0; e < E; ++e) {
        double change = 0.0, size = 0.0;
        for (int j = 0; j < NC + ns; ++j) {
          // The composition is stored with the element index running fastest: with 3 elements,
          // element 1 of species 2 is at 1 + 3 * 2 = 7.
          const double term = r.elementComposition[e + static_cast<size_t>(E) * j] * coefficient(q, j);
          change += term;
          size += std::fabs(term);
        }
        // The tolerance is relative to the sum of the magnitudes, so round-off in large
        // coefficients is not taken for an imbalance. Terms of 40 and -40 allow a change of 8e-8.
        // The comparison includes equality because an element that takes no part gives 0 against
        // 0.
        if (std::fabs(change) <= 1e-9 * size) continue;
        const std::string element =
            static_cast<size_t>(e) < r.elementNames.size() ? r.elementNames[e] : std::to_string(e + 1);
        std::ostringstream amount;
        amount << change;
        refuse(place + "REACTION_STOICHIOMETRIC_COEFF: " + reactionName(q) +
               " is not element-balanced by COMPELEMMATRIX: element " + element + " changes by " + amount.str() +
               ".");
      }
  }
  // Entry k of IONCHARGE is the charge of fluid species k + 2; the first two
  // species and the solids carry none.
  if (!r.ionCharges.empty())
    for (int q = 0; q < rows; ++q) {
      double change = 0.0, size = 0.0;
      // The loop also stops at the end of the charge list, so a species without an entry counts as
      // uncharged.
      for (int j = 2; j < NC && static_cast<size_t>(j - 2) < r.ionCharges.size(); ++j) {
        const double term = r.ionCharges[static_cast<size_t>(j - 2)] * coefficient(q, j);
        change += term;
        size += std::fabs(term);
      }
      if (std::fabs(change) <= 1e-9 * size) continue;
      std::ostringstream amount;
      amount << change;
      refuse(place + "REACTION_STOICHIOMETRIC_COEFF: " + reactionName(q) + " is not charge-balanced by IONCHARGE: "
             "the charge changes by " + amount.str() + ".");
    }
  bool hydrogenIon = false;
  for (const std::string& name : section.fluid.componentNames) hydrogenIon = hydrogenIon || name == "H+";
  // KINRXNDATA keeps a separate list of records for each law, while kineticTypes holds the
  // reactions in deck order. These counters walk the lists in step: for types 0, 2, 0 the first
  // and third reactions take records 0 and 1 of the mineral list. Type 2 only advances its
  // counter, as its record names no solid.
  int counts[4] = {0, 0, 0, 0};
  auto solidOf = [&](int reaction, int solid) {
    if (solid < 0 || solid >= ns)
      refuse("KINRXNDATA: kinetic reaction " + std::to_string(reaction + 1) + " names solid " + std::to_string(solid) +
             ", but MODEL gives " + std::to_string(ns) + " solids (numbered from 0).");
  };
  for (int i = 0; i < r.nkr; ++i) {
    const int type = r.kineticTypes[i];
    const int law = type == 0 || type == 1 || type == 3 ? type : 2;
    const size_t k = static_cast<size_t>(counts[law]++);
    if (law == 0) {
      const MineralRateRecord& e = r.mineralDissolutionData[k];
      solidOf(i, e.solid);
      if (e.hPlusExponent != 0.0 && !hydrogenIon)
        refuse("KINRXNDATA: kinetic reaction " + std::to_string(i + 1) +
               " (MINDISSPREC) has an H+ exponent, but no fluid species is named H+.");
    } else if (law == 1) {
      const AnorthiteRateRecord& e = r.anorthiteDissolutionData[k];
      solidOf(i, e.solid);
      // The record holds the species number less one: a value of 3 stands for fluid species 4.
      // With 7 species the sum must therefore lie between 0 and 6.
      if (e.species + 1 < 0 || e.species + 1 >= NC)
        refuse("KINRXNDATA: kinetic reaction " + std::to_string(i + 1) +
               " (MINDISSANORTHITE) reads the activity of fluid species " + std::to_string(e.species + 1) +
               ", but there are " + std::to_string(NC) + " fluid species (numbered from 0).");
    } else if (law == 3) {
      solidOf(i, r.anorthiteSurfaceData[k].solid);
    }
  }
}

void Keywords::RXNMODELKeyword() {
  std::string word;
  readWord(*currentStream, word);
  upperCase(word);
  parseReactionModel(word, rxn(*this).rxnModel);
}

void Keywords::NELEMENTSKeyword() {
  const char* message =
      "NELEMENTS keyword should be followed by a positive number, if not using element balance rxn do not use this "
      "keyword.  \n";
  const int n = extract<int>(*this, message);
  if (n <= 0) fatalError(1, message);
  rxn(*this).nElems = n;
}

void Keywords::NKINETICSKeyword() {
  const char* message = "NKINETICS keyword should be followed by a non-negative number.\n";
  const int n = extract<int>(*this, message);
  if (n < 0) fatalError(1, message);
  // Only the count is stored. It is compared with the KINRXNDATA records in checkReactionInput, so
  // those two keywords may come in either order.
  rxn(*this).nkr = n;
}

void Keywords::NEQUILIBRIUMKeyword() {
  const char* message = "NEQUILIBRIUM keyword should be followed by a non-negative number.\n";
  const int n = extract<int>(*this, message);
  if (n < 0) fatalError(1, message);
  // EQUILRXNDATA and REACTION_STOICHIOMETRIC_COEFF use this count as they are read, so it has to
  // be set before them.
  rxn(*this).neqr = n;
}

void Keywords::COMPELEMMATRIXKeyword() {
  ReactionData& r = rxn(*this);
  const int columns = nc(*this) + r.ionCount + r.ns;
  const int elements = r.nElems;
  std::vector<double> values;
  readDoubles(*currentStream, values);
  // Counts from NELEMENTS and MODEL may multiply past int; no deck holds that many numbers.
  const long long need = static_cast<long long>(elements) * columns;
  if (!checkParameterCount(values, "COMPELEMMATRIX", static_cast<int>(std::min<long long>(need, INT_MAX))))
    fatalExit(1);
  // Sized only after the count check, and cleared, so nothing of an earlier table remains.
  r.elementComposition.assign(static_cast<std::size_t>(elements) * columns, 0.0);
  LogTee& log = logMsg(2);
  log << "RXN Elem Comp Data:" << "\n";
  for (int e = 0; e < elements; ++e) {
    for (int j = 0; j < columns; ++j) {
      // The deck gives one row per element and the store one group per species, so the table is
      // transposed. With 2 elements and 3 columns, the third value read (e = 0, j = 2) goes to
      // index 0 + 2 * 2 = 4.
      const double v = values[static_cast<std::size_t>(e) * columns + j];
      r.elementComposition[e + static_cast<std::size_t>(j) * elements] = v;
      log << v << " ";
    }
    log << "\n";
  }
}

// A molar weight of 0 turns the species' molality and the solid's volume into
// divisions by zero.
void Keywords::IONMOLARWEIGHTKeyword() {
  ReactionData& r = rxn(*this);
  readScaled(*this, r.ionMolarWeights, r.ionCount, "IONMOLARWEIGHT");
  // The range is tested after scaling, so the upper limit of 1e6 corresponds to 1e9 in the units
  // of the deck.
  checkRange(r.ionMolarWeights, "IONMOLARWEIGHT", {"molar weight", 0.0, 1e6, true});
}
void Keywords::MINMOLWEIGHTKeyword() {
  ReactionData& r = rxn(*this);
  readScaled(*this, r.mineralMolarWeights, r.ns, "MINMOLWEIGHT");
  checkRange(r.mineralMolarWeights, "MINMOLWEIGHT", {"molar weight", 0.0, 1e6, true});
}
void Keywords::MINMOLVOLUMEKeyword() {
  ReactionData& r = rxn(*this);
  readScaled(*this, r.mineralMolarVolumes, r.ns, "MINMOLVOLUME");
}

void Keywords::IONINITMOLALITYKeyword() {
  ReactionData& r = rxn(*this);
  readPerSpeciesAndCell(*this, r.ionInitialMolalities, r.ionCount, "IONINITMOLALITY");
}
void Keywords::INITMINCONCKeyword() {
  ReactionData& r = rxn(*this);
  readPerSpeciesAndCell(*this, r.mineralInitialConcentrations, r.ns, "INITMINCONC");
}

// The deck gives decimal logarithms; the record keeps natural ones.
void Keywords::EQUILRXNDATAKeyword() {
  ReactionData& r = rxn(*this);
  // The number of values read is what counts, not the length of the list: entries inherited from
  // an earlier section are already natural logarithms, and the loop below would convert them a
  // second time.
  const std::size_t count = readOver(*currentStream, r.equilibriumLogK);
  if (count < static_cast<std::size_t>(r.neqr))
    fatalError(1, "EQUILRXNDATA keyword should be followed by the proper number of equilibrium constants.\n");
  for (int i = 0; i < r.neqr; ++i) r.equilibriumLogK[i] *= kLn10;
}

// Each KINRXNDATA describes one kinetic reaction and appends it, so the order of these keywords
// numbers the reactions. Word 2 names the rate law, and the law decides what the other words mean.
void Keywords::KINRXNDATAKeyword() {
  ReactionData& r = rxn(*this);
  std::vector<std::string> w;
  readStrings(*currentStream, w);
  // Four words are the least that get through, which is as far as the elementary and surface
  // records below read.
  if (w.size() <= 3) {
    logMsg(0) << keywordLocation() << "KINRXNDATA keyword should be followed by five parameters. You have specified " << w.size()
              << " parameters. Exit..." << std::endl;
    fatalExit(1);
  }
  int type = 0;
  parseKineticReactionType(w[1], type);
  // The dissolution laws read words 1 to 9.
  if ((type == 0 || type == 1) && w.size() < 9) {
    logMsg(0) << keywordLocation() << "KINRXNDATA keyword: " << w[1] << " needs 9 parameters. You have specified " << w.size()
              << " parameters. Exit..." << std::endl;
    fatalExit(1);
  }
  // The type is stored only after the length checks, and the switch then adds exactly one record.
  // checkReactionInput depends on the two growing together when it pairs types with records.
  r.kineticTypes.push_back(type);
  switch (type) {
    case 0: {
      MineralRateRecord rec;
      rec.solid = intWord(w, 1);
      rec.lnK = signedDoubleWord(w, 3) * kLn10;
      // The factor 86400 is the number of seconds in a day and turns a rate per second into one
      // per day. With the division by 1000, a deck value of 0.001 becomes 0.0000864.
      rec.k = doubleWord(w, 4) * 86400.0 / 1000.0;
      rec.Ea = doubleWord(w, 5);
      rec.hPlusExponent = signedDoubleWord(w, 6);
      rec.areaMode = intWord(w, 7);
      rec.direction = signedIntWord(w, 8);
      rec.saturationMode = signedIntWord(w, 9);
      r.mineralDissolutionData.push_back(rec);
      break;
    }
    case 1: {
      AnorthiteRateRecord rec;
      rec.tag = intWord(w, 1);
      rec.exponent = doubleWord(w, 3);
      rec.k = doubleWord(w, 4) * 86400.0 / 1000.0;
      rec.c1 = doubleWord(w, 5);
      rec.c2 = doubleWord(w, 6);
      rec.Ea = doubleWord(w, 7);
      rec.species = intWord(w, 8);
      rec.solid = intWord(w, 9);
      r.anorthiteDissolutionData.push_back(rec);
      break;
    }
    case 2: {
      ElementaryRateRecord rec;
      rec.tag = intWord(w, 1);
      // No division by 1000 here, unlike the two dissolution laws: 2e-5 becomes 1.728.
      rec.k = doubleWord(w, 3) * 86400.0;
      rec.Ea = doubleWord(w, 4);
      r.elementaryRateData.push_back(rec);
      break;
    }
    default: {
      SurfaceRateRecord rec;
      rec.solid = intWord(w, 1);
      rec.k = doubleWord(w, 3) * 86400.0;
      rec.Ea = doubleWord(w, 4);
      r.anorthiteSurfaceData.push_back(rec);
      break;
    }
  }
}

// The form of the data is recognised from the number of values alone, so np, nc, the ion and solid
// counts and both reaction counts must already be final. The matrix is replaced as a whole.
void Keywords::REACTION_STOICHIOMETRIC_COEFFKeyword() {
  ReactionData& r = rxn(*this);
  const int phases = np(*this);
  const int species = nc(*this) + r.ionCount;
  const long rows = static_cast<long>(r.neqr) + r.nkr;
  const long columns = r.ns + static_cast<long>(species) * phases;
  const long compact = species + r.ns + 2;
  std::vector<double> values;
  readDoubles(*currentStream, values);
  const long count = static_cast<long>(values.size());
  // With 2 phases, 7 species and 3 solids a full row has 17 values and a compact one 12. Where
  // both lengths agree, as for 2 species in 2 phases, the full form is taken, and the two would
  // fill the row alike. The test on columns keeps an empty list from passing when there are
  // reactions but no columns.
  const bool full = count == rows * columns && (rows == 0 || columns > 0);
  const bool compactForm = !full && count == rows * compact && phases >= 2;
  // The matrix is sized only once the data fit it: reaction counts that the
  // data do not back must not size it.
  if (!full && !compactForm)
    fatalError(1, keywordLocation() + "REACTION_STOICHIOMETRIC_COEFF keyword: " + std::to_string(count) +
                      " coefficients given for " + std::to_string(rows) + " reactions (NEQUILIBRIUM and NKINETICS); "
                      "a row holds " + std::to_string(columns) + " (np blocks of " + std::to_string(species) +
                      " species, then " + std::to_string(r.ns) + " solids) or, compact, " + std::to_string(compact) +
                      ". The stoichiometric matrix is specified incorrectly. Exit...\n");
  // Kept because the balance is tested only after the deck is read, when the current keyword is a
  // different one.
  stoichiometryPlace() = locationOf(currentKeywordPlace());
  r.stoichiometricMatrix.assign(rows, std::vector<double>(columns, 0.0));
  if (full) {
    LogTee& log = logMsg(2);
    log << "RXN Stoichiometric matrix" << "\n";
    for (long i = 0; i < rows; ++i) {
      for (long j = 0; j < columns; ++j) {
        r.stoichiometricMatrix[i][j] = values[i * columns + j];
        log << r.stoichiometricMatrix[i][j] << " ";
      }
      log << "\n";
    }
  } else {
    // Two leading entries, then the second phase's block and the minerals;
    // with one phase that tail would not fit in the row.
    logMsg(2) << "-- Reading in stoichiometric matrix" << std::endl;
    for (long i = 0; i < rows; ++i) {
      // There is at least one row here, since a count of 0 reactions with no data is taken as the
      // full form, so the address refers to a value that exists.
      const double* row = &values[i * compact];
      std::vector<double>& out = r.stoichiometricMatrix[i];
      out[0] = row[0];
      out[1] = row[1];
      // Entry 2 lands in the first column of the second phase's block. With 2 phases, 7 species
      // and 3 solids, entry 2 goes to column 7, entry 9 to column 14, the first solid, and entry
      // 11 to column 16, the last. Columns 2 to 6 of the first block stay 0.
      for (long j = 2; j < compact; ++j) out[species + j - 2] = row[j];
    }
  }
  r.markStoichiometryColumns(nc(*this), phases);
}

void Keywords::RXNPARAMSKeyword() {
  ReactionData& r = rxn(*this);
  ControlInputData& control = currentSection->control;
  const std::string message = "RXNPARAMS keyword: nine numbers have to be specified for this keyword. Exit...\n";
  // The items are taken from the stream one at a time, so these statements must stay in the order
  // of the deck. For the switches, any number other than 0 means on.
  r.rxnMode1 = extract<int>(*this, message) != 0;
  r.rxnMode2 = extract<int>(*this, message) != 0;
  // The second mode wins: "1 1" leaves only rxnMode2 set, so the two are not on together.
  if (r.rxnMode2) r.rxnMode1 = false;
  r.solidPoreVolume = extract<int>(*this, message) != 0;
  r.ionicStrengthLaw = extract<int>(*this, message) != 0;
  r.rxnParameter = extract<double>(*this, message);
  r.rxnSwitch3 = extract<int>(*this, message) != 0;
  // The two tolerances go to the section's control data, while the other items stay with the
  // reactions.
  control.rxnTolerance1 = extract<double>(*this, message);
  control.rxnTolerance2 = extract<double>(*this, message);
  r.rxnSwitch4 = extract<int>(*this, message) != 0;
}

void Keywords::COMPONENTTABLEKeyword() {
  const int species = nc(*this) + rxn(*this).ionCount;
  const int phases = np(*this);
  std::vector<int> values;
  readInts(*currentStream, values);
  const long required = static_cast<long>(species) * phases;
  if (static_cast<long>(values.size()) != required) {
    logMsg(0) << keywordLocation() << "COMPONENTTABLE keyword should be followed by np x nc = " << required << " values. You have specified "
              << values.size() << " parameters. Exit..." << std::endl;
    fatalExit(1);
  }
  // The mask belongs to the run and not to the section, so a later COMPONENTTABLE replaces it for
  // all sections.
  std::vector<std::vector<bool>>& masks = getGlobalData().statusSet.componentPhaseMask;
  masks.assign(species, std::vector<bool>(phases));
  // The deck lists all species of the first phase, then those of the next. With 3 species, the
  // fifth value (index 4 = 1 + 1 * 3) is species 1 in phase 1, both counted from 0.
  for (int i = 0; i < species; ++i)
    for (int j = 0; j < phases; ++j) masks[i][j] = values[i + static_cast<std::size_t>(j) * species] != 0;
  logBits("RXN component table", masks, " ");
}

void Keywords::MODELRXNINBLOCKKeyword() {
  std::vector<int> values;
  readInts(*currentStream, values);
  checkPositive(values);
  const int cells = nb(*this);
  expandOneOrN(values, cells);
  std::vector<bool>& on = rxn(*this).reactionCells;
  // Without cells the list is empty and the loop, bounded by its size, does nothing. Otherwise it
  // reads one value per cell, so values must hold that many after expandOneOrN.
  on.assign(cells > 0 ? cells : 0, false);
  for (std::size_t i = 0; i < on.size(); ++i) on[i] = values[i] != 0;
}

void Keywords::LOGXCPTABLEKeyword() {
  const int species = nc(*this) + rxn(*this).ionCount;
  std::vector<int> values;
  readInts(*currentStream, values);
  if (static_cast<long>(values.size()) != species) {
    logMsg(0) << keywordLocation() << "LOGXCPTABLE keyword should be followed by nc = " << species << " values. You have specified "
              << values.size() << " parameters. Exit..." << std::endl;
    fatalExit(1);
  }
  std::vector<bool>& bits = rxn(*this).logXcp;
  // One flag per species, ions included. The count was required to match exactly, so the loop
  // below stays within both lists.
  bits.assign(species, false);
  for (int i = 0; i < species; ++i) bits[i] = values[i] != 0;
  logBits("LogXCP table", {bits}, "  ");
}
