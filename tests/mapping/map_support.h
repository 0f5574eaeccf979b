#pragma once
// Shared fixtures of the mapping tests: a scratch run directory made from
// a golden run (its deck and result files), the command run in-process,
// and a raster read back through GDAL's own reader.

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "draw/draw.h"
#include "support/process.h"

namespace cokmap::mapping::testing {

namespace fs = std::filesystem;

// tests/data/runs/NAME
fs::path goldenRun(const std::string& name);

// The deck (as deck.dat) and, from the golden run's expected files, the
// names in `files` (CONTOR.DAT, VARI.DAT, stdout.bin ...), copied into
// `directory`.
void copyRun(const std::string& name, const fs::path& directory,
             const std::vector<std::string>& files = {"CONTOR.DAT", "VARI.DAT"});

// One variable with values near ten million on four points, two nodes:
// every estimate overflows its 10 columns (asterisks), the variances fit.
inline constexpr const char* tenMillionDeck =
    "0 1 1 1\n1 2 100 200 100 100\n1 1 0 1 300 0 1 500\n"
    "9000000 50 20\n9500000 90 60\n9900000 20 100\n9100000 70 170\n0 0 0\n";

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// mapMain with `arguments`, the current directory unchanged.
CommandResult runMap(const std::vector<std::string>& arguments);

struct Raster {
  int columns = 0;
  int rows = 0;
  std::vector<double> geotransform;
  std::string crsAuthorityCode;  // "" without a CRS, "?" for a CRS without one
  std::string crsWkt;
  std::vector<std::string> descriptions;
  std::vector<double> nodata;              // per band
  std::vector<bool> hasNodata;             // per band
  std::vector<std::vector<float>> values;  // per band, row by row
};

// Opens `path` with GDAL and reads everything.
Raster readRaster(const fs::path& path);

// Whether the raster's CRS is the one `userInput` names (an ESRI .prj
// keeps no EPSG code, but the same definition).
bool sameCrs(const Raster& raster, const std::string& userInput);

// The fixed-field text of a record, column `first` (0-based), `width`
// wide, converted independently of the code under test: nothing for
// asterisks.
std::optional<float> printedValue(const std::string& record, size_t first, size_t width);

// The lines of a text file, line ends (CR LF) removed.
std::vector<std::string> lines(const fs::path& path);

// A PNG read back with cairo.
class Png {
 public:
  explicit Png(const fs::path& path)
      : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface_); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  draw::Rgb at(double x, double y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const auto word = reinterpret_cast<const uint32_t*>(
        data + static_cast<ptrdiff_t>(std::floor(y)) * stride)[static_cast<int>(std::floor(x))];
    return {static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word)};
  }

 private:
  cairo_surface_t* surface_;
};

}  // namespace cokmap::mapping::testing
