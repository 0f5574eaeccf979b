#pragma once
// Shared fixtures of the mapping tests: a scratch run directory made from
// a golden run (its deck and result files), the command run in-process,
// and a raster read back through GDAL's own reader.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

}  // namespace cokmap::mapping::testing
