// The HDF5 access layer and the well-state record, checked by reading the
// written files back through the HDF5 C API.
#include <gtest/gtest.h>

#include <algorithm>

#include "h5_read.h"
#include "output/Hdf5Utils.h"
#include "model/StreamlineRecord.h"
#include "support/test_support.h"
#include "wells/WellStateRecord.h"

using testsupport::makeTempDir;

namespace {
struct NewFile {
  explicit NewFile(const std::string& tag)
      : name(makeTempDir(tag) + "/f.h5"), id(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT)) {}
  ~NewFile() { H5Fclose(id); }
  operator hid_t() const { return id; }
  std::string name;
  hid_t id;
};

WellStateRecord sampleState(double base) {
  WellStateRecord r;
  r.vPressures = {base, base + 1, base + 2};
  r.vTemperatures = {350, 351};
  r.vZ = {0.25, 0.75, 0.5, 0.5};
  r.vPhaseRates = {-1.5, -2.5};
  r.vPhaseRatesAtSC = {-10, -20, 0.125};
  r.vAverageDensity = {800};
  r.vIntData = {-1, 3, 0, 2, 2147483647};
  r.vDoubleData = {1e-300, 2.5};
  return r;
}

void expectSameSequences(const WellStateRecord& a, const WellStateRecord& b) {
  EXPECT_EQ(a.vPressures, b.vPressures);
  EXPECT_EQ(a.vTemperatures, b.vTemperatures);
  EXPECT_EQ(a.vZ, b.vZ);
  EXPECT_EQ(a.vPhaseRates, b.vPhaseRates);
  EXPECT_EQ(a.vPhaseRatesAtSC, b.vPhaseRatesAtSC);
  EXPECT_EQ(a.vAverageDensity, b.vAverageDensity);
  EXPECT_EQ(a.vIntData, b.vIntData);
  EXPECT_EQ(a.vDoubleData, b.vDoubleData);
}
}  // namespace

// The file layout of the well-state compound: 416 bytes, eight variable-length
// members from offset 288 in steps of 16, "vIntData" of native int.
TEST(WellStateRecord, CompoundLayout) {
  const hid_t t = createWellStateType();
  EXPECT_EQ(H5Tget_size(t), 416u);
  ASSERT_EQ(H5Tget_nmembers(t), 8);
  const char* names[8] = {"vPressures",      "vTemperatures",   "vZ",       "vPhaseRates",
                          "vPhaseRatesAtSC", "vAverageDensity", "vIntData", "vDoubleData"};
  for (unsigned i = 0; i < 8; ++i) {
    char* n = H5Tget_member_name(t, i);
    EXPECT_STREQ(n, names[i]);
    H5free_memory(n);
    EXPECT_EQ(H5Tget_member_offset(t, i), 288u + 16u * i);
    const hid_t m = H5Tget_member_type(t, i);
    EXPECT_EQ(H5Tget_class(m), H5T_VLEN);
    const hid_t base = H5Tget_super(m);
    EXPECT_GT(H5Tequal(base, i == 6 ? H5T_NATIVE_INT : H5T_NATIVE_DOUBLE), 0) << names[i];
    H5Tclose(base);
    H5Tclose(m);
  }
  H5Tclose(t);
}

// Pack, write, read, unpack: the same values in all eight sequences (ints stay
// ints), and a well without perforations reads back as an empty record.
TEST(WellStateRecord, RoundTripThroughARecordSet) {
  NewFile f("wsr");
  const hid_t type = createWellStateType();
  createRowDataset(f, "WELL_STATES", type, 3);
  std::vector<WellStateRecord> first = {sampleState(100), WellStateRecord(), sampleState(200)};
  std::vector<WellStateRecord> second = {sampleState(300), sampleState(400), WellStateRecord()};
  for (auto* rec : {&first, &second}) {
    std::vector<WellStateRecord> packed = *rec;
    for (WellStateRecord& r : packed) packWellState(r);
    appendWellStates(packed, f, type);
  }
  EXPECT_EQ(h5read::dims(f, "WELL_STATES"), (std::vector<hsize_t>{3, 2}));
  EXPECT_EQ(h5read::chunk(f, "WELL_STATES"), (std::vector<hsize_t>{3, 1}));
  std::vector<WellStateRecord> back;
  ASSERT_TRUE(readWellStateRows(f, type, 1, back));
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) expectSameSequences(back[i], second[i]);
  EXPECT_TRUE(back[2].empty());
  ASSERT_TRUE(readWellStateRows(f, type, 0, back));
  EXPECT_TRUE(back[1].empty());
  expectSameSequences(back[2], first[2]);
  H5Tclose(type);
}

