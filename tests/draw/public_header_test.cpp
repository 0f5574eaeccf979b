// The drawing module's public header keeps cairo to itself (this file sees
// nothing else of the module), and what the commands compose from whole
// pictures.

#include <gtest/gtest.h>

#include <optional>

#include "draw/draw.h"

#ifdef CAIRO_H
#error "draw/draw.h includes <cairo.h>: cairo belongs in draw/canvas.h"
#endif

namespace cokmap::draw {
namespace {

Picture filled(int width, int height, Rgb colour) {
  Picture picture(width, height);
  picture.fillPixels({0, 0, double(width), double(height)},
                     [&](int, int) { return std::optional<Rgb>(colour); });
  return picture;
}

TEST(SideBySide, PutsTheRightPictureAfterTheLeftOneAtTheTop) {
  const Rgb red{200, 0, 0}, blue{0, 0, 200};
  const Picture whole = sideBySide(filled(3, 2, red), filled(4, 5, blue));
  ASSERT_EQ(whole.width(), 7);
  ASSERT_EQ(whole.height(), 5);
  EXPECT_EQ(whole.pixel(0, 0), red);
  EXPECT_EQ(whole.pixel(2, 1), red);
  EXPECT_EQ(whole.pixel(3, 0), blue);
  EXPECT_EQ(whole.pixel(6, 4), blue);
  EXPECT_EQ(whole.pixel(0, 2), white);  // below the shorter one
}

}  // namespace
}  // namespace cokmap::draw
