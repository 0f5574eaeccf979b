/*
 * Carries a mapping test from its inputs to values it can compare. The input files have to be in
 * place before the command runs, and its outcome comes back as a status and two captured texts. A
 * raster is copied whole into plain vectors and strings, so its GDAL dataset is closed before the
 * test looks at it, and the CRS comparison works from the stored WKT alone. Failed copies and
 * unreadable rasters throw; a failed command shows in its status.
 */
#include "mapping/map_support.h"

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "mapping/map_command.h"

namespace cokmap::mapping::testing {

fs::path goldenRun(const std::string& name) { return fs::path(COKMAP_TEST_DATA) / "runs" / name; }

void copyRun(const std::string& name, const fs::path& directory,
             const std::vector<std::string>& files) {
  // copy_file throws if the target exists, so a directory can take only one run.
  fs::copy_file(goldenRun(name) / "deck.dat", directory / "deck.dat");
  for (const std::string& file : files) {
    fs::copy_file(goldenRun(name) / "expected" / file, directory / file);
  }
}

CommandResult runMap(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  CommandResult result;
  result.status = mapMain(arguments, 1, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

Raster readRaster(const fs::path& path) {
  GDALAllRegister();
  GDALDataset* dataset = GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly));
  if (dataset == nullptr) throw std::runtime_error("GDAL cannot open " + path.string());
  Raster raster;
  raster.columns = dataset->GetRasterXSize();
  raster.rows = dataset->GetRasterYSize();
  // GDAL writes six doubles through the pointer, so the vector must have its full size first.
  raster.geotransform.resize(6);
  dataset->GetGeoTransform(raster.geotransform.data());
  if (const OGRSpatialReference* crs = dataset->GetSpatialRef()) {
    const char* code = crs->GetAuthorityCode(nullptr);
    raster.crsAuthorityCode = code == nullptr ? "?" : code;
    char* wkt = nullptr;
    crs->exportToWkt(&wkt);
    raster.crsWkt = wkt == nullptr ? "" : wkt;
    CPLFree(wkt);
  }
  // GDAL counts bands from 1, the vectors from 0: band 1 ends up in values[0].
  for (int band = 1; band <= dataset->GetRasterCount(); ++band) {
    GDALRasterBand* raw = dataset->GetRasterBand(band);
    raster.descriptions.emplace_back(raw->GetDescription());
    int has = 0;
    // The returned number means something only if `has` is set, hence the separate flag.
    raster.nodata.push_back(raw->GetNoDataValue(&has));
    raster.hasNodata.push_back(has != 0);
    std::vector<float> values(static_cast<size_t>(raster.columns) * raster.rows);
    if (raw->RasterIO(GF_Read, 0, 0, raster.columns, raster.rows, values.data(), raster.columns,
                      raster.rows, GDT_Float32, 0, 0, nullptr) != CE_None) {
      GDALClose(GDALDataset::ToHandle(dataset));
      throw std::runtime_error("GDAL cannot read " + path.string());
    }
    raster.values.push_back(std::move(values));
  }
  GDALClose(GDALDataset::ToHandle(dataset));
  return raster;
}

bool sameCrs(const Raster& raster, const std::string& userInput) {
  OGRSpatialReference got;
  OGRSpatialReference wanted;
  if (raster.crsWkt.empty() || got.importFromWkt(raster.crsWkt.c_str()) != OGRERR_NONE)
    return false;
  wanted.SetFromUserInput(userInput.c_str());
  // EQUIVALENT tolerates differences such as names, and the axis mapping, a matter of data order,
  // is left out of the comparison.
  const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", "CRITERION=EQUIVALENT",
                                 nullptr};
  return got.IsSame(&wanted, options) != 0;
}

std::optional<float> printedValue(const std::string& record, size_t first, size_t width) {
  // With first 10 and width 10 this takes characters 10 to 19; a shorter record gives what is
  // left, and one that ends before `first` throws.
  const std::string field = record.substr(first, width);
  if (field.find('*') != std::string::npos) return std::nullopt;
  return std::strtof(field.c_str(), nullptr);
}

std::vector<std::string> lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    found.push_back(line);
  }
  return found;
}

}  // namespace cokmap::mapping::testing
