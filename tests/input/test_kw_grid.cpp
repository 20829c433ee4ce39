// Grid, rock and permeability keywords on tiny decks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/deck_test_util.h"
#include "input/deck_sections.h"

using ::testing::ElementsAre;
using ::testing::Each;

// 10 x 5 x 2 gives 100 cells, and the per-cell arrays must have that length even where the deck
// sets no values for them. The single EQUIL pressure of 250 is spread over the 100 cells. ROCK
// gives two numbers here, so the other two rock fields keep 1.0.
TEST(KwGrid, DimensRockEquilFillTheSection) {
  auto s = readDeck("DIMENS\n10 5 2 /\nROCK\n200 1e-5 /\nEQUIL\n2000 250 /\n");
  const GridInputData& g = s->grid;
  EXPECT_EQ(g.nb, 100);
  EXPECT_EQ(valuesOf(s->geometry.permMultiplier), std::vector<double>(100, 1.0));
  EXPECT_EQ(g.actnum.size(), 100u);
  EXPECT_DOUBLE_EQ(g.rock.refPressure, 200);
  EXPECT_DOUBLE_EQ(g.rock.compressibility, 1e-5);
  EXPECT_DOUBLE_EQ(g.rock.refTemperature, 1.0);
  EXPECT_DOUBLE_EQ(g.rock.poreVolumeMultiplier, 1.0);
  EXPECT_TRUE(g.equilibrium);
  EXPECT_DOUBLE_EQ(g.depth_in, 2000);
  EXPECT_EQ(g.pressure, std::vector<double>(100, 250));

  // An empty ROCK record is accepted, even without DIMENS, and leaves both values at zero.
  auto empty = readDeck("ROCK\n/\n");
  EXPECT_EQ(empty->grid.rock.refPressure, 0.0);
  EXPECT_EQ(empty->grid.rock.compressibility, 0.0);
}

// Composition is stored component by component, so cell i of component c sits at c * nb + i. With
// 4 cells the 0.3 of the second component fills places 4 to 7.
TEST(KwGrid, ZiCopiesOneCompositionToEveryCell) {
  auto s = readDeck("DIMENS\n4 1 1 /\nZI\n0.2 0.3 0.5 /\n");
  EXPECT_THAT(s->grid.composition, ElementsAre(0.2, 0.2, 0.2, 0.2, 0.3, 0.3, 0.3, 0.3, 0.5, 0.5, 0.5, 0.5));
  // Ionic species get their own all-cell blocks, zero unless given.
  auto ions = readPrepared("DIMENS\n2 1 1 /\nZI\n0.2 0.3 0.5 /\n", [](InputSection& x) { x.reactions.ionCount = 1; });
  // Two cells times three components plus one ion makes 8 values, the last two being the ion's
  // zero block.
  EXPECT_THAT(ions->grid.composition, ElementsAre(0.2, 0.2, 0.3, 0.3, 0.5, 0.5, 0.0, 0.0));
}

// Covers both reports: bulk volume after DIMENS, 10 cells of 1000 giving 10000, and pore volume
// when porosity is already known.
TEST(KwGrid, VolumeReportsBulkAndPoreVolumes) {
  testing::internal::CaptureStdout();
  auto s = readDeck("DIMENS\n10 1 1 /\nVOLUME\n1000 /\n");
  // The capture must be closed before the next one starts, because googletest allows one stdout
  // capture at a time.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s->grid.volume, std::vector<double>(10, 1000));
  EXPECT_THAT(out, testing::HasSubstr("-- Reservoir bulk volume = 10000 sm3, average cell bulk volume = 1000 sm3\n"));
  // No porosity was given, so there is nothing to multiply by and the pore volume line must be
  // absent.
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("pore volume")));

  testing::internal::CaptureStdout();
  // The cell count and porosity are set directly in the section before the deck is read. The pore
  // volume is 2 * 0.25 + 2 * 0.5 = 1.5, and the average over 2 cells is 0.75.
  readPrepared("VOLUME\n2 2 /\n", [](InputSection& x) {
    x.grid.nb = 2;
    x.grid.porosity = {0.25, 0.5};
  });
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("-- Reservoir pore volume = 1.5 sm3, average cell pore volume = 0.75 sm3\n"));
}

