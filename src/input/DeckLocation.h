#pragma once
// Where the reader stands in the deck: the file being read, the keyword being
// handled and where its data starts, so that a message can point the user at
// the line to mend. Lines are counted only when a message asks for one.
#include <cstddef>
#include <iosfwd>
#include <string>

// Keyword named by the reader's own error messages; the reader sets it before
// each handler runs and clears it when the deck has been read.
void setCurrentKeyword(const std::string& word);
const std::string& currentKeyword();

// The file at the top of the include stack; an empty path when none is read.
void setCurrentFile(const std::string& path, std::istream* stream);
// Marks the current stream position as the start of the current keyword's data.
void markKeywordData();

// 1-based line of a byte offset of a file; 0 when it cannot be told.
long lineOfOffset(const std::string& path, long long offset);
// Byte offset of the stream's read position; -1 when the stream cannot tell.
long long streamOffset(std::istream& in);

// "line 12 of deck.txt" for the current read position, or "deck.txt" when
// the line cannot be told; empty when no file is being read.
std::string currentPlace();
// The same for a byte offset of the current file.
std::string placeAt(long long offset);
// The line written before a message about a keyword's data:
// "In the data of keyword PORO, from line 12 of deck.txt:\n"; empty when no
// keyword is being read, and when a message about the same data was given it
// already: the reasons a refusal gives one after another (the value check's,
// then the handler's) stand under one place line. A text kept for later
// messages takes locationOf(currentKeywordPlace()) instead.
std::string keywordLocation();

// ---- Keyword records: where each keyword's data was read ----
// The reader records every keyword it hands to a handler: its file, the
// offset of its data and the input section it fills. Checks made after
// reading (cross-keyword, per cell, per well) name the keyword they check and
// get the line from here: the place travels with the keyword, and lines are
// counted only when a message asks for one.

struct DeckPlace {
  std::string keyword;
  std::string file;       // empty when the keyword was never read
  long long offset = -1;  // start of the keyword's data in file
  int section = 0;        // input section (from 0) the data went into
  bool known() const { return !file.empty(); }
};

// Records the keyword being read, with the input section it fills.
void recordKeywordPlace(int section);
// The input section in force in the run; records of later sections are then
// not used. 0 until the run moves on.
void setSectionInForce(int section);
// The time loop begins: a refusal from now on that names no keyword read from
// the deck is a failure of the run, not input the section lacks.
void endSetupChecks();
// "The last keyword read is WCONPROD, from line 88 of deck.txt:\n": where a
// deck that lacks a keyword stops (a lost "/" lets one keyword swallow the rest).
std::string lastKeywordLocation();
// The main deck is opened: every record is forgotten.
void setDeckFile(const std::string& path);
// Forgets every record (a new deck, or a test).
void clearKeywordPlaces();

// The last reading of the keyword in the section in force or before it; the
// first reading when every one is later. Unknown when it was never read.
DeckPlace keywordPlace(const std::string& keyword);
// "In the data of keyword PORO, from line 12 of deck.txt:\n" for a keyword
// read earlier; empty when it was never read.
std::string keywordLocation(const std::string& keyword);
// "line 12 of deck.txt" for a keyword read earlier; empty when it was never read.
std::string keywordLine(const std::string& keyword);
// The line of one value of the keyword's data (index from 0, after repeat
// counts): "In the data of keyword PORO, value 57 on line 14 of deck.txt:\n".
// A value past the data (one value copied to every cell) names the data's
// last line. Empty when the keyword was never read.
std::string valueLocation(const std::string& keyword, std::size_t index);
// The line of item (from 0) of record (from 0) of the keyword being read:
// "In the data of keyword COMPDAT, record 2, item 7 on line 54 of deck.txt:\n".
std::string recordItemLocation(std::size_t record, std::size_t item);
// The same for value index (from 0) of the keyword being read.
std::string currentValueLocation(std::size_t index);
// The place of the keyword being read now, to keep with a value whose check
// comes later (a well's records); unknown outside a handler.
DeckPlace currentKeywordPlace();
// The line that a kept place names, in the same words.
std::string locationOf(const DeckPlace& place);

// Installs the reader's context of fatal errors: a refusal raised while a
// keyword is read names that keyword and its line when its message does not;
// one raised later names the line of the first keyword read from the deck
// that its message's first line names, and during the set-up, when it names
// none, the TSTEP that closes the section in force (where what it lacks goes).
void installDeckErrorContext();
