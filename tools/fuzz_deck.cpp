// Random-deck fuzzer of the reader and tokenizer. Each deck is read in a
// forked child; exiting with any status is fine, a signal or a hang is a
// finding and the deck is kept in the output directory.
// Build: g++ -std=c++20 -O1 -g -fsanitize=address,undefined -Isrc tools/fuzz_deck.cpp \
//          src/input/*.cpp src/core/*.cpp src/platform/*.cpp -o /tmp/fuzz_deck
// Run:   /tmp/fuzz_deck <work dir> <number of decks>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "core/Logger.h"
#include "input/InputReader.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
class FuzzReader : public InputReader {
 public:
  bool processKeyword(const std::string& word) override {
    if (word == "DATA") {
      std::vector<double> v(3, 1.0);
      readDoubles(*currentStream, v);
    } else if (word == "INTS") {
      std::vector<int> v;
      readInts(*currentStream, v);
    } else if (word == "NAMES") {
      std::vector<std::string> v;
      readStrings(*currentStream, v);
      expandOneOrN(v, 2);
    } else if (word == "REC") {
      std::vector<std::vector<std::string>> r;
      readRecords(*currentStream, r);
      for (auto& rec : r)
        for (auto& t : rec) {
          double d = 0;
          parseValueOrDefault(t, d, true);
        }
    } else if (word == "BASE") {
      int b = 0;
      *currentStream >> b;
    } else {
      return false;
    }
    return true;
  }
};

const char* kPieces[] = {"DATA", "INTS", "NAMES", "REC", "BASE", "INCLUDE", "END", "end", "/", "\"", "#", "--", "-",
                         "*", "3*", "2*0.5", "0x1F", "08", "1e5", "nan", "1", "-2", "0.25", " ", "\t", "\n", "\r", ",",
                         "a.inc", "b.inc", "main.txt", "99999999999*1", "2*3*4", "x", "P O R O", "**", "+", "."};

std::string randomDeck(std::mt19937& rng) {
  std::string s;
  int n = std::uniform_int_distribution<int>(0, 60)(rng);
  for (int i = 0; i < n; ++i) {
    if (rng() % 20 == 0)
      s.push_back(static_cast<char>(rng() % 256));
    else
      s += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    if (rng() % 3 == 0) s += rng() % 2 ? " " : "\n";
  }
  return s;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string dir = argv[1];
  long decks = std::atol(argv[2]);
  std::mt19937 rng(12345);
  long findings = 0;
  for (long k = 0; k < decks; ++k) {
    std::string files[3] = {randomDeck(rng), randomDeck(rng), randomDeck(rng)};
    write(dir + "/main.txt", files[0]);
    write(dir + "/a.inc", files[1]);
    write(dir + "/b.inc", files[2]);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(5);
      std::freopen("/dev/null", "w", stdout);
      getLogger().consoleLevel = 3;  // exercise the trace messages too
      FuzzReader reader;
      reader.openFile(dir + "/main.txt");
      reader.readInput();
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1 &&
                                WEXITSTATUS(status) != 255)) {
      std::string keep = dir + "/finding" + std::to_string(findings++);
      for (int i = 0; i < 3; ++i) write(keep + "_" + std::to_string(i) + ".txt", files[i]);
      std::printf("finding %ld at deck %ld (status %d)\n", findings, k, status);
    }
  }
  std::printf("%ld decks, %ld findings\n", decks, findings);
  return findings ? 1 : 0;
}
