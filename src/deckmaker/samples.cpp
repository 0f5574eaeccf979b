#include "deckmaker/samples.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <sstream>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "companion/number_format.h"
#include "deckmaker/deck_error.h"
#include "deckmaker/field_expression.h"
#include "input/variable_names.h"

namespace cokmap::deckmaker {
namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

struct DatasetCloser {
  void operator()(void* dataset) const { GDALClose(dataset); }
};
struct FeatureDestroyer {
  void operator()(OGRFeatureH feature) const { OGR_F_Destroy(feature); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;
using Feature = std::unique_ptr<std::remove_pointer_t<OGRFeatureH>, FeatureDestroyer>;

// GDAL reports through a global handler; while one source is read its
// messages are kept quiet and the last one is taken into our own error.
class QuietErrors {
 public:
  QuietErrors() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietErrors() { CPLPopErrorHandler(); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
};

std::string crsText(OGRSpatialReferenceH srs) {
  if (srs == nullptr) return {};
  const char* authority = OSRGetAuthorityName(srs, nullptr);
  const char* code = OSRGetAuthorityCode(srs, nullptr);
  if (authority != nullptr && code != nullptr) return std::string(authority) + ":" + code;
  if (OSRAutoIdentifyEPSG(srs) == OGRERR_NONE) {
    authority = OSRGetAuthorityName(srs, nullptr);
    code = OSRGetAuthorityCode(srs, nullptr);
    if (authority != nullptr && code != nullptr) return std::string(authority) + ":" + code;
  }
  // Without an authority, the reference system's own name; GDAL's
  // placeholder for a source without one says nothing worth printing.
  const char* name = OSRGetName(srs);
  if (name == nullptr || std::string(name).rfind("Undefined", 0) == 0) return {};
  return name;
}

}  // namespace

std::string deckCrsText(const std::string& given, const std::string& own, std::string& note) {
  QuietErrors quiet;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  const bool known = OSRSetFromUserInput(srs, given.c_str()) == OGRERR_NONE;
  std::string text = known ? crsText(srs) : std::string();
  OSRDestroySpatialReference(srs);
  if (!known)
    throw DeckError("--crs '" + given + "': not a CRS that GDAL and PROJ know (" +
                    CPLGetLastErrorMsg() + ")");
  if (text.empty() || text == "unknown") {
    // No authority and no name (a PROJ string): the text itself, on one line.
    text.clear();
    for (char c : given) text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  }
  if (!own.empty() && own != text) note = "--crs " + text + " replaces the samples' own CRS " + own;
  return text;
}

namespace {

bool isCsv(GDALDatasetH dataset) {
  GDALDriverH driver = GDALGetDatasetDriver(dataset);
  return driver != nullptr && std::string(GDALGetDriverShortName(driver)) == "CSV";
}

// The value of one field: false when it is missing; throws when it is there
// but is not a number.
bool fieldValue(OGRFeatureH feature, int index, const std::string& where, const std::string& field,
                double& value) {
  if (!OGR_F_IsFieldSetAndNotNull(feature, index)) return false;
  OGRFieldDefnH definition = OGR_F_GetFieldDefnRef(feature, index);
  const OGRFieldType type = OGR_Fld_GetType(definition);
  if (type == OFTInteger || type == OFTInteger64 || type == OFTReal) {
    value = OGR_F_GetFieldAsDouble(feature, index);
    if (!std::isfinite(value)) return false;
    return true;
  }
  const std::string text = trim(OGR_F_GetFieldAsString(feature, index));
  if (isMissingText(text)) return false;
  if (type != OFTString || !parseNumber(text, value))
    throw DeckError(where + ", field " + field + ": \"" + text + "\" is not a number");
  return true;
}

// Every field of the layer as numbers, for the expressions: a numeric field
// as it is, a text field when each of its values is a number or a missing
// mark (a CSV's columns are text); NaN for a missing value. A text field
// that holds anything else is kept out, with its first such value, so an
// expression that uses it is refused with that value.
class FieldColumns {
 public:
  FieldColumns(OGRFeatureDefnH definition, bool wanted) {
    if (!wanted) return;
    for (int index = 0; index < OGR_FD_GetFieldCount(definition); ++index) {
      OGRFieldDefnH field = OGR_FD_GetFieldDefn(definition, index);
      const OGRFieldType type = OGR_Fld_GetType(field);
      if (type == OFTInteger || type == OFTInteger64 || type == OFTReal || type == OFTString)
        columns_.push_back({index, OGR_Fld_GetNameRef(field), {}, {}});
    }
  }

  void add(OGRFeatureH feature, const std::string& where) {
    for (Column& column : columns_) {
      double value = std::numeric_limits<double>::quiet_NaN();
      if (OGR_F_IsFieldSetAndNotNull(feature, column.index)) {
        const std::string text = trim(OGR_F_GetFieldAsString(feature, column.index));
        const OGRFieldType type = OGR_Fld_GetType(OGR_F_GetFieldDefnRef(feature, column.index));
        if (type != OFTString) {
          value = OGR_F_GetFieldAsDouble(feature, column.index);
        } else if (!isMissingText(text) && !parseNumber(text, value) && column.notNumber.empty()) {
          column.notNumber = where + ": \"" + text + "\"";
        }
      }
      column.values.push_back(value);
    }
  }

  // The numeric columns in an in-memory layer "samples", feature i (FID i)
  // the i-th sample; whether sample i misses a value of any of them.
  Dataset table(std::vector<bool>& incomplete, const StopRequest* stopRequest) const {
    GDALDriverH driver = GDALGetDriverByName("Memory");
    if (driver == nullptr)
      throw DeckError("GDAL has no Memory driver for the expressions of --vars");
    Dataset memory(GDALCreate(driver, "", 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayerH layer =
        memory ? GDALDatasetCreateLayer(memory.get(), "samples", nullptr, wkbNone, nullptr)
               : nullptr;
    if (layer == nullptr) throw DeckError("cannot make the table of the expressions of --vars");
    std::vector<const Column*> numeric;
    for (const Column& column : columns_) {
      if (!column.notNumber.empty()) continue;
      OGRFieldDefnH field = OGR_Fld_Create(column.name.c_str(), OFTReal);
      OGR_L_CreateField(layer, field, TRUE);
      OGR_Fld_Destroy(field);
      numeric.push_back(&column);
    }
    const std::size_t rows = columns_.empty() ? 0 : columns_.front().values.size();
    incomplete.assign(rows, false);
    for (std::size_t row = 0; row < rows; ++row) {
      throwIfStopRequested(stopRequest);
      Feature feature(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
      OGR_F_SetFID(feature.get(), static_cast<GIntBig>(row));
      for (std::size_t j = 0; j < numeric.size(); ++j) {
        const double value = numeric[j]->values[row];
        if (std::isnan(value)) {
          incomplete[row] = true;
        } else {
          OGR_F_SetFieldDouble(feature.get(), static_cast<int>(j), value);
        }
      }
      if (OGR_L_CreateFeature(layer, feature.get()) != OGRERR_NONE)
        throw DeckError("cannot make the table of the expressions of --vars");
    }
    return memory;
  }

  // For a field kept out, the text that keeps it out, or empty.
  std::string notNumber(const std::string& name) const {
    for (const Column& column : columns_)
      if (column.name == name) return column.notNumber;
    return {};
  }

 private:
  struct Column {
    int index;
    std::string name;
    std::vector<double> values;
    std::string notNumber;  // where the first value that is not a number is, and its text
  };
  std::vector<Column> columns_;
};

// What the SQL engine said, without the statement it was handed.
std::string engineMessage() {
  std::string message = CPLGetLastErrorMsg();
  const auto line = message.rfind('\n');
  if (line != std::string::npos) message = message.substr(line + 1);
  return trim(message);
}

// `expression` at every sample, in the SQLite dialect on the numeric
// columns; NaN where it gives no value at a sample that misses a field.
std::vector<double> evaluate(const FieldColumns& columns, const std::string& expression,
                             const std::vector<std::string>& wheres, const std::string& source,
                             const StopRequest* stopRequest) {
  std::vector<bool> incomplete;
  const Dataset table = columns.table(incomplete, stopRequest);
  // The type of each value comes with it, and the value is never null, so
  // that the result's column is typed real by its first row; the rows come
  // one at a time, a stop request honoured between them.
  const std::string sql = "SELECT rowid AS cokmap_row, typeof((" + expression +
                          ")) AS cokmap_type, ifnull((" + expression +
                          ") + 0.0, 0.0) AS cokmap_value FROM samples";
  CPLErrorReset();
  OGRLayerH result = GDALDatasetExecuteSQL(table.get(), sql.c_str(), nullptr, "SQLITE");
  if (result == nullptr) {
    std::string reason = engineMessage();
    const std::string unknown = "no such column: ";
    if (reason == unknown + expression) throw DeckError(source + ": no field named " + expression);
    if (reason.rfind(unknown, 0) == 0) {
      const std::string text = columns.notNumber(reason.substr(unknown.size()));
      if (!text.empty())
        reason = "field " + reason.substr(unknown.size()) + " holds text that is not a number (" +
                 text + ")";
    }
    throw DeckError("--vars: " + expression + ": " +
                    (reason.empty() ? "not an expression" : reason));
  }
  struct Release {
    GDALDatasetH dataset;
    OGRLayerH layer;
    ~Release() { GDALDatasetReleaseResultSet(dataset, layer); }
  } release{table.get(), result};
  std::vector<double> values(wheres.size(), std::numeric_limits<double>::quiet_NaN());
  for (Feature feature(OGR_L_GetNextFeature(result)); feature;
       feature.reset(OGR_L_GetNextFeature(result))) {
    throwIfStopRequested(stopRequest);
    const auto row = static_cast<std::size_t>(OGR_F_GetFieldAsInteger64(feature.get(), 0));
    if (row >= values.size()) continue;
    const std::string type = OGR_F_GetFieldAsString(feature.get(), 1);
    const std::string& where = wheres[row];
    if (type == "null") {
      if (!incomplete[row])
        throw DeckError(where + ": " + expression +
                        " gives no value although the sample has every field (a logarithm of 0 "
                        "or less, a square root of a negative number, a division by zero?)");
      continue;
    }
    if (type != "integer" && type != "real")
      throw DeckError(where + ": " + expression + " gives " + type + ", not a number");
    const double value = OGR_F_GetFieldAsDouble(feature.get(), 2);
    if (!std::isfinite(value))
      throw DeckError(where + ": " + expression + " gives " + companion::formatRoundTrip(value) +
                      ", not a finite number");
    values[row] = value;
  }
  return values;
}

// The vector source at `path`, opened for reading; throws DeckError with
// GDAL's reason when it cannot be.
Dataset openVectorSource(const std::string& path) {
  Dataset dataset(
      GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  if (!dataset) {
    std::string reason = CPLGetLastErrorMsg();
    throw DeckError(path + ": cannot be read as a vector source" +
                    (reason.empty() ? std::string() : " (" + reason + ")"));
  }
  return dataset;
}

// The layer the source names, or the first.
OGRLayerH layerOf(GDALDatasetH dataset, const SampleSource& source) {
  OGRLayerH layer = source.layer.empty() ? GDALDatasetGetLayer(dataset, 0)
                                         : GDALDatasetGetLayerByName(dataset, source.layer.c_str());
  if (layer == nullptr)
    throw DeckError(source.path + ": no layer" +
                    (source.layer.empty() ? std::string() : " named " + source.layer));
  return layer;
}

// The sample's place from the feature's point geometry.
void pointOf(OGRFeatureH feature, const std::string& where, bool csv, Sample& sample) {
  OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
  if (geometry == nullptr || OGR_G_IsEmpty(geometry))
    throw DeckError(
        where + ": no point geometry" +
        (csv ? std::string("; name the coordinate columns with --x and --y") : std::string()));
  if (wkbFlatten(OGR_G_GetGeometryType(geometry)) != wkbPoint)
    throw DeckError(where + ": the geometry is a " + OGR_G_GetGeometryName(geometry) +
                    ", not a point");
  sample.x = OGR_G_GetX(geometry, 0);
  sample.y = OGR_G_GetY(geometry, 0);
  if (!std::isfinite(sample.x) || !std::isfinite(sample.y))
    throw DeckError(where + ": the point's coordinates are not finite");
}

}  // namespace

bool isMissingText(const std::string& text) {
  const std::string t = trim(text);
  return t.empty() || t == "NA" || t == "NaN" || t == "nan";
}

bool parseNumber(const std::string& text, double& value) {
  const auto parsed = companion::parseReal(trim(text));
  if (!parsed) return false;
  value = *parsed;
  return true;
}

std::vector<VariableRequest> parseVariableList(const std::string& text) {
  std::vector<VariableRequest> requests;
  for (const std::string& item : splitNameList(text)) {
    if (item.empty()) throw DeckError("--vars: an empty variable name in \"" + text + "\"");
    if (std::count(item.begin(), item.end(), '(') != std::count(item.begin(), item.end(), ')'))
      throw DeckError("--vars: \"" + item + "\" lacks its closing parenthesis");
    requests.push_back({item});
  }
  if (requests.empty()) throw DeckError("--vars: no variable named");
  return requests;
}

SampleTable readSamples(const SampleSource& source, const StopRequest* stopRequest) {
  QuietErrors quiet;
  GDALAllRegister();
  const Dataset dataset = openVectorSource(source.path);
  OGRLayerH layer = layerOf(dataset.get(), source);
  const bool csv = isCsv(dataset.get());
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer);
  auto fieldIndex = [&](const std::string& name) {
    const int index = OGR_FD_GetFieldIndex(definition, name.c_str());
    if (index < 0) throw DeckError(source.path + ": no field named " + name);
    return index;
  };

  SampleTable table;
  table.source = source.path;
  table.crs = crsText(OGR_L_GetSpatialRef(layer));
  const bool coordinateFields = !source.xField.empty() || !source.yField.empty();
  if (coordinateFields && (source.xField.empty() || source.yField.empty()))
    throw DeckError("--x and --y name the coordinate fields together");
  const int xIndex = coordinateFields ? fieldIndex(source.xField) : -1;
  const int yIndex = coordinateFields ? fieldIndex(source.yField) : -1;
  // A request that names a field takes it as it is; any other is an
  // expression of the fields, for the SQL engine.
  std::vector<int> indices;
  bool expressions = false;
  for (const auto& request : source.variables) {
    indices.push_back(OGR_FD_GetFieldIndex(definition, request.expression.c_str()));
    // What the engine will run is checked before any sample is read.
    if (indices.back() < 0) checkFieldExpression(request.expression);
    expressions = expressions || indices.back() < 0;
    table.names.push_back(request.name());
  }
  std::vector<int> covariateIndices;
  for (const std::string& name : source.covariateFields) {
    const int index = OGR_FD_GetFieldIndex(definition, name.c_str());
    if (index < 0) continue;
    covariateIndices.push_back(index);
    table.covariateFields.push_back(name);
  }
  FieldColumns columns(definition, expressions);
  std::vector<std::string> wheres;

  OGR_L_ResetReading(layer);
  for (Feature feature(OGR_L_GetNextFeature(layer)); feature;
       feature.reset(OGR_L_GetNextFeature(layer))) {
    throwIfStopRequested(stopRequest);
    const GIntBig fid = OGR_F_GetFID(feature.get());
    // A CSV's feature number is its data row; the header is line 1.
    const std::string where =
        source.path + ", " +
        (csv ? "row " + std::to_string(fid) + " (line " + std::to_string(fid + 1) + ")"
             : "feature " + std::to_string(fid));
    Sample sample;
    sample.label = csv ? "row " + std::to_string(fid) : "feature " + std::to_string(fid);
    if (coordinateFields) {
      if (!fieldValue(feature.get(), xIndex, where, source.xField, sample.x))
        throw DeckError(where + ", field " + source.xField + ": the coordinate is missing");
      if (!fieldValue(feature.get(), yIndex, where, source.yField, sample.y))
        throw DeckError(where + ", field " + source.yField + ": the coordinate is missing");
    } else {
      pointOf(feature.get(), where, csv, sample);
    }
    for (std::size_t k = 0; k < indices.size(); ++k) {
      double value = std::numeric_limits<double>::quiet_NaN();
      if (indices[k] >= 0)
        fieldValue(feature.get(), indices[k], where, source.variables[k].expression, value);
      sample.values.push_back(value);
    }
    for (std::size_t c = 0; c < covariateIndices.size(); ++c) {
      double value = std::numeric_limits<double>::quiet_NaN();
      fieldValue(feature.get(), covariateIndices[c], where, table.covariateFields[c], value);
      sample.covariates.push_back(value);
    }
    columns.add(feature.get(), where);
    if (expressions) wheres.push_back(where);
    table.samples.push_back(std::move(sample));
  }
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (indices[k] >= 0) continue;
    const std::vector<double> values =
        evaluate(columns, source.variables[k].expression, wheres, source.path, stopRequest);
    for (std::size_t i = 0; i < values.size(); ++i) table.samples[i].values[k] = values[i];
  }
  return table;
}

}  // namespace cokmap::deckmaker