TEST(KwGrid, ActiveCellBoxesAndFlags) {
  // The expected bounds follow two conventions. iLast is the last active column itself, so start 2
  // with 3 columns gives 4, while kLast is one past the last active layer, so the box over layers
  // 1 and 2 has kFirst 1 and kLast 3.
  struct Case {
    const char* deck;
    std::vector<int> active;  // cells expected active, the rest inactive
    int iLast, kFirst, kLast;
  };
  // Grid nx 10, ny 2, nz 4: cell = k*20 + j*10 + i.
  auto box = [](int i0, int n, int k0, int k1) {
    std::vector<int> cells;
    // k is the outermost loop and i the innermost, so cell numbers come out ascending. The
    // comparison below depends on that order.
    for (int k = k0; k < k1; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = i0; i < i0 + n; ++i) cells.push_back(k * 20 + j * 10 + i);
    return cells;
  };
  // Left out, the layer range covers the whole grid; a * for the first layer means 0. The ACTNUM
  // record holds 2 + 1 + 77 = 80 flags, with zeros for cells 0 to 2. Cells 0 and 1 were already
  // outside the box, so cell 2 is the one that changes, and a flag of 1 does not switch on a cell
  // outside the box.
  const Case cases[] = {
      {"ACTNUMBOX\n2 3 /\n", box(2, 3, 0, 4), 4, 0, 4},
      {"ACTNUMBOX\n2 3 1 3 /\n", box(2, 3, 1, 3), 4, 1, 3},
      {"ACTNUMBOX\n2 3 * 2 /\n", box(2, 3, 0, 2), 4, 0, 2},
      // ACTNUM only keeps cells the box made active: column 2 goes off.
      {"ACTNUMBOX\n2 3 /\nACTNUM\n2*0 0 77*1 /\n", {3, 4, 12, 13, 14, 22, 23, 24, 32, 33, 34, 42, 43, 44, 52, 53, 54, 62, 63, 64, 72, 73, 74}, 4, 0, 4},
  };
  for (const Case& c : cases) {
    auto s = readDeck(std::string("DIMENS\n10 2 4 /\n") + c.deck);
    std::vector<int> active;
    for (int i = 0; i < 80; ++i)
      if (s->grid.actnum[i]) active.push_back(i);
    EXPECT_EQ(active, c.active) << c.deck;
    EXPECT_EQ(s->grid.actnum.size(), 80u);
    // The stored bounds describe the box, so they stay the same after ACTNUM has switched a cell
    // off inside it.
    EXPECT_EQ(s->control.aw_i_first, 2);
    EXPECT_EQ(s->control.aw_i_last, c.iLast);
    EXPECT_EQ(s->control.aw_k_first, c.kFirst);
    EXPECT_EQ(s->control.aw_k_last, c.kLast);
  }
}

// Single values for TEMP and THCWATER are spread over the cells, while FIPNUM gives one region
// number per cell. Reading THCWATER also leaves effectiveConductivity sized to the grid and filled
// with zeros.
TEST(KwGrid, CellArraysAndThresholds) {
  auto s = readDeck(
      "DIMENS\n4 1 1 /\nTEMP\n350 /\nMINPV\n0.5 FIX /\nFIPNUM\n1 2 2 3 /\nTHCWATER\n0.6 /\n");
  const GridInputData& g = s->grid;
  EXPECT_EQ(g.temperature, std::vector<double>(4, 350));
  EXPECT_DOUBLE_EQ(g.minpv, 0.5);
  EXPECT_TRUE(g.minpvFix);
  EXPECT_TRUE(g.minpvGiven);
  EXPECT_THAT(g.fipnum, ElementsAre(1, 2, 2, 3));
  EXPECT_EQ(g.fipRegionCount, 3);
  EXPECT_EQ(g.thcWater, std::vector<double>(4, 0.6));
  EXPECT_EQ(g.effectiveConductivity, std::vector<double>(4, 0.0));

  // Two values for two cells are taken one per cell, and MINPV without the word FIX leaves its
  // flag off.
  auto r = readDeck("DIMENS\n2 1 1 /\nRTEMP\n300 310 /\nMINPV\n0.1 /\n");
  EXPECT_THAT(r->grid.temperature, ElementsAre(300, 310));
  EXPECT_FALSE(r->grid.minpvFix);
}

