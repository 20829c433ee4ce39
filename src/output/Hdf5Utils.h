#pragma once
// The results file's access layer over the HDF5 C library. Three shapes of
// dataset, each extendible along its last dimension, which counts records:
//   series      [records]                chunk 1
//   record set  [width][records]         chunk [width][1]; record k is column k
//   cell array  [rows][values][records]  chunk [rows][values][1], or
//               [chunkRows][values][1] for arrays written a chunk at a time
// Every call checks what HDF5 returns: a failure is logged at level 0 and the
// run goes on (HDF5's own report goes to standard error as well), except under
// an H5WriteCheck, which tells a failed write once and stops. Extents only
// grow: an append or copy takes the larger of the old extent and what it writes.
#include <hdf5.h>

#include <functional>
#include <string>
#include <vector>

struct StreamlineRecord;
struct WellStateRecord;

// An HDF5 identifier closed by the matching function when it goes out of scope.
class H5Id {
 public:
  using Closer = herr_t (*)(hid_t);
  H5Id() = default;
  H5Id(hid_t id, Closer closer) : id_(id), closer_(closer) {}
  H5Id(H5Id&& o) noexcept : id_(o.id_), closer_(o.closer_) { o.id_ = -1; }
  H5Id& operator=(H5Id&& o) noexcept;
  H5Id(const H5Id&) = delete;
  H5Id& operator=(const H5Id&) = delete;
  ~H5Id() { reset(); }

  void reset();
  bool valid() const { return id_ >= 0; }
  operator hid_t() const { return id_; }

 private:
  hid_t id_ = -1;
  Closer closer_ = nullptr;
};

// Switches HDF5's automatic error report off for its lifetime.
class H5Quiet {
 public:
  H5Quiet();
  ~H5Quiet();
  H5Quiet(const H5Quiet&) = delete;
  H5Quiet& operator=(const H5Quiet&) = delete;

 private:
  H5E_auto2_t func_ = nullptr;
  void* data_ = nullptr;
};

// Writes a list of UTF-8 strings as an attribute of a dataset (a table's
// column names); false, logged, when it cannot.
bool writeStringsAttribute(hid_t loc, const std::string& dataset, const std::string& attribute,
                           const std::vector<std::string>& values);

// Logs "Results file: could not <what> \"<name>\"" at level 0 (counted, and
// silent under an H5WriteCheck).
void reportHdf5Failure(const char* what, const std::string& name);

// The writes of one report or one set-up: HDF5's report and the per-call
// messages are silenced and the failures counted, so that a full disk gives
// one message, not one per dataset.
class H5WriteCheck {
 public:
  H5WriteCheck();
  ~H5WriteCheck();
  H5WriteCheck(const H5WriteCheck&) = delete;
  H5WriteCheck& operator=(const H5WriteCheck&) = delete;
  // Ends the run with status 1, naming the file, when a call failed since
  // construction. Call it once every identifier of the writes is closed.
  void stopOnFailure(const std::string& fileName) const;
  // Whether a call failed since construction.
  bool failed() const;

 private:
  H5Quiet quiet_;
  long failuresBefore_;
};

// Whether the file opens read-only as an HDF5 file; the library's report is
// silenced during the probe.
bool isHdf5File(const std::string& name);
// Opening for writing first makes room for the given number of bytes beyond
// the file's end (0: none), so that a full disk stops the writer before HDF5
// has written a part of what it holds: a file cut short cannot be opened at
// all. HDF5 gives back what it did not use when it closes the file.
void setWriteReserve(long long bytes);
// A file opened for reading that a killed writer left with its end of
// allocation below its end of file is repaired first (or, when it cannot be
// written, read as it is), with a warning naming it.
H5Id openFile(const std::string& name, bool readWrite);
// Holds a file open for writing over a report: the writers' opens of it for
// writing take the held file, not an open and a close each (HDF5 reads its
// metadata at every open and writes it at every close). Closed, with what
// HDF5 holds of it, when this goes out of scope.
class H5HeldFile {
 public:
  explicit H5HeldFile(const std::string& name);
  ~H5HeldFile();
  H5HeldFile(const H5HeldFile&) = delete;
  H5HeldFile& operator=(const H5HeldFile&) = delete;

 private:
  H5Id file_;
  std::string name_;
};
// Hands what HDF5 holds of the file to the system; false when it cannot.
bool flushFile(hid_t file);
H5Id openGroup(hid_t loc, const std::string& path);
H5Id createGroup(hid_t loc, const std::string& path);
// Whether a dataset of that path opens (silently).
bool datasetExists(hid_t loc, const std::string& path);
// Extent of a dataset; empty when it cannot be opened.
std::vector<hsize_t> datasetExtent(hid_t loc, const std::string& path);

