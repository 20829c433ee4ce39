// Strength of connection, first-pass C/F splitting and interpolation.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "platform/amg/AmgMultigrid.h"

namespace platform::amg {

void gatherKinds(const Csr& A, const std::vector<int>& unknown, KindRows& kinds) {
  const int n = A.nRows;
  const int* rowPtr = A.rowPtr.data();
  const int* col = A.col.data();
  const int* label = unknown.data();
  kinds.reserve(A.nnz());
  kinds.rowPtr.resize(n + 1);
  int* const ptr = kinds.rowPtr.data();
  int* const kCol = kinds.col.get();
  int* const kPos = kinds.pos.get();
  int at = 0;
  ptr[0] = 0;
  for (int i = 0; i < n; ++i) {
    const int kind = label[i];
    for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
      const int j = col[k];
      if (j == i || label[j] != kind) continue;
      kCol[at] = j;
      kPos[at++] = k;
    }
    ptr[i + 1] = at;
  }
}

void strength(const Csr& A, const std::vector<int>& unknown, double theta, Csr& S, KindRows* kinds) {
  const int n = A.nRows;
  // A labelled level's rows are read through their couplings within their
  // kind, gathered first (a third of a displacement row, with no label to
  // test twice).
  KindRows local;
  KindRows* const byKind = unknown.empty() ? nullptr : kinds ? kinds : &local;
  if (byKind) gatherKinds(A, unknown, *byKind);
  // Plain pointers: the stores to S may not make the loops reload them.
  const int* rowPtr = byKind ? byKind->rowPtr.data() : A.rowPtr.data();
  const int* col = byKind ? byKind->col.get() : A.col.data();
  const int* pos = byKind ? byKind->pos.get() : nullptr;
  const double* val = A.val.data();
  S.nRows = S.nCols = n;
  S.rowPtr.assign(n + 1, 0);
  // Sized for every entry read and cut to the strong ones at the end:
  // written through a pointer, not appended with a capacity test each.
  S.col.resize(rowPtr[n]);
  S.val.clear();
  int* const sPtr = S.rowPtr.data();
  int* const sCol = S.col.data();
  int count = 0;
  // Built for the entries of A and those of its kinds (read through their
  // places in A).
  auto rows = [&](auto gathered) {
    auto value = [&](int k) {
      if constexpr (decltype(gathered)::value)
        return val[pos[k]];
      else
        return val[k];
    };
    for (int i = 0; i < n; ++i) {
      double maxNeg = 0.0, maxAbs = 0.0;
      for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
        if (col[k] == i) continue;
        maxNeg = std::max(maxNeg, -value(k));
        maxAbs = std::max(maxAbs, std::fabs(value(k)));
      }
      // Negative couplings decide (M-matrix rows); rows without any fall back to magnitudes.
      const bool bySign = maxNeg > 0.0;
      const double bound = theta * (bySign ? maxNeg : maxAbs);
      if (bySign || maxAbs > 0.0) {
        for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
          const int j = col[k];
          if (j == i) continue;
          const double m = bySign ? -value(k) : std::fabs(value(k));
          if (m > 0.0 && m >= bound) sCol[count++] = j;
        }
      }
      sPtr[i + 1] = count;
    }
  };
  if (byKind)
    rows(std::true_type{});
  else
    rows(std::false_type{});
  S.col.resize(count);
}

void transpose(const Csr& A, Csr& T, SetupWork* work) {
  SetupWork local;
  std::vector<int>& next = (work ? *work : local).ints[0];
  const bool values = !A.val.empty();
  T.nRows = A.nCols;
  T.nCols = A.nRows;
  T.rowPtr.assign(T.nRows + 1, 0);
  const int nz = A.rowPtr[A.nRows];
  for (int k = 0; k < nz; ++k) ++T.rowPtr[A.col[k] + 1];
  for (int i = 0; i < T.nRows; ++i) T.rowPtr[i + 1] += T.rowPtr[i];
  resizeForOverwrite(T.col, nz);
  resizeForOverwrite(T.val, values ? nz : 0);
  next.assign(T.rowPtr.begin(), T.rowPtr.end() - 1);
  for (int i = 0; i < A.nRows; ++i)
    for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
      const int p = next[A.col[k]]++;
      T.col[p] = i;
      if (values) T.val[p] = A.val[k];
    }
}

