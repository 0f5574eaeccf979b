#pragma once
// The values of a covariate of the drift (variants/drift_spec.h) read from
// band 1 of a GDAL raster, at the data points and at the grid's nodes.
//
// The value at (x, y) is the one of the cell that holds the point, as gstat
// users take it with `extract`: x is the deck's WEST, y its NORTH, in the
// raster's georeferenced coordinates. A cell holds its west and north edges
// and not its east and south ones, so a point on the border of two cells
// takes the value of the cell east of it or south of it; the raster's own
// east and south edges belong to its last column and row, so that the whole
// extent is covered. A point outside the extent, on a cell of the band's
// nodata value, or on a NaN has no value.
//
// The raster is read by GDAL blocks, never whole: a reader keeps the
// blocks it used last, within a fixed budget of memory whatever the
// raster's size (defaultBlockCacheBytes, raised along rows of targets up
// to rowCacheBytes, below). A reader is for one thread (GDAL's handles are not shared):
// each thread opens its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "variants/covariate_table.h"
#include "variants/drift_spec.h"

namespace cokmap::variants {

// What a reader keeps of the raster by default: 32 MB of blocks; and at
// most, for the rows of targets: every block a row crosses up to 256 MB,
// so that the rows after it find them kept (on a raster of 256 x 256 tiles
// of 8-byte values, a row across 65 000 cells).
inline constexpr int64_t defaultBlockCacheBytes = int64_t{32} << 20;
inline constexpr int64_t rowCacheBytes = int64_t{256} << 20;

class CovariateRaster {
 public:
  // Opens band 1 of the raster `path`; `cacheBytes` bounds the blocks kept
  // (at least one block is), but for valuesAlongRow, which keeps every
  // block its row crosses, up to rowCacheBytes. Throws std::runtime_error naming the path when
  // GDAL cannot read it as a raster or it has no geotransform.
  explicit CovariateRaster(const std::string& path, int64_t cacheBytes = defaultBlockCacheBytes);
  ~CovariateRaster();
  CovariateRaster(CovariateRaster&&) noexcept;
  CovariateRaster& operator=(CovariateRaster&&) noexcept;

  const std::string& path() const;
  // The raster's CRS as WKT, empty when it has none.
  const std::string& crs() const;
  int32_t columnCount() const;
  int32_t rowCount() const;

  // Whether (x, y) lies in the raster's extent (its edges included).
  bool contains(double x, double y) const;
  // The value of the cell that holds (x, y); none outside the extent, on
  // the nodata value or on a NaN.
  std::optional<double> valueAt(double x, double y);
  // The values at (xs[j], y) into values[j], NaN where there is none: the
  // nodes of one grid row, read through the kept blocks. `values` has the
  // size of `xs`.
  void valuesAlongRow(double y, std::span<const double> xs, std::span<double> values);
  void valuesAlongRow(double y, std::span<const float> xs, std::span<double> values);

  // Why (x, y) has no value, for a message: "outside the raster dem.tif
  // (X 0 to 100, Y 0 to 50)" or "on a nodata cell of the raster dem.tif".
  std::string whyNoValue(double x, double y) const;

  // Blocks read from the file so far (each read once while it is kept).
  int64_t blocksRead() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The warning, a sentence without the command's name, for a raster whose
// CRS is not the deck's `deckCrs` (its values would be taken at the wrong
// places), naming the covariate, the raster and both CRSs; empty when they
// are the same, when either has none, or when GDAL cannot read one (the
// commands' own CRS checks, mapping/crs_checks.h, say so).
std::string rasterCrsWarning(const CovariateRaster& raster, const std::string& covariate,
                             const std::string& deckCrs);

// A data point where the covariates are taken: x its WEST, y its NORTH.
struct CovariatePoint {
  double x = 0;
  double y = 0;
};

// The values of the samples' fields that the caller has, by name: entry p
// of values the field's value at data point p + 1.
struct CovariateField {
  std::string name;
  std::vector<double> values;
};

// The covariate table of the data points `points` (point p + 1 at entry p)
// for the covariates of `spec`: each from the field of its name in
// `fields` when there is one, else its raster sampled at the points (its
// CRS held against `deckCrs`, the deck's, the warning added to `warnings`
// when they differ and `warnings` is given). Throws
// std::runtime_error for a covariate that is neither a field nor given a
// raster, and for a point without a value, naming the point (its number
// and coordinates), the covariate and the raster or the field.
CovariateTable dataCovariates(const DriftSpec& spec, std::span<const CovariatePoint> points,
                              std::span<const CovariateField> fields,
                              const std::string& deckCrs = "",
                              std::vector<std::string>* warnings = nullptr);

// The covariates of a drift at the grid's nodes, row by row: one raster
// reader for each covariate of the drift, for one thread.
class CovariateRows {
 public:
  // Opens the raster of every covariate of `spec`, each CRS held against
  // `deckCrs` (warnings()). Throws std::runtime_error for a covariate
  // given no raster (its values at the targets come from nowhere) and for
  // a raster GDAL cannot read.
  explicit CovariateRows(const DriftSpec& spec, const std::string& deckCrs = "",
                         int64_t cacheBytes = defaultBlockCacheBytes);

  // The covariates' names, in the order of DriftSpec::covariates().
  const std::vector<std::string>& names() const { return names_; }
  // values[c][j]: covariate c at node (xs[j], y), NaN where the raster has
  // no value there: the caller decides whether that is an error (say it
  // with message()) or a node without a result. Resizes `values`.
  void read(double y, std::span<const float> xs, std::vector<std::vector<double>>& values);
  // "node (X 181000, Y 333000): no value of covariate elev, outside the raster ..."
  std::string message(const std::string& target, double x, double y, std::size_t covariate) const;

  CovariateRaster& raster(std::size_t covariate) { return rasters_[covariate]; }
  // rasterCrsWarning's sentences for the rasters, for the caller to print.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> warnings_;
  std::vector<CovariateRaster> rasters_;
};

}  // namespace cokmap::variants