// The conversion buffers are kept between calls and hold at most 1 MiB: a
// record of 3000 wells (1.2 MiB) is converted in strips, and a narrower record
// written after it into the same buffers reads back with nothing of the first.
TEST(WellStateRecord, RecordsWiderThanTheConversionBuffer) {
  NewFile f("wsrwide");
  const hid_t type = createWellStateType();
  constexpr size_t kWells = 3000;
  createRowDataset(f, "WELL_STATES", type, kWells);
  std::vector<WellStateRecord> wide(kWells), narrow = {WellStateRecord(), sampleState(-7)};
  for (size_t i = 0; i < kWells; ++i) wide[i] = i % 5 == 3 ? WellStateRecord() : sampleState(double(i));
  for (auto* rec : {&wide, &narrow}) {
    std::vector<WellStateRecord> packed = *rec;
    for (WellStateRecord& r : packed) packWellState(r);
    appendWellStates(packed, f, type);
  }
  std::vector<WellStateRecord> back;
  ASSERT_TRUE(readWellStateRows(f, type, 0, back));
  ASSERT_EQ(back.size(), kWells);
  for (size_t i = 0; i < kWells; ++i) expectSameSequences(back[i], wide[i]);
  ASSERT_TRUE(readWellStateRows(f, type, 1, back));
  ASSERT_EQ(back.size(), kWells);
  for (size_t i = 0; i < kWells; ++i) expectSameSequences(back[i], i < 2 ? narrow[i] : WellStateRecord());
  H5Tclose(type);
}

// Shapes, chunks and unlimited maxima of the three kinds of dataset; a record
// set of width 0 is not created.
TEST(Hdf5Layer, CreationShapesAndChunks) {
  NewFile f("shapes");
  createSeries(f, "S", H5T_NATIVE_INT);
  createRowDataset(f, "R", H5T_NATIVE_INT, 7);
  createRowDataset(f, "NONE", H5T_NATIVE_INT, 0);
  createCellArray(f, "C", 5, 4);
  EXPECT_EQ(h5read::dims(f, "S"), (std::vector<hsize_t>{0}));
  EXPECT_EQ(h5read::chunk(f, "S"), (std::vector<hsize_t>{1}));
  EXPECT_EQ(h5read::dims(f, "R"), (std::vector<hsize_t>{0, 0}));
  EXPECT_EQ(h5read::chunk(f, "R"), (std::vector<hsize_t>{7, 1}));
  EXPECT_EQ(h5read::dims(f, "C"), (std::vector<hsize_t>{5, 4, 0}));
  EXPECT_EQ(h5read::chunk(f, "C"), (std::vector<hsize_t>{5, 4, 1}));
  EXPECT_FALSE(h5read::exists(f, "NONE"));
  const hid_t d = H5Dopen2(f, "C", H5P_DEFAULT);
  const hid_t s = H5Dget_space(d);
  hsize_t cur[3], mx[3];
  H5Sget_simple_extent_dims(s, cur, mx);
  for (hsize_t m : mx) EXPECT_EQ(m, H5S_UNLIMITED);
  H5Sclose(s);
  H5Dclose(d);
}

// Record k is column k; a longer record widens the set and earlier records read
// the fill value 0 there; a shorter one never shrinks it (the library's
// set-extent would cut the earlier records).
TEST(Hdf5Layer, RecordSetAppendsGrowAndNeverShrink) {
  NewFile f("rows");
  createRowDataset(f, "R", H5T_NATIVE_INT, 2);
  appendIntRow({1, 2}, f, "R", H5T_NATIVE_INT);
  appendIntRow({3, 4, 5}, f, "R", H5T_NATIVE_INT);
  appendIntRow({6}, f, "R", H5T_NATIVE_INT);
  EXPECT_EQ(h5read::dims(f, "R"), (std::vector<hsize_t>{3, 3}));
  // Row-major [3][3]: element (i, k) at i * 3 + k.
  EXPECT_EQ(h5read::all<int>(f, "R"), (std::vector<int>{1, 3, 6, 2, 4, 0, 0, 5, 0}));
  createSeries(f, "S", H5T_NATIVE_DOUBLE);
  EXPECT_EQ(appendDouble(1.5, f, "S"), 1u);
  EXPECT_EQ(appendDouble(2.5, f, "S"), 2u);
  double v = 0;
  EXPECT_TRUE(readDoubleAt(f, "S", 1, v));
  EXPECT_EQ(v, 2.5);
  EXPECT_FALSE(readDoubleAt(f, "S", 2, v));  // past the end: refused, logged
}

