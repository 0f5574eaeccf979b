#pragma once
// The one drawing module of the companion commands: every picture they make
// (maps, scatter plots, variogram plots) is drawn with these pieces, so all
// share one look, one set of colour ramps and one way of writing PNG files.
//
// Contract:
//  - Coordinates. A Picture is measured in device pixels, origin top left,
//    y down. A Frame maps data coordinates (x east, y north: y up) into a
//    rectangle of the picture. Every function that takes a Frame draws in
//    data coordinates and clips to the frame's rectangle.
//  - Colour ramps. Three, each a table of 256 colours looked up by the
//    nearest entry (no interpolation, so a pixel's colour is always exactly
//    one entry of the table, as tests compare):
//      viridis   estimates (and any plain value)       dark blue -> yellow
//      magma     variances (light = more uncertain)    black -> cream
//      blue-red  signed errors, centred on zero         blue -> grey -> red
//    They are perceptually uniform, readable in grey and by the common
//    colour-vision deficiencies. The tables come from viridisLite (viridis,
//    magma; the colour maps are CC0) and colorspace's "Blue-Red 2" (HCL).
//  - Nodata. Cells without a value are drawn as a stripe pattern of two
//    greys (nodataStripe), which no ramp contains, and get a swatch under
//    the legend bar, so a hole is never read as a low or high value.
//  - Resampling. A grid is drawn pixel by pixel, each device pixel taking
//    the value of the grid cell under its centre (nearest node). The
//    picture's size is fixed whatever the grid's, so a 4000 x 4000 grid
//    costs the same as a 10 x 10 one, and a small grid shows its cells as
//    crisp blocks.
//  - Text uses cairo's own text API with the "DejaVu Sans" face (falls back
//    to any sans-serif font fontconfig finds). Numbers on axes and legends
//    are locale-free (companion/number_format.h).
//  - Output. writePng writes to a stream (for an AtomicOutputFile the caller
//    commits together with its other outputs); savePng does the whole
//    all-or-nothing write of one file.
//
//  - Teardown. releaseDrawingCaches lets go of what the text drawing keeps
//    for the whole process.
//
// All functions throw std::runtime_error if cairo reports a failure. cairo
// itself stays inside the module (draw/canvas.h): a command that draws
// needs none of its headers.

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cokmap::draw {

// ---------------------------------------------------------------- colours

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb black{0, 0, 0};
inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb darkGrey{64, 64, 64};
// The two greys of the nodata stripes.
inline constexpr Rgb nodataStripe[2] = {{200, 200, 200}, {244, 244, 244}};
// Cells without a value can say why, each reason with its own pattern and
// legend swatch: kind 0 the plain grey stripes, kind 1 blue stripes the
// other way (a value the estimation does not define), kind 2 a pink
// chequer (a value too wide for the printed field). No ramp holds their
// colours.
inline constexpr int nodataKindCount = 3;
inline constexpr Rgb nodataKindColours[nodataKindCount][2] = {{nodataStripe[0], nodataStripe[1]},
                                                              {{150, 182, 230}, {226, 236, 250}},
                                                              {{236, 150, 184}, {252, 226, 236}}};

class ColourRamp {
 public:
  static const ColourRamp& viridis();
  static const ColourRamp& magma();
  static const ColourRamp& blueRed();

  // "viridis", "magma", "blue-red": for titles, legends and documentation.
  std::string_view name() const { return name_; }
  // The entry nearest to `fraction` (0 to 1, clamped): entry
  // round(fraction * 255). NaN gives entry 0.
  Rgb at(double fraction) const;
  std::span<const Rgb> table() const { return table_; }

  ColourRamp(std::string_view name, std::span<const Rgb> table) : name_(name), table_(table) {}

 private:
  std::string_view name_;
  std::span<const Rgb> table_;
};

// The values that the ends of a ramp stand for.
struct ValueRange {
  double low = 0;
  double high = 1;

  // (value - low) / (high - low); 0.5 when low == high.
  double fraction(double value) const;

  // From the smallest to the largest finite value; {0, 1} when there is none.
  // A grid read a part at a time is ranged with a ValueSpan instead.
  static ValueRange of(std::span<const float> values);
  static ValueRange of(std::span<const double> values);
  // -m to m with m the largest finite magnitude, so that zero sits at the
  // middle of a diverging ramp; {-1, 1} when every value is zero or none is finite.
  static ValueRange symmetric(std::span<const double> values);
};

// The smallest and the largest finite value seen so far, for values that
// come a part at a time: range() is ValueRange::of over all of them.
class ValueSpan {
 public:
  void add(double value) {
    if (!std::isfinite(value)) return;
    if (!any_ || value < low_) low_ = value;
    if (!any_ || value > high_) high_ = value;
    any_ = true;
  }
  ValueRange range() const { return any_ ? ValueRange{low_, high_} : ValueRange{0, 1}; }

 private:
  bool any_ = false;
  double low_ = 0;
  double high_ = 0;
};

// The ramp's colour for `value` in `range`.
Rgb colourFor(const ColourRamp& ramp, const ValueRange& range, double value);

// ---------------------------------------------------------------- geometry

struct Point {
  double x = 0;
  double y = 0;
};

// A rectangle in device pixels (y down).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// An area in data coordinates (y up).
struct Extent {
  double xMin = 0;
  double xMax = 1;
  double yMin = 0;
  double yMax = 1;

  // The smallest extent holding every point; nothing for no points.
  static std::optional<Extent> of(std::span<const Point> points);
  Extent unite(const Extent& other) const;
  // Widened by `fraction` of its size on each side; a side of zero size is
  // widened by `fraction` of the value's magnitude (or by 1 at zero) so that
  // a single point still gets a frame.
  Extent padded(double fraction) const;
};

// Data coordinates to device pixels, within one rectangle of a picture.
class Frame {
 public:
  // The extent stretched to fill the rectangle.
  Frame(Rect device, Extent data);
  // The same scale on both axes (a map: a metre is as long east as north),
  // the extent centred in the largest rectangle inside `available`.
  static Frame equalScale(Rect available, Extent data);

  const Rect& device() const { return device_; }
  const Extent& data() const { return data_; }
  double deviceX(double x) const;
  double deviceY(double y) const;
  Point toDevice(Point point) const { return {deviceX(point.x), deviceY(point.y)}; }
  double dataX(double deviceX) const;
  double dataY(double deviceY) const;

 private:
  Rect device_;
  Extent data_;
};

// About `count` round tick values (1, 2 or 5 times a power of ten apart)
// within low..high, the ends included when they fall on a tick.
std::vector<double> niceTicks(double low, double high, int count);
// A tick value as printed: no "0.30000000000000004", no "-0".
std::string tickLabel(double value, double step);

// ---------------------------------------------------------------- picture

// The size every companion picture uses, whatever it shows.
inline constexpr int pictureWidth = 960;
inline constexpr int pictureHeight = 760;

// The cairo surface and context behind a picture; complete only in the
// module's own draw/canvas.h.
struct Canvas;

class Picture {
 public:
  // An opaque picture filled with white.
  Picture(int width = pictureWidth, int height = pictureHeight);
  ~Picture();
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&&) = delete;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // The module's own drawing calls reach cairo through this (draw/canvas.h).
  Canvas& canvas() const { return *canvas_; }

  // The colour of one device pixel (for tests and checks).
  Rgb pixel(int x, int y) const;
  // Sets every device pixel of `area` (clipped to the picture) to
  // colourAt(x, y), or leaves it when that gives nothing: rasters are drawn
  // this way, without one rectangle per cell.
  void fillPixels(const Rect& area, const std::function<std::optional<Rgb>(int, int)>& colourAt);
  // The device pixels fillPixels visits for `area` on a picture of that
  // size: those whose centres lie inside it, x0 <= x < x1, y0 <= y < y1.
  struct PixelBox {
    int x0, y0, x1, y1;
  };
  static PixelBox pixelsOf(const Rect& area, int width, int height);

  void writePng(std::ostream& out) const;
  // Writes `target` under a temporary name and renames it (AtomicOutputFile);
  // refuses an existing target unless `force`.
  void savePng(const std::filesystem::path& target, bool force) const;

 private:
  int width_;
  int height_;
  std::unique_ptr<Canvas> canvas_;
};

