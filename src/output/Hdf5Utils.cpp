#include "output/Hdf5Utils.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/Logger.h"
#include "output/WriteFailure.h"
#include "model/StreamlineRecord.h"
#include "platform/FileSystem.h"
#include "wells/WellStateRecord.h"

H5Id& H5Id::operator=(H5Id&& o) noexcept {
  if (this != &o) {
    reset();
    id_ = o.id_;
    closer_ = o.closer_;
    o.id_ = -1;
  }
  return *this;
}

void H5Id::reset() {
  // Closing a file writes what the library still holds: a failure loses data.
  if (id_ >= 0 && closer_ && closer_(id_) < 0) reportHdf5Failure("close", "an HDF5 object");
  id_ = -1;
}

H5Quiet::H5Quiet() {
  H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

H5Quiet::~H5Quiet() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }

namespace {
long hdf5Failures = 0;
int writeChecks = 0;  // open H5WriteChecks
}  // namespace

void reportHdf5Failure(const char* what, const std::string& name) {
  ++hdf5Failures;
  if (writeChecks == 0) logMsg(0) << "Results file: could not " << what << " \"" << name << "\"\n";
}

H5WriteCheck::H5WriteCheck() : failuresBefore_(hdf5Failures) { ++writeChecks; }

H5WriteCheck::~H5WriteCheck() { --writeChecks; }

void H5WriteCheck::stopOnFailure(const std::string& fileName) const {
  if (failed()) stopOnFailedWrite(failedWriteMessage(fileName));
}

bool H5WriteCheck::failed() const { return hdf5Failures != failuresBefore_; }

bool isHdf5File(const std::string& name) {
  hid_t file = -1;
  {
    H5Quiet quiet;
    file = H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  }
  if (file < 0) return false;
  H5Fclose(file);
  return true;
}

namespace {
long long writeReserve = 0;
}  // namespace

void setWriteReserve(long long bytes) { writeReserve = bytes; }

