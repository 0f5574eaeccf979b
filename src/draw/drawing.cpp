/*
 * Draws the parts of a chart on a Picture: titles, axes, markers, lines, coloured grids, legends
 * and keys. Data positions pass through a Frame to become device pixels, with y growing downwards,
 * while titles, legends and keys are placed straight in device pixels. Text, lines and markers go
 * through the picture's cairo context; grid cells, legend bars and no-data patterns are set pixel
 * by pixel through fillPixels. Later calls paint over earlier ones, so a grid has to be drawn
 * before the points that lie on it. For large grids, gridSampling first tells which rows and
 * columns a picture needs, and drawGrid accepts values holding just those.
 */
#include "draw/draw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "companion/number_format.h"
#include "draw/canvas.h"

namespace cokmap::draw {
namespace {

// Channels run from 0 to 255 and cairo takes 0 to 1, so 51 becomes 0.2.
void setColour(cairo_t* cairo, Rgb colour) {
  cairo_set_source_rgb(cairo, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

void setFont(cairo_t* cairo, const TextStyle& style) {
  cairo_select_font_face(cairo, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cairo, style.size);
}

// Drawing inside a frame never spills over its box.
class ClipToFrame {
 public:
  // Cairo can only narrow a clip, so the state is saved first and restoring it is what widens the
  // clip again. Colour, line width and dashes set during the object's life are undone with it.
  ClipToFrame(cairo_t* cairo, const Frame& frame) : cairo_(cairo) {
    cairo_save(cairo_);
    const Rect& box = frame.device();
    cairo_rectangle(cairo_, box.x, box.y, box.width, box.height);
    cairo_clip(cairo_);
  }
  ~ClipToFrame() { cairo_restore(cairo_); }
  // A copy would restore a second time for a single save, which cairo treats as an error.
  ClipToFrame(const ClipToFrame&) = delete;
  ClipToFrame& operator=(const ClipToFrame&) = delete;

 private:
  // Borrowed, so the context must outlive this object.
  cairo_t* cairo_;
};

// Lines one pixel wide look sharp only on half-pixel positions.
double crisp(double coordinate) { return std::floor(coordinate) + 0.5; }

// Only adds the shape to the current path; the caller fills or strokes it.
void markerPath(cairo_t* cairo, double x, double y, const PointStyle& style) {
  const double r = style.radius;
  switch (style.marker) {
    case Marker::FilledCircle:
    case Marker::OpenCircle:
      // cairo_arc joins the current point to the start of the arc with a line; a new sub-path
      // prevents that stray line.
      cairo_new_sub_path(cairo);
      cairo_arc(cairo, x, y, r, 0, 2 * std::numbers::pi);
      break;
    case Marker::FilledSquare: cairo_rectangle(cairo, x - r, y - r, 2 * r, 2 * r); break;
    case Marker::Cross:
      cairo_move_to(cairo, x - r, y - r);
      cairo_line_to(cairo, x + r, y + r);
      cairo_move_to(cairo, x - r, y + r);
      cairo_line_to(cairo, x + r, y - r);
      break;
  }
}

// One marker at a device position.
void drawMarker(cairo_t* cairo, double x, double y, const PointStyle& style) {
  cairo_save(cairo);
  // The path is not part of what cairo_save keeps, so leftovers from earlier drawing would be
  // painted along with the marker.
  cairo_new_path(cairo);
  markerPath(cairo, x, y, style);
  if (style.marker == Marker::FilledCircle || style.marker == Marker::FilledSquare) {
    setColour(cairo, style.fill);
    // Keeps the path so that the outline can stroke the same shape. Half of the stroke falls
    // outside it: radius 3.2 with an outline of 1 reaches 3.7.
    cairo_fill_preserve(cairo);
    if (style.outlineWidth > 0) {
      setColour(cairo, style.outline);
      cairo_set_line_width(cairo, style.outlineWidth);
      cairo_stroke(cairo);
    }
  } else {
    // A ring or cross: a halo in the outline colour under a line in the fill
    // colour, so it shows on dark and light cells alike.
    cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
    if (style.outlineWidth > 0) {
      setColour(cairo, style.outline);
      // The halo shows by outlineWidth on both sides of the line: with 1.0 it is 3.6 wide under a
      // line of 1.6. It must be stroked first, or it would cover the line.
      cairo_set_line_width(cairo, 1.6 + 2 * style.outlineWidth);
      cairo_stroke_preserve(cairo);
    }
    setColour(cairo, style.fill);
    cairo_set_line_width(cairo, 1.6);
    cairo_stroke(cairo);
  }
  cairo_restore(cairo);
}

}  // namespace

// The point (x, y) lies on the baseline. The origin is moved there and turned before the text is
// shifted back by its alignment, so the shift runs along the text at any angle: centred text 40
// wide starts at -20.
void drawText(Picture& picture, double x, double y, std::string_view text, const TextStyle& style) {
  const double advance = textWidth(picture, text, style);
  const double shift = style.align == Align::Left     ? 0
                       : style.align == Align::Centre ? advance / 2
                                                      : advance;
  cairo_t* cairo = cairoOf(picture);
  // A string_view need not end in a null character, which cairo's text calls require, so the text
  // is copied.
  const std::string owned(text);
  cairo_save(cairo);
  setFont(cairo, style);
  cairo_translate(cairo, x, y);
  // With y pointing down, cairo turns clockwise for positive angles. The minus sign makes a
  // positive angle turn counterclockwise, so pi / 2 reads upwards.
  cairo_rotate(cairo, -style.angle);
  cairo_move_to(cairo, -shift, 0);
  setColour(cairo, style.colour);
  cairo_show_text(cairo, owned.c_str());
  cairo_restore(cairo);
}

double textWidth(const Picture& picture, std::string_view text, const TextStyle& style) {
  cairo_t* cairo = cairoOf(picture);
  const std::string owned(text);
  cairo_save(cairo);
  setFont(cairo, style);
  cairo_text_extents_t extents;
  cairo_text_extents(cairo, owned.c_str(), &extents);
  cairo_restore(cairo);
  // The advance, unlike the width of the ink, counts the spaces at the ends too.
  return extents.x_advance;
}

void drawTitle(Picture& picture, const Rect& area, std::string_view title,
               std::string_view subtitle) {
  const double centre = area.x + area.width / 2;
  drawText(picture, centre, area.y + 30, title, {19, black, true, Align::Centre});
  if (!subtitle.empty()) {
    drawText(picture, centre, area.y + 54, subtitle, {13, darkGrey, false, Align::Centre});
  }
}

void drawAxes(Picture& picture, const Frame& frame, std::string_view xLabel,
              std::string_view yLabel) {
  cairo_t* cairo = cairoOf(picture);
  const Rect& box = frame.device();
  const Extent& data = frame.data();
  const double left = crisp(box.x);
  const double top = crisp(box.y);
  const double right = crisp(box.x + box.width);
  const double bottom = crisp(box.y + box.height);
  const double tick = 6;
  // Colour and line width set here last through both tick loops, because drawText restores the
  // state after each label.
  cairo_save(cairo);
  setColour(cairo, darkGrey);
  cairo_set_line_width(cairo, 1);
  cairo_rectangle(cairo, left, top, right - left, bottom - top);
  cairo_stroke(cairo);

  const TextStyle labelStyle{11.5, darkGrey, false, Align::Centre};
  // Asks for about one tick per 120 pixels and at least two: a box 600 wide asks for 5.
  const std::vector<double> xTicks =
      niceTicks(data.xMin, data.xMax, std::max(2, static_cast<int>(box.width / 120)));
  // Taken from the first two ticks. With fewer there is no difference to take, and 1 stands in.
  const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
  for (const double value : xTicks) {
    const double x = crisp(frame.deviceX(value));
    cairo_move_to(cairo, x, bottom);
    cairo_line_to(cairo, x, bottom + tick);
    // Ticks on the bottom and left edges point outwards to their labels, those on the top and
    // right inwards.
    cairo_move_to(cairo, x, top);
    cairo_line_to(cairo, x, top + tick);
    // Stroked before the label, since drawText moves the current point of the same context.
    cairo_stroke(cairo);
    drawText(picture, x, bottom + tick + 14, tickLabel(value, xStep), labelStyle);
  }
  const std::vector<double> yTicks =
      niceTicks(data.yMin, data.yMax, std::max(2, static_cast<int>(box.height / 90)));
  const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
  TextStyle yTickStyle = labelStyle;
  yTickStyle.align = Align::Right;
  for (const double value : yTicks) {
    const double y = crisp(frame.deviceY(value));
    cairo_move_to(cairo, left - tick, y);
    cairo_line_to(cairo, left, y);
    cairo_move_to(cairo, right - tick, y);
    cairo_line_to(cairo, right, y);
    cairo_stroke(cairo);
    // Labels end 10 pixels left of the box. Lowering the baseline by 4 centres the digits roughly
    // on the tick.
    drawText(picture, left - tick - 4, y + 4, tickLabel(value, yStep), yTickStyle);
  }
  cairo_restore(cairo);

  const TextStyle axisStyle{13, black, false, Align::Centre};
  drawText(picture, box.x + box.width / 2, bottom + tick + 38, xLabel, axisStyle);
  TextStyle verticalStyle = axisStyle;
  verticalStyle.angle = std::numbers::pi / 2;
  // The turned label is centred along its own baseline, so its middle falls at half the height of
  // the box.
  drawText(picture, box.x - 82, box.y + box.height / 2, yLabel, verticalStyle);
}

PointStyle sampledPointStyle() { return {Marker::FilledCircle, 3.2, black, white, 1.0}; }

PointStyle unsampledPointStyle() { return {Marker::OpenCircle, 4.0, black, white, 1.0}; }

namespace {

// One table entry is enough. The three channels are summed: (13, 13, 13) gives 39 and counts as
// black, (0, 0, 40) does not.
bool reachesBlack(const ColourRamp& ramp) {
  for (const Rgb colour : ramp.table()) {
    if (colour.red + colour.green + colour.blue < 40) return true;
  }
  return false;
}

}  // namespace

// Black points would be lost on the near-black cells of such a ramp, so black and white trade
// places while shape and size stay the same.
PointStyle sampledPointStyle(const ColourRamp& ramp) {
  if (!reachesBlack(ramp)) return sampledPointStyle();
  return {Marker::FilledCircle, 3.2, white, black, 1.0};
}

PointStyle unsampledPointStyle(const ColourRamp& ramp) {
  if (!reachesBlack(ramp)) return unsampledPointStyle();
  return {Marker::OpenCircle, 4.0, white, black, 1.0};
}

void drawPoint(Picture& picture, const Frame& frame, Point point, const PointStyle& style) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return;
  // A marker near the edge is cut rather than dropped, and a point just outside the frame can
  // still show part of its marker.
  ClipToFrame clip(cairoOf(picture), frame);
  drawMarker(cairoOf(picture), frame.deviceX(point.x), frame.deviceY(point.y), style);
}

void drawPoints(Picture& picture, const Frame& frame, std::span<const Point> points,
                const PointStyle& style) {
  ClipToFrame clip(cairoOf(picture), frame);
  for (const Point& point : points) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
    drawMarker(cairoOf(picture), frame.deviceX(point.x), frame.deviceY(point.y), style);
  }
}

// The style is a copy whose fill is replaced for each point, so the caller's style is untouched.
// For open circles and crosses the fill is the line colour, so the ring or cross itself carries
// the value.
void drawValuePoints(Picture& picture, const Frame& frame, std::span<const Point> points,
                     std::span<const double> values, const ColourRamp& ramp,
                     const ValueRange& range, PointStyle style) {
  ClipToFrame clip(cairoOf(picture), frame);
  // Points and values are paired by index; the surplus of the longer span is ignored.
  const size_t count = std::min(points.size(), values.size());
  for (size_t index = 0; index < count; ++index) {
    const Point& point = points[index];
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(values[index])) {
      continue;
    }
    style.fill = colourFor(ramp, range, values[index]);
    drawMarker(cairoOf(picture), frame.deviceX(point.x), frame.deviceY(point.y), style);
  }
}

