/*
 * Reduces validated values to one set of error statistics per variable, then prints those sets as
 * a text table or as JSON. summarize computes all the figures, and the two writers take the
 * finished summaries and do no arithmetic on them. Both writers walk the same statistics table, so
 * an entry added there appears in the text and in the JSON at the same place. An undefined figure
 * travels as NaN from the sums to the writers, and each writer shows it in its own way.
 */
#include "crossval/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "companion/json_writer.h"
#include "companion/number_format.h"
#include "input/variable_names.h"

namespace cokmap::crossval {
namespace {

// NaN passes unchanged through later arithmetic such as the square root of the mean squared error,
// so an empty set needs no test beyond the one in meanOf.
constexpr double undefined = std::numeric_limits<double>::quiet_NaN();

double meanOf(double sum, int64_t count) { return count > 0 ? sum / double(count) : undefined; }

// Two passes (the means first), so that a large common offset of the
// values does not eat the digits of the correlation.
double correlationOf(std::span<const ValidatedValue> values, int32_t k) {
  int64_t n = 0;
  double sumObserved = 0;
  double sumEstimate = 0;
  for (const ValidatedValue& v : values) {
    // The second pass has to use this same filter: with another set of values the means would not
    // belong to the deviations taken from them.
    if (v.variable != k || !v.estimable) continue;
    ++n;
    sumObserved += v.observed;
    sumEstimate += v.estimate;
  }
  // Returning here also keeps a zero count out of the two divisions below.
  if (n < 2) return undefined;
  const double meanObserved = sumObserved / double(n);
  const double meanEstimate = sumEstimate / double(n);
  double xx = 0;
  double yy = 0;
  double xy = 0;
  for (const ValidatedValue& v : values) {
    if (v.variable != k || !v.estimable) continue;
    const double x = double(v.observed) - meanObserved;
    const double y = double(v.estimate) - meanEstimate;
    xx += x * x;
    yy += y * y;
    xy += x * y;
  }
  // Written as a negated comparison so that a NaN sum is refused along with a zero one. Observed
  // values 2, 2, 2 give xx = 0 and so no correlation.
  if (!(xx > 0) || !(yy > 0)) return undefined;
  // The counts cancel, so the plain sums serve in place of variances. Observed 1, 2, 3 and
  // estimates 2, 2, 5 have means 2 and 3, hence xx = 2, yy = 6, xy = 3 and a result of 3 /
  // sqrt(12), about 0.866.
  return xy / std::sqrt(xx * yy);
}

struct Statistic {
  std::string_view label;  // in the table
  std::string_view key;    // in JSON
  // The getter returns a double for counts too; this flag makes the writers cast it back to an
  // integer, which is exact up to 2^53.
  bool count;              // an integer
  double (*get)(const VariableSummary&);
};

// The order here is the row order of the table and the key order in JSON. The lambdas capture
// nothing, which is what lets them convert to the plain function pointer.
const Statistic statistics[] = {
    {"values validated", "validated", true,
     [](const VariableSummary& s) { return double(s.validated); }},
    {"not estimable", "not_estimable", true,
     [](const VariableSummary& s) { return double(s.notEstimable); }},
    {"mean error", "mean_error", false, [](const VariableSummary& s) { return s.meanError; }},
    {"mean absolute error", "mean_absolute_error", false,
     [](const VariableSummary& s) { return s.meanAbsoluteError; }},
    {"root mean squared error", "root_mean_squared_error", false,
     [](const VariableSummary& s) { return s.rootMeanSquaredError; }},
    {"mean standardized error", "mean_standardized_error", false,
     [](const VariableSummary& s) { return s.meanStandardizedError; }},
    {"mean squared standardized error", "mean_squared_standardized_error", false,
     [](const VariableSummary& s) { return s.meanSquaredStandardizedError; }},
    {"correlation observed-estimated", "correlation", false,
     [](const VariableSummary& s) { return s.correlation; }},
    {"non-positive variances", "non_positive_variances", true,
     [](const VariableSummary& s) { return double(s.nonPositiveVariances); }},
};

// Has to exceed the longest label, now 31 characters, because the resize that pads a label would
// cut a longer one.
constexpr int labelWidth = 34;
constexpr std::size_t columnWidth = 14;

// Text that fills or exceeds the width still gets one leading space, so neighbouring columns never
// run together. At width 14 a text of 4 characters gets 10 spaces.
std::string padLeft(const std::string& text, std::size_t width) {
  return text.size() >= width ? " " + text : std::string(width - text.size(), ' ') + text;
}

std::string_view removalName(Removal removal) {
  return removal == Removal::WholePoint ? "point" : "value";
}

}  // namespace

// Goes through all values once per variable. A variable without any values still gets its summary,
// with zero counts and NaN statistics, so entry k - 1 always belongs to variable k.
std::vector<VariableSummary> summarize(std::span<const ValidatedValue> values, int32_t nv) {
  std::vector<VariableSummary> summaries;
  for (int32_t k = 1; k <= nv; ++k) {
    VariableSummary s;
    s.variable = k;
    int64_t estimated = 0;
    double sumError = 0;
    double sumAbsolute = 0;
    double sumSquared = 0;
    double sumStandardized = 0;
    double sumStandardizedSquared = 0;
    for (const ValidatedValue& v : values) {
      if (v.variable != k) continue;
      ++s.validated;
      // The estimate of such a value is only its default zero; counting it would add a false error
      // of minus the observed value.
      if (!v.estimable) {
        ++s.notEstimable;
        continue;
      }
      ++estimated;
      const double error = estimationError(v);
      sumError += error;
      sumAbsolute += std::fabs(error);
      sumSquared += error * error;
      // The plain error is already summed at this point, so the two groups of statistics can rest
      // on different counts. With 10 values validated, 2 not estimable and 1 without a positive
      // variance, the mean error divides by 8 and the standardized mean by 7.
      if (const auto z = standardizedError(v)) {
        ++s.standardized;
        sumStandardized += *z;
        sumStandardizedSquared += *z * *z;
      } else {
        ++s.nonPositiveVariances;
      }
    }
    s.meanError = meanOf(sumError, estimated);
    s.meanAbsoluteError = meanOf(sumAbsolute, estimated);
    s.rootMeanSquaredError = std::sqrt(meanOf(sumSquared, estimated));
    s.meanStandardizedError = meanOf(sumStandardized, s.standardized);
    s.meanSquaredStandardizedError = meanOf(sumStandardizedSquared, s.standardized);
    s.correlation = correlationOf(values, k);
    summaries.push_back(s);
  }
  return summaries;
}

void writeSummaryText(std::ostream& out, const SummaryHeading& heading,
                      std::span<const VariableSummary> summaries) {
  // A hold-out source takes precedence: the heading's removal is then not looked at.
  if (!heading.holdout.empty()) {
    out << "Hold-out validation of " << heading.deck << " at the " << heading.pointCount
        << (heading.pointCount == 1 ? " point of " : " points of ") << heading.holdout << ", "
        << heading.variableCount << (heading.variableCount == 1 ? " variable, " : " variables, ")
        << "each estimated from the deck's samples";
  } else {
    out << "Leave-one-out cross-validation of " << heading.deck << ": " << heading.pointCount
        << (heading.pointCount == 1 ? " point, " : " points, ") << heading.variableCount
        << (heading.variableCount == 1 ? " variable, " : " variables, ")
        << (heading.removal == Removal::WholePoint
                ? "each point left out with all of its values"
                : "each value left out alone, the point's other values kept");
  }
  if (!heading.neighbourhood.empty()) out << ", neighbours by " << heading.neighbourhood;
  if (!heading.variant.empty()) out << ", " << heading.variant;
  out << "\n\n";
  // A column as wide as its longest name, so the figures stay under it.
  std::size_t width = columnWidth;
  // The extra 2 leaves at least two blanks before the longest name: a name of 16 characters widens
  // every column to 18.
  for (const VariableSummary& s : summaries)
    width = std::max(width, variableLabel(heading.names, s.variable).size() + 2);
  out << std::string(labelWidth, ' ');
  for (const VariableSummary& s : summaries)
    out << padLeft(variableLabel(heading.names, s.variable), width);
  out << "\n";
  for (const Statistic& statistic : statistics) {
    std::string line(statistic.label);
    line.resize(labelWidth, ' ');
    for (const VariableSummary& s : summaries) {
      const double v = statistic.get(s);
      // Counts are tested first, so they print as whole numbers; an infinite statistic gets the
      // dash as well as NaN.
      const std::string text = statistic.count    ? std::to_string(static_cast<int64_t>(v))
                               : std::isfinite(v) ? companion::formatReal(v, 6)
                                                  : "-";
      line += padLeft(text, width);
    }
    out << line << "\n";
  }
}

void writeSummaryJson(std::ostream& out, const SummaryHeading& heading,
                      std::span<const VariableSummary> summaries) {
  companion::JsonWriter json(out);
  json.beginObject();
  json.key("deck").value(heading.deck);
  json.key("points").value(heading.pointCount);
  json.key("variable_count").value(heading.variableCount);
  json.key("removal").value(heading.holdout.empty() ? removalName(heading.removal) : "holdout");
  // The optional keys are left out when empty, so a reader has to take a missing key as the
  // default.
  if (!heading.holdout.empty()) json.key("holdout").value(heading.holdout);
  if (!heading.neighbourhood.empty()) json.key("neighbourhood").value(heading.neighbourhood);
  if (!heading.variant.empty()) json.key("variant").value(heading.variant);
  json.key("variables").beginArray();
  for (const VariableSummary& s : summaries) {
    json.beginObject();
    json.key("variable").value(s.variable);
    json.key("name").value(variableLabel(heading.names, s.variable));
    for (const Statistic& statistic : statistics) {
      json.key(statistic.key);
      const double v = statistic.get(s);
      if (statistic.count) {
        json.value(static_cast<int64_t>(v));
      } else {
        json.value(v);  // NaN is written as null
      }
    }
    json.endObject();
  }
  json.endArray();
  json.endObject();
  json.finish();
}

}  // namespace cokmap::crossval
