/*
 * Reads points from a vector source into a deck of their own and estimates each from the samples
 * of another deck. The reader settles names and field indices first, then turns features into
 * points, with a zero for a missing value. The validator gives each point and variable a slot,
 * lets the walk's workers fill the slots, and returns the filled ones in point order. The two
 * decks stay apart throughout: one supplies the observed values, the other the samples and
 * variograms.
 */
#include "crossval/holdout.h"

#include <cmath>
#include <memory>

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>

#include "companion/command_error.h"
#include "companion/number_format.h"
#include "grid/grid_estimation.h"
#include "grid/target_walk.h"

namespace cokmap::crossval {
namespace {

using companion::CommandError;

// Closes the dataset on every way out of the reader, the throws included.
struct DatasetCloser {
  void operator()(void* dataset) const { GDALClose(dataset); }
};
struct FeatureDestroyer {
  void operator()(OGRFeatureH feature) const { OGR_F_Destroy(feature); }
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A field's value; nothing when it is missing (empty, null, NA, NaN).
std::optional<double> fieldValue(OGRFeatureH feature, int index, const std::string& where) {
  if (!OGR_F_IsFieldSetAndNotNull(feature, index)) return std::nullopt;
  const OGRFieldType type = OGR_Fld_GetType(OGR_F_GetFieldDefnRef(feature, index));
  if (type == OFTInteger || type == OFTInteger64 || type == OFTReal) {
    const double v = OGR_F_GetFieldAsDouble(feature, index);
    // In a numeric field an infinity counts as missing, just as NaN does.
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  const std::string text = trimmed(OGR_F_GetFieldAsString(feature, index));
  if (text.empty() || text == "NA" || text == "NaN") return std::nullopt;
  if (const auto v = companion::parseReal(text)) return v;
  // Other text stops the run instead of passing for a missing value, so a mistyped number is not
  // silently left out.
  throw CommandError(where + ": \"" + text + "\" is not a number");
}

int fieldIndex(OGRFeatureDefnH definition, const std::string& name, const std::string& path,
               const std::string& what) {
  const int index = OGR_FD_GetFieldIndex(definition, name.c_str());
  if (index < 0) throw CommandError(path + ": no field named " + name + " (" + what + ")");
  return index;
}

// The variables' own values of one point, each a target of the walk.
struct HoldoutJob {
  const NeighbourIndex& index;
  const InputDeck& points;
  // A target writes only its own nv slots, so workers can share the span without locking.
  std::span<ValidatedValue> slots;
  int64_t nv;
  int64_t failed = -1;

  struct Worker {
    Worker(const HoldoutJob& job, int32_t threads) : estimator(job.index, threads) {}
    NodeEstimator estimator;
  };
  using Output = NoOutput;

  // Targets count from 0, points and variables from 1. With nv = 3, target 2 is point 3, and its
  // variable 2 goes to slot 2 * 3 + 2 - 1 = 7.
  void visit(Worker& worker, int64_t t, Output&) const {
    const int32_t p = static_cast<int32_t>(t + 1);
    const DataPoint& point = points.point(p);
    const InputDeck& deck = index.model().input();
    // Nothing is excluded, since the point is not among the samples, and one estimate serves all
    // its variables.
    const bool estimable = worker.estimator.estimate(0, 0, point.y, point.x);
    for (int32_t k = 1; k <= nv; ++k) {
      ValidatedValue& slot = slots[static_cast<std::size_t>(t * nv + k - 1)];
      slot = ValidatedValue{};
      // A zero means missing only in an undersampled deck; otherwise it is an observed value and
      // is validated. A skipped slot keeps variable 0, which marks it for removal later.
      if (points.options.undersampled() && point.values[k - 1] == 0.0f) continue;
      // The deck passed is the samples' one, because the neighbours' numbers refer to it.
      // WholePoint makes the standardized error use the co-kriging variance, not the system
      // variance.
      recordEstimate(p, k, point.values[k - 1], Removal::WholePoint, estimable, deck,
                     worker.estimator, slot);
    }
  }
  void failedAt(int64_t t) { failed = t; }
};

}  // namespace

InputDeck readHoldout(const HoldoutSource& source, const InputDeck& deck,
                      const std::vector<std::string>& names) {
  InputDeck points = tablesOf(deck);
  // The switch copied from the samples' deck is cleared, so that only a value missing from this
  // source sets it again.
  points.options.undersampledSwitch = 0;
  const int32_t nv = deck.variableCount();
  // Checked before the source is opened; the unchecked names[k - 1] further down rely on it.
  for (int32_t k = 1; k <= nv; ++k)
    if (static_cast<std::size_t>(k) > names.size() || names[k - 1].empty())
      throw CommandError(source.path + ": variable " + std::to_string(k) +
                         " has no name to find its field by: give the deck's names with --names");

  GDALAllRegister();
  // Keeps GDAL from printing its own message when the open fails; the handler must be popped right
  // after, so that later errors are reported as usual.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::unique_ptr<void, DatasetCloser> dataset(GDALOpenEx(
      source.path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  CPLPopErrorHandler();
  if (!dataset) throw CommandError(source.path + ": GDAL cannot open it as a vector source");
  OGRLayerH layer = GDALDatasetGetLayer(dataset.get(), 0);
  if (layer == nullptr) throw CommandError(source.path + ": no layer");
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer);
  std::vector<int> fields;
  for (int32_t k = 1; k <= nv; ++k) {
    const std::string& name = names[k - 1];
    // An expression's values are those of a field named by it: the deck
    // holds the expression's values, not the fields it was made of.
    const bool expression = name.find_first_of("()+-*/ ") != std::string::npos;
    fields.push_back(fieldIndex(
        definition, name, source.path,
        "the values of variable " + std::to_string(k) +
            (expression ? "; give them as a field of that name, or name the fields with --names"
                        : "")));
  }
  // One of the two names is enough to switch to fields, and then both are looked up.
  const bool byFields = !source.xField.empty() || !source.yField.empty();
  int xIndex = -1, yIndex = -1;
  if (byFields) {
    xIndex = fieldIndex(definition, source.xField, source.path, "--holdout-x");
    yIndex = fieldIndex(definition, source.yField, source.path, "--holdout-y");
  }
  OGR_L_ResetReading(layer);
  bool missing = false;
  while (true) {
    std::unique_ptr<std::remove_pointer_t<OGRFeatureH>, FeatureDestroyer> feature(
        OGR_L_GetNextFeature(layer));
    if (!feature) break;
    const std::string where =
        source.path + ", feature " + std::to_string(OGR_F_GetFID(feature.get()));
    DataPoint point;
    if (byFields) {
      const auto x = fieldValue(feature.get(), xIndex, where + ", " + source.xField);
      const auto y = fieldValue(feature.get(), yIndex, where + ", " + source.yField);
      // Unlike a value, a coordinate cannot be missing: the point would have no place to be
      // estimated at.
      if (!x || !y) throw CommandError(where + ": a coordinate is missing");
      point.x = static_cast<float>(*x);
      point.y = static_cast<float>(*y);
    } else {
      // The geometry still belongs to the feature and must not be destroyed here.
      OGRGeometryH geometry = OGR_F_GetGeometryRef(feature.get());
      // Flattening drops the Z and M variants of the type, so a 3D point is accepted and its
      // height ignored; a multipoint is refused.
      if (geometry == nullptr || wkbFlatten(OGR_G_GetGeometryType(geometry)) != wkbPoint)
        throw CommandError(where + ": no point geometry (give --holdout-x and --holdout-y)");
      point.x = static_cast<float>(OGR_G_GetX(geometry, 0));
      point.y = static_cast<float>(OGR_G_GetY(geometry, 0));
    }
    for (int32_t k = 1; k <= nv; ++k) {
      const auto v = fieldValue(feature.get(), fields[k - 1], where + ", " + names[k - 1]);
      missing = missing || !v;
      point.values[k - 1] = v ? static_cast<float>(*v) : 0.0f;
    }
    points.points.push_back(point);
  }
  if (points.points.empty()) throw CommandError(source.path + ": no point to validate");
  // A missing value is held as the program holds one, a zero of an
  // undersampled deck.
  if (missing) points.options.undersampledSwitch = 1;
  return points;
}

std::vector<ValidatedValue> validateHoldout(const NeighbourIndex& index, const InputDeck& points,
                                            const LeaveOneOutSettings& settings) {
  const int32_t nv = index.model().variableCount();
  const int32_t count = points.pointCount();
  std::vector<ValidatedValue> slots(std::size_t(count) * std::size_t(nv));
  // The job only views the slots, so the vector must not be resized while the walk runs.
  HoldoutJob job{index, points, slots, nv};
  TargetWalkSettings walk;
  walk.threads = settings.threads;
  walk.chunkTargets = 32;
  walk.stopRequest = settings.stopRequest;
  walk.progress = settings.progress;
  try {
    walkTargets(job, count, walk);
  } catch (const FloatingPointFault& fault) {
    // The failed target counts from 0: target 4 is reported as point 5.
    throw PointFault(static_cast<int32_t>(job.failed + 1), fault);
  }
  // A stop request that comes after the last point still discards the whole result.
  throwIfStopRequested(settings.stopRequest);
  std::vector<ValidatedValue> values;
  // Dropping the empty slots keeps the order, by point and then by variable: two points of two
  // variables with one value missing give three entries.
  for (const ValidatedValue& slot : slots)
    if (slot.variable != 0) values.push_back(slot);
  return values;
}

}  // namespace cokmap::crossval
