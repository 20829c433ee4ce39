#pragma once
// Fatal errors: a level-0 message through the log, then the process ends with
// the given status. Nothing is thrown; tests check these with death tests.
#include <string>

[[noreturn]] void fatalExit(int status);
// Logs message at level 0 (no line end is added) and exits with status.
[[noreturn]] void fatalError(int status, const std::string& message);
// For the few errors that go to standard output only, not to the log.
[[noreturn]] void fatalErrorStdout(int status, const std::string& message);
