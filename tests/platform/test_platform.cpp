#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/HostInfo.h"
#include "platform/PerformanceCounter.h"
#include "support/test_support.h"

TEST(Platform, CounterIsMonotonicWithPositiveFrequency) {
  int64_t a = platform::queryPerformanceCounter();
  int64_t b = platform::queryPerformanceCounter();
  EXPECT_LE(a, b);
  EXPECT_GT(platform::queryPerformanceFrequency(), 0);
}

TEST(Platform, WildcardAndListing) {
  struct C {
    const char* pat;
    const char* name;
    bool match;
  } cases[] = {{"*", "a", true},        {"*.vtk", "disp.vtk", true}, {"*.vtk", "disp.vtu", false},
               {"d?sp*", "disp.1", true}, {"", "", true},            {"a*b*c", "axxbyyc", true},
               {"a*b*c", "axxbyy", false}};
  for (const C& c : cases) EXPECT_EQ(platform::wildcardMatch(c.pat, c.name), c.match) << c.pat << " " << c.name;
  std::string dir = testsupport::makeTempDir("list");
  testsupport::writeFile(dir + "/b.txt", "");
  testsupport::writeFile(dir + "/a.txt", "");
  testsupport::writeFile(dir + "/c.dat", "");
  auto names = platform::listDirectory(dir + "/*.txt");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "a.txt");
  EXPECT_TRUE(platform::renameFile(dir + "/a.txt", dir + "/d.txt"));
  EXPECT_TRUE(platform::deleteFile(dir + "/d.txt"));
  EXPECT_FALSE(platform::deleteFile(dir + "/d.txt"));
  EXPECT_TRUE(platform::listDirectory(dir + "/nosuch/*").empty());
  EXPECT_TRUE(platform::createDirectory(dir + "/x/y"));
}
