#include "mapping/raster_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <ostream>
#include <string_view>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "companion/number_format.h"
#include "companion/progress.h"
#include "mapping/creation_options.h"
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

// A band whose blocks of rows are read from the job's BandBlocks when GDAL
// asks for them: nothing of it is held but the blocks in GDAL's cache.
class BlockBand : public GDALRasterBand {
 public:
  BlockBand(GDALDataset* dataset, int number, const BandBlocks& blocks, size_t source,
            int32_t blockRows, const std::string& description, std::string& failure)
      : blocks_(blocks), source_(source), failure_(failure) {
    poDS = dataset;
    nBand = number;
    nRasterXSize = dataset->GetRasterXSize();
    nRasterYSize = dataset->GetRasterYSize();
    eDataType = GDT_Float32;
    nBlockXSize = nRasterXSize;
    nBlockYSize = blockRows;
    SetDescription(description.c_str());
  }

  CPLErr IReadBlock(int, int blockRow, void* data) override {
    const int32_t first = blockRow * nBlockYSize;
    try {
      blocks_.read(source_, first, std::min(nBlockYSize, nRasterYSize - first),
                   static_cast<float*>(data));
    } catch (const RasterWriteError& error) {
      if (failure_.empty()) failure_ = error.what();
      CPLError(CE_Failure, CPLE_FileIO, "%s", error.what());
      return CE_Failure;
    }
    return CE_None;
  }
  double GetNoDataValue(int* found) override {
    if (found != nullptr) *found = TRUE;
    return nodataValue;
  }

 private:
  const BandBlocks& blocks_;
  size_t source_;
  std::string& failure_;
};

// The source of every CreateCopy: the bands `sources` of the job's
// blocks, with georeferencing, band descriptions and nodata.
class BlockDataset : public GDALDataset {
 public:
  BlockDataset(const DeckGrid& deck, const BandBlocks& blocks, const std::vector<size_t>& sources,
               const std::vector<std::string>& descriptions, int32_t blockRows,
               const RasterTarget& target)
      : transform_(geotransform(deck)) {
    nRasterXSize = deck.columnCount;
    nRasterYSize = deck.rowCount;
    if (target.crsWkt) {
      crs_.importFromWkt(target.crsWkt->c_str());
      crs_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    hasCrs_ = target.crsWkt.has_value();
    for (size_t index = 0; index < sources.size(); ++index) {
      const int number = static_cast<int>(index) + 1;
      SetBand(number, new BlockBand(this, number, blocks, sources[index], blockRows,
                                    descriptions[sources[index]], failure_));
    }
  }

  CPLErr GetGeoTransform(double* transform) override {
    std::copy(transform_.begin(), transform_.end(), transform);
    return CE_None;
  }
  const OGRSpatialReference* GetSpatialRef() const override { return hasCrs_ ? &crs_ : nullptr; }
  // Why the bands could not be read, when they could not.
  const std::string& failure() const { return failure_; }

 private:
  std::vector<double> transform_;
  OGRSpatialReference crs_;
  bool hasCrs_ = false;
  std::string failure_;
};

// GDAL's block cache bounded while this object lives: what the process had
// before is put back, for a caller (the Python module) that uses GDAL too.
class CacheBound {
 public:
  explicit CacheBound(int64_t bytes) : before_(GDALGetCacheMax64()) { GDALSetCacheMax64(bytes); }
  ~CacheBound() { GDALSetCacheMax64(before_); }
  CacheBound(const CacheBound&) = delete;
  CacheBound& operator=(const CacheBound&) = delete;

 private:
  GIntBig before_;
};

int progressCallback(double done, const char*, void* data) {
  static_cast<companion::ProgressLine*>(data)->update(static_cast<int64_t>(done * 1000), 1000);
  return TRUE;
}

// Whether `file` holds `name` anywhere (a header that names its data by the
// staging directory's path).
bool holds(const fs::path& file, const std::string& name) {
  std::ifstream in(file, std::ios::binary);
  std::string window;
  std::vector<char> chunk(1 << 20);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    // The end of the previous chunk goes along, for a name cut in two.
    window.erase(0, window.size() > name.size() ? window.size() - name.size() : 0);
    window.append(chunk.data(), got);
    if (window.find(name) != std::string::npos) return true;
  }
  return false;
}

