#pragma once
// Lexical rules of the deck and the value readers that keyword handlers use
// on the reader's current stream. The readers keep no state: the stream
// position is their only effect besides the output.
#include <iosfwd>
#include <string>
#include <vector>

#include "input/DeckLocation.h"

// Longest keyword word or value the deck may hold: a longer run of text is
// not deck text (a binary file, a device that never ends a line).
constexpr std::size_t kMaxWordLength = 65536;

// Deck keyword names: a record list that lacks its lone "/" is stopped at the
// next keyword instead of reading it as a record. None by default.
using KeywordProbe = bool (*)(const std::string& word);
void setKeywordProbe(KeywordProbe probe);
// For a refused value that is a keyword's name: " (a keyword: the "/" that
// closes the data of PORO is probably missing)"; empty otherwise.
std::string keywordHint(const std::string& token);

// C-locale upper case of every byte.
void upperCase(std::string& text);

void skipBlanks(std::istream& in);
void skipCommentsAndBlanks(std::istream& in);
// Characters up to a line end, a "/" or the end of the file (terminator consumed).
void readKeywordWord(std::istream& in, std::string& word);
// One blank-delimited word, as a formatted string extraction reads it; false
// when the file ends before a word.
bool readWord(std::istream& in, std::string& word);
// Data up to the next "/" outside double quotes; line ends and comments become one space.
void readDataBlock(std::istream& in, std::string& text);
// The text left on the line after a data block's "/", up to its line end or
// comment (both consumed), without its outer blanks.
std::string readRestOfLine(std::istream& in);
// Raw slash-ended records up to a lone "/".
void readRecordBlocks(std::istream& in, std::vector<std::string>& records);

void splitTokens(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters);
// Tokens at commas, spaces and tabs with repeat counts expanded (3*0.25, 3*).
void splitAndExpand(const std::string& text, std::vector<std::string>& values);

// Numeric readers: the output grows to the number of values read and is never
// shrunk, so elements past the values read keep what the caller put there.
// A "*" (one default) keeps the caller's value at its place, so a handler that
// fills the list with its defaults first keeps them; past the list it reads
// as 0. The result is the count of values read ("3*" counts three).
std::size_t readDoubles(std::istream& in, std::vector<double>& values);
std::size_t readInts(std::istream& in, std::vector<int>& values);
void readStrings(std::istream& in, std::vector<std::string>& values);
void readRecords(std::istream& in, std::vector<std::vector<std::string>>& records);

// Where a value of a keyword's data lies, for messages: from the stream's
// position (the start of the data), the line ends passed before the index-th
// value (from 0, after repeat counts) begins. When the data end first, the
// count for the last value.
long lineEndsBeforeValue(std::istream& in, std::size_t index);
// The same for value index (from 0) of record number record (from 0) of a
// list of records, each ended by "/".
long lineEndsBeforeRecordValue(std::istream& in, std::size_t record, std::size_t index);
