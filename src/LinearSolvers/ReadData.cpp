/*
 * Splits each line of a parameter stream into a name and a value, appended to two parallel
 * vectors, and looks values up by a linear scan in which the first match wins. Reading a second
 * file into the same object adds to the pairs, so the earlier file's value takes precedence. A
 * lookup with nothing to give leaves the caller's variable alone, which lets it hold the default
 * beforehand.
 */
#include "LinearSolvers/ReadData.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "core/Fatal.h"
#include "core/Logger.h"

// A pure virtual destructor still needs this body, because derived destructors call it.
ReadData::~ReadData() {
  logMsg(3) << "entered ReadData::~ReadData()\n";
  logMsg(3) << "ReadData object destroyed\n\n";
}

void ReadData::readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in.is_open()) fatalErrorStdout(1, "couldn't open file: " + path + "\n");
  parseStream(in);
}

namespace {
bool endsName(char c) { return c == ' ' || c == '\t' || c == '#' || c == '='; }
bool endsValue(char c) { return c == ' ' || c == '\t' || c == '#'; }
}  // namespace

void ReadData::parseStream(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    // With CRLF line ends getline leaves the carriage return, which would otherwise become part of
    // the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t pos = 0;
    const size_t len = line.size();
    while (pos < len && line[pos] == ' ') ++pos;
    size_t start = pos;
    while (pos < len && !endsName(line[pos])) ++pos;
    std::string name = line.substr(start, pos - start);
    while (pos < len && line[pos] == ' ') ++pos;
    while (pos < len && line[pos] == '=') ++pos;
    while (pos < len && line[pos] == ' ') ++pos;
    start = pos;
    while (pos < len && !endsValue(line[pos])) ++pos;
    // A value without a name has nothing to pair with and is dropped; a name
    // without a value keeps an empty slot so later pairs stay aligned.
    if (name.empty()) continue;
    keyNames.push_back(std::move(name));
    keyValues.push_back(line.substr(start, pos - start));
  }
}

void ReadData::findText(const std::string& key, std::string& out) const {
  for (size_t i = 0; i < keyNames.size(); ++i) {
    if (keyNames[i] != key) continue;
    if (!keyValues[i].empty()) out = keyValues[i];
    return;
  }
}

void ReadData::findInt(const std::string& key, int& out) const {
  std::string text;
  bool found = false;
  for (size_t i = 0; i < keyNames.size() && !found; ++i) {
    if (keyNames[i] != key) continue;
    found = true;
    text = keyValues[i];
  }
  if (!found || text.empty()) return;
  errno = 0;
  // Base 0 reads 0x10 as 16 and 010 as 8. strtoll saturates at its own limits, so even a
  // twenty-digit number ends as INT_MAX below.
  const long long v = std::strtoll(text.c_str(), nullptr, 0);
  if (v > INT_MAX) out = INT_MAX;
  else if (v < INT_MIN) out = INT_MIN;
  else out = static_cast<int>(v);
}
