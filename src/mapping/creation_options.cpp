#include "mapping/creation_options.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "mapping/raster_output.h"

namespace cokmap::mapping {
namespace {

// The options of GDAL's raster drivers that name a file (or hold options
// that may), as their creation option lists declare them.
constexpr std::string_view pathOptions[] = {
    "CACHEDSOURCE",    "COMPOSITION_FILE", "DATANAME",  "DEPENDENT_FILE",  "EXTERNAL_FILENAME",
    "GEOTIFF_OPTIONS", "IMAGE_FILENAME",   "INDEXNAME", "JAVASCRIPT_FILE", "LABEL",
    "RASTER_QML_PATH", "TEMPLATE",
};

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

void checkCreationOptions(const std::string& driverName, const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    const auto equals = option.find('=');
    const std::string name = upper(option.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
    // The listed ones, and any whose name says it names a file or a place
    // (WORLDFILE and PROFILE, a choice and a name of a kind, do not).
    const bool namesFile =
        std::find(std::begin(pathOptions), std::end(pathOptions), name) != std::end(pathOptions) ||
        name.ends_with("FILENAME") || name.ends_with("_FILE") || name.ends_with("_PATH") ||
        name.ends_with("_DIR") || name.ends_with("DIRECTORY");
    if (namesFile) {
      throw RasterSetupError("--co " + option + ": " + name +
                             " names a file, which would be read or written outside the output "
                             "directory; the raster's files are the " +
                             driverName + " driver's own, in the output directory");
    }
    if (option.find_first_of("/\\") != std::string::npos || value == "..") {
      throw RasterSetupError("--co " + option +
                             ": a creation option may not name a path (the raster's files are "
                             "written in the output directory only)");
    }
  }
}

}  // namespace cokmap::mapping
