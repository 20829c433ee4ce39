#pragma once
// Deck reader base: opens the main deck, reads it keyword by keyword and
// hands each keyword to processKeyword; INCLUDE files are read in place
// through a stack of open files.
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class InputReader {
 public:
  InputReader() = default;
  virtual ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Runs until every file has ended.
  virtual void readInput();
  // Opens the main deck; exits with status 1 when it does not open.
  virtual void openFile(const std::string& path);
  // Keyword hook, given the upper-cased word: false when the word is unknown.
  virtual bool processKeyword(const std::string& word);
  // Upper-cases the word, then INCLUDE or processKeyword.
  virtual void readKeyword(const std::string& word);
  // Reads the file name from currentStream and pushes that file.
  void includeFile();
  // The known keyword a word that is none was probably meant to be; empty
  // when the reader knows of none near it.
  virtual std::string keywordMeant(const std::string& word) const;
  // "line N of FILE" of the keyword word being handled; empty outside the read.
  std::string keywordPlaceInDeck() const;

  std::istream* currentStream = nullptr;  // top of streamStack while reading
  std::string inputDirectory;             // main deck's directory, with its last separator
  std::deque<std::unique_ptr<std::ifstream>> streamStack;
  using FileId = std::pair<unsigned long long, unsigned long long>;  // device, inode

 private:
  void closeCurrentFile();
  // Reads the next keyword of the file on top, or closes that file at its end.
  void readNextKeyword(std::string& word);
  void noteUnknownKeyword(const std::string& name);
  // Ends the read naming the word, its line and what was meant, unless the
  // word is a section heading of other deck formats, which holds no data.
  void refuseUnknownKeyword(const std::string& name);
  // One level-0 line that lists the unknown keywords, so that none goes unseen.
  void reportUnknownKeywords();
  std::deque<std::string> openPaths;  // parallel to streamStack, for include cycles
  std::deque<FileId> openIds;         // parallel to streamStack: the same file under any name
  long long keywordStart = -1;        // offset of the keyword word being handled
  std::vector<std::string> unknownKeywords;  // each with its place in the deck
};

// Path prefix up to and including the last "\\" or "/"; empty when there is none.
std::string directoryOf(const std::string& path);
// The path without the extension of its last component.
std::string removeExtension(const std::string& path);
// Whether the file opens for reading (a directory does not count).
bool fileExists(std::string path);
