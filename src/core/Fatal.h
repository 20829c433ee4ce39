#pragma once
// Fatal errors: a level-0 message through the log, then the process ends with
// the given status. Nothing is thrown; tests check these with death tests.
#include <string>

[[noreturn]] void fatalExit(int status);
// Logs message at level 0 (no line end is added) and exits with status.
[[noreturn]] void fatalError(int status, const std::string& message);
// For the few errors that go to standard output only, not to the log.
[[noreturn]] void fatalErrorStdout(int status, const std::string& message);
// A number as messages write it: the stream's short form in the C locale
// (0.000488281, 1e-12, 350).
std::string messageNumber(double value);

// Where a failure stands, for messages that do not say it themselves. The
// deck reader sets it while a keyword's data is read, so that every refusal
// names the keyword and the line of the data it refuses, whatever check
// raised it. before(message) is written ahead of a fatalError message;
// after() is written by a bare fatalExit, after the lines its caller logged.
// Either may return an empty text.
struct FatalContext {
  std::string (*before)(const std::string& message) = nullptr;
  std::string (*after)() = nullptr;
};
void setFatalContext(const FatalContext& context);