TEST(KwGridDeathTest, BadGridInputStopsTheRun) {
  struct Case {
    const char* deck;
    int status;
    std::string message;
  };
  // Some limits in numbers: 2000 cubed is 8e9 cells, beyond the int maximum of 2147483647. At 40
  // bytes a cell, 2147483647 cells come to just under 81920 MB, which is cut to 81919. The box 8 3
  // would need columns 8 to 10 where the last is 9, and layer end 5 exceeds the 4 layers.
  const Case cases[] = {
      {"DIMENS\n10 5 /\n", 1,
       "DIMENS keyword: At least 3 parameters have to be specified for this keyword. You have specified 2 parameters."},
      {"DIMENS\n10 -5 2 /\n", 1, "Input data for the current keyword must be greater than zero. Exit..."},
      {"DIMENS\n2000 2000 2000 /\n", 1, "DIMENS keyword: Number of grid blocks is too large. Exit..."},
      // Within the int range, but its defaults alone (80 GB) would page for minutes.
      {"DIMENS\n2147483647 1 1 /\n", 1, "DIMENS keyword: 2147483647 cells need 81919 MB for their default values"},
      {"EQUIL\n2000 /\n", 1, "EQUIL keyword: At least 2 parameters"},
      {"ZI\n0.5 0.5 /\n", 1, "ZI keyword: At least 3 parameters"},
      {"ZI\n0.2 0.3 0.4 0.1 /\n", 1, "ZI keyword: More values than components and ionic species are specified. Exit..."},
      {"DIMENS\n4 1 1 /\nMINPV\n0.1 /\nACTNUM\n4*1 /\n", 1, "ACTNUM keyword should be specified before MINPV\n"},
      {"DIMENS\n4 1 1 /\nACTNUM\n3*1 /\n", 1, "Number of elements for the ACTNUM keyword must be equal to NB\n"},
      {"MINPV\n* /\n", 1, "MINPV keyword: Minimal pore volume specified incorrectly. Exit..."},
      {"MINPV\n/\n", 1, "MINPV keyword: Minimal pore volume specified incorrectly. Exit..."},
      {"FIPNUM\n/\n", 1, "FIPNUM keyword: At least 1 parameters"},
      {"FIPNUM\n1 0 2 /\n", 1, "FIPNUM keyword: Region numbers must be 1 or more. Exit..."},  // region 0 had no total row
      {"DIMENS\n10 2 4 /\nACTNUMBOX\n2 /\n", 1, "ACTNUMBOX keyword: At least 2 parameters"},
      {"DIMENS\n10 2 4 /\nACTNUMBOX\n8 3 /\n", 1, "ACTNUMBOX keyword: The box of active cells is outside the grid."},
      {"DIMENS\n10 2 4 /\nACTNUMBOX\n2 3 1 5 /\n", 1, "ACTNUMBOX keyword: The box of active cells is outside the grid."},
      {"DIMENS\n10 2 4 /\nACTNUMBOX\n* 3 /\n", 1, "ACTNUMBOX keyword: The box of active cells is outside the grid."},
      {"DIMENS\n10 2 4 /\nACTNUMBOX\n-1 3 /\n", 1, "Parameter is negative\n(.|\n)*outside the grid"},
      {"DIMENS\n4 1 1 /\nTEMP\n301 302 /\n", 1, "Number of elements for the current keyword must be either 1 or 4. Exit..."},
      {"DIMENS\n4 1 1 /\nTEMP\n300 37 /\n", 1,
       "TEMP keyword: temperatures are in kelvin and must be at least 200 K; value 2 is 37 K. Degrees Celsius meant? "
       "37 C is 310.15 K. Exit..."},
  };
  for (const Case& c : cases) {
    // One message is a pattern that has to span the lines between two texts, and its "(.|" marks
    // it. The rest contain dots and brackets meant as plain characters, so they go through
    // literal.
    const bool regex = c.message.find("(.|") != std::string::npos;
    EXPECT_FATAL(readDeck(c.deck), c.status, regex ? c.message : literal(c.message)) << c.deck;
  }
}

