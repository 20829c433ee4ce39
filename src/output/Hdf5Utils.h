#pragma once
// Small helpers over the HDF5 C library.
#include <string>

// Whether the file opens read-only as an HDF5 file; the library's own error
// report is silenced during the probe.
bool isHdf5File(const std::string& name);