void drawPolyline(Picture& picture, const Frame& frame, std::span<const Point> points,
                  const LineStyle& style) {
  cairo_t* cairo = cairoOf(picture);
  ClipToFrame clip(cairo, frame);
  cairo_new_path(cairo);
  bool open = false;
  for (const Point& point : points) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
      // A non-finite point breaks the line instead of being bridged: A, B, NaN, C, D draws A-B and
      // C-D. A single point between two gaps leaves no mark.
      open = false;
      continue;
    }
    const Point device = frame.toDevice(point);
    if (open) {
      cairo_line_to(cairo, device.x, device.y);
    } else {
      cairo_move_to(cairo, device.x, device.y);
      open = true;
    }
  }
  setColour(cairo, style.colour);
  cairo_set_line_width(cairo, style.width);
  cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);
  if (style.dashed) {
    // Dashes of 7 with gaps of 5. The setting goes away when the clip object restores the state.
    const double dashes[] = {7, 5};
    cairo_set_dash(cairo, dashes, 2, 0);
  }
  cairo_stroke(cairo);
}

void drawCurve(Picture& picture, const Frame& frame, const std::function<double(double)>& function,
               double x0, double x1, const LineStyle& style, int samples) {
  // At least two samples, as the step below divides by samples - 1.
  samples = std::max(samples, 2);
  std::vector<Point> points;
  points.reserve(static_cast<size_t>(samples));
  for (int index = 0; index < samples; ++index) {
    // Both ends are included: 5 samples from 0 to 1 give 0, 0.25, 0.5, 0.75 and 1. Where the
    // function is not finite, drawPolyline leaves a gap.
    const double x = x0 + (x1 - x0) * index / (samples - 1);
    points.push_back({x, function(x)});
  }
  drawPolyline(picture, frame, points, style);
}