// The two pictures next to each other in one: `left` at the left edge,
// `right` beside it, both at the top; white below the shorter one.
Picture sideBySide(const Picture& left, const Picture& right);
// `source` drawn over `target` with its top left corner at (x, y): panels
// drawn one by one and gathered in one picture.
void paste(Picture& target, const Picture& source, int x, int y);

// Frees what cairo and fontconfig keep for text for the whole process (the
// fonts they found), so that a leak checker sees nothing left at exit. Call
// it once, when no picture is being drawn; a later picture loads the fonts
// again.
void releaseDrawingCaches();

// ---------------------------------------------------------------- layout

// Where the parts of a picture go: the title band at the top, the plot
// (frame, axes and their labels outside it) and, optionally, the legend at
// the right.
struct PlotLayout {
  Rect title;
  Rect plot;    // the frame's rectangle; tick labels go outside it
  Rect legend;  // zero-sized without a legend
};
PlotLayout plotLayout(int width, int height, bool withLegend);

// ---------------------------------------------------------------- drawing

enum class Align { Left, Centre, Right };

struct TextStyle {
  double size = 13;
  Rgb colour = black;
  bool bold = false;
  Align align = Align::Left;
  double angle = 0;  // radians, counter-clockwise (pi/2: reads upwards)
};

