/*
 * Thin wrappers over POSIX calls and std::filesystem that turn failures into plain return values:
 * false, -1, kMissing or an empty list. They share no state, so an answer about a path holds only
 * for the moment of the call. listDirectory filters its entries through wildcardMatch.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
bool createDirectory(const std::string& path) {
  std::error_code ec;
  // create_directories returns false when the directory already exists, so the second test turns
  // that case into success.
  return fs::create_directories(path, ec) || fs::is_directory(path, ec);
}

bool deleteFile(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link can be deleted and a link to a
  // directory loses only the link; real directories are refused.
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) && !fs::is_symlink(fs::symlink_status(path, ec)))
    return false;
  return fs::remove(path, ec);
}

bool renameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

FileKind fileKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileKind::kMissing;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  return S_ISDIR(st.st_mode) ? FileKind::kDirectory : FileKind::kOther;
}

bool fileIdentity(const std::string& path, unsigned long long& device, unsigned long long& inode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  device = static_cast<unsigned long long>(st.st_dev);
  inode = static_cast<unsigned long long>(st.st_ino);
  return true;
}

long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool reserveBeyondEnd(const std::string& path, long long bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && bytes > 0) {
    ok = posix_fallocate(fd, st.st_size, static_cast<off_t>(bytes)) == 0;
    if (!ok) {
      const int undone = ftruncate(fd, st.st_size);  // whatever part was allocated goes again
      static_cast<void>(undone);
    }
  }
  return close(fd) == 0 && ok;
}

bool wildcardMatch(const std::string& p, const std::string& s) {
  // Iterative glob with single backtrack point for '*'.
  size_t pi = 0, si = 0, star = std::string::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string::npos) {
      // Let the last '*' swallow one more character and retry: for "*ab" on "aab", the mismatch at
      // the second 'a' resets pi to 1 and si to 1, and the rest matches.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::vector<std::string> listDirectory(const std::string& pattern) {
  std::vector<std::string> names;
  size_t cut = pattern.find_last_of("/\\");
  std::string dir(".");
  std::string mask(pattern);
  if (cut != std::string::npos) {
    dir.assign(pattern, 0, cut + 1);
    mask.erase(0, cut + 1);
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (wildcardMatch(mask, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace platform

bool platform::succeedsInChild(const std::function<bool()>& f) {
  // Empty the stdio buffers first, or the child would inherit pending output and could write it a
  // second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return f();  // no child to be had: the read itself must do
  // _exit skips the exit handlers and static destructors inherited from the parent, which must not
  // run twice.
  if (pid == 0) _exit(f() ? 0 : 1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  // A child killed by a signal fails WIFEXITED, so a crash in f reads as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
