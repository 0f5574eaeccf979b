#include "mapping/raster_output.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string_view>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "companion/number_format.h"
#include "companion/progress.h"
#include "mapping/map_pictures.h"

namespace cokmap::mapping {
namespace {

namespace fs = std::filesystem;

// GDAL's messages, collected while this object lives instead of printed,
// so that a failure is reported once, in the command's own words.
class GdalMessages {
 public:
  GdalMessages() { CPLPushErrorHandlerEx(&GdalMessages::collect, this); }
  ~GdalMessages() { CPLPopErrorHandler(); }
  GdalMessages(const GdalMessages&) = delete;
  GdalMessages& operator=(const GdalMessages&) = delete;

  // The failures' messages, joined; empty when there were none.
  std::string failures() const {
    std::string text;
    for (const auto& [level, message] : messages_) {
      if (level < CE_Failure) continue;
      if (!text.empty()) text += "; ";
      text += message;
    }
    return text;
  }
  // Warnings (an unknown creation option, a value the format rounds).
  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const auto& [level, message] : messages_) {
      if (level == CE_Warning) found.push_back(message);
    }
    return found;
  }
  void clear() { messages_.clear(); }

 private:
  static void CPL_STDCALL collect(CPLErr level, CPLErrorNum, const char* message) {
    auto* self = static_cast<GdalMessages*>(CPLGetErrorHandlerUserData());
    self->messages_.emplace_back(level, message == nullptr ? "" : message);
  }
  std::vector<std::pair<CPLErr, std::string>> messages_;
};

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

bool yes(const char* value) { return value != nullptr && EQUAL(value, "YES"); }

struct Options {
  explicit Options(const std::vector<std::string>& items) {
    for (const std::string& item : items) list = CSLAddString(list, item.c_str());
  }
  ~Options() { CSLDestroy(list); }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  char** list = nullptr;
};

// A MEM dataset over the job's own arrays (no copy), with georeferencing,
// band descriptions and nodata: the source of every CreateCopy.
Dataset memoryDataset(const DeckGrid& deck, std::vector<float*> bandData,
                      const std::vector<std::string>& descriptions, const RasterTarget& target) {
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  if (memory == nullptr) throw RasterWriteError("GDAL has no MEM driver");
  Dataset dataset(memory->Create("", deck.columnCount, deck.rowCount, 0, GDT_Float32, nullptr));
  if (!dataset) throw RasterWriteError("GDAL cannot make a dataset in memory");
  std::vector<double> transform = geotransform(deck);
  dataset->SetGeoTransform(transform.data());
  if (target.crsWkt) {
    OGRSpatialReference crs;
    crs.importFromWkt(target.crsWkt->c_str());
    crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    dataset->SetSpatialRef(&crs);
  }
  for (size_t band = 0; band < bandData.size(); ++band) {
    char pointer[64] = {};  // CPLPrintPointer writes no terminating zero
    CPLPrintPointer(pointer, bandData[band], sizeof(pointer));
    const std::string option = "DATAPOINTER=" + std::string(pointer);
    const Options options({option});
    if (dataset->AddBand(GDT_Float32, options.list) != CE_None) {
      throw RasterWriteError("GDAL cannot add a band to a dataset in memory");
    }
    GDALRasterBand* raster = dataset->GetRasterBand(static_cast<int>(band) + 1);
    raster->SetDescription(descriptions[band].c_str());
    raster->SetNoDataValue(nodataValue);
  }
  return dataset;
}

int progressCallback(double done, const char*, void* data) {
  static_cast<companion::ProgressLine*>(data)->update(static_cast<int64_t>(done * 1000), 1000);
  return TRUE;
}

// The files GDAL left beside `temporary` (a .prj, an .aux.xml): their names
// begin with the temporary file's stem and a point.
std::vector<fs::path> sidecarsOf(const fs::path& temporary) {
  std::vector<fs::path> found;
  const std::string prefix = temporary.stem().string() + ".";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temporary.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && entry.path() != temporary) found.push_back(entry.path());
  }
  return found;
}

