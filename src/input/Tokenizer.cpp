#include "input/Tokenizer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <string_view>

#include "core/Fatal.h"
#include "core/Logger.h"

namespace {
KeywordProbe keywordProbe = nullptr;

// Larger counts are typing errors; honouring them would exhaust memory.
constexpr long kMaxRepeatCount = 100000000;

inline bool isBlank(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
inline bool isLineEnd(int c) { return c == '\n' || c == '\r'; }
inline bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// Character access goes to the stream buffer: istream::get would build a
// sentry for every character of the deck.
inline int peekChar(std::istream& in) {
  std::streambuf* sb = in.rdbuf();
  int c = sb ? sb->sgetc() : EOF;
  if (c == EOF) in.setstate(std::ios_base::eofbit);
  return c;
}

inline int getChar(std::istream& in) {
  std::streambuf* sb = in.rdbuf();
  int c = sb ? sb->sbumpc() : EOF;
  if (c == EOF) in.setstate(std::ios_base::eofbit);
  return c;
}

[[noreturn]] void dataError(const std::string& what) {
  const std::string& keyword = currentKeyword();
  std::string message = keywordLocation();
  message.append(keyword.empty() ? std::string("Input data") : keyword + " keyword");
  message.append(": ").append(what).append(" Exit...\n");
  fatalError(1, message);
}

std::string placeOrDeck(const std::string& place) { return place.empty() ? std::string("the deck") : place; }

// Values and names are short: a run this long is a file that is not deck text.
[[noreturn]] __attribute__((noinline)) void longValueError() {
  dataError("a value at " + placeOrDeck(currentPlace()) + " is longer than " + std::to_string(kMaxWordLength) +
            " characters.");
}

// Counts the characters of the value being read; separators end it.
struct RunLength {
  std::size_t n = 0;
  void add(int c) {
    if (isBlank(c) || c == ',') {
      n = 0;
    } else if (++n > kMaxWordLength) {
      longValueError();
    }
  }
};

// A record whose first word is a keyword of the deck: the list before it
// lacks its lone "/", and the keyword would be read as one of its records.
void checkRecordIsNotKeyword(std::istream& in, const std::string& text, bool slashRead) {
  if (!keywordProbe) return;
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  const std::size_t end = std::min(text.find_first_of(" \t\r\n,", start), text.size());
  std::string word = text.substr(start, end - start);
  upperCase(word);
  if (!keywordProbe(word)) return;
  // The record began right after the previous "/": its text and its own "/" were read since.
  const long long at = streamOffset(in);
  const long long recordStart = at < 0 ? -1 : at - static_cast<long long>(text.size()) - (slashRead ? 1 : 0);
  dataError("the record list is not closed by a lone \"/\" before keyword " + word + " at " +
            placeOrDeck(placeAt(recordStart)) + ", which would be read as one of its records.");
}

// Drops everything up to and including the next line end. A comment may be
// long (a commented-out array), but a line without end is no deck text.
void dropLine(std::istream& in) {
  constexpr std::size_t kMaxCommentLength = std::size_t(1) << 26;
  for (std::size_t n = 0;; ++n) {
    int c = getChar(in);
    if (c == EOF || isLineEnd(c)) return;
    if (n == kMaxCommentLength)
      fatalError(1, keywordLocation() + "ERROR! A comment line longer than " + std::to_string(kMaxCommentLength) +
                        " characters at " + placeOrDeck(currentPlace()) + ": the file does not hold deck text. Exit...\n");
  }
}

// A token quoted in a message, e.g. "abc" is not a number.
[[noreturn]] __attribute__((noinline)) void tokenError(std::string_view tok, const char* what) {
  std::string message(1, '"');
  message.append(tok).append("\"").append(keywordHint(std::string(tok))).append(" ").append(what);
  dataError(message);
}

template <class F>
void forEachToken(std::string_view text, F&& f) {
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && isSeparator(text[i])) ++i;
    if (i == n) break;
    size_t s = i;
    while (i < n && !isSeparator(text[i])) ++i;
    if (i - s > kMaxWordLength)
      dataError("a value is longer than " + std::to_string(kMaxWordLength) + " characters.");
    f(text.substr(s, i - s));
  }
}

