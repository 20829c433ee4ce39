#pragma once
// What the log writes on the console, up to a message level, while f runs.
#include <gtest/gtest.h>

#include <string>

#include "core/Logger.h"

template <class F>
std::string consoleCapture(int level, F f) {
  Logger& log = getLogger();
  const int console = log.consoleLevel, file = log.fileLevel;
  log.consoleLevel = level;
  log.fileLevel = 0;
  testing::internal::CaptureStdout();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  log.consoleLevel = console;
  log.fileLevel = file;
  return out;
}
