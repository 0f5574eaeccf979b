#include "draw/draw.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "companion/output_file.h"
#include "support/process.h"

namespace cokmap::draw {

// Found by argument-dependent lookup, so it must not be in the unnamed namespace.
std::ostream& operator<<(std::ostream& out, Rgb colour) {
  return out << "rgb(" << int{colour.red} << ", " << int{colour.green} << ", " << int{colour.blue}
             << ")";
}

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ColourRamp, EndsAndMiddleAreThePublishedColours) {
  struct Case {
    const ColourRamp& ramp;
    std::string_view name;
    Rgb first, middle, last;  // entries 0, 127, 255 (R: colours 1, 128, 256)
  };
  const Case cases[] = {
      {ColourRamp::viridis(),
       "viridis",
       {0x44, 0x01, 0x54},
       {0x21, 0x90, 0x8d},
       {0xfd, 0xe7, 0x25}},
      {ColourRamp::magma(), "magma", {0x00, 0x00, 0x04}, {0xb5, 0x36, 0x7a}, {0xfc, 0xfd, 0xbf}},
      {ColourRamp::blueRed(),
       "blue-red",
       {0x4a, 0x6f, 0xe3},
       {0xe2, 0xe2, 0xe2},
       {0xd3, 0x3f, 0x6a}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(row.ramp.name(), row.name);
    ASSERT_EQ(row.ramp.table().size(), 256u);
    EXPECT_EQ(row.ramp.at(0), row.first);
    EXPECT_EQ(row.ramp.at(127.0 / 255), row.middle);
    EXPECT_EQ(row.ramp.at(1), row.last);
    // Clamped outside 0..1; NaN takes the first entry rather than faulting.
    EXPECT_EQ(row.ramp.at(-3), row.first);
    EXPECT_EQ(row.ramp.at(7), row.last);
    EXPECT_EQ(row.ramp.at(nan), row.first);
    // No ramp holds a nodata stripe colour.
    for (const Rgb colour : row.ramp.table()) EXPECT_FALSE(isNodataColour(colour)) << colour;
  }
  // Nearest entry, not interpolation: 0.5 is entry round(127.5) = 128.
  EXPECT_EQ(ColourRamp::viridis().at(0.5), ColourRamp::viridis().table()[128]);
  EXPECT_EQ(ColourRamp::viridis().at(0.4999 / 255), ColourRamp::viridis().table()[0]);
  EXPECT_EQ(ColourRamp::viridis().at(0.5001 / 255), ColourRamp::viridis().table()[1]);
}

TEST(ValueRange, FractionsAndRangesOfValues) {
  const ValueRange range{2, 6};
  EXPECT_EQ(range.fraction(2), 0);
  EXPECT_EQ(range.fraction(5), 0.75);
  EXPECT_EQ((ValueRange{3, 3}).fraction(3), 0.5);  // a flat band takes the middle colour
  const std::vector<float> floats = {4.0f, std::numeric_limits<float>::quiet_NaN(), -1.5f, 2.0f};
  const ValueRange of = ValueRange::of(floats);
  EXPECT_EQ(of.low, -1.5);
  EXPECT_EQ(of.high, 4.0);
  const std::vector<float> none = {std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(ValueRange::of(none).low, 0);
  EXPECT_EQ(ValueRange::of(none).high, 1);
  const std::vector<double> errors = {-0.5, 2.0, nan, 1.0};
  EXPECT_EQ(ValueRange::symmetric(errors).low, -2.0);
  EXPECT_EQ(ValueRange::symmetric(errors).high, 2.0);
  const std::vector<double> zeros = {0.0, 0.0};
  EXPECT_EQ(ValueRange::symmetric(zeros).high, 1.0);
  EXPECT_EQ(colourFor(ColourRamp::blueRed(), ValueRange::symmetric(errors), 0.0),
            ColourRamp::blueRed().table()[128]);
}

TEST(Ticks, RoundValuesAndTheirLabels) {
  struct Case {
    double low, high;
    int count;
    std::vector<double> ticks;
  };
  const Case cases[] = {
      {0, 1, 5, {0, 0.2, 0.4, 0.6000000000000001, 0.8, 1}},
      {178605, 181390, 5, {179000, 179500, 180000, 180500, 181000}},
      {-3.2, 3.7, 4, {-2, 0, 2}},
      {0.5, 0.5, 5, {0.5}},
      {5, 1, 2, {2, 4}},  // reversed ends are sorted
  };
  for (const Case& row : cases) {
    const std::vector<double> ticks = niceTicks(row.low, row.high, row.count);
    ASSERT_EQ(ticks.size(), row.ticks.size()) << row.low << " " << row.high;
    for (size_t index = 0; index < ticks.size(); ++index) {
      EXPECT_DOUBLE_EQ(ticks[index], row.ticks[index]) << row.low << " " << row.high;
    }
  }
  EXPECT_TRUE(niceTicks(0, nan, 5).empty());
  struct Label {
    double value, step;
    const char* text;
  };
  const Label labels[] = {
      {0.6000000000000001, 0.2, "0.6"},
      {179500, 500, "179500"},
      {-1e-17, 0.1, "0"},
      {0.25, 0.05, "0.25"},
      {3e-6, 1e-6, "3e-06"},
      {2.5e10, 5e9, "2.5e+10"},
  };
  for (const Label& row : labels) EXPECT_EQ(tickLabel(row.value, row.step), row.text);
}

TEST(Frame, DataAndDeviceCoordinates) {
  const Frame frame({100, 50, 400, 200}, {0, 10, -5, 5});
  EXPECT_EQ(frame.deviceX(0), 100);
  EXPECT_EQ(frame.deviceX(10), 500);
  EXPECT_EQ(frame.deviceY(5), 50);  // north is up
  EXPECT_EQ(frame.deviceY(-5), 250);
  EXPECT_DOUBLE_EQ(frame.dataX(frame.deviceX(3.3)), 3.3);
  EXPECT_DOUBLE_EQ(frame.dataY(frame.deviceY(-1.7)), -1.7);
  // Equal scale: 10 x 10 data units in 400 x 200 pixels is 200 x 200, centred.
  const Frame square = Frame::equalScale({100, 50, 400, 200}, {0, 10, 0, 10});
  EXPECT_EQ(square.device().x, 200);
  EXPECT_EQ(square.device().width, 200);
  EXPECT_EQ(square.device().height, 200);
  const Extent padded = Extent{2, 2, 0, 10}.padded(0.1);
  EXPECT_DOUBLE_EQ(padded.xMin, 1.8);
  EXPECT_DOUBLE_EQ(padded.xMax, 2.2);
  EXPECT_DOUBLE_EQ(padded.yMin, -1);
  const std::vector<Point> points = {{1, 5}, {nan, 0}, {-2, 7}};
  const std::optional<Extent> extent = Extent::of(points);
  ASSERT_TRUE(extent.has_value());
  EXPECT_EQ(extent->xMin, -2);
  EXPECT_EQ(extent->yMax, 7);
  EXPECT_FALSE(Extent::of({}).has_value());
}

TEST(Picture, PixelsAndPng) {
  Picture picture(40, 30);
  EXPECT_EQ(picture.pixel(0, 0), white);
  picture.fillPixels({10, 10, 5, 2}, [](int x, int) {
    return x == 12 ? std::optional<Rgb>() : std::optional<Rgb>(Rgb{1, 2, 3});
  });
  EXPECT_EQ(picture.pixel(10, 10), (Rgb{1, 2, 3}));
  EXPECT_EQ(picture.pixel(14, 11), (Rgb{1, 2, 3}));
  EXPECT_EQ(picture.pixel(12, 10), white);  // left alone
  EXPECT_EQ(picture.pixel(15, 10), white);  // outside the area
  EXPECT_EQ(picture.pixel(10, 12), white);
  EXPECT_THROW(picture.pixel(40, 0), std::out_of_range);
  picture.fillPixels({-5, -5, 100, 100}, [](int, int) { return std::optional<Rgb>(black); });
  EXPECT_EQ(picture.pixel(39, 29), black);  // clipped, no write outside

  cokmap::testing::ScratchDirectory scratch;
  const auto path = scratch.path() / "p.png";
  picture.savePng(path, false);
  EXPECT_EQ(cokmap::testing::readFile(path).substr(0, 8), "\x89PNG\r\n\x1a\n");
  cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(back), 40);
  cairo_surface_destroy(back);
  EXPECT_THROW(picture.savePng(path, false), companion::OutputFileError);
  picture.savePng(path, true);
  EXPECT_EQ(scratch.files().size(), 1u);  // no temporary file left
}

TEST(Grid, EachPixelTakesTheCellUnderIt) {
  // 2 rows x 3 columns over x 0..30, y 0..20; row 0 is the northern one.
  const std::vector<float> values = {0, 1, 2, 3, std::numeric_limits<float>::quiet_NaN(), 5};
  const GridImage grid{2, 3, {0, 30, 0, 20}, values};
  Picture picture(200, 200);
  const Frame frame({20, 20, 150, 100}, {0, 30, 0, 20});
  const ValueRange range{0, 5};
  drawGrid(picture, frame, grid, ColourRamp::viridis(), range);
  const auto at = [&](double x, double y) {
    return picture.pixel(static_cast<int>(frame.deviceX(x)), static_cast<int>(frame.deviceY(y)));
  };
  EXPECT_EQ(at(5, 15), ColourRamp::viridis().at(0));     // north-west cell
  EXPECT_EQ(at(25, 15), ColourRamp::viridis().at(0.4));  // north-east
  EXPECT_EQ(at(5, 5), ColourRamp::viridis().at(0.6));    // south-west
  EXPECT_EQ(at(25, 5), ColourRamp::viridis().at(1));
  EXPECT_TRUE(isNodataColour(at(15, 5)));
  // Both stripes show in a nodata cell.
  bool first = false, second = false;
  for (int x = 75; x < 115; ++x) {
    const Rgb colour = picture.pixel(x, 100);
    first = first || colour == nodataStripe[0];
    second = second || colour == nodataStripe[1];
  }
  EXPECT_TRUE(first && second);
  EXPECT_EQ(picture.pixel(10, 10), white);  // outside the frame
  EXPECT_EQ(picture.pixel(175, 130), white);
}

TEST(Legend, BarRunsFromHighAtTheTopToLowAtTheBottom) {
  Picture picture(300, 400);
  const Rect area{20, 20, 120, 300};
  drawLegendBar(picture, area, ColourRamp::magma(), {0, 10}, "variance 1", true);
  // The bar's first and last pixel rows, in its middle column.
  const int column = 20 + 11;
  EXPECT_EQ(picture.pixel(column, 64), ColourRamp::magma().at(1 - 0.5 / 212));
  EXPECT_EQ(picture.pixel(column, 64 + 211), ColourRamp::magma().at(0.5 / 212));
  // The nodata swatch under it.
  EXPECT_TRUE(isNodataColour(picture.pixel(column, 64 + 212 + 18 + 8)));
}

TEST(Points, StylesAndValueColours) {
  Picture picture(200, 200);
  const Frame frame({0, 0, 200, 200}, {0, 100, 0, 100});
  const std::vector<Point> points = {{25, 25}, {75, 75}};
  const std::vector<double> values = {-1, 1};
  drawValuePoints(picture, frame, points, values, ColourRamp::blueRed(), {-1, 1},
                  {Marker::FilledCircle, 6, black, black, 1});
  EXPECT_EQ(picture.pixel(50, 150), ColourRamp::blueRed().at(0));
  EXPECT_EQ(picture.pixel(150, 50), ColourRamp::blueRed().at(1));
  // A filled and an open marker differ at their centre.
  drawPoint(picture, frame, {25, 75}, sampledPointStyle());
  drawPoint(picture, frame, {75, 25}, unsampledPointStyle());
  EXPECT_EQ(picture.pixel(50, 50), black);
  EXPECT_EQ(picture.pixel(150, 150), white);
}

TEST(Chart, ScatterWithIdentityLine) {
  Chart chart;
  chart.title = "observed and estimated";
  chart.xLabel = "observed";
  chart.yLabel = "estimated";
  chart.identityLine = true;
  chart.equalAxes = true;
  chart.points.push_back({{{1, 1.2}, {2, 1.9}, {3, 3.3}}, sampledPointStyle(), "variable 1"});
  const Picture picture = drawChart(chart, 500, 400);
  const PlotLayout layout = plotLayout(500, 400, false);
  // The plot is square with equal axes, and the points lie where the frame puts them.
  const Frame frame = Frame::equalScale(layout.plot, Extent{1, 3.3, 1, 3.3}.padded(0.04));
  EXPECT_NEAR(frame.device().width, frame.device().height, 1e-9);
  EXPECT_EQ(picture.pixel(static_cast<int>(frame.deviceX(2)), static_cast<int>(frame.deviceY(1.9))),
            black);
}

// Charts in panels: each chart keeps its own frame in its own cell, in
// order, and its points and lines land where that frame says.
TEST(ChartPanels, EachChartInItsOwnFrame) {
  ChartPanels panels;
  panels.title = "variograms";
  const Rgb colours[] = {{200, 30, 30}, {30, 160, 40}, {30, 60, 200}, {220, 160, 0}, {120, 0, 160}};
  for (int k = 0; k < 5; ++k) {
    Chart chart;
    chart.title = "chart " + std::to_string(k);
    chart.includeOrigin = true;
    // Different scales per chart: each panel has its own axes.
    const double scale = std::pow(10.0, k);
    chart.points.push_back({{{1 * scale, 2 * scale}, {3 * scale, 1 * scale}},
                            {Marker::FilledSquare, 6, colours[k], colours[k], 0},
                            ""});
    chart.lines.push_back({{{0, 0}, {4 * scale, 4 * scale}}, {colours[k], 3, false}, ""});
    panels.charts.push_back(chart);
  }
  const PictureSize size = panelPictureSize(panels);
  EXPECT_GE(size.width, pictureWidth);
  EXPECT_GE(size.height, pictureHeight);
  const PanelGrid grid = panelGrid(panels, size.width, size.height);
  EXPECT_EQ(grid.columns, 3);  // five panels: 3 x 2 come nearest to 4:3 on the common size
  EXPECT_EQ(grid.rows, 2);
  const std::vector<Frame> frames = panelFrames(panels, size.width, size.height);
  ASSERT_EQ(frames.size(), 5u);
  const Picture picture = drawChartPanels(panels, size.width, size.height);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const Frame& frame = frames[static_cast<size_t>(k)];
    const Rect& box = frame.device();
    // Inside the picture, below the title, apart from every other frame.
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 70);
    EXPECT_LE(box.x + box.width, size.width);
    EXPECT_LE(box.y + box.height, size.height);
    for (int other = 0; other < k; ++other) {
      const Rect& o = frames[static_cast<size_t>(other)].device();
      EXPECT_TRUE(box.x >= o.x + o.width || o.x >= box.x + box.width || box.y >= o.y + o.height ||
                  o.y >= box.y + box.height);
    }
    // Filled row by row.
    EXPECT_EQ(box.y > frames[0].device().y, k >= grid.columns);
    const double scale = std::pow(10.0, k);
    // The origin is the frame's corner, the points and the line where it puts them.
    EXPECT_EQ(frame.data().xMin, 0);
    EXPECT_EQ(frame.data().yMin, 0);
    const auto at = [&](double x, double y) {
      return picture.pixel(static_cast<int>(frame.deviceX(x * scale)),
                           static_cast<int>(frame.deviceY(y * scale)));
    };
    EXPECT_EQ(at(1, 2), colours[k]);
    EXPECT_EQ(at(3, 1), colours[k]);
    EXPECT_EQ(at(2.5, 2.5), colours[k]);
    EXPECT_EQ(at(1, 0.3), white);
  }
  // Many panels make a larger picture rather than smaller panels.
  ChartPanels many;
  many.charts.assign(15, panels.charts.front());
  const PictureSize large = panelPictureSize(many);
  const PanelGrid manyGrid = panelGrid(many, large.width, large.height);
  EXPECT_GE(static_cast<double>(large.width) / manyGrid.columns, 320);
  EXPECT_GE(static_cast<double>(large.height) / manyGrid.rows, 280);
  EXPECT_EQ(panelFrames(many, large.width, large.height).size(), 15u);
  // A fixed number of columns is kept.
  panels.columns = 2;
  EXPECT_EQ(panelGrid(panels, pictureWidth, pictureHeight).rows, 3);
}

