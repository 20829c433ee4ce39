#include "simulation/RunFrame.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "core/ADWorkspace.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/DeckLocation.h"
#include "input/GlobalData.h"
#include "input/Keywords.h"
#include "output/Hdf5Utils.h"
#include "platform/FileSystem.h"
#include "simulation/Model.h"
#include "simulation/ModelSetup.h"
#include "simulation/Simulator.h"

namespace {

constexpr int kRestartRequested = 2;

// Sizes from the deck are allocated all through the set-up and the run: one
// that memory cannot hold ends the run with the sizes named, the log flushed.
[[noreturn]] void outOfMemory(const char* stage) {
  const GlobalData& g = getGlobalData();
  fatalError(1, std::string("ERROR! There is not enough memory for ") + stage + " with the sizes the deck gives (" +
                    std::to_string(g.grid.nb) + " cells, " + std::to_string(g.grid.nconns) + " connections, " +
                    std::to_string(g.fluid.nc) + " components, " + std::to_string(g.reactions.ionCount) + " ions, " +
                    std::to_string(g.fluid.np) + " phases). Exit...\n");
}

template <class Stage>
void guardMemory(const char* stage, Stage&& run) {
  try {
    run();
  } catch (const std::bad_alloc&) {
    outOfMemory(stage);
  } catch (const std::length_error&) {
    outOfMemory(stage);
  }
}

void echoFirstSection(const InputSection& s) {
  s.grid.print();
  printFluidSummary(s.fluid);
  printWellSettings(s.wells);
  printSolverSettings(s.control);
  s.reactions.print();
  // Reactions without a reaction model are read but never modelled: say so
  // where the user looks, so that plain flow is not taken for chemistry.
  const ReactionData& r = s.reactions;
  if (r.rxnModel == 0 && (r.nkr > 0 || r.neqr > 0))
    logMsg(0) << "WARNING: the deck gives " << std::max(r.nkr, 0) << " kinetic and " << std::max(r.neqr, 0)
              << " equilibrium reactions but no RXNMODEL: the run models no chemistry.\n";
}

}  // namespace

// The logs go beside the deck, as the results do: two decks of one name in
// two folders must not share a log.
void setOutputBaseName(GlobalData& g, const std::string& deckPath) { g.baseName = removeExtension(deckPath); }

bool checkRestartFile(GlobalData& g) {
  std::string& name = g.control.restartFile;
  if (directoryOf(name).empty()) name = directoryOf(getLogger().outputPrefix) + name;
  return isHdf5File(name);
}

namespace {
void printUsage(const std::string& program) {
  std::cout << "usage: " << program << " input_file(wherever it is located) num_threads cuda_devices\n";
  std::cout << "examp: " << program << " deck.txt 4 0,1\n";
  std::cout << program << " --help prints the version, the exit statuses and where the documents are.\n";
  std::cout.flush();
}

// --help and --version: what a user needs before the first run.
void printHelp(const std::string& program, const char* version) {
  std::cout << "porosim " << (version && *version ? version : "(version not recorded)") << "\n\n"
            << "usage: " << program << " <deck>\n"
            << "  Reads the keyword deck and runs it. The deck path is the only argument used\n"
            << "  (one deck per run; further arguments are ignored, and named in the log).\n"
            << "  The rates and FIPS tables and the .vars.h5 results file go beside the deck,\n"
            << "  under the prefix of OUTPUT; the logs go beside it too.\n"
            << "  " << program << " --help, -h, --version: this text.\n\n"
            << "exit status:\n"
            << "  0        the run reached the end of its schedule\n"
            << "  1        the deck cannot be opened or is wrong (the message names the keyword\n"
            << "           and its line), the run failed (it names the cell, well or equation),\n"
            << "           a restart file cannot be used, or a write failed\n"
            << "  255      an unsupported choice of fluid, formulation or linear solver, or a\n"
            << "           wrong connection list or mechanics mesh (the message says which)\n"
            << "  254      a mineral index out of range in the reaction input\n"
            << "  128 + n  killed by signal n\n\n"
            << "documents (in the source tree): README.md (building, examples, limits),\n"
            << "docs/reference.md (every keyword and every item it reads, with units and\n"
            << "defaults), docs/outputs.md (every column and dataset of the output files).\n";
  std::cout.flush();
}

// An argument that asks for help, or an option the program does not have, is
// no deck; a file of that name still is one.
bool isOptionWord(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-' && !fileExists(argument);
}

void openInputLog(GlobalData& g) { getLogger().tee.openFile(g.baseName + ".input_errors.txt", false); }
}  // namespace

