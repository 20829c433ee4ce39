#pragma once
// A results file that cannot be written (disk full, a missing or read-only
// folder) ends the run with status 1: results a user cannot read are no success.
#include <string>

// Logs message at level 0, flushes the logs and ends the process with status 1
// without the library clean-up at exit, which would retry the failed writes.
[[noreturn]] void stopOnFailedWrite(const std::string& message);

// The message for a file whose data could not be written.
std::string failedWriteMessage(const std::string& fileName);