void removeSidecars(const fs::path& temporary) {
  std::error_code error;
  for (const fs::path& path : sidecarsOf(temporary)) fs::remove(path, error);
}

// One CreateCopy into `target` (written under a temporary name). Returns
// false, leaving nothing behind, when the driver refused it; the reason is
// in `messages`.
bool copyTo(GDALDriver& driver, GDALDataset& source, const fs::path& target,
            const RasterTarget& settings, companion::PendingOutputs& outputs,
            GdalMessages& messages, bool showProgress, int expectedBands) {
  companion::AtomicOutputFile& file = outputs.add(target);
  const fs::path temporary = file.temporaryPath();
  const Options options(settings.creationOptions);
  companion::ProgressLine progress = companion::ProgressLine::forStandardError(!showProgress);
  Dataset written(driver.CreateCopy(temporary.c_str(), &source, TRUE, options.list,
                                    progress.enabled() ? progressCallback : GDALDummyProgress,
                                    &progress));
  bool ok = static_cast<bool>(written);
  if (written) {
    // A driver that holds fewer bands than it was given is one for one
    // band per file.
    ok = written->GetRasterCount() == expectedBands;
    written.reset();  // closes the file: everything is on disk now
    ok = ok && messages.failures().empty();
  }
  progress.finish();
  if (!ok) {
    file.discard();
    removeSidecars(temporary);
    return false;
  }
  // The extension of the temporary stem is the target's own: ".x.tmp-ab.prj" -> "x.prj".
  const std::string temporaryStem = temporary.stem().string();
  const std::string targetStem = target.stem().string();
  for (const fs::path& sidecar : sidecarsOf(temporary)) {
    const std::string suffix = sidecar.filename().string().substr(temporaryStem.size());
    outputs.adopt(sidecar, target.parent_path() / (targetStem + suffix));
  }
  return true;
}

std::string withExtension(const std::string& stem, const std::string& extension) {
  return extension.empty() ? stem : stem + "." + extension;
}

}  // namespace

RasterTarget resolveRasterTarget(const std::string& format, const std::optional<std::string>& crs,
                                 const std::vector<std::string>& creationOptions) {
  GDALAllRegister();
  GdalMessages messages;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(format.c_str());
  if (driver == nullptr || !yes(driver->GetMetadataItem(GDAL_DCAP_RASTER))) {
    throw RasterSetupError(
        "--format " + format +
        ": no GDAL raster driver of that name ('gdalinfo --formats' lists them)");
  }
  const std::string name = driver->GetDescription();
  if (name == "MEM" || name == "VRT" ||
      (!yes(driver->GetMetadataItem(GDAL_DCAP_CREATE)) &&
       !yes(driver->GetMetadataItem(GDAL_DCAP_CREATECOPY)))) {
    throw RasterSetupError("--format " + format + ": GDAL's " + name +
                           " driver cannot write raster files");
  }
  RasterTarget target;
  target.driverName = name;
  // A driver with several extensions (COG: "tif tiff") names the usual one first.
  const char* extension = driver->GetMetadataItem(GDAL_DMD_EXTENSION);
  const char* extensions = driver->GetMetadataItem(GDAL_DMD_EXTENSIONS);
  if (extension != nullptr && *extension != '\0') {
    target.extension = extension;
  } else if (extensions != nullptr) {
    const std::string_view list(extensions);
    target.extension = std::string(list.substr(0, list.find(' ')));
  }
  target.creationOptions = creationOptions;
  // Text formats (ESRI ASCII, XYZ) print a Float32 with 20 digits unless
  // told otherwise; 9 significant digits give back every value exactly.
  const char* known = driver->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
  const auto given = [&creationOptions](std::string_view name) {
    for (const std::string& option : creationOptions) {
      if (EQUALN(option.c_str(), name.data(), name.size()) && option.size() > name.size() &&
          option[name.size()] == '=') {
        return true;
      }
    }
    return false;
  };
  const std::string_view offered = known == nullptr ? "" : known;
  const bool takesDigits = offered.find("\"SIGNIFICANT_DIGITS\"") != std::string_view::npos ||
                           offered.find("'SIGNIFICANT_DIGITS'") != std::string_view::npos;
  if (takesDigits && !given("SIGNIFICANT_DIGITS") && !given("DECIMAL_PRECISION")) {
    target.creationOptions.push_back("SIGNIFICANT_DIGITS=9");
  }
  if (crs) {
    OGRSpatialReference reference;
    if (reference.SetFromUserInput(crs->c_str()) != OGRERR_NONE) {
      const std::string reason = messages.failures();
      throw RasterSetupError("--crs '" + *crs + "': not a CRS that GDAL and PROJ know" +
                             (reason.empty() ? "" : " (" + reason + ")"));
    }
    char* wkt = nullptr;
    const char* const wktOptions[] = {"FORMAT=WKT2_2018", nullptr};
    reference.exportToWkt(&wkt, wktOptions);
    target.crsWkt = std::string(wkt == nullptr ? "" : wkt);
    CPLFree(wkt);
  }
  return target;
}

