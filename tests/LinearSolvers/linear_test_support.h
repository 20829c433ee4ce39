#pragma once
// Helpers of the linear-solver tests: log levels restored at scope end, and
// a body run in a fresh working directory (for files such as small_mat.out).
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/Logger.h"
#include "support/test_support.h"

namespace lineartest {
struct LevelGuard {
  int file = getLogger().fileLevel, console = getLogger().consoleLevel;
  LevelGuard() = default;
  LevelGuard(int fileLevel, int consoleLevel) {
    getLogger().fileLevel = fileLevel;
    getLogger().consoleLevel = consoleLevel;
  }
  ~LevelGuard() {
    getLogger().fileLevel = file;
    getLogger().consoleLevel = console;
  }
};

// Logs nothing while it lives.
struct QuietLog : LevelGuard {
  QuietLog() : LevelGuard(0, 0) {}
};

template <class F>
void inTempDir(const char* tag, F body) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(testsupport::makeTempDir(tag).c_str()), 0);
  body();
  ASSERT_EQ(chdir(old), 0);
}
}  // namespace lineartest