TEST(Map, AGridLargerThanThePictureDrawsTheSameFromItsSampledCells) {
  // 1500 x 2100 cells, a few of them nodata; the map drawn from the whole
  // grid and from only the cells gridSampling names are the same pixels,
  // and those cells are at most one a device pixel each way.
  const int32_t rows = 1500;
  const int32_t columns = 2100;
  std::vector<float> values(static_cast<size_t>(rows) * columns);
  for (size_t cell = 0; cell < values.size(); ++cell) {
    values[cell] = static_cast<float>((cell * 7919) % 1000);
  }
  for (size_t cell = 12345; cell < values.size(); cell += 98765) {
    values[cell] = std::numeric_limits<float>::quiet_NaN();
  }
  MapPicture map;
  map.grid = GridImage{rows, columns, {0, 2100, 0, 1500}, values};
  map.range = ValueRange::of(values);
  map.points.push_back({{{300, 200}, {1800, 1400}}, sampledPointStyle(), "data point"});
  const Frame frame = mapFrame(map);
  const PictureSize size = mapPictureSize(map);
  const GridSampling sampling = gridSampling(frame, *map.grid, size.width, size.height);
  ASSERT_GT(sampling.rows.size(), 100u);
  EXPECT_LE(sampling.rows.size(), static_cast<size_t>(size.height));
  EXPECT_LE(sampling.columns.size(), static_cast<size_t>(size.width));
  std::vector<float> kept;
  for (const int32_t row : sampling.rows) {
    for (const int32_t column : sampling.columns) {
      kept.push_back(values[static_cast<size_t>(row) * columns + static_cast<size_t>(column)]);
    }
  }
  MapPicture sampled = map;
  sampled.grid->values = kept;
  sampled.grid->sampledRows = sampling.rows;
  sampled.grid->sampledColumns = sampling.columns;
  sampled.grid->nodataPresent = std::array<bool, nodataKindCount>{true, false, false};
  const Picture whole = drawMap(map);
  const Picture fromSamples = drawMap(sampled);
  int differing = 0;
  ASSERT_EQ(whole.width(), size.width);
  for (int y = 0; y < whole.height(); ++y) {
    for (int x = 0; x < whole.width(); ++x)
      differing += whole.pixel(x, y) != fromSamples.pixel(x, y);
  }
  EXPECT_EQ(differing, 0);
}

