#include "core/Fatal.h"

#include <cstdlib>
#include <iostream>

#include "core/Logger.h"

void fatalExit(int status) {
  LogTee& tee = getLogger().tee;
  if (tee.file.is_open()) tee.file.flush();
  std::cout.flush();
  std::exit(status);
}

void fatalError(int status, const std::string& message) {
  getLogger().setMessageLevel(0) << message;
  fatalExit(status);
}

void fatalErrorStdout(int status, const std::string& message) {
  std::cout << message;
  fatalExit(status);
}
