#pragma once
// The run frame of the batch program: start-up from the command line, the
// deck, the set-up and the logs, then the simulator, then the closing lines.
#include <string>

class GlobalData;

// The whole program; returns the exit status of a run that reaches its end.
// version is what --version and --help print (the build's version and commit).
int runProgram(int argc, char** argv, const char* version = "");

// Base name of the log files: the deck path, placed in the program directory
// when it has no directory, without its extension.
void setOutputBaseName(GlobalData& g, const std::string& deckPath);

// Resolves a bare restart file name against the directory of the output
// prefix (stored back) and tells whether the file opens as HDF5.
bool checkRestartFile(GlobalData& g);