// `text` with its baseline's left, centre or right end at (x, y), in pixels.
void drawText(Picture& picture, double x, double y, std::string_view text,
              const TextStyle& style = {});
// The width of `text` in pixels.
double textWidth(const Picture& picture, std::string_view text, const TextStyle& style = {});

// A bold title and, below it, a smaller subtitle (for instance the deck's
// name), centred in `area`.
void drawTitle(Picture& picture, const Rect& area, std::string_view title,
               std::string_view subtitle = {});

// The frame's box, ticks with values on all four sides (labels on the
// bottom and left), and the axis labels outside.
void drawAxes(Picture& picture, const Frame& frame, std::string_view xLabel,
              std::string_view yLabel);

enum class Marker { FilledCircle, OpenCircle, FilledSquare, Cross };

struct PointStyle {
  Marker marker = Marker::FilledCircle;
  double radius = 3.5;  // pixels
  Rgb fill = black;     // the circle's or square's inside; a cross's colour
  Rgb outline = white;  // a ring around filled markers, for contrast on any colour
  double outlineWidth = 1.2;
};

// The two styles of data points on a map: a point that has a value of the
// band's variable, and one that has not (an undersampled variable).
PointStyle sampledPointStyle();
PointStyle unsampledPointStyle();
// The same pair for points over a grid in `ramp`: on a ramp that reaches
// black (magma) a sampled point is white with a black ring, since a black
// dot with a white ring would read as an open circle there.
PointStyle sampledPointStyle(const ColourRamp& ramp);
PointStyle unsampledPointStyle(const ColourRamp& ramp);

void drawPoint(Picture& picture, const Frame& frame, Point point, const PointStyle& style);
void drawPoints(Picture& picture, const Frame& frame, std::span<const Point> points,
                const PointStyle& style);
// Each point filled with the ramp's colour for its value (`style.fill` is
// ignored); points and values pair up by index.
void drawValuePoints(Picture& picture, const Frame& frame, std::span<const Point> points,
                     std::span<const double> values, const ColourRamp& ramp,
                     const ValueRange& range, PointStyle style = {});

struct LineStyle {
  Rgb colour = black;
  double width = 1.5;
  bool dashed = false;
};

void drawPolyline(Picture& picture, const Frame& frame, std::span<const Point> points,
                  const LineStyle& style);
// y = function(x) sampled at `samples` points from x0 to x1; non-finite
// values break the line.
void drawCurve(Picture& picture, const Frame& frame, const std::function<double(double)>& function,
               double x0, double x1, const LineStyle& style, int samples = 400);
