// Does the CRS fit the data? Meuse's Dutch coordinates under the Swiss
// grid land in France, under a geographic CRS they cannot be degrees, and
// degrees under the Dutch grid look like degrees; each is said, and a
// fitting CRS draws no word. The deck's own CRS is taken when --crs is
// not given.
#include "mapping/crs_checks.h"

#include <sstream>

#include <gtest/gtest.h>

#include "support/process.h"

namespace cokmap::mapping {
namespace {

TEST(CrsChecks, TheDataAreHeldAgainstTheCrs) {
  const DataExtent meuse{178600, 329680, 181400, 333640};
  const DataExtent degrees{5.7, 50.9, 5.8, 51.0};
  struct Case {
    const char* crs;
    DataExtent extent;
    std::string words;  // empty: no warning
  };
  const std::vector<Case> cases = {
      {"EPSG:28992", meuse, ""},
      {"EPSG:21781", meuse,
       "(X 178600 to 181400, Y 329680 to 333640) lie at longitude 1.8068, latitude 47.999 under "
       "EPSG:21781, outside its area of use (Liechtenstein; Switzerland: longitude 5.96 to 10.49, "
       "latitude 45.82 to 47.81): are the coordinates shifted, or in another CRS?"},
      {"EPSG:4326", meuse,
       "cannot be degrees of longitude and latitude, but EPSG:4326 is a "
       "geographic CRS"},
      {"EPSG:28992", degrees,
       "look like degrees of longitude and latitude, but EPSG:28992 is a "
       "projected CRS"},
      {"EPSG:4326", degrees, ""},
      {"not a crs", meuse, ""},  // refused elsewhere, with GDAL's reason
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crs);
    const std::vector<std::string> warnings = crsWarnings(c.crs, c.extent);
    if (c.words.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings.front().find(c.words), std::string::npos) << warnings.front();
    }
  }
}

TEST(CrsChecks, TheDecksCrsIsTakenUnlessOneIsGiven) {
  cokmap::testing::ScratchDirectory dir;
  const std::string deck = (dir.path() / "d.dat").string();
  cokmap::testing::writeFile(dir.path() / "d.dat",
                             "0 1 1 1   control\n2 2 10 10 5 5   grid: ...; coordinate reference "
                             "system EPSG:21781\r\n1 1 0 1 50 0 1 50\n1 2 3\n0 0 0\n");
  std::ostringstream notes;
  EXPECT_EQ(crsToWrite(std::nullopt, deck, notes), "EPSG:21781");
  EXPECT_EQ(notes.str(), "cokmap-map: the CRS EPSG:21781 from the comments of " + deck + "\n");
  std::ostringstream quiet;
  EXPECT_EQ(crsToWrite("EPSG:2056", deck, quiet), "EPSG:2056");
  EXPECT_TRUE(quiet.str().empty());
  cokmap::testing::writeFile(dir.path() / "plain.dat", "0 1 1 1\n2 2 10 10 5 5\n");
  EXPECT_EQ(crsToWrite(std::nullopt, (dir.path() / "plain.dat").string(), quiet), std::nullopt);
}

}  // namespace
}  // namespace cokmap::mapping
