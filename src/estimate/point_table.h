#pragma once
// The points of --at: any OGR vector source in, a CSV or a GeoPackage out.
//
// The points are read whole (a table of points, not a grid): each
// feature's fields as the source holds them, and its coordinates from
// the fields named by --x and --y, else from its point geometry, else
// from fields named x and y (any case). The table written holds the
// input's fields first, in the input's order, then per variable
// "<name>_estimate" and "<name>_variance", then "total_variance"; a
// value that is not estimable is empty (CSV) or null (GeoPackage).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "companion/command_error.h"
#include "companion/pending_outputs.h"

namespace cokmap::estimate {

// A source or a table that cannot be used; the message is complete.
class PointTableError : public companion::CommandError {
 public:
  explicit PointTableError(const std::string& message) : companion::CommandError(message) {}
};

struct PointField {
  std::string name;
  int type = 0;  // OGRFieldType
  int subType = 0;
  int width = 0;
  int precision = 0;
};

struct PointTable {
  std::string sourceName;  // as named on the command line
  std::string driverName;  // GDAL's name of the source's format
  std::vector<PointField> fields;
  // Per point, in the source's order: the fields' texts (nothing for a
  // null) and the coordinates (a GeoPackage's point geometry).
  std::vector<std::vector<std::optional<std::string>>> values;
  std::vector<double> x, y;
  std::optional<std::string> crsWkt;  // the layer's, if it has one
  // Where point t is in the source, for messages: "stations.csv line 4".
  std::string placeOf(size_t point) const;
};

// Reads the first layer of the source `path`; `xField` and `yField` name
// the coordinates' fields (both or neither). Throws PointTableError naming
// the source, the line or feature and the value.
PointTable readPointTable(const std::string& path, const std::optional<std::string>& xField,
                          const std::optional<std::string>& yField);

// The formats a table is written in, by the extension of its name.
enum class TableFormat { Csv, GeoPackage };
// Throws companion::UsageError for another extension.
TableFormat tableFormatOf(const std::filesystem::path& output);

// The new columns' names for variables named `names` (entry K - 1; empty:
// "variable<K>"): "<name>_estimate", "<name>_variance" per variable, in
// that order, then "total_variance".
std::vector<std::string> estimateColumns(const std::vector<std::string>& names, int32_t nv);

// Writes `table` with `columns` (estimateColumns) of `values` (per point,
// columns.size() values, NaN for none) to `output`, under a temporary
// name added to `outputs`. `crsWkt` is the GeoPackage's CRS when the
// source has none.
void writePointTable(const PointTable& table, const std::vector<std::string>& columns,
                     std::span<const float> values, const std::filesystem::path& output,
                     const std::optional<std::string>& crsWkt, companion::PendingOutputs& outputs);

}  // namespace cokmap::estimate