// The 1:1 line y = x across the frame.
void drawIdentityLine(Picture& picture, const Frame& frame, const LineStyle& style);

// A grid of cells in data coordinates: `values` row by row, row 0 the
// northern one, column 0 the western one; NaN for a cell without a value.
struct GridImage {
  GridImage() = default;
  GridImage(int32_t rows, int32_t columns, Extent extent, std::span<const float> values)
      : rows(rows), columns(columns), extent(extent), values(values) {}

  int32_t rows = 0;
  int32_t columns = 0;
  Extent extent;  // the cells' outer edges (not the centres)
  std::span<const float> values;
  // A grid too large to hold gives only the cells drawGrid reads (its
  // gridSampling): `values` then holds the rows sampledRows and the columns
  // sampledColumns, row by row, and `nodataPresent` says which kinds of
  // nodata any cell of the whole grid has (the legend shows their swatches).
  std::span<const int32_t> sampledRows;
  std::span<const int32_t> sampledColumns;
  std::optional<std::array<bool, nodataKindCount>> nodataPresent;
  // The nodata kind (0 .. nodataKindCount - 1) of each cell without a
  // value, laid out as `values`; empty: every such cell is of kind 0.
  std::span<const uint8_t> nodataKinds = {};
  // Cells left out of the map on purpose (too far from the data), as
  // `values`; empty for none. They stay white, unlike cells without a value.
  std::span<const uint8_t> masked;

  bool isMasked(size_t cell) const { return cell < masked.size() && masked[cell] != 0; }
  // The nodata kind of `cell` (one without a value): 0 where none is given
  // or the one given is out of range.
  int nodataKindOf(size_t cell) const {
    const int kind = cell < nodataKinds.size() ? nodataKinds[cell] : 0;
    return kind < nodataKindCount ? kind : 0;
  }
};

// The rows and the columns (0-based, ascending, each once) of the cells
// drawGrid reads for `grid` in `frame` on a picture of that size: the
// nearest cell of every device pixel, at most one row per pixel row and
// one column per pixel column, whatever the grid's size.
struct GridSampling {
  std::vector<int32_t> rows;
  std::vector<int32_t> columns;
};
GridSampling gridSampling(const Frame& frame, const GridImage& grid, int width = pictureWidth,
                          int height = pictureHeight);

// Fills the part of the frame covered by the grid, one device pixel at a
// time (nearest cell); nodata cells get the stripe pattern, masked cells
// are left white.
void drawGrid(Picture& picture, const Frame& frame, const GridImage& grid, const ColourRamp& ramp,
              const ValueRange& range);
// Fills a device rectangle with the nodata stripes (of `kind`).
void fillNodata(Picture& picture, const Rect& area, int kind = 0);
// True if `colour` is one of the nodata stripes (of `kind`).
bool isNodataColour(Rgb colour);
bool isNodataColour(Rgb colour, int kind);

// A vertical colour bar for `range` in `area` with tick values on its right,
// `label` above it (the ramp's name is added in brackets), and a nodata
// swatch below it when `showNodata`.
void drawLegendBar(Picture& picture, const Rect& area, const ColourRamp& ramp,
                   const ValueRange& range, std::string_view label, bool showNodata);
// The same with one swatch below the bar per entry: the kind's pattern and
// its label.
struct NodataSwatch {
  int kind = 0;
  std::string label;
};
void drawLegendBar(Picture& picture, const Rect& area, const ColourRamp& ramp,
                   const ValueRange& range, std::string_view label,
                   std::span<const NodataSwatch> swatches);

// A key of marker styles with their labels, one a line, from (x, y) down.
// With a `swatch` colour each marker sits on a small square of it (a map
// passes its ramp's middle colour), so that a white dot with a black ring
// does not read as an open circle on the white page.
struct KeyEntry {
  PointStyle style;
  std::string label;
};
void drawKey(Picture& picture, double x, double y, std::span<const KeyEntry> entries,
             std::optional<Rgb> swatch = std::nullopt);

// ---------------------------------------------------------------- whole pictures

struct PointSeries {
  std::vector<Point> points;
  PointStyle style;
  std::string label;  // empty: not in the key
};

