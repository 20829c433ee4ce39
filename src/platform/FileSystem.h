#pragma once
#include <functional>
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
// What a path names, symbolic links followed.
enum class FileKind { kMissing, kRegular, kDirectory, kOther };  // other: a FIFO, a device, a socket
FileKind fileKind(const std::string& path);
// Device and inode of the file a path names; false when they cannot be told.
bool fileIdentity(const std::string& path, unsigned long long& device, unsigned long long& inode);
// Size of a file in bytes; -1 when it cannot be told.
long long fileSize(const std::string& path);
// Makes the file's storage reach bytes beyond its end (its size grows by
// that much), so that writes there cannot fail for want of room; false when
// the disk or the file-size limit cannot take it, the file then as it was.
bool reserveBeyondEnd(const std::string& path, long long bytes);
// Runs f in a child process: true when it returned true there. A library
// that may crash on damaged input is tried there before the run trusts it.
bool succeedsInChild(const std::function<bool()>& f);
}  // namespace platform
