// The map pictures, pixel by pixel where the colours are known.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <memory>
#include <string>

#include "draw/draw.h"
#include "mapping/deck_grid.h"
#include "mapping/map_pictures.h"
#include "mapping/map_support.h"
#include "mapping/result_files.h"
#include "support/process.h"

namespace cokmap::draw {
// Found by argument-dependent lookup, for readable failures.
std::ostream& operator<<(std::ostream& out, Rgb colour) {
  return out << "rgb(" << int{colour.red} << ", " << int{colour.green} << ", " << int{colour.blue}
             << ")";
}
}  // namespace cokmap::draw

namespace cokmap::mapping::testing {
namespace {

using cokmap::testing::ScratchDirectory;
using draw::Rgb;

struct Mapped {
  DeckGrid deck;
  ResultBands bands;
};

Mapped mapRun(const std::string& run, const fs::path& directory) {
  copyRun(run, directory);
  const CommandResult result = runMap({(directory / "deck.dat").string(), directory.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  Mapped mapped{loadDeckGrid((directory / "deck.dat").string()), {}};
  mapped.bands = readResultFiles(mapped.deck, directory / "CONTOR.DAT", directory / "VARI.DAT");
  return mapped;
}

TEST(Pictures, NodesShowTheRampColourOfTheirValue) {
  ScratchDirectory scratch;
  const Mapped mapped = mapRun("grid_nv2_undersampled", scratch.path());
  struct Case {
    size_t band;
    const char* file;
    const draw::ColourRamp& ramp;
  };
  const Case cases[] = {{0, "estimate_1.png", draw::ColourRamp::viridis()},
                        {1, "estimate_2.png", draw::ColourRamp::viridis()},
                        {3, "variance_2.png", draw::ColourRamp::magma()},
                        {4, "total_variance.png", draw::ColourRamp::magma()}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.file);
    const Png png(scratch.path() / row.file);
    ASSERT_TRUE(png.ok());
    const draw::MapPicture map = bandMap(mapped.deck, mapped.bands, row.band);
    EXPECT_EQ(png.width(), draw::mapPictureSize(map).width);
    EXPECT_EQ(png.height(), draw::mapPictureSize(map).height);
    EXPECT_EQ(map.ramp, &row.ramp);
    const draw::Frame frame = draw::mapFrame(map);
    const std::vector<float>& values = mapped.bands.values[row.band];
    const draw::ValueRange range = draw::ValueRange::of(values);
    // Nodes (1, 1) and (2, 2), at (100, 300) and (300, 100): clear of the data points.
    EXPECT_EQ(png.at(frame.deviceX(100), frame.deviceY(300)),
              row.ramp.at(range.fraction(values[0])));
    EXPECT_EQ(png.at(frame.deviceX(300), frame.deviceY(100)),
              row.ramp.at(range.fraction(values[3])));
    // The ends of the range are the ends of the ramp.
    EXPECT_NE(values[0], values[3]);
  }
}

TEST(Pictures, APointWithoutAValueIsDrawnDifferently) {
  // The point at X 60, Y 280 has no value of variable 2 (a zero in an
  // undersampled deck): a filled dot on the map of variable 1, a ring (the
  // grid shows through its middle) on the map of variable 2.
  ScratchDirectory scratch;
  const Mapped mapped = mapRun("grid_nv2_undersampled", scratch.path());
  const draw::Frame frame = draw::mapFrame(bandMap(mapped.deck, mapped.bands, 0));
  const double x = frame.deviceX(60);
  const double y = frame.deviceY(280);
  EXPECT_EQ(Png(scratch.path() / "estimate_1.png").at(x, y), draw::black);
  const Rgb ring = Png(scratch.path() / "estimate_2.png").at(x, y);
  const draw::ValueRange range = draw::ValueRange::of(mapped.bands.values[1]);
  EXPECT_EQ(ring, draw::ColourRamp::viridis().at(range.fraction(mapped.bands.values[1][0])));
}

TEST(Pictures, TitlesLegendsAndKeysNameTheVariables) {
  ScratchDirectory scratch;
  Mapped mapped = mapRun("grid_nv2_undersampled", scratch.path());
  const auto labels = [](const draw::MapPicture& map) {
    std::vector<std::string> texts{map.title, map.legendLabel};
    for (const draw::PointSeries& series : map.points) texts.push_back(series.label);
    return texts;
  };
  // Band 2 is the estimate of variable 2, which one point lacks.
  EXPECT_EQ(labels(bandMap(mapped.deck, mapped.bands, 1)),
            (std::vector<std::string>{"estimate 2", "estimate 2", "data point",
                                      "point without variable 2"}));
  mapped.deck.names = {"log(zinc)", "MG1"};
  mapped.bands =
      readResultFiles(mapped.deck, scratch.path() / "CONTOR.DAT", scratch.path() / "VARI.DAT");
  EXPECT_EQ(labels(bandMap(mapped.deck, mapped.bands, 1)),
            (std::vector<std::string>{"estimate MG1", "estimate MG1", "data point",
                                      "point without MG1"}));
  EXPECT_EQ(bandMap(mapped.deck, mapped.bands, 2).title, "variance log(zinc)");
}

TEST(Pictures, SkippedNodesShowAsNodata) {
  ScratchDirectory scratch;
  const Mapped mapped = mapRun("grid_skip_two_points", scratch.path());
  const draw::Frame frame = draw::mapFrame(bandMap(mapped.deck, mapped.bands, 0));
  const Png png(scratch.path() / "estimate_1.png");
  // Node (1, 2) at X 150, Y 50; a few pixels off its centre to miss the point at (150, 100).
  EXPECT_TRUE(draw::isNodataColour(png.at(frame.deviceX(150), frame.deviceY(30))));
  EXPECT_FALSE(draw::isNodataColour(png.at(frame.deviceX(50), frame.deviceY(30))));
}

}  // namespace
}  // namespace cokmap::mapping::testing
