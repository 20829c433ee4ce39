/*
 * Sends messages to a log file, to standard output or to both. The level calls set two flags on
 * the one shared tee, and whatever is streamed afterwards follows them until the next such call,
 * so the level comes before the text. Named logs are separate files reached by an index into two
 * parallel vectors; they bypass the tee and its levels.
 */
#include "core/Logger.h"

#include <cstdio>

#include "platform/FileSystem.h"
#include "platform/HostInfo.h"

LogTee::~LogTee() {
  if (file.is_open()) file.close();
}

// Changes only the sinks that the last level call switched on; a sink that is off keeps its old
// notation and precision.
void LogTee::setFloatFormat(std::ios_base::fmtflags flags, std::streamsize precision) {
  flags &= std::ios_base::floatfield;
  if (toFile && fileOpen) {
    file.setf(flags, std::ios_base::floatfield);
    file.precision(precision);
  }
  if (toConsole) {
    std::cout.setf(flags, std::ios_base::floatfield);
    std::cout.precision(precision);
  }
}

bool LogTee::openFile(const std::string& name, bool append, bool reportFailure) {
  file.close();
  file.clear();
  if (append) {
    // The log written so far moves to the new name and is continued there, so a file already at
    // that name has to go first.
    platform::deleteFile(name);
    if (!fileName.empty()) platform::renameFile(fileName, name);
    file.open(name, std::ios::out | std::ios::app);
  } else {
    file.open(name, std::ios::out | std::ios::trunc);
  }
  fileName = name;
  fileOpen = file.is_open();
  if (!fileOpen && reportFailure) std::cout << "could not open log file '" << name << "' for output\n";
  return fileOpen;
}

void LogTee::closeFile() {
  if (file.is_open()) file.close();
  fileOpen = false;
}

LogTee& Logger::setMessageLevel(int level) {
  // With fileLevel 1, levels 0 and 1 reach the file and level 2 does not. A fileLevel of 0 shuts
  // the file off even for level 0, whereas a consoleLevel of 0 still lets level 0 through.
  tee.toFile = fileLevel >= level && fileLevel != 0;
  tee.toConsole = consoleLevel >= level;
  return tee;
}

LogTee& Logger::setDefaultMessageLevel() {
  tee.toFile = fileLevel >= defaultFileMessageLevel && fileLevel != 0;
  tee.toConsole = consoleLevel >= defaultConsoleMessageLevel;
  return tee;
}

void Logger::openLog(const std::string& name, bool append) {
  if (tee.openFile(name, append) && append) setMessageLevel(0) << "File open for log " << name << std::endl;
}

int Logger::openNamedLog(const std::string& name) {
  for (int i = 0; i <= lastNamedLog; ++i)
    if (namedLogNames[i] == name) return i;
  auto stream = std::make_unique<std::ofstream>(name, std::ios::out | std::ios::trunc);
  if (!stream->is_open()) {
    std::cout << "could not open file " << name << " for logging\n";
    return -1;
  }
  namedLogStreams.push_back(std::move(stream));
  namedLogNames.push_back(name);
  return ++lastNamedLog;
}

std::ostream* Logger::namedLog(int i) {
  if (i < 0 || i > lastNamedLog) return nullptr;
  return namedLogStreams[i].get();
}

void Logger::closeNamedLog(int i) {
  if (i < 0 || i > lastNamedLog || !namedLogStreams[i]) return;
  namedLogStreams[i]->close();
  // The emptied slot stays in place so that the indices of later logs remain right; reopening the
  // same name gets a new index.
  namedLogStreams[i].reset();
  namedLogNames[i].clear();
}

void Logger::closeAllNamedLogs(bool closeMain) {
  for (auto& s : namedLogStreams)
    if (s) s->close();
  namedLogStreams.clear();
  namedLogNames.clear();
  // Indices handed out earlier are void from here on, and numbering restarts at 0.
  lastNamedLog = -1;
  if (closeMain) tee.closeFile();
}

void Logger::flushAll() {
  for (auto& s : namedLogStreams)
    if (s) s->flush();
  if (tee.file.is_open()) tee.file.flush();
  std::cout.flush();
}

void Logger::setOutputPrefix(const std::string& runPrefix) { outputPrefix = tee.directory + runPrefix; }

Logger& getLogger() {
  static Logger logger;  // destroyed at exit, which closes the log file
  return logger;
}

std::string currentTimeString() { return platform::localTimeString(); }
std::string hostName() { return platform::hostName(); }

void clearDirectory(const std::string& dir) {
  bool sep = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
  std::string pattern = dir + (sep ? "*" : "/*");
  for (const std::string& entry : platform::listDirectory(pattern))
    platform::deleteFile(dir + "/" + entry);
}