void drawIdentityLine(Picture& picture, const Frame& frame, const LineStyle& style) {
  const Extent& data = frame.data();
  // Spans both axes, so the line crosses the whole box and the clip trims it. With x from 0 to 10
  // and y from 5 to 20 it runs from (0, 0) to (20, 20).
  const double low = std::min(data.xMin, data.yMin);
  const double high = std::max(data.xMax, data.yMax);
  const Point line[] = {{low, low}, {high, high}};
  drawPolyline(picture, frame, line, style);
}

bool isNodataColour(Rgb colour) { return isNodataColour(colour, 0); }

// The kind is used directly as an index, so it must have an entry in nodataKindColours.
bool isNodataColour(Rgb colour, int kind) {
  return colour == nodataKindColours[kind][0] || colour == nodataKindColours[kind][1];
}

namespace {

// `text` in lines no wider than `room`, broken between words (a word wider
// than the room keeps a line of its own).
std::vector<std::string> foldedLines(const Picture& picture, std::string_view text,
                                     const TextStyle& style, double room) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    const std::string longer = line.empty() ? std::string(word) : line + " " + std::string(word);
    // The whole candidate line is measured, spaces included. An empty line takes its word
    // unmeasured, which is how an overlong word gets a line of its own.
    if (!line.empty() && textWidth(picture, longer, style) > room) {
      lines.push_back(line);
      line = std::string(word);
    } else {
      line = longer;
    }
    start = end + 1;
  }
  // Empty text still yields one empty line, so callers can subtract 1 from the unsigned line count
  // without wrapping round.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// Kind 0: diagonal stripes four pixels wide, falling to the right; kind 1
