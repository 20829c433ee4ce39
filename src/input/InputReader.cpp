#include "input/InputReader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/Tokenizer.h"

namespace {
bool isDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}
}  // namespace

InputReader::~InputReader() {
  while (!streamStack.empty()) {
    streamStack.back()->close();
    streamStack.pop_back();
  }
}

void InputReader::openFile(const std::string& path) {
  auto stream = std::make_unique<std::ifstream>();
  if (!isDirectory(path)) stream->open(path);
  if (!stream->is_open()) {
    logMsg(0) << "Could not open file " << path << " for input!" << std::endl;
    fatalExit(1);
  }
  streamStack.push_back(std::move(stream));
  openPaths.push_back(path);
  inputDirectory = directoryOf(path);
  setDeckFile(path);
}

void InputReader::readInput() {
  installDeckErrorContext();
  std::string word;
  while (!streamStack.empty()) {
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
      continue;
    }
    closeCurrentFile();
  }
  currentStream = nullptr;
  setCurrentFile(std::string(), nullptr);
  reportUnknownKeywords();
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
  // Relative names are joined to the main deck's directory, also inside nested includes.
  std::string path = name.front() == '/' ? name : inputDirectory + name;
  logMsg(1) << "Include filename = " << path << "\n";
  for (size_t i = 0; i < openPaths.size(); ++i) {
    if (!sameFile(openPaths[i], path)) continue;
    std::string chain;
    for (size_t j = i; j < openPaths.size(); ++j) chain += openPaths[j] + " -> ";
    fatalError(1, "Failed to open file: " + path + "\nIt is already being read (include cycle: " + chain + path + ")\n");
  }
  auto stream = std::make_unique<std::ifstream>();
  if (!isDirectory(path)) stream->open(path);
  if (!stream->is_open() || stream->fail()) fatalError(1, "Failed to open file: " + path + "\n");
  streamStack.push_back(std::move(stream));
  openPaths.push_back(path);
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