std::vector<double> geotransform(const DeckGrid& deck) {
  const double west = deck.west.front();
  const double north = deck.north.front();
  return {west - deck.incrementX / 2,
          deck.incrementX,
          0.0,
          north + deck.incrementY / 2,
          0.0,
          -deck.incrementY};
}

void writeRaster(const DeckGrid& deck, ResultBands& bands, const RasterTarget& target,
                 const fs::path& directory, companion::PendingOutputs& outputs, std::ostream& notes,
                 bool showProgress) {
  for (std::vector<float>& band : bands.values) {
    for (float& value : band) {
      if (std::isnan(value)) value = static_cast<float>(nodataValue);
    }
  }
  GdalMessages messages;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(target.driverName.c_str());
  std::vector<float*> all;
  for (std::vector<float>& band : bands.values) all.push_back(band.data());
  {
    Dataset source = memoryDataset(deck, all, bands.descriptions, target);
    const fs::path whole = directory / withExtension("cokmap", target.extension);
    if (copyTo(*driver, *source, whole, target, outputs, messages, showProgress,
               static_cast<int>(all.size()))) {
      for (const std::string& warning : messages.warnings())
        notes << "cokmap-map: GDAL: " << warning << "\n";
      return;
    }
  }
  const std::string multiBandFailure = messages.failures();
  messages.clear();
  if (target.driverName == "AAIGrid" && deck.incrementX != deck.incrementY) {
    notes << "cokmap-map: note: the increments on X and Y differ (" +
                 companion::formatReal(deck.incrementX, 9) + " and " +
                 companion::formatReal(deck.incrementY, 9) +
                 "): an ESRI ASCII grid then gets 'dx' and 'dy' instead of 'cellsize', which most "
                 "readers of that format do not accept\n";
  }
  for (size_t band = 0; band < all.size(); ++band) {
    Dataset source = memoryDataset(deck, {all[band]}, {bands.descriptions[band]}, target);
    const fs::path file =
        directory / withExtension(fileStem(bands.descriptions[band]), target.extension);
    if (!copyTo(*driver, *source, file, target, outputs, messages, showProgress, 1)) {
      const std::string reason = messages.failures();
      throw RasterWriteError("GDAL's " + target.driverName + " driver could not write " +
                             file.string() + (reason.empty() ? std::string() : ": " + reason) +
                             (multiBandFailure.empty() || multiBandFailure == reason
                                  ? std::string()
                                  : " (with every band in one file: " + multiBandFailure + ")"));
    }
  }
  for (const std::string& warning : messages.warnings())
    notes << "cokmap-map: GDAL: " << warning << "\n";
}

}  // namespace cokmap::mapping
