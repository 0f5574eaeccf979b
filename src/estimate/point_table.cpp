/*
 * Reads a vector layer into memory as text fields plus one x and y per feature, and writes it back
 * with the estimates appended as extra columns. The reader rejects the whole source at the first
 * unusable point, so the writers can index fields, coordinates and estimates by one point number.
 * Field types travel as plain integers from the reader to the GeoPackage writer, which rebuilds
 * the fields from them. GDAL's printed messages are silenced, and its last one is added to errors
 * of opening and writing.
 */
#include "estimate/point_table.h"

#include <cmath>
#include <limits>
#include <memory>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "companion/csv.h"
#include "companion/number_format.h"
#include "input/variable_names.h"

namespace cokmap::estimate {
namespace {

namespace fs = std::filesystem;

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// GDAL's last error while this object lives, instead of printed.
class QuietErrors {
 public:
  QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietErrors() { CPLPopErrorHandler(); }
  // Handlers form a stack in GDAL, so a copy would pop one it never pushed.
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
  static std::string last() {
    // The quiet handler prints nothing, yet GDAL still records the message, so it can be fetched
    // here.
    const char* message = CPLGetLastErrorMsg();
    return message == nullptr || *message == '\0' ? std::string()
                                                  : std::string(" (") + message + ")";
  }
};

// A coordinate of a point: the field's number, in the program's single
// precision range.
double coordinate(const PointTable& table, size_t point, const char* axis, OGRFeature& feature,
                  int field) {
  const std::string text =
      feature.IsFieldSetAndNotNull(field) ? feature.GetFieldAsString(field) : "";
  const OGRFieldType type = feature.GetFieldDefnRef(field)->GetType();
  std::optional<double> value;
  // Numeric fields give their double directly; a field of another type has to parse as a real
  // number.
  if (type == OFTReal || type == OFTInteger || type == OFTInteger64) {
    if (feature.IsFieldSetAndNotNull(field)) value = feature.GetFieldAsDouble(field);
  } else {
    value = companion::parseReal(text);
  }
  if (!value || !std::isfinite(*value)) {
    throw PointTableError(table.placeOf(point) + ": " + axis + " '" + text + "' is not a number");
  }
  return *value;
}

int fieldIndex(OGRFeatureDefn& definition, const std::string& name, const std::string& source,
               const char* option) {
  const int index = definition.GetFieldIndex(name.c_str());
  if (index < 0) {
    throw PointTableError(std::string(option) + " " + name + ": " + source +
                          " has no field of that name");
  }
  return index;
}

// A field named `name` in any case, or -1.
int fieldNamed(OGRFeatureDefn& definition, std::string_view name) {
  for (int index = 0; index < definition.GetFieldCount(); ++index)
    if (EQUAL(definition.GetFieldDefn(index)->GetNameRef(), std::string(name).c_str()))
      return index;
  return -1;
}

}  // namespace

std::string PointTable::placeOf(size_t point) const {
  // A CSV's first line is its header.
  if (driverName == "CSV") return sourceName + " line " + std::to_string(point + 2);
  return sourceName + " feature " + std::to_string(point + 1);
}

PointTable readPointTable(const std::string& path, const std::optional<std::string>& xField,
                          const std::optional<std::string>& yField) {
  GDALAllRegister();
  // Declared before the dataset, so it is destroyed after it and messages from closing stay quiet
  // too.
  const QuietErrors quiet;
  Dataset source(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!source) {
    throw PointTableError("cannot open " + path +
                          " as a table of points (CSV, GeoPackage, "
                          "shapefile or another OGR source)" +
                          QuietErrors::last());
  }
  if (source->GetLayerCount() < 1) throw PointTableError(path + ": no layer of points");
  OGRLayer& layer = *source->GetLayer(0);
  PointTable table;
  table.sourceName = path;
  // Needed before any feature is read, because placeOf chooses between line and feature numbers by
  // it.
  table.driverName = source->GetDriver() != nullptr ? source->GetDriver()->GetDescription() : "";
  OGRFeatureDefn& definition = *layer.GetLayerDefn();
  for (int index = 0; index < definition.GetFieldCount(); ++index) {
    const OGRFieldDefn& field = *definition.GetFieldDefn(index);
    table.fields.push_back({field.GetNameRef(), field.GetType(), field.GetSubType(),
                            field.GetWidth(), field.GetPrecision()});
  }
  if (const OGRSpatialReference* crs = layer.GetSpatialRef()) {
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2018", nullptr};
    crs->exportToWkt(&wkt, options);
    // Left unset when the export yields nothing, and writing then falls back on the caller's CRS.
    if (wkt != nullptr) table.crsWkt = wkt;
    CPLFree(wkt);
  }

  // The coordinates' fields: as named, else the geometry, else x and y.
  int xIndex = -1, yIndex = -1;
  // Both names come together or not at all: yField is dereferenced on the strength of xField
  // alone.
  if (xField) {
    xIndex = fieldIndex(definition, *xField, path, "--x");
    yIndex = fieldIndex(definition, *yField, path, "--y");
  } else if (definition.GetGeomFieldCount() == 0) {
    // Looked for only in a layer without a geometry column; where there is one, a feature lacking
    // a geometry is an error even if x and y fields exist.
    xIndex = fieldNamed(definition, "x");
    yIndex = fieldNamed(definition, "y");
    if (xIndex < 0 || yIndex < 0) {
      throw PointTableError(path +
                            ": no point geometry and no fields x and y: name the coordinates' "
                            "fields with --x and --y");
    }
  }

  layer.ResetReading();
  while (std::unique_ptr<OGRFeature> feature{layer.GetNextFeature()}) {
    // Taken before the row is appended, so it is the row's own index and matches the entries later
    // pushed to x and y.
    const size_t point = table.values.size();
    std::vector<std::optional<std::string>> values;
    for (int index = 0; index < definition.GetFieldCount(); ++index) {
      if (feature->IsFieldSetAndNotNull(index))
        values.emplace_back(feature->GetFieldAsString(index));
      else
        values.emplace_back();
    }
    table.values.push_back(std::move(values));
    double x = 0, y = 0;
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (xIndex >= 0) {
      x = coordinate(table, point, "X", *feature, xIndex);
      y = coordinate(table, point, "Y", *feature, yIndex);
    } else {
      const OGRPoint* at = geometry == nullptr ? nullptr : geometry->toPoint();
      // wkbFlatten drops the Z and M flags, so a point with a height passes and only its X and Y
      // are used; a multipoint is refused even if it holds a single point.
      if (geometry == nullptr || wkbFlatten(geometry->getGeometryType()) != wkbPoint ||
          geometry->IsEmpty()) {
        throw PointTableError(
            table.placeOf(point) + ": " +
            (geometry == nullptr
                 ? std::string("no geometry")
                 : std::string("a ") + geometry->getGeometryName() + ", not a point") +
            " (--x and --y name coordinate fields instead)");
      }
      x = at->getX();
      y = at->getY();
      if (!std::isfinite(x) || !std::isfinite(y))
        throw PointTableError(table.placeOf(point) + ": the point's coordinates are not finite");
    }
    // The program holds coordinates in single precision.
    constexpr double largest = std::numeric_limits<float>::max();
    // estimatePoints casts these doubles to float, where a value such as 1e39 has no finite
    // counterpart. The table itself keeps the doubles, so a GeoPackage gets its points unrounded.
    if (std::fabs(x) > largest || std::fabs(y) > largest) {
      throw PointTableError(table.placeOf(point) + ": X " + companion::formatRoundTrip(x) + ", Y " +
                            companion::formatRoundTrip(y) +
                            " lies beyond the single-precision range of the program's coordinates");
    }
    table.x.push_back(x);
    table.y.push_back(y);
  }
  return table;
}

// Only the name is looked at, in any case: out.CSV is a CSV, while out.txt or a name without an
// extension throws.
TableFormat tableFormatOf(const fs::path& output) {
  const std::string extension = output.extension().string();
  if (EQUAL(extension.c_str(), ".csv")) return TableFormat::Csv;
  if (EQUAL(extension.c_str(), ".gpkg")) return TableFormat::GeoPackage;
  throw companion::UsageError("-o " + output.string() +
                              ": the estimates at points are written as .csv or .gpkg");
}

// For names {"Cu", ""} and nv = 2 the result is Cu_estimate, Cu_variance, variable2_estimate,
// variable2_variance, total_variance. The writers pair a point's value c with column c, so their
// values must follow this alternating order, whereas nodeBandValues puts all estimates before the
// variances.
std::vector<std::string> estimateColumns(const std::vector<std::string>& names, int32_t nv) {
  std::vector<std::string> columns;
  for (int32_t k = 1; k <= nv; ++k) {
    const bool named = static_cast<size_t>(k) <= names.size() && !names[k - 1].empty();
    const std::string name = named ? names[k - 1] : "variable" + std::to_string(k);
    columns.push_back(name + "_estimate");
    columns.push_back(name + "_variance");
  }
  columns.push_back("total_variance");
  return columns;
}

namespace {

// Compares without case because SQLite, beneath a GeoPackage, treats CU_estimate and Cu_estimate
// as the same column; the rule is applied to CSV output as well.
void requireNewColumns(const PointTable& table, const std::vector<std::string>& columns) {
  for (const std::string& column : columns)
    for (const PointField& field : table.fields)
      if (EQUAL(field.name.c_str(), column.c_str()))
        throw PointTableError(table.sourceName + " has a field " + field.name +
                              " already: the estimates' column " + column + " would repeat it");
}

void writeCsv(const PointTable& table, const std::vector<std::string>& columns,
              std::span<const float> values, std::ostream& out) {
  companion::CsvWriter csv(out);
  std::vector<std::string> record;
  for (const PointField& field : table.fields) record.push_back(field.name);
  record.insert(record.end(), columns.begin(), columns.end());
  csv.record(record);
  for (size_t point = 0; point < table.values.size(); ++point) {
    record.clear();
    // A null and an empty text both become an empty cell, a difference that only the GeoPackage
    // keeps.
    for (const std::optional<std::string>& value : table.values[point])
      record.push_back(value.value_or(""));
    for (size_t column = 0; column < columns.size(); ++column) {
      // Rows lie end to end: with 3 columns, column 1 of point 2 is entry 7.
      const float value = values[point * columns.size() + column];
      record.push_back(std::isfinite(value) ? companion::formatRoundTrip(value) : "");
    }
    csv.record(record);
  }
}

void writeGeoPackage(const PointTable& table, const std::vector<std::string>& columns,
                     std::span<const float> values, const fs::path& file,
                     const std::string& layerName, const std::optional<std::string>& crsWkt) {
  const QuietErrors quiet;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  if (driver == nullptr) throw PointTableError("GDAL has no GeoPackage driver");
  // The reserved empty file is no GeoPackage: the driver makes its own.
  std::error_code error;
  // The error code only keeps remove from throwing; what is checked is whether Create succeeds.
  fs::remove(file, error);
  Dataset out(driver->Create(file.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  // Builds the exception and leaves the throw to the caller. GDAL's last message is read at that
  // moment, so it has to be called before another GDAL call replaces it.
  const auto failed = [&file](const std::string& what) {
    return PointTableError("cannot write " + file.string() + ": " + what + QuietErrors::last());
  };
  if (!out) throw failed("GDAL cannot make a GeoPackage there");
  OGRSpatialReference crs;
  // The source's own CRS wins over the one passed in.
  const std::optional<std::string>& wkt = table.crsWkt ? table.crsWkt : crsWkt;
  if (wkt) {
    crs.importFromWkt(wkt->c_str());
    // Without this a CRS defined latitude first, such as EPSG:4326, would have x taken as
    // latitude.
    crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  }
  OGRLayer* layer = out->CreateLayer(layerName.c_str(), wkt ? &crs : nullptr, wkbPoint, nullptr);
  if (layer == nullptr) throw failed("the layer cannot be made");
  // Created in table order and ahead of the estimates, so that index f in the table is index f in
  // the layer.
  for (const PointField& field : table.fields) {
    OGRFieldDefn definition(field.name.c_str(), static_cast<OGRFieldType>(field.type));
    definition.SetSubType(static_cast<OGRFieldSubType>(field.subType));
    definition.SetWidth(field.width);
    definition.SetPrecision(field.precision);
    if (layer->CreateField(&definition) != OGRERR_NONE) throw failed("field " + field.name);
  }
  for (const std::string& column : columns) {
    OGRFieldDefn definition(column.c_str(), OFTReal);
    if (layer->CreateField(&definition) != OGRERR_NONE) throw failed("field " + column);
  }
  const int first = static_cast<int>(table.fields.size());
  // One transaction covers all the inserts, sparing SQLite a commit per feature.
  if (layer->StartTransaction() != OGRERR_NONE) throw failed("no transaction");
  for (size_t point = 0; point < table.values.size(); ++point) {
    OGRFeature feature(layer->GetLayerDefn());
    for (size_t field = 0; field < table.fields.size(); ++field) {
      const std::optional<std::string>& value = table.values[point][field];
      // OGR converts the text back to the type given to the field above; a null stays distinct
      // from an empty text.
      if (value)
        feature.SetField(static_cast<int>(field), value->c_str());
      else
        feature.SetFieldNull(static_cast<int>(field));
    }
    for (size_t column = 0; column < columns.size(); ++column) {
      const float value = values[point * columns.size() + column];
      if (std::isfinite(value))
        feature.SetField(first + static_cast<int>(column), static_cast<double>(value));
      else
        feature.SetFieldNull(first + static_cast<int>(column));
    }
    OGRPoint at(table.x[point], table.y[point]);
    feature.SetGeometry(&at);
    if (layer->CreateFeature(&feature) != OGRERR_NONE)
      throw failed("the feature of " + table.placeOf(point));
  }
  if (layer->CommitTransaction() != OGRERR_NONE) throw failed("the features");
  // The closer discards GDALClose's result, so the last error is the only sign of a failed close;
  // it is cleared first so that an earlier message is not taken for one.
  CPLErrorReset();
  out.reset();  // closes the file: everything is on disk now
  if (CPLGetLastErrorType() >= CE_Failure) throw failed("closing");
}

}  // namespace

void writePointTable(const PointTable& table, const std::vector<std::string>& columns,
                     std::span<const float> values, const fs::path& output,
                     const std::optional<std::string>& crsWkt, companion::PendingOutputs& outputs) {
  // Checked before the output is added, so a name clash leaves no pending file behind.
  requireNewColumns(table, columns);
  companion::AtomicOutputFile& file = outputs.add(output);
  if (tableFormatOf(output) == TableFormat::Csv) {
    writeCsv(table, columns, values, file.stream());
  } else {
    // The layer is named after the file, not its temporary name.
    writeGeoPackage(table, columns, values, file.temporaryPath(), output.stem().string(), crsWkt);
  }
}

}  // namespace cokmap::estimate
