#pragma once
// Reader of name/value parameter files: one pair per line, "#" comments.
#include <istream>
#include <string>
#include <vector>

class ReadData {
 public:
  ReadData() = default;
  virtual ~ReadData() = 0;

  // Opens and parses the file; one that cannot be opened ends the run.
  void readFile(const std::string& path);
  void parseStream(std::istream& in);
  // The value of the first occurrence of key; out unchanged when the key is
  // absent or was given without a value.
  void findText(const std::string& key, std::string& out) const;
  // The same, converted as a C integer literal with automatic base.
  void findInt(const std::string& key, int& out) const;

  // Pairs by position: keyValues[i] belongs to keyNames[i] (empty when the
  // line gave no value).
  std::vector<std::string> keyNames;
  std::vector<std::string> keyValues;
};