namespace {
// The end of allocation recorded in the superblock, as a file offset; 0 when
// it cannot be told.
unsigned long long endOfAllocation(hid_t file) {
  haddr_t eoa = 0;
  hsize_t userBlock = 0;
  H5Id plist(H5Fget_create_plist(file), H5Pclose);
  if (!plist.valid() || H5Pget_userblock(plist, &userBlock) < 0 || H5Fget_eoa(file, &eoa) < 0) return 0;
  return eoa + userBlock;
}

// A writer killed inside its close leaves the superblock, which HDF5 writes
// last, with the end of allocation of the file before that session, while
// the session's chunk indexes and headers, already on the disk, point past
// it: reads there fail ("addr overflow"). A clean close leaves the two ends
// equal. The file is repaired in place by raising its end of allocation to
// its end of file, as the writer's close would have; one that cannot be
// opened for writing (read-only, or locked by another program) is read as it
// is in the mode that lets reads pass that end.
hid_t openForReading(const std::string& name) {
  const hid_t file = H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return file;
  const long long size = platform::fileSize(name);
  const unsigned long long eoa = endOfAllocation(file);
  if (size < 0 || eoa == 0 || eoa >= static_cast<unsigned long long>(size)) return file;
  H5Fclose(file);
  bool repaired = false;
  {
    H5Quiet quiet;
    const hid_t writable = H5Fopen(name.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (writable >= 0) {
      repaired = H5Fincrement_filesize(writable, 0) >= 0;
      repaired = H5Fclose(writable) >= 0 && repaired;
    }
  }
  static std::vector<std::string> warned;  // a file read as it is is opened many times
  if (std::find(warned.begin(), warned.end(), name) == warned.end()) {
    logMsg(0) << "Warning: results file \"" << name << "\" was not closed by the run that wrote it (its end of "
              << "allocation " << eoa << " lies below its end of file " << size << "); "
              << (repaired ? "its allocation now reaches the end of the file.\n"
                           : "it cannot be repaired and is read as it is.\n");
    if (!repaired) warned.push_back(name);
  }
  return H5Fopen(name.c_str(), repaired ? H5F_ACC_RDONLY : H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT);
}
}  // namespace

namespace {
// The file an H5HeldFile holds open, and its name.
hid_t heldFile = -1;
const std::string* heldName = nullptr;
}  // namespace

H5Id openFile(const std::string& name, bool readWrite) {
  H5check();
  if (!readWrite) return H5Id(openForReading(name), H5Fclose);
  if (heldFile >= 0 && *heldName == name) return H5Id(heldFile, nullptr);  // its holder closes it
  if (writeReserve > 0 && !platform::reserveBeyondEnd(name, writeReserve)) {
    reportHdf5Failure("make room for the writes to", name);
    return H5Id();
  }
  return H5Id(H5Fopen(name.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), H5Fclose);
}

H5HeldFile::H5HeldFile(const std::string& name) : file_(openFile(name, true)), name_(name) {
  if (!file_.valid() || heldFile >= 0) return;
  heldFile = file_;
  heldName = &name_;
}

H5HeldFile::~H5HeldFile() {
  if (heldName == &name_) {
    heldFile = -1;
    heldName = nullptr;
  }
}

bool flushFile(hid_t file) { return H5Fflush(file, H5F_SCOPE_LOCAL) >= 0; }

H5Id openGroup(hid_t loc, const std::string& path) {
  H5Id g(H5Gopen2(loc, path.c_str(), H5P_DEFAULT), H5Gclose);
  if (!g.valid()) reportHdf5Failure("open the group", path);
  return g;
}

H5Id createGroup(hid_t loc, const std::string& path) {
  H5Id g(H5Gcreate2(loc, path.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (!g.valid()) reportHdf5Failure("create the group", path);
  return g;
}

namespace {
H5Id openDataset(hid_t loc, const std::string& name) {
  H5Id d(H5Dopen2(loc, name.c_str(), H5P_DEFAULT), H5Dclose);
  if (!d.valid()) reportHdf5Failure("open the dataset", name);
  return d;
}

H5Id openDatasetQuietly(hid_t loc, const std::string& name) {
  H5Quiet quiet;
  return H5Id(H5Dopen2(loc, name.c_str(), H5P_DEFAULT), H5Dclose);
}

std::vector<hsize_t> extentOf(hid_t dataset) {
  H5Id space(H5Dget_space(dataset), H5Sclose);
  if (!space.valid()) return {};
  const int rank = H5Sget_simple_extent_ndims(space);
  if (rank < 0) return {};
  std::vector<hsize_t> dims(static_cast<size_t>(rank));
  if (rank > 0 && H5Sget_simple_extent_dims(space, dims.data(), nullptr) < 0) return {};
  return dims;
}

// The dataset with its extent in dims when it has the given rank (and, for
// a reader, its last dimension holds the record asked for); otherwise says
// what could not be done and hands back no dataset.
H5Id openDatasetOfRank(hid_t loc, const std::string& name, size_t rank, const char* what,
                       std::vector<hsize_t>& dims, std::optional<hsize_t> record = std::nullopt) {
  H5Id ds = openDataset(loc, name);
  if (!ds.valid()) return ds;
  dims = extentOf(ds);
  if (dims.size() != rank || (record && *record >= dims[rank - 1])) {
    reportHdf5Failure(what, name);
    return H5Id();
  }
  return ds;
}

// The extent grows to at least want in every dimension; never shrinks.
bool growExtent(hid_t dataset, const std::vector<hsize_t>& want, const std::string& name) {
  std::vector<hsize_t> dims = extentOf(dataset);
  if (dims.size() != want.size()) {
    reportHdf5Failure("match the rank of", name);
    return false;
  }
  bool larger = false;
  for (size_t i = 0; i < dims.size(); ++i)
    if (want[i] > dims[i]) {
      dims[i] = want[i];
      larger = true;
    }
  if (larger && H5Dset_extent(dataset, dims.data()) < 0) {
    reportHdf5Failure("extend the dataset", name);
    return false;
  }
  return true;
}

hsize_t product(const hsize_t* counts, int rank) {
  hsize_t n = 1;
  for (int i = 0; i < rank; ++i) n *= counts[i];
  return n;
}

// Transfer properties for n elements of the type. Plain numbers are stored in
// their memory type and need none. Compounds of variable-length members are
// always converted (the file holds heap references), and left to itself the
// library allocates and clears two 1 MiB buffers for that on every call, which
// it then hands back to the system: a page fault per page per well-state
// write. These buffers are kept instead, sized to the call, at most that 1 MiB
// (beyond it the library converts in strips).
hid_t transferList(hid_t type, hsize_t n) {
  const H5T_class_t kind = H5Tget_class(type);
  if (kind == H5T_INTEGER || kind == H5T_FLOAT) return H5P_DEFAULT;
  // Never closed: the library closes what is left open when it shuts down.
  static const hid_t list = H5Pcreate(H5P_DATASET_XFER);
  static std::vector<unsigned char> conversion, background;
  constexpr size_t kMost = size_t(1) << 20;
  const size_t size = std::min(std::max<size_t>(n * H5Tget_size(type), size_t(64) << 10), kMost);
  if (list < 0) return H5P_DEFAULT;
  if (conversion.size() < size) {
    conversion.resize(size);
    background.resize(size);
  }
  if (H5Pset_buffer(list, conversion.size(), conversion.data(), background.data()) < 0) return H5P_DEFAULT;
  return list;
}

// Reads or writes counts elements at starts of an open dataset.
bool transfer(hid_t dataset, hid_t type, const hsize_t* counts, const hsize_t* starts, int rank, void* buffer,
              bool write, const std::string& name) {
  const hsize_t n = product(counts, rank);
  if (n == 0) return true;
  H5Id file(H5Dget_space(dataset), H5Sclose);
  H5Id mem(H5Screate_simple(rank, counts, nullptr), H5Sclose);
  const hid_t list = transferList(type, n);
  if (!file.valid() || !mem.valid() ||
      H5Sselect_hyperslab(file, H5S_SELECT_SET, starts, nullptr, counts, nullptr) < 0 ||
      (write ? H5Dwrite(dataset, type, mem, file, list, buffer)
             : H5Dread(dataset, type, mem, file, list, buffer)) < 0) {
    reportHdf5Failure(write ? "write to the dataset" : "read the dataset", name);
    return false;
  }
  return true;
}

bool writeAt(hid_t dataset, hid_t type, const hsize_t* counts, const hsize_t* starts, int rank, const void* buffer,
             const std::string& name) {
  return transfer(dataset, type, counts, starts, rank, const_cast<void*>(buffer), true, name);
}

bool readAt(hid_t dataset, hid_t type, const hsize_t* counts, const hsize_t* starts, int rank, void* buffer,
            const std::string& name) {
  return transfer(dataset, type, counts, starts, rank, buffer, false, name);
}

// Frees what HDF5 allocated for the variable-length members of n elements.
void reclaim(hid_t type, void* buffer, hsize_t n) {
  if (n == 0) return;
  H5Id space(H5Screate_simple(1, &n, nullptr), H5Sclose);
  if (!space.valid() || H5Dvlen_reclaim(type, space, H5P_DEFAULT, buffer) < 0)
    reportHdf5Failure("release the variable-length data read from", "a well-state dataset");
}

// Unpacks n freshly read elements into out and reclaims their storage.
void unpackRead(std::vector<WellStateRecord>& read, hid_t type, std::vector<WellStateRecord>& out) {
  out.assign(read.size(), WellStateRecord());
  for (size_t i = 0; i < read.size(); ++i) {
    std::memcpy(out[i].views, read[i].views, sizeof(read[i].views));
    unpackWellState(out[i]);
  }
  reclaim(type, read.data(), read.size());
  for (WellStateRecord& r : read) std::memset(r.views, 0, sizeof(r.views));
}

hsize_t appendToSeries(hid_t loc, const std::string& name, hid_t type, const void* data, hsize_t n) {
  std::vector<hsize_t> dims;
  H5Id ds = openDatasetOfRank(loc, name, 1, "append to the series", dims);
  if (!ds.valid()) return 0;
  const hsize_t e = dims[0];
  if (!growExtent(ds, {e + n}, name)) return 0;
  if (!writeAt(ds, type, &n, &e, 1, data, name)) return 0;
  return e + n;
}

void appendRecord(hid_t loc, const std::string& name, hid_t type, const void* data, hsize_t m) {
  std::vector<hsize_t> dims;
  H5Id ds = openDatasetOfRank(loc, name, 2, "append to the record set", dims);
  if (!ds.valid()) return;
  if (!growExtent(ds, {m, dims[1] + 1}, name)) return;
  const hsize_t counts[2] = {m, 1}, starts[2] = {0, dims[1]};
  writeAt(ds, type, counts, starts, 2, data, name);
}

void createChunked(hid_t loc, const std::string& name, hid_t type, const std::vector<hsize_t>& dims,
                   const std::vector<hsize_t>& chunk) {
  const int rank = static_cast<int>(dims.size());
  std::vector<hsize_t> maxDims(dims.size(), H5S_UNLIMITED);
  H5Id plist(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  H5Id space(H5Screate_simple(rank, dims.data(), maxDims.data()), H5Sclose);
  if (!plist.valid() || !space.valid() || H5Pset_chunk(plist, rank, chunk.data()) < 0) {
    reportHdf5Failure("create the dataset", name);
    return;
  }
  H5Id ds(H5Dcreate2(loc, name.c_str(), type, space, H5P_DEFAULT, plist, H5P_DEFAULT), H5Dclose);
  if (!ds.valid()) reportHdf5Failure("create the dataset", name);
}

// Common road of the three row copies: the first k records (at most what the
// source holds) of a dataset of the given rank.
template <class T>
bool copyFirstRecords(hid_t src, hid_t dst, const std::string& name, hsize_t k, int rank, hid_t type,
                      std::vector<T>& buffer) {
  buffer.clear();
  if (k == 0) return false;
  H5Id from = openDatasetQuietly(src, name);
  H5Id to = openDatasetQuietly(dst, name);
  if (!from.valid() || !to.valid()) return false;
  std::vector<hsize_t> counts = extentOf(from);
  if (static_cast<int>(counts.size()) != rank || rank < 1) {
    reportHdf5Failure("copy the dataset", name);
    return false;
  }
  counts.back() = std::min(counts.back(), k);
  buffer.resize(product(counts.data(), rank));
  const std::vector<hsize_t> origin(counts.size(), 0);
  if (!readAt(from, type, counts.data(), origin.data(), rank, buffer.data(), name)) return false;
  if (!growExtent(to, counts, name)) return true;
  writeAt(to, type, counts.data(), origin.data(), rank, buffer.data(), name);
  return true;
}
}  // namespace

bool datasetExists(hid_t loc, const std::string& path) { return openDatasetQuietly(loc, path).valid(); }

std::vector<hsize_t> datasetExtent(hid_t loc, const std::string& path) {
  H5Id ds = openDatasetQuietly(loc, path);
  return ds.valid() ? extentOf(ds) : std::vector<hsize_t>{};
}

void createSeries(hid_t loc, const std::string& name, hid_t type) { createChunked(loc, name, type, {0}, {1}); }

void createRowDataset(hid_t loc, const std::string& name, hid_t type, hsize_t width) {
  if (width == 0) return;
  createChunked(loc, name, type, {0, 0}, {width, 1});
}

void createCellArray(hid_t loc, const std::string& name, hsize_t rows, hsize_t values, hsize_t chunkRows) {
  // A chunk needs a positive size even for an array that starts empty.
  const hsize_t r = chunkRows > 0 ? std::min(chunkRows, rows) : rows;
  createChunked(loc, name, H5T_NATIVE_DOUBLE, {rows, values, 0},
                {std::max<hsize_t>(r, 1), std::max<hsize_t>(values, 1), 1});
}

hsize_t cellChunkRows(hsize_t rows, hsize_t values, hsize_t bytes) {
  const hsize_t perRow = std::max<hsize_t>(values, 1) * sizeof(double);
  const hsize_t most = std::max<hsize_t>(1, std::min(rows, bytes / perRow));
  if (rows == 0) return most;
  // As many chunks as chunks of `most` rows need, shared out evenly: every
  // record writes whole chunks, and a last chunk of a few rows would be
  // written as large as the others, nearly all of it padding.
  const hsize_t chunks = (rows + most - 1) / most;
  return (rows + chunks - 1) / chunks;
}

hsize_t appendInt(int value, hid_t loc, const std::string& name) {
  return appendToSeries(loc, name, H5T_NATIVE_INT, &value, 1);
}

hsize_t appendDouble(double value, hid_t loc, const std::string& name) {
  return appendToSeries(loc, name, H5T_NATIVE_DOUBLE, &value, 1);
}

void appendIntRow(const std::vector<int>& row, hid_t loc, const std::string& name, hid_t type) {
  appendRecord(loc, name, type, row.data(), row.size());
}

void appendWellStates(const std::vector<WellStateRecord>& elements, hid_t loc, hid_t type) {
  appendRecord(loc, "WELL_STATES", type, elements.data(), elements.size());
}

void appendStreamlines(const std::vector<StreamlineRecord>& elements, hid_t loc, hid_t type) {
  appendRecord(loc, "STREAMLINES", type, elements.data(), elements.size());
}

hsize_t appendGeoState(const std::vector<WellStateRecord>& elements, hid_t loc, hid_t type) {
  return appendToSeries(loc, "GEO_STATES", type, elements.data(), elements.size());
}

hsize_t appendStateRow(const WellStateRecord& element, hid_t loc, hid_t type) {
  WellStateRecord copy(element);
  packWellState(copy);
  return appendToSeries(loc, "GEOMECHANICS_STATE", type, &copy, 1);
}

namespace {
// Rows per chunk when record k can go to the file chunk by chunk as it stands
// in memory: the record spans the array's rows and its chunks are whole rows
// stored unfiltered as native doubles. 0 otherwise.
hsize_t rawChunkRows(hid_t dataset, hsize_t rows, hsize_t values) {
  if (rows == 0 || values == 0) return 0;
  const std::vector<hsize_t> dims = extentOf(dataset);
  if (dims.size() != 3 || dims[0] != rows || dims[1] != values) return 0;
  H5Id create(H5Dget_create_plist(dataset), H5Pclose);
  H5Id type(H5Dget_type(dataset), H5Tclose);
  hsize_t chunk[3] = {0, 0, 0};
  const bool raw = create.valid() && type.valid() && H5Pget_layout(create) == H5D_CHUNKED &&
                   H5Pget_chunk(create, 3, chunk) == 3 && chunk[0] > 0 && chunk[1] == values && chunk[2] == 1 &&
                   H5Pget_nfilters(create) == 0 && H5Tequal(type, H5T_NATIVE_DOUBLE) > 0;
  return raw ? std::min(chunk[0], rows) : 0;
}

// Through H5Dwrite the library would build each chunk in a buffer of its own
// first, as large as the chunk (the whole record of a large grid), on every
// report. chunk(first, last) gives rows [first, last) with room for a whole
// chunk after them (the last chunk may reach past the rows).
template <class Chunk>
void writeRawChunks(hid_t ds, const std::string& name, hsize_t rows, hsize_t values, hsize_t k, hsize_t chunkRows,
                    const Chunk& chunk) {
  for (hsize_t first = 0; first < rows; first += chunkRows) {
    const hsize_t offset[3] = {first, 0, k};
    const double* data = chunk(first, std::min(rows, first + chunkRows));
    if (H5Dwrite_chunk(ds, H5P_DEFAULT, 0, offset, chunkRows * values * sizeof(double), data) < 0) {
      reportHdf5Failure("write to the dataset", name);
      return;
    }
  }
}

void writeRecordHyperslab(hid_t ds, const std::string& name, hsize_t rows, hsize_t values, hsize_t k,
                          const double* data) {
  const hsize_t counts[3] = {rows, values, 1}, starts[3] = {0, 0, k};
  writeAt(ds, H5T_NATIVE_DOUBLE, counts, starts, 3, data, name);
  // The library keeps the record's chunk buffer on its free lists: given back
  // now, it does not add to the next record's.
  H5garbage_collect();
}

// The array opened and grown to hold record k of the given rows; values per row in `values`.
H5Id openCellRecord(hid_t loc, const std::string& name, hsize_t rows, hsize_t k, hsize_t& values) {
  std::vector<hsize_t> dims;
  H5Id ds = openDatasetOfRank(loc, name, 3, "write a record of the cell array", dims);
  if (!ds.valid() || !growExtent(ds, {rows, dims[1], k + 1}, name)) return H5Id();
  values = dims[1];
  return ds;
}
}  // namespace

void writeCellRecord(hid_t loc, const std::string& name, const double* data, hsize_t rows, hsize_t k) {
  hsize_t values = 0;
  H5Id ds = openCellRecord(loc, name, rows, k, values);
  if (!ds.valid()) return;
  const hsize_t chunkRows = rawChunkRows(ds, rows, values);
  if (chunkRows == 0) {
    writeRecordHyperslab(ds, name, rows, values, k, data);
    return;
  }
  std::vector<double> edge;
  writeRawChunks(ds, name, rows, values, k, chunkRows, [&](hsize_t first, hsize_t last) {
    const double* at = data + first * values;
    if (last - first == chunkRows) return at;
    edge.assign(chunkRows * values, 0.0);
    std::copy(at, at + (last - first) * values, edge.begin());
    return static_cast<const double*>(edge.data());
  });
}

void writeCellRecordFilled(hid_t loc, const std::string& name, hsize_t rows, hsize_t k, const CellRowFill& fill,
                           std::vector<double>& buffer) {
  hsize_t values = 0;
  H5Id ds = openCellRecord(loc, name, rows, k, values);
  if (!ds.valid()) return;
  const hsize_t chunkRows = rawChunkRows(ds, rows, values);
  if (chunkRows == 0) {
    buffer.assign(rows * values, 0.0);
    fill(0, rows, buffer.data());
    writeRecordHyperslab(ds, name, rows, values, k, buffer.data());
    return;
  }
  writeRawChunks(ds, name, rows, values, k, chunkRows, [&](hsize_t first, hsize_t last) {
    // Zeros once: the fill sets the same entries of every row, and only the
    // last chunk's rows past the end need them again.
    if (first == 0)
      buffer.assign(chunkRows * values, 0.0);
    else if (last - first < chunkRows)
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>((last - first) * values), buffer.end(), 0.0);
    fill(first, last, buffer.data());
    return static_cast<const double*>(buffer.data());
  });
}

bool readCellRecord(hid_t loc, const std::string& name, hsize_t k, std::vector<double>& out, hsize_t& rows,
                    hsize_t& values) {
  std::vector<hsize_t> dims;
  H5Id ds = openDatasetOfRank(loc, name, 3, "find the record of the cell array", dims, k);
  if (!ds.valid()) return false;
  rows = dims[0];
  values = dims[1];
  out.resize(rows * values);
  const hsize_t counts[3] = {rows, values, 1}, starts[3] = {0, 0, k};
  return readAt(ds, H5T_NATIVE_DOUBLE, counts, starts, 3, out.data(), name);
}

namespace {
bool readScalarAt(hid_t loc, const std::string& name, hsize_t k, hid_t type, void* out) {
  std::vector<hsize_t> dims;
  H5Id ds = openDatasetOfRank(loc, name, 1, "find the element of", dims, k);
  if (!ds.valid()) return false;
  const hsize_t one = 1;
  return readAt(ds, type, &one, &k, 1, out, name);
}
}  // namespace

bool readIntAt(hid_t loc, const std::string& name, hsize_t k, int& out) {
  return readScalarAt(loc, name, k, H5T_NATIVE_INT, &out);
}

bool readDoubleAt(hid_t loc, const std::string& name, hsize_t k, double& out) {
  return readScalarAt(loc, name, k, H5T_NATIVE_DOUBLE, &out);
}

bool readDoubleSeries(hid_t loc, const std::string& name, std::vector<double>& out) {
  out.clear();
  H5Id ds = openDatasetQuietly(loc, name);
  if (!ds.valid()) return false;
  const std::vector<hsize_t> dims = extentOf(ds);
  if (dims.size() != 1) return false;
  out.resize(dims[0]);
  const hsize_t zero = 0;
  return readAt(ds, H5T_NATIVE_DOUBLE, &dims[0], &zero, 1, out.data(), name);
}

bool readStateRow(hid_t loc, const std::string& name, hsize_t k, hid_t type, WellStateRecord& out) {
  std::vector<WellStateRecord> read(1), unpacked;
  if (!readScalarAt(loc, name, k, type, read.data())) return false;
  unpackRead(read, type, unpacked);
  out = unpacked[0];
  return true;
}

void readStatusPtz(hid_t loc, hsize_t k, std::vector<int>& out) {
  H5Id ds(H5Dopen2(loc, "STATUS_PTZ", H5P_DEFAULT), H5Dclose);
  if (!ds.valid()) return;
  const std::vector<hsize_t> dims = extentOf(ds);
  if (dims.size() != 2 || k >= dims[1]) {
    reportHdf5Failure("find the record of", "STATUS_PTZ");
    return;
  }
  std::vector<int> row(dims[0]);
  const hsize_t counts[2] = {dims[0], 1}, starts[2] = {0, k};
  if (readAt(ds, H5T_NATIVE_INT, counts, starts, 2, row.data(), "STATUS_PTZ")) out = std::move(row);
}

bool readWellStateRows(hid_t loc, hid_t type, hsize_t k, std::vector<WellStateRecord>& out) {
  H5Id ds(H5Dopen2(loc, "WELL_STATES", H5P_DEFAULT), H5Dclose);
  if (!ds.valid()) return false;
  const std::vector<hsize_t> dims = extentOf(ds);
  if (dims.size() != 2 || k >= dims[1]) {
    reportHdf5Failure("find the record of", "WELL_STATES");
    return false;
  }
  std::vector<WellStateRecord> read(dims[0]);
  const hsize_t counts[2] = {dims[0], 1}, starts[2] = {0, k};
  if (!readAt(ds, type, counts, starts, 2, read.data(), "WELL_STATES")) return false;
  unpackRead(read, type, out);
  return true;
}

bool readBlock(hid_t loc, const std::string& name, hid_t type, const hsize_t* counts, const hsize_t* starts,
               int rank, void* buffer) {
  H5Id ds = openDataset(loc, name);
  return ds.valid() && readAt(ds, type, counts, starts, rank, buffer, name);
}

bool writeBlock(hid_t loc, const std::string& name, hid_t type, const hsize_t* counts, const hsize_t* starts,
                int rank, const void* buffer) {
  H5Id ds = openDataset(loc, name);
  return ds.valid() && writeAt(ds, type, counts, starts, rank, buffer, name);
}

void copyIntRows(hid_t src, hid_t dst, const std::string& name, hsize_t k, int rank, std::vector<int>& buffer) {
  copyFirstRecords(src, dst, name, k, rank, H5T_NATIVE_INT, buffer);
  std::vector<int>().swap(buffer);
}

void copyDoubleRows(hid_t src, hid_t dst, const std::string& name, hsize_t k, std::vector<double>& buffer) {
  copyFirstRecords(src, dst, name, k, 1, H5T_NATIVE_DOUBLE, buffer);
  std::vector<double>().swap(buffer);
}

bool firstStateRowsReadable(hid_t src, const std::string& name, hsize_t k, hid_t type, int rank) {
  H5Id from = openDatasetQuietly(src, name);
  if (!from.valid() || k == 0) return true;
  std::vector<hsize_t> counts = extentOf(from);
  if (static_cast<int>(counts.size()) != rank || rank < 1) return true;
  counts.back() = std::min(counts.back(), k);
  std::vector<WellStateRecord> buffer(product(counts.data(), rank));
  const std::vector<hsize_t> origin(counts.size(), 0);
  if (!readAt(from, type, counts.data(), origin.data(), rank, buffer.data(), name)) return false;
  reclaim(type, buffer.data(), buffer.size());
  for (WellStateRecord& r : buffer) std::memset(r.views, 0, sizeof(r.views));
  return true;
}

void copyStateRows(hid_t src, hid_t dst, const std::string& name, hsize_t k, hid_t type, int rank,
                   std::vector<WellStateRecord>& buffer) {
  if (copyFirstRecords(src, dst, name, k, rank, type, buffer)) reclaim(type, buffer.data(), buffer.size());
  for (WellStateRecord& r : buffer) std::memset(r.views, 0, sizeof(r.views));
  std::vector<WellStateRecord>().swap(buffer);
}

void copyCellRecords(hid_t src, hid_t dst, const std::string& name, hsize_t k, std::vector<double>& buffer) {
  if (k == 0) return;
  H5Id from = openDatasetQuietly(src, name);
  H5Id to = openDatasetQuietly(dst, name);
  if (!from.valid() || !to.valid()) return;
  const std::vector<hsize_t> dims = extentOf(from);
  if (dims.size() != 3) {
    reportHdf5Failure("copy the cell array", name);
    return;
  }
  const hsize_t n = std::min(k, dims[2]);
  if (!growExtent(to, {dims[0], dims[1], n}, name)) return;
  buffer.resize(dims[0] * dims[1]);
  for (hsize_t i = 0; i < n; ++i) {
    const hsize_t counts[3] = {dims[0], dims[1], 1}, starts[3] = {0, 0, i};
    if (!readAt(from, H5T_NATIVE_DOUBLE, counts, starts, 3, buffer.data(), name)) break;
    if (!writeAt(to, H5T_NATIVE_DOUBLE, counts, starts, 3, buffer.data(), name)) break;
  }
  std::vector<double>().swap(buffer);
}

hid_t createPointType() {
  static_assert(sizeof(StreamlinePoint) == 24, "a point is three doubles");
  const hid_t t = H5Tcreate(H5T_COMPOUND, sizeof(StreamlinePoint));
  if (t < 0 || H5Tinsert(t, "x", 0, H5T_NATIVE_DOUBLE) < 0 || H5Tinsert(t, "y", 8, H5T_NATIVE_DOUBLE) < 0 ||
      H5Tinsert(t, "z", 16, H5T_NATIVE_DOUBLE) < 0)
    reportHdf5Failure("build the compound type", "point");
  return t;
}

hid_t createStreamlineType() {
  static_assert(sizeof(StreamlineRecord) == 128, "a streamline element is 128 bytes");
  static const hid_t vlenInt = H5Tvlen_create(H5T_NATIVE_INT);
  const StreamlineRecord probe;
  const auto at = [&](const void* member) {
    return static_cast<size_t>(static_cast<const unsigned char*>(member) -
                               reinterpret_cast<const unsigned char*>(&probe));
  };
  H5Id point(createPointType(), H5Tclose);
  H5Id vlenPoint(H5Tvlen_create(point), H5Tclose);
  const hid_t t = H5Tcreate(H5T_COMPOUND, sizeof(StreamlineRecord));
  if (t < 0 || H5Tinsert(t, "Indices", at(&probe.indices), vlenInt) < 0 ||
      H5Tinsert(t, "Point", at(&probe.pointView), vlenPoint) < 0)
    reportHdf5Failure("build the compound type", "streamline");
  return t;
}

bool writeStringsAttribute(hid_t loc, const std::string& dataset, const std::string& attribute,
                           const std::vector<std::string>& values) {
  H5Id d(H5Dopen2(loc, dataset.c_str(), H5P_DEFAULT), H5Dclose);
  H5Id type(H5Tcopy(H5T_C_S1), H5Tclose);
  const hsize_t n = values.size();
  H5Id space(H5Screate_simple(1, &n, nullptr), H5Sclose);
  bool ok = d.valid() && type.valid() && space.valid() && H5Tset_size(type, H5T_VARIABLE) >= 0 &&
            H5Tset_cset(type, H5T_CSET_UTF8) >= 0;
  if (ok) {
    H5Id a(H5Acreate2(d, attribute.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    std::vector<const char*> text;
    text.reserve(values.size());
    for (const std::string& v : values) text.push_back(v.c_str());
    ok = a.valid() && H5Awrite(a, type, text.data()) >= 0;
  }
  if (!ok) reportHdf5Failure("write the attribute of", dataset + "/" + attribute);
  return ok;
}