// Bucketed first pass: repeatedly takes the undecided point of largest measure
// as C, makes the points it strongly influences F, and raises the measure of
// the points that influence a new F point. Linear in the strong connections.
int splitFirstPass(const Csr& A, const Csr& S, const Csr& ST, double dominanceF, std::vector<char>& cf,
                   SetupWork* work) {
  const int n = A.nRows;
  SetupWork local;
  SetupWork& w = work ? *work : local;
  constexpr char UNDECIDED = 2, COARSE = 1, FINE = 0;
  cf.assign(n, UNDECIDED);
  std::vector<int>& measure = w.ints[0];
  measure.resize(n);
  int maxMeasure = 0;
  for (int i = 0; i < n; ++i) {
    measure[i] = ST.rowPtr[i + 1] - ST.rowPtr[i];
    maxMeasure = std::max(maxMeasure, 2 * measure[i]);
    const bool noStrong = measure[i] == 0 && S.rowPtr[i + 1] == S.rowPtr[i];
    bool dominant = false;
    if (dominanceF > 0.0) {
      double diag = 0.0, off = 0.0;
      for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k)
        (A.col[k] == i ? diag : off) += A.col[k] == i ? A.val[k] : std::fabs(A.val[k]);
      dominant = off <= dominanceF * diag;
    }
    if (noStrong || dominant) cf[i] = FINE;
  }
  std::vector<int>&head = w.ints[1], &next = w.ints[2], &prev = w.ints[3];
  head.assign(maxMeasure + 2, -1);
  next.assign(n, -1);
  prev.assign(n, -1);
  auto insert = [&](int i) {
    const int m = measure[i];
    next[i] = head[m];
    prev[i] = -1;
    if (head[m] >= 0) prev[head[m]] = i;
    head[m] = i;
  };
  auto remove = [&](int i) {
    if (prev[i] >= 0) next[prev[i]] = next[i]; else head[measure[i]] = next[i];
    if (next[i] >= 0) prev[next[i]] = prev[i];
  };
  for (int i = n - 1; i >= 0; --i)
    if (cf[i] == UNDECIDED) insert(i);
  int top = maxMeasure;
  int nCoarse = 0;
  for (;;) {
    while (top >= 0 && head[top] < 0) --top;
    if (top < 0) break;
    const int i = head[top];
    remove(i);
    if (top == 0 && S.rowPtr[i + 1] == S.rowPtr[i]) {
      cf[i] = FINE;  // depends on nobody and influences nobody left
      continue;
    }
    cf[i] = COARSE;
    ++nCoarse;
    for (int k = ST.rowPtr[i]; k < ST.rowPtr[i + 1]; ++k) {
      const int j = ST.col[k];
      if (cf[j] != UNDECIDED) continue;
      remove(j);
      cf[j] = FINE;
      for (int q = S.rowPtr[j]; q < S.rowPtr[j + 1]; ++q) {
        const int m = S.col[q];
        if (cf[m] != UNDECIDED) continue;
        remove(m);
        ++measure[m];
        insert(m);
        top = std::max(top, measure[m]);
      }
    }
    for (int k = S.rowPtr[i]; k < S.rowPtr[i + 1]; ++k) {
      const int m = S.col[k];
      if (cf[m] != UNDECIDED || measure[m] == 0) continue;
      remove(m);
      --measure[m];
      insert(m);
    }
  }
  return nCoarse;
}

