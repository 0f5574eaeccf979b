#include "deckmaker/samples.h"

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
  std::string item;
  std::istringstream stream(text);
  while (std::getline(stream, item, ',')) {
    item = trim(item);
    VariableRequest request;
    if (item.rfind("log(", 0) == 0) {
      if (item.back() != ')')
        throw DeckError("--vars: \"" + item + "\" lacks its closing parenthesis");
      request.logarithm = true;
      request.field = trim(item.substr(4, item.size() - 5));
    } else {
      request.field = item;
    }
    if (request.field.empty())
      throw DeckError("--vars: an empty variable name in \"" + text + "\"");
    requests.push_back(request);
  }
  if (requests.empty()) throw DeckError("--vars: no variable named");
  return requests;
}

SampleTable readSamples(const SampleSource& source) {
  QuietErrors quiet;
  GDALAllRegister();
  Dataset dataset(GDALOpenEx(source.path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr,
                             nullptr, nullptr));
  if (!dataset) {
    std::string reason = CPLGetLastErrorMsg();
    throw DeckError(source.path + ": cannot be read as a vector source" +
                    (reason.empty() ? std::string() : " (" + reason + ")"));
  }
  OGRLayerH layer = source.layer.empty()
                        ? GDALDatasetGetLayer(dataset.get(), 0)
                        : GDALDatasetGetLayerByName(dataset.get(), source.layer.c_str());
  if (layer == nullptr)
    throw DeckError(source.path + ": no layer" +
                    (source.layer.empty() ? std::string() : " named " + source.layer));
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
  std::vector<int> indices;
  for (const auto& request : source.variables) {
    indices.push_back(fieldIndex(request.field));
    table.names.push_back(request.name());
  }

  OGR_L_ResetReading(layer);
  for (Feature feature(OGR_L_GetNextFeature(layer)); feature;
       feature.reset(OGR_L_GetNextFeature(layer))) {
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
      OGRGeometryH geometry = OGR_F_GetGeometryRef(feature.get());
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
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const auto& request = source.variables[k];
      double value = std::numeric_limits<double>::quiet_NaN();
      if (fieldValue(feature.get(), indices[k], where, request.field, value) && request.logarithm) {
        if (!(value > 0)) {
          std::ostringstream text;
          text << where << ", field " << request.field << ": log(" << value
               << ") is not defined (the value must be above zero)";
          throw DeckError(text.str());
        }
        value = std::log(value);
      }
      sample.values.push_back(value);
    }
    table.samples.push_back(std::move(sample));
  }
  return table;
}

}  // namespace cokmap::deckmaker
