#pragma once
// Where the reader stands in the deck: the file being read, the keyword being
// handled and where its data starts, so that a message can point the user at
// the line to mend. Lines are counted only when a message asks for one.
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
// keyword is being read.
std::string keywordLocation();