int runProgram(int argc, char** argv, const char* version) {
  GlobalData& g = getGlobalData();
  const std::string program = argc > 0 && argv[0] ? argv[0] : "";
  if (argc < 2) {
    printUsage(program);
    std::exit(1);
  }
  const std::string deckPath = argv[1];
  if (isOptionWord(deckPath)) {
    if (deckPath == "-h" || deckPath == "--help" || deckPath == "--version") {
      printHelp(program, version);
      std::exit(0);
    }
    std::cout << "unknown option " << deckPath << "\n";
    printUsage(program);
    std::exit(1);
  }
  // A write past the file-size limit fails like a full disk, which the
  // results writers report, instead of killing the process mid-row.
  std::signal(SIGXFSZ, SIG_IGN);
  initScratchPools();
  g.programDirectory = directoryOf(program);
  setOutputBaseName(g, deckPath);

  Keywords reader(g.inputSections);
  g.inputSections.push_back(std::make_unique<InputSection>());
  reader.currentSection = g.inputSections.back().get();
  reader.openFile(deckPath);

  Logger& logger = getLogger();
  logger.tee.directory = reader.inputDirectory;
  openInputLog(g);
  logMsg(0) << "Start simulation with " << deckPath << " file.\n"
            << "Start time is " << currentTimeString() << ", running on " << hostName() << ".\n";
  if (argc > 2) {
    // A second deck is the likeliest slip: name it, so that nobody waits for its results.
    for (int i = 2; i < argc; ++i)
      if (fileExists(argv[i]))
        logMsg(0) << "Note: one run takes one deck: " << argv[i] << " is not run (start porosim once per deck).\n";
    logMsg(0) << "Note: the arguments after the deck are not used (the run takes no thread or device count):";
    for (int i = 2; i < argc; ++i) logMsg(0) << " " << argv[i];
    logMsg(0) << "\n";
  }

  reader.InputReader::readInput();
  reader.reportKeywordsAfterLastTstep();
  g.inputSections.pop_back();  // opened by the last TSTEP; what followed it has no effect
  if (g.inputSections.empty())
    fatalError(1, lastKeywordLocation() + "ERROR! The deck has no TSTEP, so there is nothing to simulate. Exit...\n");
  double runLength = 0.0;
  for (const auto& s : g.inputSections) runLength += s->control.tstepSum;
  if (!(runLength > 1e-10))
    fatalError(1, "ERROR! Every TSTEP value of the deck is 0, so there is nothing to simulate. Exit...\n");
  Keywords::checkReactionInput(*g.inputSections.front());
  guardMemory("the model set-up", [&g] { loadFirstInputSection(g); });

  logger.consoleLevel = g.control.consoleLevel;
  logger.fileLevel = g.control.fileLevel;
  logger.setOutputPrefix(g.control.outputPrefix);
  if (logger.fileLevel == 0) {
    if (logger.tee.fileOpen) {
      const std::string name = logger.tee.fileName;
      logger.tee.closeFile();
      platform::deleteFile(name);
    }
  } else {
    logger.openLog(g.baseName + ".log.txt", true);
  }
  echoFirstSection(*g.inputSections.front());

  if (g.control.restartMode == kRestartRequested && !checkRestartFile(g)) {
    fatalError(1, keywordLocation("RESTART") + "Restart file does not exist or it's not h5-file.\nFilename = " +
                      g.control.restartFile + "\n");
  }

  // The simulator outlives the closing log lines; it is destroyed after the logs close.
  std::unique_ptr<Simulator> simulator;
  guardMemory("the simulation", [&simulator] {
    simulator = std::make_unique<Simulator>();
    simulator->run();
  });

  Statistics::instance().printTotals(g.fluid.flashBypass, g.fluid.isCSAT);
  logMsg(0) << "Finished simulation at " << currentTimeString() << "\n";
  logger.closeAllNamedLogs(true);
  simulator.reset();
  return 0;
}