namespace {
// The node graph of S over nodes whose rows are first(I) .. first(I + 1) - 1,
// gathered from rows first(I) .. first(I) + joining - 1 of each (nodeOf: a
// row's node), split by the first pass; every row takes its node's side.
template <class First, class NodeOf>
int splitNodeGraph(const Csr& S, int nodes, int joining, First first, NodeOf nodeOf, std::vector<char>& cf,
                   Csr& nodeS, Csr& nodeST, SetupWork& w) {
  nodeS.nRows = nodeS.nCols = nodes;
  nodeS.rowPtr.resize(nodes + 1);
  nodeS.rowPtr[0] = 0;
  nodeS.col.clear();
  nodeS.val.clear();
  std::vector<int>& owner = w.ints[0];  // the node whose row is being gathered
  owner.assign(nodes, -1);
  for (int I = 0; I < nodes; ++I) {
    for (int k = S.rowPtr[first(I)]; k < S.rowPtr[first(I) + joining]; ++k) {
      const int J = nodeOf(S.col[k]);
      if (J != I && owner[J] != I) {
        owner[J] = I;
        nodeS.col.push_back(J);
      }
    }
    nodeS.rowPtr[I + 1] = static_cast<int>(nodeS.col.size());
  }
  transpose(nodeS, nodeST, &w);
  // the node graph stands for the matrix too: no dominance test on nodes
  std::vector<char>& nodeCf = w.marks;
  splitFirstPass(nodeS, nodeS, nodeST, 0.0, nodeCf, &w);
  cf.resize(S.nRows);
  int coarse = 0;
  for (int I = 0; I < nodes; ++I)
    for (int i = first(I); i < first(I + 1); ++i) {
      cf[i] = nodeCf[I];
      coarse += nodeCf[I] == 1;
    }
  return coarse;
}
}  // namespace

// A node depends strongly on another when one of its unknowns does on one of
// the other's: the first pass splits that graph, and every unknown of a node
// takes its node's side.
int splitNodes(const Csr& S, std::vector<char>& cf, Csr& nodeS, Csr& nodeST, SetupWork* work) {
  constexpr int kNode = 3;
  SetupWork local;
  return splitNodeGraph(
      S, S.nRows / kNode, kNode, [](int I) { return kNode * I; }, [](int i) { return i / kNode; }, cf, nodeS,
      nodeST, work ? *work : local);
}

// Only the displacements join nodes: a rotation's couplings are those of a
// slope. Split by them too, the levels below shrank smooth errors of a
// thin-layered stiffness less than a hierarchy without rotations (with
// rotations on every level, the 5,000-cell poroelastic deck took 67 outer
// iterations in place of 60; split so, 50).
int splitDisplacementNodes(const Csr& S, const std::vector<int>& nodeStart, std::vector<char>& cf, Csr& nodeS,
                           Csr& nodeST, SetupWork* work) {
  SetupWork local;
  SetupWork& w = work ? *work : local;
  const int nodes = static_cast<int>(nodeStart.size()) - 1;
  // each row's node, in scratch the first pass leaves alone
  std::vector<int>& nodeOf = w.cols;
  nodeOf.resize(S.nRows);
  for (int I = 0; I < nodes; ++I) std::fill(nodeOf.begin() + nodeStart[I], nodeOf.begin() + nodeStart[I + 1], I);
  return splitNodeGraph(
      S, nodes, kDisplacements, [&](int I) { return nodeStart[I]; }, [&](int i) { return nodeOf[i]; }, cf, nodeS,
      nodeST, w);
}

