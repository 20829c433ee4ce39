/*
 * Ends the process after a failure. The message goes out with the context's text before it, or a
 * bare exit logs the context's text alone, and finish then flushes both sinks and exits. The
 * context is one process-wide slot that setFatalContext replaces whole.
 */
#include "core/Fatal.h"

#include <cstdlib>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/Logger.h"

namespace {
FatalContext& context() {
  static FatalContext c;
  return c;
}

// std::exit destroys statics, the logger included, but runs no destructors of the callers' locals.
[[noreturn]] void finish(int status) {
  LogTee& tee = getLogger().tee;
  if (tee.file.is_open()) tee.file.flush();
  std::cout.flush();
  std::exit(status);
}
}  // namespace

void setFatalContext(const FatalContext& c) { context() = c; }

void fatalExit(int status) {
  if (context().after) {
    const std::string where = context().after();
    if (!where.empty()) getLogger().setMessageLevel(0) << where;
  }
  finish(status);
}

void fatalError(int status, const std::string& message) {
  LogTee& tee = getLogger().setMessageLevel(0);
  if (context().before) tee << context().before(message);
  tee << message;
  finish(status);
}

void fatalErrorStdout(int status, const std::string& message) {
  if (context().before) std::cout << context().before(message);
  std::cout << message;
  finish(status);
}

std::string messageNumber(double value) {
  std::ostringstream os;
  // A changed global locale could otherwise bring in a decimal comma or digit grouping.
  os.imbue(std::locale::classic());
  os << value;
  return os.str();
}