// the same rising; kind 2 a chequer of four-pixel squares. Told apart by
// their shapes as well as their colours.
Rgb stripeAt(int x, int y, int kind = 0) {
  const Rgb* colours = nodataKindColours[kind];
  switch (kind) {
    // x - y can be negative, which would give a negative index. Adding 4096 prevents that for y up
    // to 4096 beyond x, and as a multiple of the 8-pixel period it leaves the pattern in place.
    case 1: return colours[((x - y + 4096) / 4) % 2];
    case 2: return colours[(x / 4 + y / 4) % 2];
    // Sums 0 to 3 take the first colour, 4 to 7 the second, then it repeats.
    default: return colours[((x + y) / 4) % 2];
  }
}

}  // namespace

void fillNodata(Picture& picture, const Rect& area, int kind) {
  // The pattern follows picture coordinates rather than the area's corner, so adjoining areas of
  // one kind continue each other's stripes.
  picture.fillPixels(area,
                     [kind](int x, int y) { return std::optional<Rgb>(stripeAt(x, y, kind)); });
}

namespace {

// The cell under each device pixel of the grid's part of the frame: the
// column of pixel column x0 + i at columnAt[i], the row of pixel row y0 + i
// at rowAt[i], -1 off the grid. A pixel's cell depends on its column and
// its row alone, so a picture of any grid reads at most width x height
// cells.
struct PixelCells {
  Rect area;
  // Whole pixels, with x1 and y1 just past the last ones.
  Picture::PixelBox box{0, 0, 0, 0};
  std::vector<int32_t> columnAt;
  std::vector<int32_t> rowAt;
};

// Empty when the grid has no cells or does not overlap the frame.
std::optional<PixelCells> pixelCells(const Frame& frame, const GridImage& grid, int width,
                                     int height) {
  if (grid.rows <= 0 || grid.columns <= 0) return std::nullopt;
  const double cellWidth = (grid.extent.xMax - grid.extent.xMin) / grid.columns;
  const double cellHeight = (grid.extent.yMax - grid.extent.yMin) / grid.rows;
  // Only the device pixels inside both the frame and the grid's extent.
  const double left = std::max(frame.device().x, frame.deviceX(grid.extent.xMin));
  const double right =
      std::min(frame.device().x + frame.device().width, frame.deviceX(grid.extent.xMax));
  // Device y grows downwards, so the top edge comes from yMax and the bottom edge from yMin.
  const double top = std::max(frame.device().y, frame.deviceY(grid.extent.yMax));
  const double bottom =
      std::min(frame.device().y + frame.device().height, frame.deviceY(grid.extent.yMin));
  if (right <= left || bottom <= top) return std::nullopt;
  PixelCells cells;
  cells.area = {left, top, right - left, bottom - top};
  cells.box = Picture::pixelsOf(cells.area, width, height);
  for (int x = cells.box.x0; x < cells.box.x1; ++x) {
    const double east = frame.dataX(x + 0.5);
    // Taken at the pixel's centre: with xMin 100 and cells 10 wide, 125 falls in column 2. Without
    // floor the cast would round -0.3 to 0 and place a pixel left of the grid in its first column.
    const auto column = static_cast<int64_t>(std::floor((east - grid.extent.xMin) / cellWidth));
    cells.columnAt.push_back(column < 0 || column >= grid.columns ? -1
                                                                  : static_cast<int32_t>(column));
  }
  for (int y = cells.box.y0; y < cells.box.y1; ++y) {
    const double north = frame.dataY(y + 0.5);
    // Rows count down from the north edge: with yMax 50 and cells 10 high, 27 lies in row 2.
    const auto row = static_cast<int64_t>(std::floor((grid.extent.yMax - north) / cellHeight));
    cells.rowAt.push_back(row < 0 || row >= grid.rows ? -1 : static_cast<int32_t>(row));
  }
  return cells;
}

// Each entry of `cells` replaced by its place in `sampled` (-1 when absent).
void toSamplePlaces(std::vector<int32_t>& cells, std::span<const int32_t> sampled) {
  for (int32_t& cell : cells) {
    // The binary search needs `sampled` in ascending order, as gridSampling returns it. With {2,
    // 5, 9}, cell 5 becomes 1 and cell 4 becomes -1.
    const auto found = std::lower_bound(sampled.begin(), sampled.end(), cell);
    cell = cell >= 0 && found != sampled.end() && *found == cell
               ? static_cast<int32_t>(found - sampled.begin())
               : -1;
  }
}

std::vector<int32_t> ascendingOnce(std::vector<int32_t> cells) {
  std::erase(cells, -1);
  // Sorting must come before unique, which only merges neighbours: {4, -1, 3, 3} ends as {3, 4}.
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  return cells;
}

}  // namespace