struct LineSeries {
  std::vector<Point> points;
  LineStyle style;
  std::string label;  // empty: not in the key
};

// A chart of points and lines: a scatter plot of observed against estimated
// values (identityLine, equalAxes), a variogram (includeOrigin; the fitted
// model as a line).
struct Chart {
  std::string title;
  std::string subtitle;
  std::string xLabel;
  std::string yLabel;
  std::vector<PointSeries> points;
  std::vector<LineSeries> lines;
  bool identityLine = false;     // a dashed grey 1:1 line
  bool equalAxes = false;        // the same range on x and y (square plot)
  bool includeOrigin = false;    // the axes start at zero
  std::optional<Extent> extent;  // the data shown; default: all series, padded
};
Picture drawChart(const Chart& chart, int width = pictureWidth, int height = pictureHeight);

// Several charts in one picture (the variograms of a set of variables): a
// grid of panels filled row by row under one title, each panel a chart as
// drawChart draws it, headed by the chart's title and subtitle in a smaller
// type. `columns` 0 picks the number of columns whose panels come nearest
// to a 4:3 shape. A chart without a title and without series leaves its
// cell blank (the upper triangle of a square of variograms).
struct ChartPanels {
  std::string title;
  std::string subtitle;
  std::vector<Chart> charts;
  int columns = 0;
};
struct PanelGrid {
  int columns = 1;
  int rows = 1;
};
PanelGrid panelGrid(const ChartPanels& panels, int width, int height);
// The picture size for `panels`: the common size, grown so that no panel is
// smaller than about 320 x 280 pixels, which keeps the axes' labels apart.
struct PictureSize {
  int width = pictureWidth;
  int height = pictureHeight;
};
PictureSize panelPictureSize(const ChartPanels& panels);
// The frame of each chart in drawChartPanels' picture of that size, in the
// charts' order (tests use them to find a point's pixel).
std::vector<Frame> panelFrames(const ChartPanels& panels, int width, int height);
Picture drawChartPanels(const ChartPanels& panels, int width, int height);

// A map: an optional grid in a ramp, optional points coloured by value in a
// ramp, and plain point series, north up at equal scale, with axes in the
// grid's coordinates and a legend bar for the ramp.
struct MapPicture {
  std::string title;
  std::string subtitle;
  std::string xLabel = "X (east)";
  std::string yLabel = "Y (north)";
  std::optional<GridImage> grid;
  // Points coloured by value (cross-validation errors), drawn over the grid.
  std::vector<Point> valuePoints;
  std::vector<double> values;
  PointStyle valuePointStyle{Marker::FilledCircle, 5.0, black, darkGrey, 1.0};
  std::vector<PointSeries> points;  // drawn last, in order
  const ColourRamp* ramp = &ColourRamp::viridis();
  ValueRange range;         // of the grid or the value points
  std::string legendLabel;  // above the legend bar
  // The legend's label of each nodata kind the grid holds (kind 0: "no data").
  std::array<std::string, nodataKindCount> nodataLabels{"no data", "", ""};
  std::string maskedLabel;       // the legend's entry of the grid's masked cells
  std::optional<Extent> extent;  // default: the grid and every point, padded a little
};
// The picture's size for `map`: as large as the common picture's plot area
// allows at equal scale, the canvas then cut to the frame's shape (a strip
// gets a narrow or a flat picture, not a wide white margin); a strip's
// short side is widened to a legible size, its long side kept within
// bounds; never too small for the titles and the legend.
PictureSize mapPictureSize(const MapPicture& map);
// The frame drawMap uses for `map` in a picture of its own size (at the
// left of the plot area, the legend beside it), or of the size given (in
// the middle of the plot area); tests use it to find a node's pixel. The
// frame keeps a margin as wide as the largest point marker inside its
// edges, so a point on the edge of the extent is drawn whole.
Frame mapFrame(const MapPicture& map);
Frame mapFrame(const MapPicture& map, int width, int height);
Picture drawMap(const MapPicture& map);
Picture drawMap(const MapPicture& map, int width, int height);

}  // namespace cokmap::draw
