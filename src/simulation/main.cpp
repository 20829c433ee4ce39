#include "simulation/RunFrame.h"

int main(int argc, char** argv) { return runProgram(argc, argv); }
