// Connection-list keywords: explicit two-point, multipoint and nonlinear
// stencils. Every count, cell number and local index comes from the deck and
// is checked before it sizes or indexes anything.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/Keywords.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
// Sequential access to the keyword's values; running out is an input error.
class ListCursor {
 public:
  // Keeps a reference, not a copy: the vector must outlive the cursor and must not be changed
  // while it reads.
  ListCursor(const std::vector<double>& v, const char* keyword) : values(v), name(keyword) {}

  // The subtraction cannot wrap, because next() moves pos only after checking that a value is
  // left.
  std::size_t remaining() const { return values.size() - pos; }
  bool atEnd() const { return pos >= values.size(); }
  // Unchecked, unlike next(): the caller has to test atEnd() first.
  double peek() const { return values[pos]; }
  // Checks without consuming anything. A negative n is refused before the cast, which would
  // otherwise turn it into a huge unsigned number.
  void require(long long n) const {
    if (n < 0 || static_cast<unsigned long long>(n) > remaining()) shortList();
  }
  // shortList() does not return, so the read below it always has a value to take.
  double next() {
    if (atEnd()) shortList();
    return values[pos++];
  }
  // Truncated toward zero; far out-of-range values saturate instead of overflowing.
  long long nextInt() { return static_cast<long long>(std::clamp(next(), -4e18, 4e18)); }
  // Reads a count and refuses one larger than the number of values left, so it can size a
  // container straight away. It allows for one value per counted item; callers whose items take
  // two values also call require(). The entry number in the message counts from 0.
  int nextCount(long long entry) {
    const long long n = nextInt();
    if (n < 0 || n > static_cast<long long>(remaining()))
      fail("Count " + std::to_string(n) + " does not fit the remaining data, line " + std::to_string(entry));
    return static_cast<int>(n);
  }
  [[noreturn]] void fail(const std::string& what) const {
    fatalError(1, std::string(name) + " keyword: " + what + ". Exit...\n");
  }
  [[noreturn]] void shortList() const { fail("Connection list holds fewer values than its counts announce"); }

 private:
  const std::vector<double>& values;
  std::size_t pos = 0;
  const char* name;
};

// Reads the whole list, sets nconns and gives N fresh records (a keyword
// replaces the list, so no factor or direction of an earlier list survives).
// Every entry takes at least one value, which bounds N before anything is sized.
int startList(Keywords& kw, std::vector<double>& values, const char* keyword) {
  readDoubles(*kw.currentStream, values);
  if (!checkParameterCount(values, keyword, 1)) fatalExit(1);
  GridInputData& grid = kw.currentSection->grid;
  // The clamp keeps the conversion to an integer from overflowing, and a negative count becomes 0,
  // which simply empties the list.
  const long long n = std::max(0LL, static_cast<long long>(std::clamp(values[0], -1e18, 1e18)));
  const long long available = static_cast<long long>(values.size()) - 1;
  // Compared in 64 bits before the narrowing to int below. With 1 + 12 values in the list, N may
  // be at most 12.
  if (n > available)
    fatalError(1, std::string(keyword) + " keyword: Connection list holds fewer values than its counts announce. Exit...\n");
  grid.nconns = static_cast<int>(n);
  // Without the clear, resize() would keep the old records and only add or drop some at the end.
  grid.connections.clear();
  grid.connections.resize(static_cast<std::size_t>(n));
  return grid.nconns;
}

// Cell number shifted by the index base; -1 when it lies outside the grid.
int shiftedCell(long long given, const GridInputData& grid, long long& shifted) {
  // The shifted number is also handed back for messages. With base 1 and 10 cells, 1 becomes 0 and
  // 10 becomes 9, while 11 becomes 10 and is refused. The test runs on the wide integer, so a huge
  // number cannot wrap into a valid cell.
  shifted = given - grid.connsBase;
  return shifted >= 0 && shifted < grid.nb ? static_cast<int>(shifted) : -1;
}