// Decimal integer prefix as atoi reads it (saturated instead of overflowing);
// whole tells whether the prefix is the entire text.
long countPrefix(std::string_view s, bool& whole) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t digits = i;
  long n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n > LONG_MAX / 20 ? LONG_MAX / 2 : n * 10 + (s[i] - '0');
  whole = i == s.size() && i > digits;
  return neg ? -n : n;
}

struct Expanded {
  std::string_view value;
  long count;
};

// Repeat rule for one token: the "*"-separated parts decide. strict (numeric
// readers) refuses counts that are not plain non-negative decimal numbers.
Expanded expandToken(std::string_view tok, bool strict) {
  std::string_view parts[2];
  int nParts = 0;
  size_t i = 0, n = tok.size();
  while (i < n) {
    while (i < n && tok[i] == '*') ++i;
    if (i == n) break;
    size_t s = i;
    while (i < n && tok[i] != '*') ++i;
    if (nParts < 2) parts[nParts] = tok.substr(s, i - s);
    ++nParts;
  }
  if (!tok.empty() && tok.back() == '*') {
    if (nParts < 2) parts[nParts] = "*";
    ++nParts;
  }
  if (nParts == 1) return {parts[0], 1};
  if (nParts != 2) return {tok, 1};
  bool whole = false;
  long count = countPrefix(parts[0], whole);
  if (strict && (!whole || count < 0)) tokenError(tok, "has an invalid repeat count.");
  if (count == 0) return {tok, 1};
  if (count > kMaxRepeatCount) tokenError(tok, "has a repeat count that is too large.");
  return {parts[1], count < 0 ? 0 : count};
}

bool toDouble(std::string_view s, double& v) {
  if (s == "*") {
    v = 0.0;
    return true;
  }
  const char* b = s.data();
  const char* e = b + s.size();
  auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc() && r.ptr == e) return std::isfinite(v);
  // A leading "+", hexadecimal and underflowing values take the C library path.
  std::string tmp(s);
  char* end = nullptr;
  double d = std::strtod(tmp.c_str(), &end);
  if (tmp.empty() || end != tmp.c_str() + tmp.size() || !std::isfinite(d)) return false;
  v = d;
  return true;
}

bool toInt(std::string_view s, int& v) {
  if (s == "*") {
    v = 0;
    return true;
  }
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return true;
  }
  // Base from the text: 0x hexadecimal, a leading 0 octal.
  std::string tmp(s);
  char* end = nullptr;
  errno = 0;
  long l = std::strtol(tmp.c_str(), &end, 0);
  if (tmp.empty() || end != tmp.c_str() + tmp.size() || errno == ERANGE || l < INT_MIN || l > INT_MAX) return false;
  v = static_cast<int>(l);
  return true;
}

// A "*" keeps what the caller put at its place (the keyword's default or the
// value in force); past the caller's values it reads as 0.
template <class T, class Convert>
std::size_t readNumbers(std::istream& in, std::vector<T>& values, Convert convert, const char* notA) {
  skipCommentsAndBlanks(in);
  std::string text;
  readDataBlock(in, text);
  size_t next = 0;
  forEachToken(text, [&](std::string_view tok) {
    Expanded x = expandToken(tok, true);
    T v{};
    if (!convert(x.value, v)) tokenError(tok, notA);
    size_t end = next + static_cast<size_t>(x.count);
    const size_t kept = x.value == "*" ? std::min(values.size(), end) : next;
    if (values.size() < end) values.resize(end);
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(std::max(next, kept)),
              values.begin() + static_cast<std::ptrdiff_t>(end), v);
    next = end;
  });
  // Grown piecewise, the array would keep up to twice its cells for the run.
  if (values.capacity() > values.size()) values.shrink_to_fit();
  return next;
}
}  // namespace