// Creation.
void createSeries(hid_t loc, const std::string& name, hid_t type);
// Nothing when width is 0.
void createRowDataset(hid_t loc, const std::string& name, hid_t type, hsize_t width);
// chunkRows 0: one chunk per record; otherwise chunks of that many rows.
void createCellArray(hid_t loc, const std::string& name, hsize_t rows, hsize_t values, hsize_t chunkRows = 0);
// Rows of a chunk of at most about `bytes` (at least one row, at most `rows`),
// the rows shared evenly among the chunks so that the last is nearly full.
hsize_t cellChunkRows(hsize_t rows, hsize_t values, hsize_t bytes);

// Appends to a series; the new element count (0 after a failure).
hsize_t appendInt(int value, hid_t loc, const std::string& name);
hsize_t appendDouble(double value, hid_t loc, const std::string& name);
// Appends one record to a record set; its width becomes the larger of the old
// width and the record's length (shorter records keep the fill value 0).
void appendIntRow(const std::vector<int>& row, hid_t loc, const std::string& name, hid_t type);
// The same for packed well-state and streamline elements.
void appendWellStates(const std::vector<WellStateRecord>& elements, hid_t loc, hid_t type);
void appendStreamlines(const std::vector<StreamlineRecord>& elements, hid_t loc, hid_t type);
// Appends every packed element to the series "GEO_STATES"; the new count.
hsize_t appendGeoState(const std::vector<WellStateRecord>& elements, hid_t loc, hid_t type);
// Appends a copy of the element, packed, to the series "GEOMECHANICS_STATE"; the new count.
hsize_t appendStateRow(const WellStateRecord& element, hid_t loc, hid_t type);

// Writes rows x values doubles as record k of a cell array: the extent becomes
// at least [rows][values][k + 1]; one hyperslab.
void writeCellRecord(hid_t loc, const std::string& name, const double* data, hsize_t rows, hsize_t k);
// The same with the rows asked for in pieces: fill(first, last, out) writes
// rows [first, last) at out, row after row, setting the same entries of every
// row (the others are 0). An array stored in chunks of rows is then written a
// chunk at a time through `buffer`, never the whole record.
using CellRowFill = std::function<void(hsize_t first, hsize_t last, double* out)>;
void writeCellRecordFilled(hid_t loc, const std::string& name, hsize_t rows, hsize_t k, const CellRowFill& fill,
                           std::vector<double>& buffer);
// Record k of a cell array, row after row; false when it cannot be read.
bool readCellRecord(hid_t loc, const std::string& name, hsize_t k, std::vector<double>& out, hsize_t& rows,
                    hsize_t& values);

// Reading.
bool readIntAt(hid_t loc, const std::string& name, hsize_t k, int& out);
bool readDoubleAt(hid_t loc, const std::string& name, hsize_t k, double& out);
// Every element of a double series; false when it cannot be read.
bool readDoubleSeries(hid_t loc, const std::string& name, std::vector<double>& out);
// Element k of a well-state series, unpacked into out.
bool readStateRow(hid_t loc, const std::string& name, hsize_t k, hid_t type, WellStateRecord& out);
// Record k of "STATUS_PTZ"; out is left unchanged when the dataset is absent.
void readStatusPtz(hid_t loc, hsize_t k, std::vector<int>& out);
// Record k of "WELL_STATES", every element unpacked (its HDF5 storage reclaimed).
bool readWellStateRows(hid_t loc, hid_t type, hsize_t k, std::vector<WellStateRecord>& out);

// Block transfers: counts elements from or to starts, rank dimensions, one call.
bool readBlock(hid_t loc, const std::string& name, hid_t type, const hsize_t* counts, const hsize_t* starts,
               int rank, void* buffer);
bool writeBlock(hid_t loc, const std::string& name, hid_t type, const hsize_t* counts, const hsize_t* starts,
                int rank, const void* buffer);

// The first k records of an earlier results file (source) into the new one
// (destination). A dataset absent from either side is skipped; no more
// records are asked for than the source holds.
void copyIntRows(hid_t src, hid_t dst, const std::string& name, hsize_t k, int rank, std::vector<int>& buffer);
void copyDoubleRows(hid_t src, hid_t dst, const std::string& name, hsize_t k, std::vector<double>& buffer);
// Whether the first k records of a well-state dataset read (one that is
// absent or shaped otherwise counts as readable: the copy reports it).
bool firstStateRowsReadable(hid_t src, const std::string& name, hsize_t k, hid_t type, int rank);
void copyStateRows(hid_t src, hid_t dst, const std::string& name, hsize_t k, hid_t type, int rank,
                   std::vector<WellStateRecord>& buffer);
// Cell arrays, one record at a time.
void copyCellRecords(hid_t src, hid_t dst, const std::string& name, hsize_t k, std::vector<double>& buffer);

// Compounds: point {x, y, z} of 24 bytes, streamline record of 128 bytes. The
// caller closes the result.
hid_t createPointType();
hid_t createStreamlineType();