int checkedCell(ListCursor& in, const GridInputData& grid, const char* message) {
  long long shifted = 0;
  const int cell = shiftedCell(in.nextInt(), grid, shifted);
  if (cell < 0) fatalError(1, message);
  return cell;
}

const char* const kBadCell =
    "Connection list is specified incorrectly: connection block number is either negative or greater than NB - 1\n";
const char* const kBadTpfaCell =
    "Connection list (TPFA) is specified incorrectly: connection block number is either negative or greater than NB - "
    "1\n";
const char* const kBadMpfaCell =
    "Connection list (MPFA) is specified incorrectly: connection block number is either negative or greater than NB - "
    "1\n";

// TPFACONNS and TPFACONNSN: c1 c2 T [T2], then extra points (m c t) while m <= -1.
void readTwoPointList(Keywords& kw, const char* keyword, bool withConduction) {
  std::vector<double> values;
  const int n = startList(kw, values, keyword);
  GridInputData& grid = kw.currentSection->grid;
  ListCursor in(values, keyword);
  // Steps over N, which startList has already used.
  in.next();
  for (int e = 0; e < n; ++e) {
    // Separate reads in declaration order; merged into the arguments of one call, their order
    // would not be guaranteed.
    const long long c1 = in.nextInt(), c2 = in.nextInt();
    const double t = in.next();
    const double t2 = withConduction ? in.next() : 0.0;
    long long s1 = 0, s2 = 0;
    if (shiftedCell(c1, grid, s1) < 0 || shiftedCell(c2, grid, s2) < 0) fatalError(1, kBadCell);
    // Extra points run up to the first value whose integer part is not negative.
    std::size_t extras = 0;
    // Looks ahead without moving the cursor, because the record must be sized before it is filled.
    // Each point takes three values: in "-1 5 0.2 7", the -1 counts one point and the 7 ends the
    // run. A last point that is cut short is caught by the reads below.
    for (std::size_t at = values.size() - in.remaining(); at < values.size() && values[at] <= -1.0; at += 3) ++extras;
    ConnectionFluxStencil& rec = grid.connections[e];
    rec.resize(static_cast<int>(2 + extras));
    rec.indices[0] = static_cast<int>(s1);
    rec.indices[1] = static_cast<int>(s2);
    double extraSum = 0.0;
    for (std::size_t x = 0; x < extras; ++x) {
      in.next();
      rec.indices[2 + x] = checkedCell(in, grid, kBadTpfaCell);
      const double tx = in.next();
      rec.coefficients[2 + x] = tx;
      extraSum += tx;
    }
    // The first cell balances all the others, so the coefficients add up to zero. With T = 2 and
    // extra points of 0.3 and -0.1, they are -2.2, 2, 0.3 and -0.1.
    rec.coefficients[0] = -t - extraSum;
    rec.coefficients[1] = t;
    if (withConduction) {
      // Conduction acts between the two main cells only; extra points take no part in it.
      rec.conductionCoefficients[0] = -t2;
      rec.conductionCoefficients[1] = t2;
    }
  }
}

// The five nonlinear kinds: flux type, group count G, fixed coefficients K.
struct NonlinearKind {
  const char* keyword;
  const char* handlerName;
  const char* cellText;
  // The value the deck must repeat in every entry. Two keywords can share it, so the formula is
  // chosen by kind instead.
  int fluxType;
  // At most 4 groups and 8 fixed coefficients: readNonlinearList holds them in arrays of those
  // sizes.
  int groups;
  int fixed;
  int kind;
};