TEST(Map, NodesAndPointsLandWhereTheFrameSays) {
  const std::vector<float> values = {10, 20, 30, 40};
  MapPicture map;
  map.title = "estimate 1";
  map.grid = GridImage{2, 2, {0, 200, 0, 100}, values};
  map.range = {10, 40};
  map.points.push_back({{{150, 25}}, sampledPointStyle(), "data point"});
  const Frame frame = mapFrame(map);
  const Picture picture = drawMap(map);
  EXPECT_NEAR(
      frame.device().width / frame.device().height,
      frame.data().xMax - frame.data().xMin > 0
          ? (frame.data().xMax - frame.data().xMin) / (frame.data().yMax - frame.data().yMin)
          : 0,
      1e-9);
  const auto at = [&](double x, double y) {
    return picture.pixel(static_cast<int>(frame.deviceX(x)), static_cast<int>(frame.deviceY(y)));
  };
  EXPECT_EQ(at(50, 75), ColourRamp::viridis().at(0));
  EXPECT_EQ(at(150, 75), ColourRamp::viridis().at(1.0 / 3));
  EXPECT_EQ(at(50, 25), ColourRamp::viridis().at(2.0 / 3));
  EXPECT_EQ(at(150, 25), black);  // the data point over the cell
}

}  // namespace
}  // namespace cokmap::draw

