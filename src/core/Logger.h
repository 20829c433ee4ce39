#pragma once
// Process-wide log: one tee to the run's log file and to standard output,
// each sink chosen per message from the message level.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

class LogTee {
 public:
  LogTee() = default;
  ~LogTee();
  LogTee(const LogTee&) = delete;
  LogTee& operator=(const LogTee&) = delete;

  template <class T>
  LogTee& operator<<(const T& value) {
    if (toFile && fileOpen) file << value;
    if (toConsole) std::cout << value;
    return *this;
  }
  LogTee& operator<<(std::ostream& (*manip)(std::ostream&)) {
    if (toFile && fileOpen) manip(file);
    if (toConsole) manip(std::cout);
    return *this;
  }
  LogTee& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
    if (toFile && fileOpen) manip(file);
    if (toConsole) manip(std::cout);
    return *this;
  }
  // Sets only the notation bits of flags (fixed, scientific or neither) and the precision.
  void setFloatFormat(std::ios_base::fmtflags flags, std::streamsize precision);
  // False when the file did not open; then the failure is printed unless the
  // caller has somewhere else to try.
  bool openFile(const std::string& name, bool append, bool reportFailure = true);
  void closeFile();

  bool toFile = false;
  bool toConsole = false;
  std::string directory;
  std::ofstream file;
  bool fileOpen = false;
  std::string fileName;
};

class Logger {
 public:
  Logger() = default;
  LogTee& setMessageLevel(int level);
  LogTee& setDefaultMessageLevel();
  void openLog(const std::string& name, bool append);
  int openNamedLog(const std::string& name);
  void closeNamedLog(int i);
  void closeAllNamedLogs(bool closeMain);
  // Hands what the log, the named logs and standard output hold to the system.
  void flushAll();
  // Output prefix := deck directory followed by the given prefix (from OUTPUT).
  void setOutputPrefix(const std::string& runPrefix);
  std::ostream* namedLog(int i);

  std::string outputPrefix;
  int lastNamedLog = -1;
  std::vector<std::string> namedLogNames;
  std::vector<std::unique_ptr<std::ofstream>> namedLogStreams;
  LogTee tee;
  int consoleLevel = 1;
  int fileLevel = 1;
  int defaultFileMessageLevel = 1;
  int defaultConsoleMessageLevel = 1;
};

Logger& getLogger();

// Shorthand for a message of the given level: logMsg(0) << "..." << std::endl;
inline LogTee& logMsg(int level) { return getLogger().setMessageLevel(level); }

std::string currentTimeString();
std::string hostName();
void clearDirectory(const std::string& dir);