// Reduces the fixed coefficients to one pair for an entry without groups, p0 for its first cell
// and p1 for its second.
void twoPointCoefficients(int kind, const double* t, double& p0, double& p1) {
  switch (kind) {
    case 1: {
      // Each side is weighted by the other side's mean. For t = 1 1 2 2 3 3 4 4, d is 2 + 4 = 6,
      // p0 is -1 * 4 / 6 = -0.667 and p1 is 3 * 2 / 6 = 1.
      const double d = 0.5 * (t[2] + t[3]) + 0.5 * (t[6] + t[7]);
      p0 = -0.5 * (t[0] + t[1]) * 0.5 * (t[6] + t[7]) / d;
      p1 = 0.5 * (t[4] + t[5]) * 0.5 * (t[2] + t[3]) / d;
      break;
    }
    case 2: p0 = -0.5 * (t[0] + t[1]), p1 = 0.5 * (t[2] + t[3]); break;
    // t[0] is shared by both sides: 1 2 4 6 8 gives p0 = -(1 + 3) = -4 and p1 = 1 + 7 = 8.
    case 3: p0 = -(t[0] + 0.5 * (t[1] + t[2])), p1 = t[0] + 0.5 * (t[3] + t[4]); break;
    case 4: p0 = -0.5 * (t[0] + t[1]), p1 = 0.5 * (t[0] + t[1]); break;
    default: p0 = -t[0], p1 = t[0]; break;
  }
}

void sizeNonlinear(ConnectionFluxStencil& rec, int kind, int c, const int* g) {
  switch (kind) {
    case 1: rec.resizeKind1(c, g[0], g[1], g[2], g[3]); break;
    case 2: rec.resizeKind2(c, g[0], g[1]); break;
    case 3: rec.resizeKind3(c, g[0], g[1]); break;
    case 4: rec.resizeKind4(c, g[0], g[1]); break;
    default: rec.resizeKind5(c, g[0], g[1]); break;
  }
}

// An entry holds a cell count, the cells, the flux type, G group counts, K fixed coefficients and
// then one pair of local index and coefficient per grouped point. For NTPFABCONNS with base 0, "3
// 0 1 2 2 1 1 a b c d 0 0.1 2 0.2" is three cells, type 2, two groups of one point, four fixed
// coefficients and two pairs.
void readNonlinearList(Keywords& kw, const NonlinearKind& k) {
  std::vector<double> values;
  const int n = startList(kw, values, k.keyword);
  GridInputData& grid = kw.currentSection->grid;
  ListCursor in(values, k.keyword);
  in.next();
  std::vector<int> cells;
  for (int e = 0; e < n; ++e) {
    const int c = in.nextCount(e);
    cells.resize(c);
    for (int i = 0; i < c; ++i) {
      long long shifted = 0;
      cells[i] = shiftedCell(in.nextInt(), grid, shifted);
      if (cells[i] < 0) {
        logMsg(0) << keywordLocation() << k.cellText << shifted << " out of " << grid.nb << " base " << grid.connsBase << " line " << e
                  << std::endl;
        fatalExit(1);
      }
    }
    const long long type = in.nextInt();
    if (type != k.fluxType) {
      std::ostringstream text;
      text << k.handlerName << " Incorrect flux type on input! entry = " << e << " type = " << type << std::endl;
      fatalErrorStdout(1, text.str());
    }
    int g[4] = {0, 0, 0, 0};
    long long groupTotal = 0;
    // Each count is bounded on its own, but their sum is not, so it is checked once the fixed
    // coefficients have been read.
    for (int i = 0; i < k.groups; ++i) groupTotal += g[i] = in.nextCount(e);
    double t[8] = {};
    for (int i = 0; i < k.fixed; ++i) t[i] = in.next();
    // Must come before the record is sized, as each grouped point needs two values.
    in.require(2 * groupTotal);
    ConnectionFluxStencil& rec = grid.connections[e];
    // Every kind reads the connection's two cells.
    if (c < 2) in.fail("A two-point connection needs at least two cells, line " + std::to_string(e));
    // With no grouped points the entry is stored as a plain stencil: all its cells are kept, but
    // only the first two get a coefficient here.
    if (groupTotal == 0) {
      rec.resize(c);
      std::copy(cells.begin(), cells.end(), rec.indices.begin());
      double p0 = 0.0, p1 = 0.0;
      twoPointCoefficients(k.kind, t, p0, p1);
      rec.coefficients[0] = p0;
      rec.coefficients[1] = p1;
      continue;
    }
    sizeNonlinear(rec, k.kind, c, g);
    std::copy(cells.begin(), cells.end(), rec.indices.begin());
    // The index array holds the c cells, then the G counts, then the local points. Three cells 0 1
    // 2 with two groups of one point give 0 1 2, 1 1, 0 2, so the points start at position 5. The
    // coefficients follow the same order, fixed ones first.
    std::copy_n(g, k.groups, rec.indices.begin() + c);
    for (int i = 0; i < k.fixed; ++i) rec.coefficients[i] = t[i];
    int* local = rec.indices.data() + c + k.groups;
    for (long long p = 0; p < groupTotal; ++p) {
      // A position among this entry's own cells, counted from 0, so the index base is not
      // subtracted.
      const long long index = in.nextInt();
      if (index < 0 || index >= c)
        in.fail("Local point index " + std::to_string(index) + " is outside the stencil of " + std::to_string(c) +
                " cells, line " + std::to_string(e));
      local[p] = static_cast<int>(index);
      rec.coefficients[k.fixed + p] = in.next();
    }
  }
}