namespace cokmap::draw {
namespace {

MapPicture gridMap(const Extent& extent, std::span<const float> values, int32_t rows,
                   int32_t columns) {
  MapPicture map;
  map.title = "estimate 1";
  map.subtitle = "deck.dat";
  map.grid = GridImage{rows, columns, extent, values};
  map.extent = extent;
  map.range = {0, 1};
  map.legendLabel = "estimate 1";
  return map;
}

TEST(Map, ThePictureFollowsTheExtentsShape) {
  // A strip of 500 x 2000 m either way up, and a square: the frame takes
  // most of the picture beside the legend's column, whatever the shape.
  const std::vector<float> values(16, 0.5f);
  for (const Extent extent :
       {Extent{0, 500, 0, 2000}, Extent{0, 2000, 0, 500}, Extent{0, 1000, 0, 1000}}) {
    SCOPED_TRACE(std::to_string(extent.xMax) + " x " + std::to_string(extent.yMax));
    const MapPicture map = gridMap(extent, values, 4, 4);
    const PictureSize size = mapPictureSize(map);
    const Frame frame = mapFrame(map);
    const Rect& box = frame.device();
    EXPECT_NEAR(box.width / box.height, (extent.xMax - extent.xMin) / (extent.yMax - extent.yMin),
                0.02);
    // Inside the picture, under the title, the legend's column to its right.
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 70);
    EXPECT_LE(box.x + box.width + 150, size.width);
    EXPECT_LE(box.y + box.height + 40, size.height);
    // At most the margins of the axes and the legend are left around it.
    EXPECT_LE(size.width - box.width, 320) << size.width;
    EXPECT_LE(size.height - box.height, 190) << size.height;
    // The strip's short side stays legible.
    EXPECT_GE(std::min(box.width, box.height), 250);
    const Picture picture = drawMap(map);
    EXPECT_EQ(picture.width(), size.width);
    EXPECT_EQ(picture.pixel(static_cast<int>(box.x + box.width / 2),
                            static_cast<int>(box.y + box.height / 2)),
              ColourRamp::viridis().at(0.5));
  }
}

TEST(Map, PointsOnTheEdgeOfTheExtentAreDrawnWhole) {
  // A point at each corner of the grid: the marker's fill reaches a pixel
  // short of its radius outwards on both axes, inside the frame.
  const std::vector<float> values(4, 0.5f);
  MapPicture map = gridMap({0, 500, 0, 2000}, values, 2, 2);
  const PointStyle style = sampledPointStyle();
  map.points.push_back({{{0, 0}, {500, 0}, {0, 2000}, {500, 2000}}, style, "data point"});
  const Frame frame = mapFrame(map);
  const Picture picture = drawMap(map);
  for (const Point& corner : map.points.front().points) {
    SCOPED_TRACE(std::to_string(corner.x) + ", " + std::to_string(corner.y));
    const Point centre = frame.toDevice(corner);
    const double outX = corner.x == 0 ? -1 : 1;
    const double outY = corner.y == 0 ? 1 : -1;  // device y grows southwards
    const double reach = style.radius - 1.5;
    EXPECT_EQ(picture.pixel(static_cast<int>(std::floor(centre.x + outX * reach)),
                            static_cast<int>(std::floor(centre.y))),
              style.fill);
    EXPECT_EQ(picture.pixel(static_cast<int>(std::floor(centre.x)),
                            static_cast<int>(std::floor(centre.y + outY * reach))),
              style.fill);
  }
}

TEST(Map, MaskedCellsStayWhiteAndHaveTheirOwnLegendEntry) {
  const std::vector<float> values = {0.25f, NAN, NAN, 0.75f};
  const std::vector<uint8_t> masked = {0, 1, 0, 0};
  MapPicture map = gridMap({0, 200, 0, 200}, values, 2, 2);
  map.grid->masked = masked;
  map.maskedLabel = "farther than 50 from data";
  const Frame frame = mapFrame(map);
  const Picture picture = drawMap(map);
  const auto at = [&](double x, double y) {
    return picture.pixel(static_cast<int>(frame.deviceX(x)), static_cast<int>(frame.deviceY(y)));
  };
  EXPECT_EQ(at(50, 150), ColourRamp::viridis().at(0.25));
  EXPECT_EQ(at(150, 150), white);                                         // masked
  EXPECT_TRUE(isNodataColour(at(50, 50)) || isNodataColour(at(52, 52)));  // no value: stripes
  // The legend's column: the bar's outline, the nodata swatch's and, with
  // a label, the masked cells' white swatch's, each a line at its top and
  // its bottom.
  const auto outlines = [](const MapPicture& drawn) {
    const Picture image = drawMap(drawn);
    const Frame placed = mapFrame(drawn);
    const Rect& box = placed.device();
    int lines = 0;
    for (int y = static_cast<int>(box.y); y < image.height(); ++y)
      if (image.pixel(static_cast<int>(box.x + box.width + 34 + 11), y) == darkGrey) ++lines;
    return lines;
  };
  EXPECT_EQ(outlines(map), 6);
  map.maskedLabel.clear();
  EXPECT_EQ(outlines(map), 4);
}

}  // namespace
}  // namespace cokmap::draw
