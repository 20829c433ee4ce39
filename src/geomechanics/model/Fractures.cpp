// Fracture input: which faces form which fracture with their flow cells and
// contact model pairs, the fracture tables, and the flow connections whose
// transmissibility follows the fracture apertures.
#include <algorithm>
#include <iostream>
#include <map>
#include <string>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/SetupInput.h"
#include "input/GeomechanicsInputData.h"
#include "input/GlobalData.h"

namespace {
// Flow cells of fractured faces are 1-based; 0 gives a negative value (none).
int fractureFlowCell(double value, int flowCellCount, const char* keyword) {
  // An input of 0 becomes -1 and 5 becomes 4. The range test covers the upper end alone, so a
  // negative input also ends up meaning no flow cell.
  const int f = truncateToInt(value, keyword);
  if (f > flowCellCount)
    setupError(std::string(keyword) + " keyword: flow cell " + std::to_string(f) + " is outside 1.." +
               std::to_string(flowCellCount) + ". Exit...\n");
  return f - 1;
}

// Tables given as a list of lengths and the concatenated values.
std::vector<std::vector<double>> readTables(const GeomechanicsInputData& in, int countKind, int valueKind,
                                            const char* keyword) {
  // Cuts the one value list by the lengths in turn: lengths 2 and 3 put the first two values in
  // table 0 and the next three in table 1.
  const auto lengths = in.data(countKind);
  InputCursor values(in, valueKind, keyword);
  std::vector<std::vector<double>> tables(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const int n = truncateToInt(lengths[i], keyword);
    // Checked before the resize, where a negative length would turn into a huge unsigned size.
    if (n < 0 || static_cast<std::size_t>(n) > values.size())
      setupError(std::string(keyword) + " keyword: table " + std::to_string(i + 1) + " has an invalid length. Exit...\n");
    tables[i].resize(n);
    for (double& v : tables[i]) v = values.next();
  }
  return tables;
}
}  // namespace

// Reads the per-fracture form first, then lets the per-face form replace its lists if at least one
// full triple is given. Flow cells are pushed in step with the faces, fracture by fracture, so
// that entry k belongs to record k of buildFractureFaces().
void GeomechanicalDataSet::setupFractures() {
  const GeomechanicsInputData& in = *inputData;
  hasFractures = true;
  const auto counts = in.data(GM_BCFRACTURE_COUNTS);
  fractureCount = static_cast<int>(counts.size());
  fractureFaceLists.assign(fractureCount, {});
  fractureFaceFlowCells.clear();
  fractureFaceCount = 0;
  InputCursor values(in, GM_BCFRACTURE_VALUES, "GMBCFRACTURE");
  for (int i = 0; i < fractureCount; ++i) {
    // The counts are numbers of values, two per face (face, flow cell), so a count of 6 means 3
    // faces.
    const int n = truncateToInt(counts[i], "GMBCFRACTURE") / 2;
    if (n < 0) setupError("GMBCFRACTURE keyword: fracture " + std::to_string(i + 1) + " has a negative size. Exit...\n");
    for (int j = 0; j < n; ++j) {
      fractureFaceLists[i].push_back(checkedIndex(values.next(), indexBase, faceCount, "GMBCFRACTURE", "face"));
      fractureFaceFlowCells.push_back(fractureFlowCell(values.next(), flowCellCount, "GMBCFRACTURE"));
      ++fractureFaceCount;
    }
  }
  fracturePairs.clear();
  for (double v : in.data(GM_CONTACT_MODEL)) fracturePairs.push_back(truncateToInt(v, "GMCONTACT_MODEL"));

  // The per-face form replaces the per-fracture one; identifiers ascending.
  const auto triples = in.data(GM_FACE_FRACTURE);
  const std::size_t tripleCount = triples.size() / 3;
  if (tripleCount > 0) {
    // The map sorts by identifier, and a fracture's number is its rank there: identifiers 7, 3, 7
    // make 3 fracture 0 and 7 fracture 1. Contact pairs are matched to this rank, not to the
    // identifier.
    std::map<int, std::vector<std::size_t>> byFracture;
    for (std::size_t t = 0; t < tripleCount; ++t)
      byFracture[truncateToInt(triples[3 * t], "GMFACE_FRACTURE")].push_back(t);
    fractureCount = static_cast<int>(byFracture.size());
    fractureFaceLists.assign(fractureCount, {});
    fractureFaceFlowCells.clear();
    fractureFaceCount = 0;
    int p = 0;
    for (const auto& [id, members] : byFracture) {
      for (std::size_t t : members) {
        fractureFaceLists[p].push_back(checkedIndex(triples[3 * t + 1], 1, faceCount, "GMFACE_FRACTURE", "face"));
        fractureFaceFlowCells.push_back(fractureFlowCell(triples[3 * t + 2], flowCellCount, "GMFACE_FRACTURE"));
        ++fractureFaceCount;
      }
      ++p;
    }
  }
  // Level 3 clears the flag but keeps the count and the lists, so setup() still builds the face
  // records, while setupTabulatedValues() makes no TabulatedValues object.
  if (collapseLevel == 3) hasFractures = false;
  logMsg(1) << "    fractures amount          :" << "\t" << fractureCount << "\n";
  logMsg(1) << "    fractured faces amount    :" << "\t" << fractureFaceCount << "\n";
  if (fractureCount < 1 || fractureFaceCount < 1) hasFractures = false;
}

