#include "input/InputReader.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <stdexcept>
#include <ios>
#include <system_error>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/Tokenizer.h"
#include "platform/FileSystem.h"

namespace {
bool isDirectory(const std::string& path) { return platform::fileKind(path) == platform::FileKind::kDirectory; }

// Includes nest at most this deep: a chain of thousands of files is no deck,
// and each open file holds a descriptor and a buffer.
constexpr std::size_t kMaxIncludeDepth = 100;

// A deck is read from a regular file: a FIFO or a device (a terminal,
// /dev/zero) blocks the read for ever or never ends.
const char* notRegular(const std::string& path) {
  switch (platform::fileKind(path)) {
    case platform::FileKind::kDirectory: return "it is a folder";
    case platform::FileKind::kOther: return "it is not a regular file (a FIFO, a device or a socket)";
    default: return nullptr;
  }
}

InputReader::FileId identityOf(const std::string& path) {
  InputReader::FileId id{0, 0};
  if (!platform::fileIdentity(path, id.first, id.second)) id = {~0ULL, ~0ULL};
  return id;
}
}  // namespace

InputReader::~InputReader() {
  while (!streamStack.empty()) {
    streamStack.back()->close();
    streamStack.pop_back();
  }
}

void InputReader::openFile(const std::string& path) {
  if (const char* why = notRegular(path)) {
    logMsg(0) << "Could not open file " << path << " for input: " << why << "." << std::endl;
    fatalExit(1);
  }
  auto stream = std::make_unique<std::ifstream>();
  stream->open(path);
  if (!stream->is_open()) {
    logMsg(0) << "Could not open file " << path << " for input!" << std::endl;
    fatalExit(1);
  }
  streamStack.push_back(std::move(stream));
  openPaths.push_back(path);
  openIds.push_back(identityOf(path));
  inputDirectory = directoryOf(path);
  setDeckFile(path);
}

void InputReader::readInput() {
  installDeckErrorContext();
  std::string word;
  while (!streamStack.empty()) {
    try {
      readNextKeyword(word);
    } catch (const std::ios_base::failure& e) {
      // A file that stats as regular may still fail to read (/proc/self/mem).
      fatalError(1, "Could not read file " + openPaths.back() + " (" + e.what() + "). Exit...\n");
    }
  }
  currentStream = nullptr;
  setCurrentFile(std::string(), nullptr);
  reportUnknownKeywords();
}

void InputReader::readNextKeyword(std::string& word) {
  currentStream = streamStack.back().get();
  setCurrentFile(openPaths.back(), currentStream);
  skipCommentsAndBlanks(*currentStream);
  keywordStart = streamOffset(*currentStream);
  readKeywordWord(*currentStream, word);
  word.erase(std::remove(word.begin(), word.end(), ' '), word.end());
  skipCommentsAndBlanks(*currentStream);
  bool endWord = word == "END" || word == "end";
  bool atEnd = currentStream->eof();
  // A keyword that is the last text of its file is still read: dropping it
  // would lose a switch keyword without a word.
  if (!endWord && (!atEnd || !word.empty())) {
    readKeyword(word);
    return;
  }
  closeCurrentFile();
}

void InputReader::reportUnknownKeywords() {
  if (unknownKeywords.empty()) return;
  constexpr std::size_t kListed = 20;
  LogTee& log = logMsg(0);
  log << "Unknown keywords, not read:";
  for (std::size_t i = 0; i < unknownKeywords.size() && i < kListed; ++i)
    log << (i ? ", " : " ") << unknownKeywords[i];
  if (unknownKeywords.size() > kListed) log << " and " << unknownKeywords.size() - kListed << " more";
  log << std::endl;
}

void InputReader::closeCurrentFile() {
  streamStack.back()->close();
  streamStack.pop_back();
  openPaths.pop_back();
  openIds.pop_back();
  logMsg(2) << "Finished with file\n";
  logMsg(2) << "##################\n";
  logMsg(2) << "Finished with all inputs: " << (streamStack.empty() ? "yes" : "no") << "\n";
}

void InputReader::readKeyword(const std::string& word) {
  std::string name = word;
  upperCase(name);
  if (name.empty()) return;
  logMsg(2) << "Reading keyword ..." << name << "...\n";
  setCurrentKeyword(name);
  markKeywordData();
  // Sizes come from the deck; one too large for memory ends the run, not the process.
  try {
    if (name == "INCLUDE") {
      recordKeywordPlace(0);
      includeFile();
    } else if (!processKeyword(name)) {
      refuseUnknownKeyword(name);
    }
  } catch (const std::bad_alloc&) {
    fatalError(1, name + " keyword: there is not enough memory for the sizes it gives. Exit...\n");
  } catch (const std::length_error&) {
    fatalError(1, name + " keyword: there is not enough memory for the sizes it gives. Exit...\n");
  }
  setCurrentKeyword(std::string());
}

std::string InputReader::keywordMeant(const std::string&) const { return std::string(); }

