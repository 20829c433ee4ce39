#pragma once
#include <string>
#include <vector>

// File-system calls the run needs; failures are reported by the return value
// and callers ignore them where the run may go on.
namespace platform {
bool createDirectory(const std::string& path);
bool deleteFile(const std::string& path);
bool renameFile(const std::string& from, const std::string& to);
// Entry names (not paths) in the directory part of pattern whose names match
// the wildcard part ("*" and "?"), in name order. Empty when it cannot be read.
std::vector<std::string> listDirectory(const std::string& pattern);
bool wildcardMatch(const std::string& pattern, const std::string& name);
}  // namespace platform