// Uses the same pixelCells as drawGrid, so the result matches what drawGrid looks up only if
// frame, width and height are those of the later drawing. It reads the grid's size and extent, not
// its values, and comes back empty without an overlap.
GridSampling gridSampling(const Frame& frame, const GridImage& grid, int width, int height) {
  std::optional<PixelCells> cells = pixelCells(frame, grid, width, height);
  if (!cells) return {};
  return {ascendingOnce(std::move(cells->rowAt)), ascendingOnce(std::move(cells->columnAt))};
}

void drawGrid(Picture& picture, const Frame& frame, const GridImage& grid, const ColourRamp& ramp,
              const ValueRange& range) {
  // A non-empty sampledRows means that values holds just the sampled rows by sampled columns, row
  // after row; otherwise it holds the full grid.
  const bool sampled = !grid.sampledRows.empty();
  const size_t stored = sampled ? grid.sampledRows.size() * grid.sampledColumns.size()
                                : static_cast<size_t>(std::max(grid.rows, 0)) *
                                      static_cast<size_t>(std::max(grid.columns, 0));
  // Too few values draw nothing; this bounds the cell index used below.
  if (grid.values.size() < stored) return;
  std::optional<PixelCells> cells = pixelCells(frame, grid, picture.width(), picture.height());
  if (!cells) return;
  if (sampled) {
    // From here on the entries are places in the stored block, no longer grid columns and rows.
    toSamplePlaces(cells->columnAt, grid.sampledColumns);
    toSamplePlaces(cells->rowAt, grid.sampledRows);
  }
  const size_t stride = sampled ? grid.sampledColumns.size() : static_cast<size_t>(grid.columns);
  picture.fillPixels(cells->area, [&](int x, int y) {
    const int32_t column = cells->columnAt[static_cast<size_t>(x - cells->box.x0)];
    const int32_t row = cells->rowAt[static_cast<size_t>(y - cells->box.y0)];
    if (column < 0 || row < 0) return std::optional<Rgb>();
    // With 3 sampled columns, row place 1 and column place 2 give cell 1 * 3 + 2 = 5. Mask and
    // no-data kind are looked up by this same index, so they must be laid out like the values.
    const size_t cell = static_cast<size_t>(row) * stride + static_cast<size_t>(column);
    // The mask is tested before the value, so a masked cell is white even when its value is
    // missing.
    if (grid.isMasked(cell)) return std::optional<Rgb>(white);
    const float value = grid.values[cell];
    if (!std::isfinite(value)) return std::optional<Rgb>(stripeAt(x, y, grid.nodataKindOf(cell)));
    return std::optional<Rgb>(colourFor(ramp, range, value));
  });
}