const NonlinearKind kNtpfaC = {
    "NTPFACCONNS", "Keywords::NTPFACCONNSKeyword",
    "Connection list (NTPFA-C) is specified incorrectly: connection block number is either negative or greater than "
    "NB+NSUPP - 1: ",
    1, 4, 8, 1};
const NonlinearKind kNtpfaB = {
    "NTPFABCONNS", "Keywords::NTPFABCONNSKeyword",
    "Connection list (NTPFA-B) is specified incorrectly: connection block number is either negative or greater than "
    "NB+NSUPP - 1: ",
    2, 2, 4, 2};
const NonlinearKind kNtpfaA = {
    "NTPFAACONNS", "Keywords::NTPFAACONNSKeyword",
    "Connection list (NTPFA-A) is specified incorrectly: connection block number is either negative or greater than "
    "NB+NSUPP - 1: ",
    3, 2, 5, 3};
const NonlinearKind kNmpfaB = {
    "NMPFABCONNS", "Keywords::NMPFABCONNSKeyword",
    "Connection list (NMPFA-B) is specified incorrectly: connection block number is either negative or greater than "
    "NB+NSUPP - 1: ",
    2, 2, 2, 4};
const NonlinearKind kNmpfaA = {
    "NMPFAACONNS", "Keywords::NMPFAACONNSKeyword",
    "Connection list (NMPFA-A) is specified incorrectly: connection block number is either negative or greater than "
    "NB+NSUPP - 1: ",
    3, 2, 1, 5};
}  // namespace

void Keywords::TPFACONNSKeyword() { readTwoPointList(*this, "TPFACONNS", false); }
void Keywords::TPFACONNSNKeyword() { readTwoPointList(*this, "TPFACONNSN", true); }

void Keywords::MPFACONNSKeyword() {
  std::vector<double> values;
  const int n = startList(*this, values, "MPFACONNS");
  GridInputData& grid = currentSection->grid;
  ListCursor in(values, "MPFACONNS");
  in.next();
  for (int e = 0; e < n; ++e) {
    const int k = in.nextCount(e);
    // nextCount lets k = 5 pass with seven values left, though five pairs need ten; this stops it
    // before the record is sized.
    in.require(2LL * k);
    ConnectionFluxStencil& rec = grid.connections[e];
    rec.resize(k);
    for (int i = 0; i < k; ++i) {
      rec.indices[i] = checkedCell(in, grid, kBadMpfaCell);
      rec.coefficients[i] = in.next();
    }
  }
}

void Keywords::NTPFACCONNSKeyword() { readNonlinearList(*this, kNtpfaC); }
void Keywords::NTPFABCONNSKeyword() { readNonlinearList(*this, kNtpfaB); }
void Keywords::NTPFAACONNSKeyword() { readNonlinearList(*this, kNtpfaA); }
void Keywords::NMPFABCONNSKeyword() { readNonlinearList(*this, kNmpfaB); }
void Keywords::NMPFAACONNSKeyword() { readNonlinearList(*this, kNmpfaA); }