// One CreateCopy to `target`. The driver writes into a staging directory of
// its own, under the final names, so that a header that names its data
// files (ERS, ILWIS, PDS4, ISIS3, ENVI) names them as they will be; every
// file it made there is then adopted into the target's directory. Returns
// false, leaving nothing behind, when the driver refused it; the reason is
// in `messages`.
bool copyTo(GDALDriver& driver, GDALDataset& source, const fs::path& target,
            const RasterTarget& settings, companion::PendingOutputs& outputs,
            GdalMessages& messages, bool showProgress, int expectedBands) {
  const fs::path staging = outputs.stagingDirectory(target.parent_path());
  const fs::path written = staging / target.filename();
  const Options options(settings.creationOptions);
  companion::ProgressLine progress = companion::ProgressLine::forStandardError(!showProgress);
  Dataset dataset(driver.CreateCopy(written.c_str(), &source, TRUE, options.list,
                                    progress.enabled() ? progressCallback : GDALDummyProgress,
                                    &progress));
  bool ok = static_cast<bool>(dataset);
  if (dataset) {
    // A driver that holds fewer bands than it was given is one for one
    // band per file.
    ok = dataset->GetRasterCount() == expectedBands;
    // ENVI's header describes the raster by the path it was written to,
    // the staging directory's: it gets the name it lands under.
    if (settings.driverName == "ENVI") dataset->SetDescription(target.filename().c_str());
    dataset.reset();  // closes the file: everything is on disk now
    ok = ok && messages.failures().empty();
  }
  progress.finish();
  std::error_code error;
  if (!ok) {
    fs::remove_all(staging, error);
    return false;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(staging, error)) {
    if (!entry.is_regular_file(error)) {
      throw RasterWriteError("GDAL's " + settings.driverName + " driver made " +
                             entry.path().filename().string() +
                             ", not a file: cokmap-map writes rasters of files only");
    }
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  const std::string stagingName = staging.filename().string();
  for (const fs::path& file : files) {
    if (holds(file, stagingName)) {
      throw RasterWriteError("GDAL's " + settings.driverName + " driver wrote the path of " +
                             staging.string() + " into " + file.filename().string() +
                             ": its files would not find each other where they land");
    }
  }
  for (const fs::path& file : files) outputs.adopt(file, target.parent_path() / file.filename());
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
  checkCreationOptions(name, creationOptions);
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
  // netCDF's history attribute records the path it was written to, the
  // staging directory's.
  if (name == "netCDF" && !given("WRITE_GDAL_HISTORY"))
    target.creationOptions.push_back("WRITE_GDAL_HISTORY=NO");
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

void writeRaster(const DeckGrid& deck, const BandBlocks& blocks,
                 const std::vector<std::string>& descriptions, int64_t budget,
                 const RasterTarget& target, const fs::path& directory,
                 companion::PendingOutputs& outputs, std::ostream& notes, bool showProgress,
                 const fs::path& wholeFile, std::string_view command) {
  const CacheBound cache(budget);
  const int32_t blockRows =
      rowsInBudget(budget, descriptions.size(), deck.columnCount, deck.rowCount);
  GdalMessages messages;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(target.driverName.c_str());
  std::vector<size_t> all(descriptions.size());
  std::iota(all.begin(), all.end(), size_t{0});
  {
    BlockDataset source(deck, blocks, all, descriptions, blockRows, target);
    const fs::path whole =
        directory /
        (wholeFile.empty() ? fs::path(withExtension("cokmap", target.extension)) : wholeFile);
    if (copyTo(*driver, source, whole, target, outputs, messages, showProgress,
               static_cast<int>(all.size()))) {
      for (const std::string& warning : messages.warnings())
        notes << command << ": GDAL: " << warning << "\n";
      return;
    }
    if (!source.failure().empty()) throw RasterWriteError(source.failure());
  }
  const std::string multiBandFailure = messages.failures();
  messages.clear();
  if (target.driverName == "AAIGrid" && deck.incrementX != deck.incrementY) {
    notes << command
          << ": note: the increments on X and Y differ (" +
                 companion::formatReal(deck.incrementX, 9) + " and " +
                 companion::formatReal(deck.incrementY, 9) +
                 "): an ESRI ASCII grid then gets 'dx' and 'dy' instead of 'cellsize', which most "
                 "readers of that format do not accept\n";
  }
  const int32_t bandBlockRows = rowsInBudget(budget, 1, deck.columnCount, deck.rowCount);
  for (size_t band = 0; band < all.size(); ++band) {
    BlockDataset source(deck, blocks, {band}, descriptions, bandBlockRows, target);
    const fs::path file =
        directory / withExtension(bandFileStem(deck.variableCount, descriptions.size(), band),
                                  target.extension);
    if (!copyTo(*driver, source, file, target, outputs, messages, showProgress, 1)) {
      if (!source.failure().empty()) throw RasterWriteError(source.failure());
      const std::string reason = messages.failures();
      throw RasterWriteError("GDAL's " + target.driverName + " driver could not write " +
                             file.string() + (reason.empty() ? std::string() : ": " + reason) +
                             (multiBandFailure.empty() || multiBandFailure == reason
                                  ? std::string()
                                  : " (with every band in one file: " + multiBandFailure + ")"));
    }
  }
  for (const std::string& warning : messages.warnings())
    notes << command << ": GDAL: " << warning << "\n";
}

void writeRaster(const DeckGrid& deck, const ResultBands& bands, const RasterTarget& target,
                 const fs::path& directory, companion::PendingOutputs& outputs, std::ostream& notes,
                 bool showProgress, const fs::path& wholeFile) {
  const HeldBands held(bands, deck.columnCount);
  writeRaster(deck, held, bands.descriptions, defaultBlockBudget, target, directory, outputs, notes,
              showProgress, wholeFile);
}

}  // namespace cokmap::mapping
