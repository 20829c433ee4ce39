/*
 * Reads shapes, chunk sizes and values of datasets directly through the HDF5 library, so that
 * tests need not rely on the program's own readers. File opens a file by name and converts to
 * hid_t, so it can be given as loc to the helpers. Each helper opens the dataset by path and
 * closes the ids it opened, leaving loc open.
 */
#pragma once
// Reading the results file back through the HDF5 C API, for the layout checks.
#include <hdf5.h>

#include <string>
#include <vector>

namespace h5read {
inline std::vector<hsize_t> dims(hid_t loc, const std::string& path) {
  const hid_t d = H5Dopen2(loc, path.c_str(), H5P_DEFAULT);
  if (d < 0) return {};
  const hid_t s = H5Dget_space(d);
  std::vector<hsize_t> r(static_cast<size_t>(H5Sget_simple_extent_ndims(s)));
  H5Sget_simple_extent_dims(s, r.data(), nullptr);
  H5Sclose(s);
  H5Dclose(d);
  return r;
}

inline std::vector<hsize_t> chunk(hid_t loc, const std::string& path) {
  const hid_t d = H5Dopen2(loc, path.c_str(), H5P_DEFAULT);
  const hid_t p = H5Dget_create_plist(d);
  // Room for eight dimensions; a dataset that is not chunked gives a negative rank and so an empty
  // result.
  std::vector<hsize_t> r(8);
  const int rank = H5Pget_chunk(p, 8, r.data());
  r.resize(rank > 0 ? static_cast<size_t>(rank) : 0);
  H5Pclose(p);
  H5Dclose(d);
  return r;
}

inline bool exists(hid_t loc, const std::string& path) {
  H5E_auto2_t f;
  void* data;
  H5Eget_auto2(H5E_DEFAULT, &f, &data);
  // A failed open would print the HDF5 error stack, so the handler is off for this one call.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t d = H5Dopen2(loc, path.c_str(), H5P_DEFAULT);
  H5Eset_auto2(H5E_DEFAULT, f, data);
  if (d >= 0) H5Dclose(d);
  return d >= 0;
}

// The whole dataset as doubles or ints (HDF5 converts), row-major.
template <class T>
std::vector<T> all(hid_t loc, const std::string& path) {
  const hid_t d = H5Dopen2(loc, path.c_str(), H5P_DEFAULT);
  const hid_t s = H5Dget_space(d);
  std::vector<T> r(static_cast<size_t>(H5Sget_simple_extent_npoints(s)));
  // Only the size of T picks the memory type, so T must be double or int; a float would be filled
  // with integers.
  const hid_t t = sizeof(T) == sizeof(double) ? H5T_NATIVE_DOUBLE : H5T_NATIVE_INT;
  if (!r.empty()) H5Dread(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, r.data());
  H5Sclose(s);
  H5Dclose(d);
  return r;
}

struct File {
  explicit File(const std::string& name, bool write = false)
      : id(H5Fopen(name.c_str(), write ? H5F_ACC_RDWR : H5F_ACC_RDONLY, H5P_DEFAULT)) {}
  ~File() {
    if (id >= 0) H5Fclose(id);
  }
  operator hid_t() const { return id; }
  hid_t id;
};
}  // namespace h5read