void GeomechanicalDataSet::setupTabulatedValues() {
  const GeomechanicsInputData& in = *inputData;
  normalTables = readTables(in, GM_CONTACT_PROPS_COUNTS, GM_CONTACT_PROPS_VALUES, "GMCONTACT_TANGENT_PROPS5");
  // A fracture without a contact pair points at table 0, so that table must exist even when the
  // input gives none.
  if (normalTables.empty()) normalTables.assign(1, std::vector<double>(5, 0.0));
  std::vector<std::vector<double>> given =
      readTables(in, GM_TANGENT_PROPS_COUNTS, GM_TANGENT_PROPS_VALUES, "GMCONTACT_TANGENT_PROPS");
  const std::vector<double> defaultTangential = {1.0, 100.0, 0.0, 0.0, 100.0, 0.005, 100.0, 1000.0};
  // There is a tangential table for every normal one: with 3 normal tables and 1 given here, table
  // 0 is the given one and tables 1 and 2 are defaults. A given table replaces the default whole,
  // its length included.
  tangentialTables.assign(std::max(normalTables.size(), given.size()), defaultTangential);
  for (std::size_t i = 0; i < given.size(); ++i) tangentialTables[i] = std::move(given[i]);
  // Dropped before the early return, so that no object from an earlier set-up stays behind.
  tabulatedValues.reset();
  if (!hasFractures) return;
  // A fractured face's table must exist among the normal tables.
  for (const FractureFace& f : fractureFaces)
    if (f.table < 0 || f.table >= static_cast<int>(normalTables.size()))
      setupError("GMCONTACT_MODEL keyword: fracture " + std::to_string(f.fracture + 1) + " names table " +
                 std::to_string(f.table + 1) + " but " + std::to_string(normalTables.size()) +
                 " normal tables are given. Exit...\n");
  tabulatedValues = std::make_unique<TabulatedValues>(*this);
}

void GeomechanicalDataSet::setupTransUpdate() {
  const int n = global_.grid.nconns;
  transUpdateIndices.assign(std::max(n, 0), {});
  transUpdateWeights.assign(std::max(n, 0), {});
  transUpdateCount = 0;
  const char* kw = "GMTRAN_UPDATE2";
  InputCursor in(*inputData, GM_TRAN_UPDATE, kw);
  auto flowCell = [&]() { return checkedIndex(in.next(), 0, flowCellCount, kw, "flow cell"); };
  // Records vary in length: type 1 takes 6 values, type 2 takes 8 and type 3 takes 11 plus 4 per
  // group. The skips must match this exactly, or the cursor would start the next record in the
  // wrong place.
  while (!in.atEnd()) {
    const int c = checkedIndex(in.next(), 0, n, kw, "connection");
    const int type = in.nextInt();
    std::vector<int>& idx = transUpdateIndices[c];
    std::vector<double>& w = transUpdateWeights[c];
    if (type == 1) {
      in.skip(4);
      continue;
    }
    if (type != 2 && type != 3) {
      setupError(std::string(kw) + " keyword: connection " + std::to_string(c + 1) + " has the type " +
                 std::to_string(type) + ", which is not 1, 2 or 3.\nIllegal connection type: " + std::to_string(type) + "\n");
    }
    const int a1 = flowCell();
    const double w1 = in.next();
    if (type == 3) in.skip(2);
    const int a2 = flowCell();
    const double w2 = in.next();
    in.skip(2);
    // Indices hold the connection, the type, two flow cells and then the group cells; weights hold
    // two and then the group weights. In a connection's first record, group k is thus at index 4 +
    // k and weight 2 + k. A repeated connection appends its next record behind.
    idx.insert(idx.end(), {c, type, a1, a2});
    w.insert(w.end(), {w1, w2});
    if (type == 3) {
      const int m = in.nextCount("group count");
      for (int k = 0; k < m; ++k) {
        idx.push_back(flowCell());
        w.push_back(in.next());
        in.skip(2);
      }
    }
    ++transUpdateCount;
  }
  std::cout << "    uptranses connections       :" << "\t" << transUpdateCount << "\t" << n << std::endl;
}
