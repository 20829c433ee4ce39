// Multisegment well keyword.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/Keywords.h"
#include "input/OptionParsers.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
using SegmentRecords = std::vector<std::vector<std::string>>;

[[noreturn]] void segmentsFailed(const std::string& well) {
  fatalError(1, "Problems in WELLSEGS keyword for well " + well + ": Segments not properly defined\n");
}

[[noreturn]] void connectionsFailed(const std::string& well) {
  fatalError(1, "Problems in WELLSEGS keyword for well " + well + ": Connections not properly defined\n");
}

// The single horizontal node of a well given without node records.
SegmentNode defaultNode(const WellSpec& w, const GridInputData& grid, const std::string& well) {
  SegmentNode n;
  n.length = 0.001;
  // A reference depth of zero counts as not given, and the depth then comes from the cell of the
  // first perforation. Taking front() needs at least one perforation, which WELSEGSKeyword checks
  // before it calls this.
  if (w.refDepth > 1e-12) {
    n.depth = w.refDepth;
  } else {
    int cell = w.perforations.front().cellIndex;
    if (cell < 0 || static_cast<size_t>(cell) >= grid.depth.size())
      fatalError(1, "WELSEGS keyword: Depth of the first perforated cell of well " + well +
                        " is not specified. Exit...\n");
    n.depth = grid.depth[cell];
  }
  n.diameter = 0.004;
  n.outerTemperature = 273.15;
  // This is a right angle, the same value readNodes gets for a node with no depth step.
  n.inclination = std::acos(0.0);
  return n;
}

// Segment numbers are held from 0, so with n nodes 0 to n - 1 are valid and a negative one means
// that none was given.
void checkPerforationSegments(const WellSpec& w, int n) {
  for (const Perforation& p : w.perforations) {
    if (p.segment >= 0 && p.segment < n) continue;
    logMsg(0) << keywordLocation() << "WELSEGS: Segment number for perforation " << p.cell[0] << " " << p.cell[1] << " " << p.cell[2]
              << (p.segment < 0 ? " is not specified. Exit...\n"
                                : " is greater than total number of segments. Exit...\n");
    fatalExit(1);
  }
}

// Node records: items 1 to 7 repeat the previous record's values on "*";
// items 8 to 11 start from their defaults in every record.
void readNodes(WellSpec& w, const SegmentRecords& records, const std::string& well) {
  // The node count is the second item of the last record, so that record must end at the highest
  // node: records for 1 to 5 and 6 to 12 give 12 nodes. A "*" is not accepted here, as the count
  // is needed before the records are gone through.
  const auto& last = records.back();
  int n = 0;
  if (!checkParameterCount(last, "WELSEGS", 2) || !parseValueOrDefault(last[1], n, false, true)) segmentsFailed(well);
  // This has to come before the resize. The well has at least one perforation, and none can pass
  // with a count of 0 or less, so a negative count never reaches resize.
  checkPerforationSegments(w, n);
  w.nodes.resize(n);

  int first = 0, lastNode = 0;
  double length = 0, depth = 0, step = 0, diameter = 0, roughness = 0;
  bool repeat = false;  // the first record has nothing to repeat
  for (const auto& r : records) {
    if (!checkParameterCount(r, "WELSEGS", 7)) segmentsFailed(well);
    bool ok = parseValueOrDefault(r[0], first, repeat, true) && parseValueOrDefault(r[1], lastNode, repeat, true);
    double* reals[] = {&length, &depth, &step, &diameter, &roughness};
    // Items 3 to 7 in deck order; the loop stops at the first one that fails.
    for (int i = 0; ok && i < 5; ++i) ok = parseValueOrDefault(r[2 + i], *reals[i], repeat);
    int location = 0;
    double outerDiameter = 0.0, outerTemperature = 273.15, coefficient = 0.0;
    if (ok && r.size() > 7) ok = parseSegmentLocation(r[7], location);
    if (ok && r.size() > 8) ok = parseValueOrDefault(r[8], outerDiameter, true);
    if (ok && r.size() > 9) ok = parseValueOrDefault(r[9], outerTemperature, true);
    if (ok && r.size() > 10) ok = parseValueOrDefault(r[10], coefficient, true);
    if (!ok) segmentsFailed(well);
    // Set before the empty-range test below, so a record that covers no node still hands its
    // values on to the next one's "*".
    repeat = true;
    if (first > lastNode) continue;
    if (first < 1 || lastNode > n) {
      logMsg(0) << keywordLocation() << "WELSEGS keyword: Nodes " << first << " to " << lastNode << " do not lie within 1 to " << n << "\n";
      segmentsFailed(well);
    }
    // The angle is measured from the vertical, with step as the depth gained over one node's
    // length: length 10 and step 10 give 0, step 5 gives 60 degrees and step 0 gives 90. The floor
    // on the length avoids a division by zero, and the cap at 1 keeps acos from returning NaN when
    // the step exceeds the length.
    const double inclination = std::acos(std::min(step / (length < 1e-12 ? 1e-12 : length), 1.0));
    for (int j = 0; j <= lastNode - first; ++j) {
      // Deck numbers start at 1 and the vector at 0. Nodes 3 to 5 with depth 1000 and step 10 fill
      // entries 2 to 4 with depths 1000, 1010 and 1020. Where records overlap, the later one wins.
      SegmentNode& node = w.nodes[first - 1 + j];
      node.length = length;
      node.depth = depth + j * step;
      node.location = location;
      node.diameter = diameter;
      node.roughness = roughness;
      node.outerDiameter = outerDiameter;
      node.outerTemperature = outerTemperature;
      node.heatTransferCoefficient = coefficient;
      node.inclination = inclination;
    }
  }
}