namespace {
// Standard interpolation eliminates the strong F neighbours through their own
// rows before the direct formula; positive and negative couplings are
// distributed separately, so constants are interpolated exactly.
// Gathered: the rows are the couplings within each kind, their values read
// through their places in A (a scalar system reads its values as ever).
template <bool Gathered>
void interpolate(const Csr& A, const Csr& S, const std::vector<char>& cf, const std::vector<int>& unknown,
                 const Settings& s, Csr& P, SetupWork* work, const double* diagonalSums, const KindRows* kinds) {
  const int n = A.nRows;
  SetupWork local;
  SetupWork& w = work ? *work : local;
  std::vector<int>& coarseIndex = w.ints[0];
  coarseIndex.assign(n, -1);
  int nc = 0;
  for (int i = 0; i < n; ++i)
    if (cf[i] == 1) coarseIndex[i] = nc++;
  if (!diagonalSums) {
    std::vector<double>& diag = w.diag;
    diag.assign(n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k)
        if (A.col[k] == i) diag[i] += A.val[k];
    diagonalSums = diag.data();
  }

  P.nRows = n;
  P.nCols = nc;
  P.rowPtr.assign(n + 1, 0);
  P.col.clear();
  P.val.clear();
  // room for the long rows of coarse levels (a kept P is fitted after)
  P.col.reserve(static_cast<size_t>(n) * 6);
  P.val.reserve(static_cast<size_t>(n) * 6);

  // One record per column: the last row (+ 1) that met it, its sum in the
  // current row, and a stamp of that row i: i + 1 on a strong F neighbour,
  // -(i + 1) on an interpolatory C point (a strong C neighbour, or one that
  // an eliminated strong F neighbour depends on strongly: that neighbour's
  // row brings it in). One record per visited entry and no flag per term:
  // the rows of the coarser levels are long and their columns scattered.
  using ColumnInfo = SetupWork::Column;
  std::vector<ColumnInfo>& info = w.columns;
  info.assign(n, ColumnInfo{});
  std::vector<std::pair<double, int>>& kept = w.kept;
  kept.clear();
  // the rows' couplings within their kind when given (no label to test),
  // their values read through their places in A
  const int* aPtr = kinds ? kinds->rowPtr.data() : A.rowPtr.data();
  const int* aCol = kinds ? kinds->col.get() : A.col.data();
  const int* aPos = kinds ? kinds->pos.get() : nullptr;
  const double* const values = A.val.data();
  auto aVal = [values, aPos](int k) {
    if constexpr (Gathered)
      return values[aPos[k]];
    else
      return values[k];
  };
  const int* sPtr = S.rowPtr.data();
  const int* sCol = S.col.data();
  const bool labelled = !unknown.empty() && !kinds;

  // The local row, its columns in order of first appearance: at most n and
  // at most the entries met, (longest row + 1) times the longest row.
  int maxLen = 0;
  for (int i = 0; i < n; ++i) maxLen = std::max(maxLen, aPtr[i + 1] - aPtr[i]);
  const size_t width = std::min<size_t>(n, static_cast<size_t>(maxLen) * (maxLen + 1)) + 1;
  std::vector<int>& colsBuf = w.cols;
  colsBuf.assign(width, 0);
  std::vector<double>& valsBuf = w.vals;
  valsBuf.assign(width, 0.0);
  // the places of the interpolatory columns
  std::vector<int>& interpBuf = w.interp;
  interpBuf.assign(width, 0);
  int* const cols = colsBuf.data();
  double* const vals = valsBuf.data();
  int* const interp = interpBuf.data();
  int count = 0, row = 0;
  ColumnInfo* const columns = info.data();
  const char* const split = cf.data();
  const double* const diagonal = diagonalSums;
  const int* const label = labelled ? unknown.data() : nullptr;
  const bool standard = s.standardInterp;
  // Without a branch on whether the column is new: its place is written
  // every time and kept when it is.
  auto add = [&](int k, double v) {
    ColumnInfo& c = columns[k];
    cols[count] = k;
    count += c.row != row;
    c.row = row;
    c.sum += v;
  };

  for (int i = 0; i < n; ++i) {
    if (cf[i] == 1) {
      P.col.push_back(coarseIndex[i]);
      P.val.push_back(1.0);
      P.rowPtr[i + 1] = static_cast<int>(P.col.size());
      continue;
    }
    count = 0;
    row = i + 1;
    const int strongF = i + 1, interpC = -(i + 1);
    for (int k = sPtr[i]; k < sPtr[i + 1]; ++k) {
      const int c = sCol[k];
      columns[c].mark = split[c] == 1 ? interpC : strongF;
    }
    // Row i's own column, met already, sums the diagonal: the eliminated
    // rows' terms in it add to it in their order (d - x and d + (-x) are
    // the same number).
    columns[i].row = row;
    columns[i].sum = diagonal[i];
    const int aEnd = aPtr[i + 1];
    for (int k = aPtr[i]; k < aEnd; ++k) {
      const int j = aCol[k];
      if (j == i || (label && label[i] != label[j])) continue;
      if (standard && columns[j].mark == strongF && diagonal[j] != 0.0) {
        const double factor = aVal(k) / diagonal[j];
        const int sEnd = sPtr[j + 1];
        for (int t = sPtr[j]; t < sEnd; ++t) {
          const int c = sCol[t];
          if (split[c] == 1) columns[c].mark = interpC;
        }
        // j's row, built for rows with and without labels (a scalar
        // system tests none)
        auto through = [&](auto labelledRows) {
          const int qEnd = aPtr[j + 1];
          for (int q = aPtr[j]; q < qEnd; ++q) {
            const int m = aCol[q];
            if (m == j || (decltype(labelledRows)::value && label[j] != label[m])) continue;
            add(m, -factor * aVal(q));
          }
        };
        if (label)
          through(std::true_type{});
        else
          through(std::false_type{});
      } else {
        add(j, aVal(k));
      }
    }
    double d = columns[i].sum;
    columns[i].sum = 0.0;

    // the sums gathered by place (their records cleared), the
    // interpolatory places listed
    double sumNeg = 0, sumPos = 0, sumNegP = 0, sumPosP = 0;
    int nInterp = 0;
    for (int p = 0; p < count; ++p) {
      ColumnInfo& c = columns[cols[p]];
      const double v = c.sum;
      c.sum = 0.0;
      vals[p] = v;
      const bool isInterp = c.mark == interpC;
      interp[nInterp] = p;
      nInterp += isInterp;
      (v < 0 ? sumNeg : sumPos) += v;
      if (isInterp) (v < 0 ? sumNegP : sumPosP) += v;
    }
    if (sumPosP == 0.0) d += sumPos;
    if (sumNegP == 0.0) d += sumNeg;
    const double alpha = sumNegP != 0.0 ? sumNeg / sumNegP : 0.0;
    const double beta = sumPosP != 0.0 ? sumPos / sumPosP : 0.0;
    kept.clear();
    if (d > 0.0 || d < 0.0) {
      for (int t = 0; t < nInterp; ++t) {
        const int p = interp[t];
        if (vals[p] == 0.0) continue;
        const double w = -(vals[p] < 0 ? alpha : beta) * vals[p] / d;
        if (std::isfinite(w) && w != 0.0) kept.emplace_back(w, cols[p]);
      }
    }

    if (!kept.empty() && (s.truncation > 0.0 || s.maxInterpPoints > 0)) {
      double totNeg = 0, totPos = 0, maxAbs = 0;
      for (auto& [w, c] : kept) {
        (w < 0 ? totNeg : totPos) += w;
        maxAbs = std::max(maxAbs, std::fabs(w));
      }
      const double bound = s.truncation * maxAbs;
      std::erase_if(kept, [&](const auto& e) { return std::fabs(e.first) < bound; });
      if (s.maxInterpPoints > 0 && static_cast<int>(kept.size()) > s.maxInterpPoints) {
        std::nth_element(kept.begin(), kept.begin() + s.maxInterpPoints, kept.end(),
                         [](const auto& a, const auto& b) { return std::fabs(a.first) > std::fabs(b.first); });
        kept.resize(s.maxInterpPoints);
      }
      double keptNeg = 0, keptPos = 0;
      for (auto& [w, c] : kept) (w < 0 ? keptNeg : keptPos) += w;
      for (auto& [w, c] : kept) {
        if (w < 0 && keptNeg != 0.0) w *= totNeg / keptNeg;
        if (w > 0 && keptPos != 0.0) w *= totPos / keptPos;
      }
    }
    for (auto& [w, c] : kept) {
      P.col.push_back(coarseIndex[c]);
      P.val.push_back(w);
    }
    P.rowPtr[i + 1] = static_cast<int>(P.col.size());
  }
}

}  // namespace

