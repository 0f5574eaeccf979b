/*
 * Keeps a picture in memory as a cairo image, lets callers read, fill and paste pixels, and writes
 * it as PNG. Picture owns a Canvas, which owns the cairo surface and the context drawing on it.
 * Code that touches the pixel memory directly first flushes cairo's pending drawing, and after
 * writing marks the changed area dirty. Cairo reports failure by a status, which is turned into an
 * exception when a picture is made or written.
 */
#include "draw/draw.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "companion/output_file.h"
#include "draw/canvas.h"

namespace cokmap::draw {
namespace {

void check(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string(what) + ": " + cairo_status_to_string(status));
  }
}

// The closure is the stream whose address writePng passes. A failed write goes back through cairo
// as a status, and check then throws.
cairo_status_t writeToStream(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::ostream*>(closure);
  out->write(reinterpret_cast<const char*>(data), length);
  return *out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// RGB24 keeps each pixel in one native 32-bit word, 0x00RRGGBB.
uint32_t packed(Rgb colour) {
  return (uint32_t{colour.red} << 16) | (uint32_t{colour.green} << 8) | colour.blue;
}

}  // namespace

// The context is made from the surface, so the surface must be initialised first. Cairo returns an
// object in an error state instead of null; the Picture constructor tests both.
Canvas::Canvas(int width, int height)
    : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
      cairo(cairo_create(surface)) {}

Canvas::~Canvas() {
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
}

Picture::Picture(int width, int height)
    : width_(width), height_(height), canvas_(std::make_unique<Canvas>(width, height)) {
  check(cairo_surface_status(canvas_->surface), "cannot make a picture");
  check(cairo_status(canvas_->cairo), "cannot draw a picture");
  // A new RGB24 surface is black, so it is painted white. White also stays the context's source
  // colour until a later drawing sets its own.
  cairo_set_source_rgb(canvas_->cairo, 1, 1, 1);
  cairo_paint(canvas_->cairo);
}

Picture::~Picture() = default;

// The moved-from picture keeps its width and height but has no canvas, so it may only be destroyed
// or assigned to.
Picture::Picture(Picture&& other) noexcept = default;

Rgb Picture::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    throw std::out_of_range("pixel outside the picture");
  }
  cairo_surface_flush(canvas_->surface);
  const unsigned char* data = cairo_image_surface_get_data(canvas_->surface);
  const int stride = cairo_image_surface_get_stride(canvas_->surface);
  // The stride counts bytes and may exceed four times the width, so the row is found in bytes
  // before x counts words.
  const uint32_t word =
      reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x];
  return {static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
          static_cast<uint8_t>(word)};
}

// An empty result from colourAt leaves the pixel as it was.
void Picture::fillPixels(const Rect& area,
                         const std::function<std::optional<Rgb>(int, int)>& colourAt) {
  const auto [x0, y0, x1, y1] = pixelsOf(area, width_, height_);
  if (x0 >= x1 || y0 >= y1) return;
  cairo_surface_flush(canvas_->surface);
  unsigned char* data = cairo_image_surface_get_data(canvas_->surface);
  const int stride = cairo_image_surface_get_stride(canvas_->surface);
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = x0; x < x1; ++x) {
      if (const std::optional<Rgb> colour = colourAt(x, y)) row[x] = packed(*colour);
    }
  }
  cairo_surface_mark_dirty_rectangle(canvas_->surface, x0, y0, x1 - x0, y1 - y0);
}

// Takes the pixels whose centres lie in the area, clipped to the picture, with the upper bounds
// excluded. From x 10.2 and width 5 come bounds 10 and 15, so pixels 10 to 14. Areas that share an
// edge therefore neither overlap nor leave a gap.
Picture::PixelBox Picture::pixelsOf(const Rect& area, int width, int height) {
  return {std::max(0, static_cast<int>(std::ceil(area.x - 0.5))),
          std::max(0, static_cast<int>(std::ceil(area.y - 0.5))),
          std::min(width, static_cast<int>(std::ceil(area.x + area.width - 0.5))),
          std::min(height, static_cast<int>(std::ceil(area.y + area.height - 0.5)))};
}

void Picture::writePng(std::ostream& out) const {
  cairo_surface_flush(canvas_->surface);
  check(cairo_surface_write_to_png_stream(canvas_->surface, writeToStream, &out),
        "cannot write PNG");
}

void Picture::savePng(const std::filesystem::path& target, bool force) const {
  companion::AtomicOutputFile file(target, force);
  writePng(file.stream());
  // Reached only when writePng has not thrown.
  file.commit();
}

// The save and restore put back the target's own source, which the pasted surface replaces.
void paste(Picture& target, const Picture& source, int x, int y) {
  cairo_t* cr = cairoOf(target);
  cairo_save(cr);
  cairo_set_source_surface(cr, source.canvas().surface, x, y);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Pictures of 300 by 200 and 200 by 250 give 500 by 250, white below the shorter one.
Picture sideBySide(const Picture& left, const Picture& right) {
  Picture whole(left.width() + right.width(), std::max(left.height(), right.height()));
  paste(whole, left, 0, 0);
  paste(whole, right, left.width(), 0);
  return whole;
}

// Call this only when no cairo object is alive any more. Cairo goes first because its cached fonts
// hold Fontconfig patterns.
void releaseDrawingCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace cokmap::draw

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, which cairo's text calls, keeps its pattern cache until the
// process ends, by design; the leak checker would report it at every exit
// of a program that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