TEST(Hdf5Layer, CellRecordsWriteAndReadOneHyperslab) {
  NewFile f("cells");
  createCellArray(f, "C", 3, 2);
  const std::vector<double> r0 = {1, 2, 3, 4, 5, 6}, r2 = {7, 8, 9, 10, 11, 12};
  writeCellRecord(f, "C", r2.data(), 3, 0);
  writeCellRecord(f, "C", r0.data(), 3, 0);  // a whole stored record rewritten
  writeCellRecord(f, "C", r2.data(), 2, 2);  // fewer rows: the extent keeps 3
  EXPECT_EQ(h5read::dims(f, "C"), (std::vector<hsize_t>{3, 2, 3}));
  std::vector<double> back;
  hsize_t rows = 0, values = 0;
  ASSERT_TRUE(readCellRecord(f, "C", 2, back, rows, values));
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(back, (std::vector<double>{7, 8, 9, 10, 0, 0}));
  ASSERT_TRUE(readCellRecord(f, "C", 0, back, rows, values));
  EXPECT_EQ(back, r0);
}

// An array in chunks of rows (the last one reaching past the rows) reads back
// what was written, whether from memory or filled a chunk at a time; the
// filled writer's buffer never holds more than one chunk.
TEST(Hdf5Layer, CellRecordsInRowChunks) {
  NewFile f("row_chunks");
  EXPECT_EQ(cellChunkRows(5, 2, 32), 2u);
  EXPECT_EQ(cellChunkRows(5, 2, 8), 1u);
  EXPECT_EQ(cellChunkRows(5, 2, 1000), 5u);
  // Seven rows in chunks of at most five: two of four (one row of padding),
  // not five and two (three rows of padding written with every record).
  EXPECT_EQ(cellChunkRows(7, 1, 40), 4u);
  createCellArray(f, "C", 5, 2, cellChunkRows(5, 2, 32));
  EXPECT_EQ(h5read::chunk(f, "C"), (std::vector<hsize_t>{2, 2, 1}));
  std::vector<double> r0(10), r1(10);
  for (int i = 0; i < 10; ++i) {
    r0[i] = i + 1;
    r1[i] = -(i + 1);
  }
  writeCellRecord(f, "C", r0.data(), 5, 0);
  std::vector<double> buffer;
  size_t largest = 0;
  const CellRowFill fill = [&](hsize_t first, hsize_t last, double* out) {
    largest = std::max(largest, buffer.size());
    for (hsize_t r = first; r < last; ++r)
      for (int v = 0; v < 2; ++v) *out++ = r1[r * 2 + v];
  };
  writeCellRecordFilled(f, "C", 5, 1, fill, buffer);
  EXPECT_EQ(largest, 4u);
  std::vector<double> back;
  hsize_t rows = 0, values = 0;
  ASSERT_TRUE(readCellRecord(f, "C", 0, back, rows, values));
  EXPECT_EQ(back, r0);
  ASSERT_TRUE(readCellRecord(f, "C", 1, back, rows, values));
  EXPECT_EQ(back, r1);
  // A fill that sets the first value of each row leaves the second 0 in every
  // chunk, though the buffer is zeroed once.
  const CellRowFill firstOnly = [&](hsize_t first, hsize_t last, double* out) {
    for (hsize_t r = first; r < last; ++r, out += 2) out[0] = r0[r * 2];
  };
  writeCellRecordFilled(f, "C", 5, 3, firstOnly, buffer);
  ASSERT_TRUE(readCellRecord(f, "C", 3, back, rows, values));
  EXPECT_EQ(back, (std::vector<double>{1, 0, 3, 0, 5, 0, 7, 0, 9, 0}));
  // Fewer rows than the array: one hyperslab, the rest keeps the fill value.
  writeCellRecordFilled(f, "C", 3, 2, fill, buffer);
  ASSERT_TRUE(readCellRecord(f, "C", 2, back, rows, values));
  EXPECT_EQ(back, (std::vector<double>{-1, -2, -3, -4, -5, -6, 0, 0, 0, 0}));
}