void interpolation(const Csr& A, const Csr& S, const std::vector<char>& cf,
                   const std::vector<int>& unknown, const Settings& s, Csr& P, SetupWork* work,
                   const double* diagonalSums, const KindRows* kinds) {
  if (kinds)
    interpolate<true>(A, S, cf, unknown, s, P, work, diagonalSums, kinds);
  else
    interpolate<false>(A, S, cf, unknown, s, P, work, diagonalSums, nullptr);
}

namespace {
// The node of each row, the coarse number of each C node (-1 for F) and the
// C row that each column of P stands for.
struct NodeMaps {
  std::vector<int> nodeOf, coarseNode, rowOfColumn;
  int coarseNodes = 0;
  NodeMaps(const Csr& P, const std::vector<char>& cf, const std::vector<int>& nodeStart)
      : nodeOf(P.nRows), coarseNode(nodeStart.size() - 1, -1), rowOfColumn(P.nCols) {
    for (size_t I = 0; I + 1 < nodeStart.size(); ++I) {
      std::fill(nodeOf.begin() + nodeStart[I], nodeOf.begin() + nodeStart[I + 1], static_cast<int>(I));
      if (nodeStart[I + 1] > nodeStart[I] && cf[nodeStart[I]] == 1) coarseNode[I] = coarseNodes++;
    }
    for (int i = 0; i < P.nRows; ++i)
      if (cf[i] == 1) rowOfColumn[P.col[P.rowPtr[i]]] = i;
  }
  int nodeOfColumn(int c) const { return nodeOf[rowOfColumn[c]]; }
};
}  // namespace