// Connection records: each gives a chain from node a towards node b in steps
// of s; the node numbers may include 0, the point above the first node.
void readConnections(WellSpec& w, const SegmentRecords& records, const std::string& well) {
  // The nodes must be in place already, since their number bounds the connections. The 64-bit type
  // keeps the step arithmetic below from overflowing an int.
  const long long n = static_cast<long long>(w.nodes.size());
  w.connections.clear();
  int from = 0, to = 0;
  bool repeat = false;
  for (const auto& r : records) {
    // Unlike the two node numbers, the step is not carried over from the previous record; 0 stands
    // for no step given.
    int step = 0;
    bool ok = checkParameterCount(r, "WELSEGS", 2) && parseValueOrDefault(r[0], from, repeat, true) &&
              parseValueOrDefault(r[1], to, repeat, true) && (r.size() < 3 || parseValueOrDefault(r[2], step, true, false));
    if (!ok) connectionsFailed(well);
    repeat = true;
    if (from > n || to > n) {
      logMsg(0) << keywordLocation() << "WELSEGS keyword: Connection " << from << " to " << to << " names a node beyond " << n << "\n";
      connectionsFailed(well);
    }
    // Shifted to count from 0, so the point above the first node becomes -1.
    const long long a = from - 1, b = to - 1;
    // Without a step the two ends are joined directly: 1 to 5 gives the single connection 0 to 4.
    const long long s = step != 0 ? step : b - a;
    // A zero step would keep the loop condition below true for ever.
    if (s == 0) {
      logMsg(0) << keywordLocation() << "WELSEGS keyword: Connection " << from << " to " << to << " joins a node to itself\n";
      connectionsFailed(well);
    }
    // The product's sign lets the chain run up or down. From 1 to 4 by 1 gives 0-1, 1-2 and 2-3;
    // by 2 it gives only 0-2, because the next point would pass the end. A step that leads away
    // from the end gives no connection.
    for (long long p = a, q = a + s; (q - b) * s <= 0; p = q, q += s)
      w.connections.push_back({static_cast<int>(p), static_cast<int>(q)});
  }
}
// Where the nodes cannot lie as given: a segment that climbs or drops more
// than the distance between its nodes' centres (half of each node's length)
// is refused; perforated nodes far longer than the cells they perforate
// along the perforations' directions get a warning.
void checkSegmentGeometry(const WellSpec& w, const GeometryArrays& geo, const std::string& well) {
  // Stream output gives six significant digits without trailing zeros, which reads better in a
  // message than std::to_string.
  auto fmt = [](double v) {
    std::ostringstream os;
    os << v;
    return os.str();
  };
  for (const SegmentConnection& c : w.connections) {
    // The point above the first node has no length or depth to compare.
    if (c.node0 < 0 || c.node1 < 0) continue;
    const SegmentNode& a = w.nodes[static_cast<size_t>(c.node0)];
    const SegmentNode& b = w.nodes[static_cast<size_t>(c.node1)];
    const double reach = 0.5 * (a.length + b.length);
    const double rise = std::fabs(b.depth - a.depth);
    // The small tolerance lets exactly vertical nodes through despite rounding. Two nodes of
    // length 10 reach 10 m: depths 1000 and 1010 pass, 1000 and 1012 are refused.
    if (rise <= reach * (1.0 + 1e-9) + 1e-9) continue;
    fatalError(1, keywordLocation() + "WELSEGS keyword: nodes " + std::to_string(c.node0 + 1) + " and " +
                      std::to_string(c.node1 + 1) + " of well " + well + " lie " + fmt(rise) +
                      " m apart in depth, more than the " + fmt(reach) +
                      " m between their centres (half of each node's length). Exit...\n");
  }
  const std::vector<double>* sizes[3] = {&geo.DX, &geo.DY, &geo.DZ};
  double interval = 0.0;
  std::vector<bool> perforated(w.nodes.size(), false);
  for (const Perforation& p : w.perforations) {
    // Directions 0, 1 and 2 pick DX, DY and DZ; other values fall back to DZ.
    const std::vector<double>& d = *sizes[p.direction >= 0 && p.direction < 3 ? p.direction : 2];
    if (p.cellIndex < 0 || static_cast<size_t>(p.cellIndex) >= d.size()) return;  // sizes not given: nothing to compare
    interval += d[static_cast<size_t>(p.cellIndex)];
    // Marked rather than summed, so a node with several perforations adds its length once. The
    // range test is needed because a well with the default single node has not been through
    // checkPerforationSegments.
    if (p.segment >= 0 && static_cast<size_t>(p.segment) < perforated.size()) perforated[static_cast<size_t>(p.segment)] = true;
  }
  double length = 0.0;
  for (size_t i = 0; i < w.nodes.size(); ++i)
    if (perforated[i]) length += w.nodes[i].length;
  // A deck may mean it (a pipe modelled beyond the cells): said, not refused.
  if (!(interval > 0.0) || length <= 10.0 * interval) return;
  // Three perforated cells of 10 m make 30 m, so the warning comes once their nodes add up to more
  // than 300 m.
  logMsg(0) << keywordLocation() << "Warning: WELSEGS keyword: the perforated nodes of well " << well << " are "
            << fmt(length) << " m long, more than ten times the " << fmt(interval)
            << " m of the cells they perforate (along the perforations).\n";
}
}  // namespace