// The history copy: k records of every kind, k 0 copies nothing, no more than
// the source holds is asked for, an absent dataset is skipped, and a series
// copied with k records and appended once holds k + 1.
TEST(Hdf5Layer, CopyFirstRecordsFromAnEarlierFile) {
  NewFile src("copy_src"), dst("copy_dst");
  const hid_t type = createWellStateType();
  for (hid_t f : {src.id, dst.id}) {
    createSeries(f, "S", H5T_NATIVE_DOUBLE);
    createSeries(f, "I", H5T_NATIVE_INT);
    createRowDataset(f, "R", H5T_NATIVE_INT, 2);
    createCellArray(f, "C", 2, 1);
    createRowDataset(f, "WELL_STATES", type, 1);
  }
  createSeries(src, "ONLY_SRC", H5T_NATIVE_DOUBLE);
  for (int i = 0; i < 4; ++i) {
    appendDouble(10.0 + i, src, "S");
    appendInt(i, src, "I");
    appendIntRow({i, -i}, src, "R", H5T_NATIVE_INT);
    const double c[2] = {1.0 * i, 2.0 * i};
    writeCellRecord(src, "C", c, 2, static_cast<hsize_t>(i));
    std::vector<WellStateRecord> w = {sampleState(i)};
    packWellState(w[0]);
    appendWellStates(w, src, type);
    appendDouble(1.0, src, "ONLY_SRC");
  }
  std::vector<double> d;
  std::vector<int> n;
  std::vector<WellStateRecord> w;
  copyDoubleRows(src, dst, "S", 0, d);
  EXPECT_EQ(h5read::dims(dst, "S"), (std::vector<hsize_t>{0}));
  copyDoubleRows(src, dst, "S", 2, d);
  copyIntRows(src, dst, "I", 9, 1, n);  // more than the source holds
  copyIntRows(src, dst, "R", 3, 2, n);
  copyCellRecords(src, dst, "C", 3, d);
  copyStateRows(src, dst, "WELL_STATES", 2, type, 2, w);
  copyDoubleRows(src, dst, "ONLY_SRC", 2, d);  // absent in the new file: skipped
  copyDoubleRows(src, dst, "ABSENT", 2, d);
  EXPECT_EQ(appendDouble(99.0, dst, "S"), 3u);
  EXPECT_EQ(h5read::all<double>(dst, "S"), (std::vector<double>{10, 11, 99}));
  EXPECT_EQ(h5read::all<int>(dst, "I"), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(h5read::all<int>(dst, "R"), (std::vector<int>{0, 1, 2, 0, -1, -2}));
  EXPECT_EQ(h5read::dims(dst, "C"), (std::vector<hsize_t>{2, 1, 3}));
  EXPECT_EQ(h5read::all<double>(dst, "C"), (std::vector<double>{0, 1, 2, 0, 2, 4}));
  std::vector<WellStateRecord> back;
  ASSERT_TRUE(readWellStateRows(dst, type, 1, back));
  expectSameSequences(back[0], sampleState(1));
  EXPECT_EQ(h5read::dims(dst, "WELL_STATES"), (std::vector<hsize_t>{1, 2}));
  EXPECT_TRUE(w.empty() && d.empty() && n.empty());  // buffers released
  H5Tclose(type);
}

TEST(Hdf5Layer, StreamlineCompoundAndProbe) {
  const hid_t t = createStreamlineType();
  EXPECT_EQ(H5Tget_size(t), 128u);
  EXPECT_EQ(H5Tget_member_offset(t, static_cast<unsigned>(H5Tget_member_index(t, "Indices"))), 96u);
  EXPECT_EQ(H5Tget_member_offset(t, static_cast<unsigned>(H5Tget_member_index(t, "Point"))), 112u);
  const hid_t p = createPointType();
  EXPECT_EQ(H5Tget_size(p), 24u);
  EXPECT_EQ(H5Tget_member_offset(p, 2), 16u);
  H5Tclose(p);
  H5Tclose(t);
  const std::string dir = makeTempDir("probe");
  testsupport::writeFile(dir + "/text.h5", "not hdf5\n");
  EXPECT_FALSE(isHdf5File(dir + "/text.h5"));
  EXPECT_FALSE(isHdf5File(dir + "/none.h5"));
  { NewFile f("probe_ok"); EXPECT_TRUE(isHdf5File(f.name)); }
}

// Writers inside a held file's scope share its one open (another file's
// writer opens its own); the holder's close leaves no file open and every
// record written in its scope in the file.
TEST(Hdf5Layer, HeldFileServesTheWritersOfItsScope) {
  std::string name, other;
  {
    NewFile f("held"), g("held_other");
    createSeries(f, "S", H5T_NATIVE_DOUBLE);
    name = f.name;
    other = g.name;
  }
  const auto openFiles = [] { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE); };
  const ssize_t before = openFiles();
  {
    H5HeldFile held(name);
    ASSERT_EQ(openFiles(), before + 1);
    for (double v : {1.5, 2.5}) {
      H5Id file = openFile(name, true);
      ASSERT_TRUE(file.valid());
      EXPECT_EQ(openFiles(), before + 1);  // the held file, not a second open
      appendDouble(v, file, "S");
    }
    EXPECT_EQ(openFiles(), before + 1);  // the writers' handles closed nothing
    H5Id own = openFile(other, true);
    EXPECT_EQ(openFiles(), before + 2);
  }
  EXPECT_EQ(openFiles(), before);
  H5Id file = openFile(name, false);
  EXPECT_EQ(h5read::all<double>(file, "S"), (std::vector<double>{1.5, 2.5}));
}