// A displacement row of an F node I interpolated by weights w_J from C nodes
// J brings the C nodes' rotations along: u_I = sum_J w_J (u_J + theta_J x
// (x_I - c)), c the weights' centre sum_J w_J x_J / sum_J w_J. A rigid
// motion u = theta x x + t, given on the coarse nodes as their displacements
// and theta, is then interpolated as exactly as a translation: (sum_J w_J)
// times its value at I. Where the weights already reproduce a linear field
// (an F node halfway between two C nodes) the centre is the node itself and
// no rotation is brought in: only the rotations that some weight reaches
// become coarse unknowns. Weights that cancel (their sum not above half
// their magnitudes) take each C node for the centre of its own weight.
void addRotations(const Csr& Pu, const std::vector<char>& cf, const std::vector<double>& coords, Csr& P,
                  std::vector<int>& coarseUnknown, std::vector<int>& coarseNodeStart) {
  constexpr int kSlots = kDisplacements + kRotations;
  const int n = Pu.nRows;
  std::vector<int> nodeStart(n / kDisplacements + 1);
  for (size_t I = 0; I < nodeStart.size(); ++I) nodeStart[I] = kDisplacements * static_cast<int>(I);
  const NodeMaps maps(Pu, cf, nodeStart);
  auto at = [&](int I) { return &coords[static_cast<size_t>(kDisplacements) * I]; };
  // Row i's offsets from its centre(s) to its node, per weight (3 each), in d.
  std::vector<double> d;
  auto offsets = [&](int i) {
    const int begin = Pu.rowPtr[i], end = Pu.rowPtr[i + 1];
    const double* x = at(i / kDisplacements);
    double sum = 0.0, magnitude = 0.0, centre[3] = {0.0, 0.0, 0.0};
    for (int q = begin; q < end; ++q) {
      const double* xJ = at(maps.nodeOfColumn(Pu.col[q]));
      sum += Pu.val[q];
      magnitude += std::fabs(Pu.val[q]);
      for (int c = 0; c < 3; ++c) centre[c] += Pu.val[q] * xJ[c];
    }
    const bool centred = sum > 0.5 * magnitude;
    // a distance at round-off of the row's reach is none
    double reach = 0.0;
    d.resize(3 * static_cast<size_t>(end - begin));
    for (int q = begin; q < end; ++q) {
      const double* xJ = at(maps.nodeOfColumn(Pu.col[q]));
      for (int c = 0; c < 3; ++c) {
        d[3 * (q - begin) + c] = x[c] - (centred ? centre[c] / sum : xJ[c]);
        reach = std::max(reach, std::fabs(x[c] - xJ[c]));
      }
    }
    for (double& v : d)
      if (std::fabs(v) <= 1e-9 * reach) v = 0.0;
  };
  // (e_k x d)_a: the component m that is neither a nor k, signed as the
  // permutation (a, k, m)
  auto turned = [](int a, int k, const double* off) {
    const int m = 3 - a - k;
    return k == (a + 1) % 3 ? off[m] : -off[m];
  };
  // The coarse unknowns per C node and slot: its displacements, then the
  // rotations some weight reaches (marked 0, numbered after).
  std::vector<int> column(static_cast<size_t>(maps.coarseNodes) * kSlots, -1);
  for (int i = 0; i < n; ++i) {
    const int a = i % kDisplacements;
    if (cf[i] == 1) {
      column[static_cast<size_t>(maps.coarseNode[i / kDisplacements]) * kSlots + a] = 0;
      continue;
    }
    offsets(i);
    for (int q = Pu.rowPtr[i]; q < Pu.rowPtr[i + 1]; ++q)
      for (int k = 0; k < kRotations; ++k)
        if (k != a && turned(a, k, &d[3 * (q - Pu.rowPtr[i])]) != 0.0)
          column[static_cast<size_t>(maps.coarseNode[maps.nodeOfColumn(Pu.col[q])]) * kSlots + kDisplacements + k] = 0;
  }
  coarseUnknown.clear();
  coarseNodeStart.assign(1, 0);
  for (int& c : column)
    if (c == 0) {
      c = static_cast<int>(coarseUnknown.size());
      coarseUnknown.push_back(static_cast<int>(&c - column.data()) % kSlots);
      if (coarseUnknown.back() == 0 && coarseUnknown.size() > 1) coarseNodeStart.push_back(c);
    }
  coarseNodeStart.push_back(static_cast<int>(coarseUnknown.size()));
  P.nRows = n;
  P.nCols = static_cast<int>(coarseUnknown.size());
  P.rowPtr.assign(n + 1, 0);
  P.col.clear();
  P.val.clear();
  P.col.reserve(static_cast<size_t>(Pu.nnz()) * 3);
  P.val.reserve(static_cast<size_t>(Pu.nnz()) * 3);
  for (int i = 0; i < n; ++i) {
    const int a = i % kDisplacements;
    const bool fine = cf[i] != 1;
    if (fine) offsets(i);
    for (int q = Pu.rowPtr[i]; q < Pu.rowPtr[i + 1]; ++q) {
      const int* slot = &column[static_cast<size_t>(maps.coarseNode[maps.nodeOfColumn(Pu.col[q])]) * kSlots];
      P.col.push_back(slot[a]);
      P.val.push_back(Pu.val[q]);
      for (int k = 0; k < kRotations && fine; ++k) {
        const double v = k != a ? Pu.val[q] * turned(a, k, &d[3 * (q - Pu.rowPtr[i])]) : 0.0;
        if (v != 0.0) {
          P.col.push_back(slot[kDisplacements + k]);
          P.val.push_back(v);
        }
      }
    }
    P.rowPtr[i + 1] = static_cast<int>(P.col.size());
  }
}

// The coarse level keeps the C nodes' displacements alone: rotation rows
// get no interpolation (the smoothing alone serves them) and the level
// below is again nodes of three displacements.
void dropRotations(const Csr& Pu, const std::vector<char>& cf, const std::vector<int>& unknown,
                   const std::vector<int>& nodeStart, Csr& P) {
  const NodeMaps maps(Pu, cf, nodeStart);
  const int n = Pu.nRows;
  P.nRows = n;
  P.nCols = kDisplacements * maps.coarseNodes;
  P.rowPtr.assign(n + 1, 0);
  P.col.clear();
  P.val.clear();
  for (int i = 0; i < n; ++i) {
    if (unknown[i] < kDisplacements)
      for (int q = Pu.rowPtr[i]; q < Pu.rowPtr[i + 1]; ++q) {
        P.col.push_back(kDisplacements * maps.coarseNode[maps.nodeOfColumn(Pu.col[q])] + unknown[i]);
        P.val.push_back(Pu.val[q]);
      }
    P.rowPtr[i + 1] = static_cast<int>(P.col.size());
  }
}

}  // namespace platform::amg