// Reads three parts from the stream in a fixed order: the header, the node records and the
// connection records. The perforations must exist first, because they supply the default depth and
// their segment numbers are checked against the nodes.
void Keywords::WELSEGSKeyword() {
  std::vector<std::string> header;
  readStrings(*currentStream, header);
  if (!checkParameterCount(header, "WELSEGS", 1)) fatalExit(1);
  const std::string well = header[0];
  WellSpec& w = declaredWell("WELSEGS", well);
  if (w.perforations.empty())
    fatalError(1, "WELSEGS: Keyword should be specified after COMPDAT keyword for well " + well + " . Exit...\n");
  w.multisegment = true;
  w.segmentsPlace = locationOf(currentKeywordPlace());
  // Items 6 to 8 are optional, and a shorter header leaves the well's present settings alone.
  if (header.size() > 5) parsePressureDropTerms(header[5], w.pressureDropTerms, w.frictionTerm);
  if (header.size() > 6) parseSegmentFlowModel(header[6], w.segmentFlowModel);
  if (header.size() > 7) parseSegmentAccumulation(header[7], w.segmentAccumulation);

  SegmentRecords nodeRecords, connectionRecords;
  readRecords(*currentStream, nodeRecords);
  if (nodeRecords.empty())
    w.nodes.assign(1, defaultNode(w, currentSection->grid, well));
  else
    readNodes(w, nodeRecords, well);

  readRecords(*currentStream, connectionRecords);
  // The default is one chain down from the point above: three nodes give -1 to 0, 0 to 1 and 1 to
  // 2.
  if (connectionRecords.empty()) {
    w.connections.clear();
    for (int i = 0; i < static_cast<int>(w.nodes.size()); ++i) w.connections.push_back({i - 1, i});
  } else {
    readConnections(w, connectionRecords, well);
  }
  // Needs both the nodes and the connections, so it comes last.
  checkSegmentGeometry(w, currentSection->geometry, well);
  logMsg(1) << "-- Well " << well << " has " << w.nodes.size() << " nodes and " << w.connections.size()
            << " connections" << std::endl;
}