std::string InputReader::keywordPlaceInDeck() const { return placeAt(keywordStart); }

// A keyword the reader does not know would lose its data without a word and
// leave the run to go on without it: the read stops.
void InputReader::refuseUnknownKeyword(const std::string& name) {
  static const std::string headings[] = {"RUNSPEC",  "GRID",    "EDIT",    "PROPS",
                                         "REGIONS", "SOLUTION", "SUMMARY", "SCHEDULE"};
  if (std::find(std::begin(headings), std::end(headings), name) != std::end(headings)) {
    logMsg(0) << "****** Keyword not found ******" << name << std::endl;
    noteUnknownKeyword(name);
    return;
  }
  const std::string place = placeAt(keywordStart);
  // A file that is no deck text gives words of any length.
  constexpr std::size_t kShown = 80;
  const std::string shown = name.size() > kShown ? name.substr(0, kShown) + "..." : name;
  std::string message = "****** Keyword not found ******" + shown + (place.empty() ? "" : " at " + place) + ": ";
  const std::size_t comment = std::min(name.find("--"), name.find('#'));
  const std::string beforeComment =
      comment == std::string::npos ? std::string() : keywordMeant(name.substr(0, comment));
  if (name == "DATES") {
    message += "a schedule by calendar dates is not read; give the report intervals in days with TSTEP.";
  } else if (!beforeComment.empty()) {
    message += "did you mean " + beforeComment +
               "? A comment on a keyword's line is read as part of the keyword; put it on a line of its own.";
  } else {
    const std::string meant = keywordMeant(name);
    message += meant.empty() ? "no keyword has this name." : "did you mean " + meant + "?";
    const unsigned char first = static_cast<unsigned char>(name.front());
    if (!std::isalpha(first) && first != '_')
      message += " Data stand where a keyword should: the keyword before them ended its data early"
                 " (a \"/\" too many?).";
  }
  fatalError(1, message + " Exit...\n");
}

// Only words that may be keywords are listed: the data lines of an unknown
// keyword, read as further words, begin with a digit, a sign or a quote.
void InputReader::noteUnknownKeyword(const std::string& name) {
  const unsigned char first = static_cast<unsigned char>(name.front());
  if (!std::isalpha(first) && first != '_') return;
  const std::string place = placeAt(keywordStart);
  unknownKeywords.push_back(place.empty() ? name : name + " (" + place + ")");
}

bool InputReader::processKeyword(const std::string&) { return false; }

void InputReader::includeFile() {
  std::string name;
  if (!readWord(*currentStream, name)) fatalError(1, "INCLUDE keyword: the file name is missing. Exit...\n");
  // A quoted name may hold blanks: it runs to its closing quote.
  if (name.front() == '"' || name.front() == '\'') {
    const char quote = name.front();
    while (name.size() < 2 || name.back() != quote) {
      const int c = currentStream->get();
      if (c == EOF || c == '\n' || c == '\r')
        fatalError(1, "INCLUDE keyword: the quoted file name " + name + " is not closed on its line. Exit...\n");
      name.push_back(static_cast<char>(c));
    }
    name = name.substr(1, name.size() - 2);
    if (name.empty()) fatalError(1, "INCLUDE keyword: the file name is missing. Exit...\n");
  }
  // Relative names are joined to the main deck's directory, also inside nested includes.
  std::string path = name.front() == '/' ? name : inputDirectory + name;
  logMsg(1) << "Include filename = " << path << "\n";
  if (openPaths.size() > kMaxIncludeDepth)
    fatalError(1, "INCLUDE keyword: " + path + " would be read " + std::to_string(openPaths.size()) +
                      " includes deep; includes nest at most " + std::to_string(kMaxIncludeDepth) +
                      " deep. Exit...\n");
  if (const char* why = notRegular(path))
    fatalError(1, "INCLUDE keyword: failed to open file " + path + ": " + why + ". Exit...\n");
  const FileId id = identityOf(path);
  for (size_t i = 0; i < openPaths.size(); ++i) {
    if (id.first == ~0ULL || openIds[i] != id) continue;
    std::string chain;
    for (size_t j = i; j < openPaths.size(); ++j) chain += openPaths[j] + " -> ";
    fatalError(1, "Failed to open file: " + path + "\nIt is already being read (include cycle: " + chain + path + ")\n");
  }
  auto stream = std::make_unique<std::ifstream>();
  stream->open(path);
  if (!stream->is_open() || stream->fail()) fatalError(1, "Failed to open file: " + path + "\n");
  streamStack.push_back(std::move(stream));
  openPaths.push_back(path);
  openIds.push_back(id);
}

std::string directoryOf(const std::string& path) {
  size_t pos = path.find_last_of("\\/");
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string removeExtension(const std::string& path) {
  size_t pos = path.find_last_of("\\/.");
  if (pos == std::string::npos || path[pos] != '.') return path;
  return path.substr(0, pos);
}

bool fileExists(std::string path) {
  if (isDirectory(path)) return false;
  std::ifstream in(path);
  return in.is_open();
}