void drawLegendBar(Picture& picture, const Rect& area, const ColourRamp& ramp,
                   const ValueRange& range, std::string_view label, bool showNodata) {
  // The span below points at this local, which lives until the call returns.
  const NodataSwatch plain{0, "no data"};
  drawLegendBar(
      picture, area, ramp, range, label,
      showNodata ? std::span<const NodataSwatch>(&plain, 1) : std::span<const NodataSwatch>());
}

void drawLegendBar(Picture& picture, const Rect& area, const ColourRamp& ramp,
                   const ValueRange& range, std::string_view label,
                   std::span<const NodataSwatch> swatches) {
  const TextStyle tickStyle{11.5, darkGrey, false, Align::Left};
  const double barWidth = 22;
  const double barLeft = std::floor(area.x);
  // A swatch's label is folded to the room right of it up to the picture's
  // edge; each swatch takes 24 pixels, and 14 more for each further line.
  const double textX = barLeft + barWidth + 8;
  // Labels are folded before anything is drawn, because their line counts decide how much height
  // is left for the bar.
  std::vector<std::vector<std::string>> labelLines;
  double swatchRoom = swatches.empty() ? 0.0 : 20.0;
  for (const NodataSwatch& swatch : swatches) {
    labelLines.push_back(
        foldedLines(picture, swatch.label, tickStyle, picture.width() - textX - 4));
    // Two swatches, one of them with a label of two lines, need 20 + 24 + 38 = 82 pixels.
    swatchRoom += 24.0 + 14.0 * double(labelLines.back().size() - 1);
  }
  drawText(picture, area.x, area.y + 12, label, {12.5, black, true, Align::Left});
  drawText(picture, area.x, area.y + 30, "(" + std::string(ramp.name()) + ")",
           {11.5, darkGrey, false, Align::Left});
  const double barTop = std::floor(area.y + 44);
  const double barHeight = std::floor(area.height - 44 - swatchRoom);
  // With less than 20 pixels for the bar, only the label and ramp name appear; the swatches are
  // left out too.
  if (barHeight < 20) return;
  // With a single value the whole bar takes the ramp's middle colour and gets one tick halfway up.
  const bool flat = range.high == range.low;
  picture.fillPixels({barLeft, barTop, barWidth, barHeight}, [&](int, int y) {
    // Top is high; each row shows the fraction at its centre.
    const double fraction = flat ? 0.5 : 1.0 - (y + 0.5 - barTop) / barHeight;
    return std::optional<Rgb>(ramp.at(fraction));
  });
  cairo_t* cairo = cairoOf(picture);
  cairo_save(cairo);
  setColour(cairo, darkGrey);
  cairo_set_line_width(cairo, 1);
  // Half a pixel outside the bar, so the border surrounds the coloured pixels instead of covering
  // them.
  cairo_rectangle(cairo, barLeft - 0.5, barTop - 0.5, barWidth + 1, barHeight + 1);
  cairo_stroke(cairo);
  const std::vector<double> ticks =
      flat ? std::vector<double>{range.low}
           : niceTicks(range.low, range.high, std::max(2, static_cast<int>(barHeight / 60)));
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : std::abs(range.low);
  for (const double value : ticks) {
    const double y =
        crisp(flat ? barTop + barHeight / 2 : barTop + (1.0 - range.fraction(value)) * barHeight);
    cairo_move_to(cairo, barLeft + barWidth, y);
    cairo_line_to(cairo, barLeft + barWidth + 5, y);
    cairo_stroke(cairo);
    drawText(picture, barLeft + barWidth + 8, y + 4,
             flat ? companion::formatReal(value, 6) : tickLabel(value, step), tickStyle);
  }
  cairo_restore(cairo);
  double swatchTop = barTop + barHeight + 18;
  for (size_t index = 0; index < swatches.size(); ++index) {
    const Rect swatch{barLeft, swatchTop, barWidth, 16};
    // Moves on to the next swatch; the rectangle above already holds this one's position.
    swatchTop += 24.0 + 14.0 * double(labelLines[index].size() - 1);
    fillNodata(picture, swatch, swatches[index].kind);
    cairo_save(cairo);
    setColour(cairo, darkGrey);
    cairo_set_line_width(cairo, 1);
    cairo_rectangle(cairo, swatch.x - 0.5, swatch.y - 0.5, swatch.width + 1, swatch.height + 1);
    cairo_stroke(cairo);
    cairo_restore(cairo);
    for (size_t line = 0; line < labelLines[index].size(); ++line)
      drawText(picture, textX, swatch.y + 12 + 14.0 * double(line), labelLines[index][line],
               tickStyle);
  }
}

// Here y is the baseline of the first entry, and the following ones are 20 pixels apart.
void drawKey(Picture& picture, double x, double y, std::span<const KeyEntry> entries,
             std::optional<Rgb> swatch) {
  for (size_t index = 0; index < entries.size(); ++index) {
    const double line = y + 20.0 * static_cast<double>(index);
    if (swatch) {
      // Painted before the marker so that it lies beneath. The 16-pixel square is centred on (x +
      // 6, line - 4), the marker's own position.
      picture.fillPixels({x - 2, line - 12, 16, 16}, [&](int, int) { return swatch; });
    }
    drawMarker(cairoOf(picture), x + 6, line - 4, entries[index].style);
    drawText(picture, x + 18, line, entries[index].label, {12, black, false, Align::Left});
  }
}

}  // namespace cokmap::draw