// A PERMY of -999 is a request to copy PERMX and not a permeability, so PERMY must end up as the 7
// of the second PERMX record.
TEST(KwPermeability, PermeabilitiesAndMultipliers) {
  auto s = readDeck("DIMENS\n50 1 1 /\nPERMX\n100 /\nPERMX\n7 /\nPERMY\n-999 /\nPERMZ\n10 /\n");
  const GeometryArrays& geo = s->geometry;
  // ASSERT stops the test on a wrong size, since the element reads below would then run past the
  // end.
  ASSERT_EQ(geo.PERMX.size(), 50u);
  EXPECT_EQ(geo.PERMX[0], 7);
  EXPECT_EQ(geo.PERMX[49], 7);  // one value, given again, is every cell's
  EXPECT_EQ(geo.PERMY, geo.PERMX);
  EXPECT_EQ(geo.PERMZ, std::vector<double>(50, 10));
  EXPECT_EQ(geo.permMultiplier.size(), 50u);

  // One multiplier is spread over the three cells, and its entries still report themselves as
  // constants.
  auto m = readDeck("DIMENS\n3 1 1 /\nMULTPERM\n0.1 /\n");
  EXPECT_THAT(valuesOf(m->geometry.permMultiplier), Each(0.1));
  EXPECT_EQ(m->geometry.permMultiplier.size(), 3u);
  EXPECT_TRUE(m->geometry.permMultiplier[0].isConstant());
}

// A relative name is joined to the deck's directory, a * for the solver file means none, and a
// record with just a slash is kept as "/" without a directory.
TEST(KwPermeability, PartitionNamesFilesBesideTheDeck) {
  struct Case {
    const char* deck;
    std::string cells, solver;  // relative to the deck directory, "" for none
    bool literal;
  };
  const Case cases[] = {
      {"PARTITION\ncells.bin /\n", "cells.bin", "", false},
      {"PARTITION\ncells.bin solver.bin\n/\n", "cells.bin", "solver.bin", false},
      {"PARTITION\ncells.bin *\n", "cells.bin", "", false},
      {"PARTITION\n/\n", "/", "", true},
  };
  for (const Case& c : cases) {
    auto s = readDeck(c.deck);
    const std::string& cells = s->grid.cellPartitionFile;
    if (c.literal) {
      EXPECT_EQ(cells, c.cells);
    } else {
      // The slash is part of the expected ending, so a bare file name without its directory fails
      // here.
      EXPECT_THAT(cells, testing::EndsWith("/" + c.cells)) << c.deck;
      EXPECT_EQ(cells.substr(0, cells.size() - c.cells.size()).empty(), false);
    }
    // The directory is recovered by cutting the cell file's name off its path, 9 characters for
    // cells.bin. Both files must share that prefix.
    if (c.solver.empty())
      EXPECT_EQ(s->grid.solverPartitionFile, "") << c.deck;
    else
      EXPECT_EQ(s->grid.solverPartitionFile, cells.substr(0, cells.size() - c.cells.size()) + c.solver);
  }
}

// With np = 2 a simplex has 3 entries. The first record's seven numbers give 0 1 2 and 1 2 3, and
// the leftover 4 is dropped instead of being joined to the next record, whose 5 6 7 is appended as
// a third group.
TEST(KwPermeability, SimplexesGroupValuesAndDropTheRest) {
  auto s = readPrepared("ACSP_SIMPLEXES\n0 1 2 1 2 3 4 /\nACSP_SIMPLEXES\n5 6 7 /\n", [](InputSection& x) {
    x.fluid.nc = 4;
    x.fluid.np = 2;
  });
  EXPECT_THAT(s->fluid.acspSimplexes, ElementsAre(ElementsAre(0, 1, 2), ElementsAre(1, 2, 3), ElementsAre(5, 6, 7)));
}

// The copy request is exactly -999, so -999.5 is an ordinary negative value and is refused. An
// empty PERMY has zero values, which is neither 1 nor the cell count 2.
TEST(KwPermeabilityDeathTest, BadPermeabilityInputStopsTheRun) {
  EXPECT_FATAL(readDeck("DIMENS\n2 1 1 /\nPERMX\n1 /\nPERMY\n-999.5 /\n"), 1,
               literal("Input data for the current keyword must be greater than zero. Exit..."));
  EXPECT_FATAL(readDeck("DIMENS\n2 1 1 /\nPERMY\n/\n"), 1,
               literal("Number of elements for the current keyword must be either 1 or 2. Exit..."));
  // Just np is raised here, so it exceeds the component count the section starts with.
  EXPECT_FATAL(readPrepared("ACSP_SIMPLEXES\n1 2 /\n", [](InputSection& x) { x.fluid.np = 5; }), 1,
               literal("ACSP_SIMPLEXES keyword: The number of phases must not exceed the number of components."));
}
