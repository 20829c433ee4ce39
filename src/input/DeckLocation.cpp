#include "input/DeckLocation.h"

#include <algorithm>
#include <fstream>
#include <istream>

namespace {
struct Location {
  std::string keyword;
  std::string file;  // empty when no file is being read
  std::istream* stream = nullptr;
  std::string dataFile;
  long long dataOffset = -1;
};

Location& location() {
  static Location l;
  return l;
}

// Lines already counted in one file: offsets asked for in reading order cost
// one pass over the file in all.
struct LineCursor {
  std::string path;
  std::ifstream in;
  long long offset = 0;
  long line = 1;
};

LineCursor& cursor() {
  static LineCursor c;
  return c;
}

std::string place(const std::string& file, long line) {
  return line > 0 ? "line " + std::to_string(line) + " of " + file : file;
}
}  // namespace

void setCurrentKeyword(const std::string& word) {
  Location& l = location();
  l.keyword = word;
  if (word.empty()) l.dataFile.clear();
}

const std::string& currentKeyword() { return location().keyword; }

void setCurrentFile(const std::string& path, std::istream* stream) {
  Location& l = location();
  if (l.file != path) l.file = path;
  l.stream = stream;
}

void markKeywordData() {
  Location& l = location();
  l.dataFile = l.file;
  l.dataOffset = l.stream ? streamOffset(*l.stream) : -1;
}

long long streamOffset(std::istream& in) {
  std::streambuf* sb = in.rdbuf();
  if (!sb) return -1;
  return static_cast<long long>(sb->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

long lineOfOffset(const std::string& path, long long offset) {
  if (offset < 0) return 0;
  LineCursor& c = cursor();
  if (c.path != path || offset < c.offset || !c.in.is_open()) {
    c.in.close();
    c.in.clear();
    c.in.open(path, std::ios::binary);
    c.path = path;
    c.offset = 0;
    c.line = 1;
    if (!c.in.is_open()) return 0;
  }
  char buf[65536];
  while (c.offset < offset) {
    const long long want = std::min<long long>(offset - c.offset, sizeof(buf));
    c.in.read(buf, want);
    const std::streamsize got = c.in.gcount();
    if (got <= 0) return 0;
    c.line += static_cast<long>(std::count(buf, buf + got, '\n'));
    c.offset += got;
  }
  return c.line;
}

std::string placeAt(long long offset) {
  const Location& l = location();
  if (l.file.empty()) return std::string();
  return place(l.file, lineOfOffset(l.file, offset));
}

std::string currentPlace() {
  const Location& l = location();
  return placeAt(l.stream ? streamOffset(*l.stream) : -1);
}

std::string keywordLocation() {
  const Location& l = location();
  if (l.keyword.empty() || l.dataFile.empty()) return std::string();
  return "In the data of keyword " + l.keyword + ", from " + place(l.dataFile, lineOfOffset(l.dataFile, l.dataOffset)) +
         ":\n";
}