void setKeywordProbe(KeywordProbe probe) { keywordProbe = probe; }

std::string keywordHint(const std::string& token) {
  std::string word = token;
  upperCase(word);
  if (!keywordProbe || currentKeyword().empty() || !keywordProbe(word)) return std::string();
  return " (a keyword: the \"/\" that closes the data of " + currentKeyword() + " is probably missing)";
}

void upperCase(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

void skipBlanks(std::istream& in) {
  for (;;) {
    int c = peekChar(in);
    if (c == EOF) {
      logMsg(2) << "Omit Empty space EOF FOUND\n";
      return;
    }
    if (!isBlank(c)) return;
    getChar(in);
  }
}

void skipCommentsAndBlanks(std::istream& in) {
  for (;;) {
    skipBlanks(in);
    int c = peekChar(in);
    if (c == EOF) {
      logMsg(2) << "EAT COMMENTS AND SPACES EOF FOUND\n";
      return;
    }
    if (c == '#') {
      dropLine(in);
      continue;
    }
    if (c != '-') return;
    getChar(in);
    if (peekChar(in) == '-') {
      dropLine(in);
      continue;
    }
    in.clear(in.rdstate() & ~std::ios_base::eofbit);
    in.rdbuf()->sungetc();
    return;
  }
}

void readKeywordWord(std::istream& in, std::string& word) {
  word.clear();
  for (;;) {
    int c = getChar(in);
    if (c == EOF) {
      logMsg(2) << "HERE EOF FOUND\n";
      return;
    }
    if (isLineEnd(c) || c == '/') return;
    if (word.size() >= kMaxWordLength)
      fatalError(1, "ERROR! A keyword line longer than " + std::to_string(kMaxWordLength) + " characters at " +
                        placeOrDeck(currentPlace()) + ": the file does not hold deck text. Exit...\n");
    word.push_back(static_cast<char>(c));
  }
}

bool readWord(std::istream& in, std::string& word) {
  word.clear();
  int c = peekChar(in);
  while (c != EOF && std::isspace(c)) {
    getChar(in);
    c = peekChar(in);
  }
  RunLength run;
  while (c != EOF && !std::isspace(c)) {
    run.add(c);
    word.push_back(static_cast<char>(getChar(in)));
    c = peekChar(in);
  }
  return !word.empty();
}

void readDataBlock(std::istream& in, std::string& text) {
  text.clear();
  bool quoted = false;
  // Checked at every kMaxWordLength characters stored, not per character
  // (the data of a large grid passes through here): text without end stops
  // within twice the bound; splitting holds each value to the bound itself.
  std::size_t nextCheck = kMaxWordLength;
  for (;;) {
    int c = getChar(in);
    if (c == EOF) {
      dataError(quoted ? "a double quote is not closed before the end of the file."
                       : "the file ends before the \"/\" that closes its data.");
    }
    if (isLineEnd(c)) {
      text.push_back(' ');
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' || (c == '-' && peekChar(in) == '-')) {
      dropLine(in);
      text.push_back(' ');
    } else if (c == '/' && !quoted) {
      return;
    } else {
      text.push_back(static_cast<char>(c));
      if (text.size() > nextCheck) {
        const std::size_t lastBreak = text.find_last_of(" \t,");
        if (lastBreak == std::string::npos || text.size() - lastBreak > kMaxWordLength) longValueError();
        nextCheck += kMaxWordLength;
      }
    }
  }
}

void readRecordBlocks(std::istream& in, std::vector<std::string>& records) {
  records.clear();
  if (peekChar(in) == '/') {
    getChar(in);
    return;
  }
  std::string text;
  for (;;) {
    text.clear();
    bool ended = false;
    RunLength run;
    for (;;) {
      int c = getChar(in);
      if (c == EOF) {
        ended = true;
        break;
      }
      if (c == '/') break;
      run.add(c);
      text.push_back(static_cast<char>(c));
    }
    checkRecordIsNotKeyword(in, text, !ended);
    if (ended) {
      // A list may end with its file, but not in the middle of a record.
      if (std::any_of(text.begin(), text.end(), [](char c) { return !isBlank(static_cast<unsigned char>(c)); }))
        dataError("the file ends before the \"/\" that closes a record.");
      return;
    }
    skipCommentsAndBlanks(in);
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    records.push_back(text.substr(start));
  }
}

std::string readRestOfLine(std::istream& in) {
  std::string text;
  for (int c = getChar(in); c != EOF && !isLineEnd(c); c = getChar(in)) {
    if (c == '#' || (c == '-' && peekChar(in) == '-')) {
      dropLine(in);
      break;
    }
    if (text.size() < kMaxWordLength) text.push_back(static_cast<char>(c));
  }
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

void splitTokens(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters) {
  tokens.clear();
  size_t i = 0;
  while ((i = text.find_first_not_of(delimiters, i)) != std::string::npos) {
    size_t end = text.find_first_of(delimiters, i);
    if (end == std::string::npos) end = text.size();
    tokens.emplace_back(text, i, end - i);
    i = end;
  }
  if (delimiters == "*" && !text.empty() && text.back() == '*') tokens.emplace_back("*");
}

void splitAndExpand(const std::string& text, std::vector<std::string>& values) {
  values.clear();
  forEachToken(text, [&](std::string_view tok) {
    Expanded x = expandToken(tok, false);
    for (long k = 0; k < x.count; ++k) values.emplace_back(x.value);
  });
}

std::size_t readDoubles(std::istream& in, std::vector<double>& values) {
  return readNumbers(in, values, toDouble, "is not a number.");
}

std::size_t readInts(std::istream& in, std::vector<int>& values) {
  return readNumbers(in, values, toInt, "is not an integer.");
}

void readStrings(std::istream& in, std::vector<std::string>& values) {
  skipCommentsAndBlanks(in);
  std::string text;
  readDataBlock(in, text);
  upperCase(text);
  splitAndExpand(text, values);
}

void readRecords(std::istream& in, std::vector<std::vector<std::string>>& records) {
  skipCommentsAndBlanks(in);
  std::vector<std::string> raw;
  readRecordBlocks(in, raw);
  records.resize(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    upperCase(raw[i]);
    splitAndExpand(raw[i], records[i]);
  }
}

long lineEndsBeforeValue(std::istream& in, std::size_t index) {
  long lines = 0, tokenLine = 0, lastLine = 0;
  std::size_t seen = 0;
  std::string token;
  bool quoted = false;
  // Ends the token being read; true when it holds the value asked for.
  auto endToken = [&]() {
    if (token.empty()) return false;
    const std::size_t count = static_cast<std::size_t>(expandToken(token, false).count);
    token.clear();
    lastLine = tokenLine;
    seen += count;
    return seen > index;
  };
  for (;;) {
    int c = getChar(in);
    if (c == EOF || (c == '/' && !quoted)) break;
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    const bool comment = c == '#' || (c == '-' && peekChar(in) == '-');
    if (isLineEnd(c) || comment || isSeparator(static_cast<char>(c))) {
      if (endToken()) return lastLine;
      if (comment) {
        while ((c = getChar(in)) != EOF && !isLineEnd(c)) {
        }
      }
      if (c == '\n') ++lines;
      continue;
    }
    if (token.empty()) tokenLine = lines;
    if (token.size() < kMaxWordLength) token.push_back(static_cast<char>(c));
  }
  endToken();
  return lastLine;
}

long lineEndsBeforeRecordValue(std::istream& in, std::size_t record, std::size_t index) {
  long lines = 0;
  bool quoted = false;
  for (std::size_t closed = 0; closed < record;) {
    int c = getChar(in);
    if (c == EOF) return lines;
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '/') ++closed;
    else if (!quoted && (c == '#' || (c == '-' && peekChar(in) == '-')))
      while ((c = getChar(in)) != EOF && !isLineEnd(c)) {
      }
    if (c == '\n') ++lines;
  }
  return lines + lineEndsBeforeValue(in, index);
}
