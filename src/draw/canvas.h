#pragma once
// The cairo side of a Picture, for the drawing module's own files: the
// public header (draw/draw.h) keeps cairo out of the commands that draw.

#include <cairo.h>

#include "draw/draw.h"

namespace cokmap::draw {

// An RGB24 image surface and a context drawing on it, destroyed together.
struct Canvas {
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_surface_t* surface;
  cairo_t* cairo;
};

// For drawing anything cairo offers; leave the state (clip, source,
// transformation) as it was found: use cairo_save / cairo_restore.
inline cairo_t* cairoOf(const Picture& picture) { return picture.canvas().cairo; }

}  // namespace cokmap::draw
