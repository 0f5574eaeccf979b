// Stations in km and elevation cells in m in one file: the deck maker says
// the units differ, beside whatever the variograms then fail on, and says
// nothing of variables that share their samples or their region.
#include "deckmaker/unit_check.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "deckmaker/command_line.h"
#include "support/process.h"

namespace cokmap::deckmaker {
namespace {

// 40 rain stations over 90 x 90 and 100 elevation cells over a region
// `scale` times as large, each row holding one of the two.
std::string stationsAndCells(double scale) {
  std::ostringstream csv;
  csv << "x,y,rain,elev\n";
  for (int i = 0; i < 40; ++i) {
    const double x = 5 + (i % 8) * 12.0 + (i % 3), y = 3 + (i / 8) * 20.0 + (i % 5);
    csv << x << ',' << y << ',' << 50 + 10 * std::sin(x / 15) << ",\n";
  }
  for (int i = 0; i < 100; ++i) {
    const double x = scale * (2 + (i % 10) * 9.5), y = scale * (1 + (i / 10) * 9.7);
    csv << x << ',' << y << ",," << 400 + 100 * std::cos(y / (20 * scale)) << '\n';
  }
  return csv.str();
}

TEST(UnitCheck, CoordinatesInTwoUnitsAreNamedBesideTheFailureTheyCause) {
  struct Case {
    const char* name;
    double scale;
    bool warned;
  };
  for (const Case& c : {Case{"km and m", 1000, true}, Case{"one unit", 1, false}}) {
    SCOPED_TRACE(c.name);
    cokmap::testing::ScratchDirectory dir;
    cokmap::testing::writeFile(dir.path() / "s.csv", stationsAndCells(c.scale));
    std::ostringstream output, error;
    const int status = deckMain(
        std::vector<std::string>{"--x", "x", "--y", "y", "--vars", "rain,elev",
                                 (dir.path() / "s.csv").string(), (dir.path() / "d.dat").string()},
        output, error);
    const std::string warning =
        "the samples of elev span 87300 (X 2000 to 87500, Y 1000 to "
        "88300), about 1015 times the 86 of those of rain (X 5 to 91, Y "
        "3 to 87): units differ?";
    EXPECT_EQ(error.str().find(warning) != std::string::npos, c.warned) << error.str();
    if (c.warned) {
      // The variograms find no pair with both: the error, then why.
      EXPECT_EQ(status, 2);
      EXPECT_LT(error.str().find("no pair of samples with both"), error.str().find(warning));
    }
  }
}

}  // namespace
}  // namespace cokmap::deckmaker
