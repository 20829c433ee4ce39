#pragma once
// A small flow layout for the Newton-solver tests: two phases, two
// components, cells of three residual rows (two mass balances and one local
// constraint), and an unknown set whose first block holds the property rows.
#include <gtest/gtest.h>

#include <string>

#include "core/Logger.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"

struct FlowLayoutFixture : testing::Test {
  void SetUp() override {
    saved = propertyLayout();
    computePropertyLayout(propertyLayout(), 2, 2, 4, 0, 0, 0, 0, 0);
    PropertyLayout& L = propertyLayout();
    L.conservationRowCount = 2;
    L.cellRowCount = 3;
    L.statusCount = 4;
  }
  void TearDown() override {
    propertyLayout() = saved;
    getLogger().consoleLevel = console;
  }
  // n cells of one status whose unknowns are the first k slots of the row.
  static UnknownSet cells(size_t n, int k = 0) {
    const PropertyLayout& L = propertyLayout();
    StatusTable t;
    t.blockCount = n;
    t.statusCount = 1;
    t.width = L.total;
    t.table.assign(static_cast<size_t>(L.total), -1);
    for (int j = 0; j < k; ++j) t.table[static_cast<size_t>(j)] = j;
    t.unknownCount = {k};
    UnknownSet s;
    s.addBlockKind(t);
    return s;
  }
  static ADScalar& slot(UnknownSet& s, size_t cell, int slot) {
    return s.blocks[0].values[cell * static_cast<size_t>(s.blocks[0].width) + static_cast<size_t>(slot)];
  }
  // Runs f with the console at level 3 and returns what it printed.
  template <class F>
  std::string captured(F f) {
    getLogger().consoleLevel = 3;
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
  PropertyLayout saved;
  int console = getLogger().consoleLevel;
};
