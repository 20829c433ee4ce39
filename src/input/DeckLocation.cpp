#include "input/DeckLocation.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <istream>
#include <unordered_map>
#include <vector>

#include "core/Fatal.h"
#include "input/Tokenizer.h"

namespace {
struct Location {
  std::string keyword;
  std::string file;  // empty when no file is being read
  std::istream* stream = nullptr;
  std::string dataFile;
  long long dataOffset = -1;
  // The place is given once per keyword's data: a refusal that writes its
  // reason in several messages (the value check's, then the handler's) has
  // them all under one place line.
  bool placeGiven = false;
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
  l.placeGiven = false;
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
  Location& l = location();
  if (l.placeGiven || l.keyword.empty() || l.dataFile.empty()) return std::string();
  l.placeGiven = true;
  return "In the data of keyword " + l.keyword + ", from " + place(l.dataFile, lineOfOffset(l.dataFile, l.dataOffset)) +
         ":\n";
}

namespace {
struct Records {
  std::unordered_map<std::string, std::vector<DeckPlace>> byKeyword;  // in reading order
  int sectionInForce = 0;
  bool settingUp = true;  // the run's checks of its input, before the time loop
  DeckPlace last;         // the last keyword read
  std::string deck;       // the main deck
};

Records& records() {
  static Records r;
  return r;
}

// Line of a value of the data at place: the data's first line plus the line
// ends the tokenizer passes before it.
long lineOfValue(const DeckPlace& p, std::size_t index) {
  const long first = lineOfOffset(p.file, p.offset);
  if (first <= 0) return 0;
  std::ifstream in(p.file, std::ios::binary);
  if (!in.is_open() || !in.seekg(p.offset)) return first;
  return first + lineEndsBeforeValue(in, index);
}

std::string describe(const DeckPlace& p, const std::string& item, long line) {
  if (!p.known()) return std::string();
  return "In the data of keyword " + p.keyword + ", " + (item.empty() ? "from " : item + " on ") + place(p.file, line) +
         ":\n";
}

// After reading, a check names the keyword it refuses in its message's first
// line ("PORO keyword: ...", "ERROR! PORO must ..."): the first word there
// that is a keyword read from the deck gives the place.
std::string placeOfNamedKeyword(const std::string& message) {
  const std::size_t lineEnd = std::min(message.find('\n'), message.size());
  std::size_t i = 0;
  while (i < lineEnd) {
    while (i < lineEnd && !(std::isupper(static_cast<unsigned char>(message[i])))) ++i;
    std::size_t j = i;
    while (j < lineEnd && (std::isupper(static_cast<unsigned char>(message[j])) ||
                           std::isdigit(static_cast<unsigned char>(message[j])) || message[j] == '_'))
      ++j;
    if (j - i >= 2 && records().byKeyword.count(message.substr(i, j - i)))
      return keywordLocation(message.substr(i, j - i));
    i = j + 1;
  }
  return std::string();
}

// Whether the message names a line of the deck already ("line 12 of deck.txt").
bool hasPlace(const std::string& message) {
  for (std::size_t at = message.find("line "); at != std::string::npos; at = message.find("line ", at + 5)) {
    std::size_t i = at + 5;
    const std::size_t digits = i;
    while (i < message.size() && std::isdigit(static_cast<unsigned char>(message[i]))) ++i;
    if (i > digits && message.compare(i, 4, " of ") == 0) return true;
  }
  return false;
}

// The TSTEP that closes the section in force: where input the section lacks goes.
std::string sectionEndLocation() {
  const Records& r = records();
  auto it = r.byKeyword.find("TSTEP");
  if (it == r.byKeyword.end()) return std::string();
  for (const DeckPlace& p : it->second)
    if (p.section == r.sectionInForce)
      return "In the input section that keyword TSTEP closes on " + place(p.file, lineOfOffset(p.file, p.offset)) +
             ":\n";
  return std::string();
}

std::string beforeFatal(const std::string& message) {
  if (hasPlace(message)) return std::string();
  const Location& l = location();
  if (!l.keyword.empty()) return keywordLocation();
  // Between keywords (a file that is no deck text): the keyword read before.
  if (!l.file.empty()) return lastKeywordLocation();
  std::string named = placeOfNamedKeyword(message);
  if (named.empty() && records().settingUp) named = sectionEndLocation();
  return named;
}

std::string afterFatal() {
  const Location& l = location();
  if (l.placeGiven || l.keyword.empty() || l.dataFile.empty()) return std::string();
  return "The error above is in the data of keyword " + l.keyword + ", from " +
         place(l.dataFile, lineOfOffset(l.dataFile, l.dataOffset)) + ".\n";
}
}  // namespace

void recordKeywordPlace(int section) {
  const Location& l = location();
  if (l.keyword.empty() || l.dataFile.empty()) return;
  Records& r = records();
  r.last = DeckPlace{l.keyword, l.dataFile, l.dataOffset, section};
  r.byKeyword[l.keyword].push_back(r.last);
}

void endSetupChecks() { records().settingUp = false; }

std::string lastKeywordLocation() {
  const Records& r = records();
  const DeckPlace& p = r.last;
  if (p.known())
    return "The last keyword read is " + p.keyword + ", from " + place(p.file, lineOfOffset(p.file, p.offset)) + ":\n";
  if (r.deck.empty()) return std::string();
  // No keyword at all: the deck's last line, where one would go.
  std::ifstream in(r.deck, std::ios::binary);
  long lines = 1;
  char buf[65536];
  while (in.read(buf, sizeof(buf)) || in.gcount() > 0) lines += static_cast<long>(std::count(buf, buf + in.gcount(), '\n'));
  return "The deck holds no keyword up to its end, " + place(r.deck, lines) + ":\n";
}

void setDeckFile(const std::string& path) {
  clearKeywordPlaces();
  records().deck = path;
}

void setSectionInForce(int section) { records().sectionInForce = section; }

void clearKeywordPlaces() { records() = Records(); }

DeckPlace keywordPlace(const std::string& keyword) {
  const Records& r = records();
  auto it = r.byKeyword.find(keyword);
  if (it == r.byKeyword.end() || it->second.empty()) return DeckPlace{keyword, {}, -1, 0};
  const std::vector<DeckPlace>& list = it->second;
  for (auto p = list.rbegin(); p != list.rend(); ++p)
    if (p->section <= r.sectionInForce) return *p;
  return list.front();
}

DeckPlace currentKeywordPlace() {
  const Location& l = location();
  if (l.keyword.empty() || l.dataFile.empty()) return DeckPlace{l.keyword, {}, -1, 0};
  return DeckPlace{l.keyword, l.dataFile, l.dataOffset, 0};
}

std::string locationOf(const DeckPlace& p) {
  return p.known() ? describe(p, std::string(), lineOfOffset(p.file, p.offset)) : std::string();
}

std::string keywordLocation(const std::string& keyword) { return locationOf(keywordPlace(keyword)); }

std::string keywordLine(const std::string& keyword) {
  const DeckPlace p = keywordPlace(keyword);
  return p.known() ? place(p.file, lineOfOffset(p.file, p.offset)) : std::string();
}

std::string valueLocation(const std::string& keyword, std::size_t index) {
  const DeckPlace p = keywordPlace(keyword);
  // Read twice into one section, the later data overwrite the earlier only
  // as far as they go: the value's reading is not known, the keyword's is.
  const auto readings = records().byKeyword.find(keyword);
  if (readings != records().byKeyword.end() &&
      std::count_if(readings->second.begin(), readings->second.end(),
                    [&](const DeckPlace& r) { return r.section == p.section; }) > 1)
    return locationOf(p);
  return p.known() ? describe(p, "value " + std::to_string(index + 1), lineOfValue(p, index)) : std::string();
}

namespace {
std::string currentItemLocation(std::size_t record, std::size_t item, const std::string& label) {
  const DeckPlace p = currentKeywordPlace();
  if (!p.known()) return std::string();
  long line = lineOfOffset(p.file, p.offset);
  std::ifstream in(p.file, std::ios::binary);
  if (line > 0 && in.is_open() && in.seekg(p.offset)) line += lineEndsBeforeRecordValue(in, record, item);
  return describe(p, label, line);
}
}  // namespace

std::string recordItemLocation(std::size_t record, std::size_t item) {
  return currentItemLocation(record, item, "record " + std::to_string(record + 1) + ", item " + std::to_string(item + 1));
}

std::string currentValueLocation(std::size_t index) {
  return currentItemLocation(0, index, "value " + std::to_string(index + 1));
}

void installDeckErrorContext() { setFatalContext(FatalContext{&beforeFatal, &afterFatal}); }
