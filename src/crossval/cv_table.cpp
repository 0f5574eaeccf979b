/*
 * Turns validated values into CSV text, one record per value under a fixed header. Each record is
 * built from the value and its point in the model, then handed to the CSV writer. Fields are
 * appended in column order, so a change there has to be matched in the header constant.
 */
#include "crossval/cv_table.h"

#include "companion/csv.h"
#include "companion/number_format.h"
#include "companion/rounded_variance.h"
#include "input/variable_names.h"

namespace cokmap::crossval {

namespace {
// Nine significant digits take any 32-bit value there and back.
constexpr int errorDigits = 9;
}  // namespace

std::vector<std::string> cvTableFields(const DerivedModel& model, const ValidatedValue& value,
                                       const std::vector<std::string>& names) {
  using companion::formatReal;
  using companion::formatRoundTrip;
  const DataPoint& point = model.point(value.point);
  const double sill = model.input().variogram(value.variable).sill;
  std::vector<std::string> fields{std::to_string(value.point),
                                  formatRoundTrip(point.x),
                                  formatRoundTrip(point.y),
                                  std::to_string(value.variable),
                                  variableLabel(names, value.variable),
                                  formatRoundTrip(value.observed)};
  if (value.estimable) {
    fields.push_back(formatRoundTrip(value.estimate));
    fields.push_back(formatRoundTrip(companion::clampRoundedVariance(value.variance, sill)));
    fields.push_back(formatReal(estimationError(value), errorDigits));
    // Worked out from the variance stored in the value, not from the clamped one printed above, so
    // a stored variance of zero or below leaves this field empty.
    const auto z = standardizedError(value);
    fields.push_back(z ? formatReal(*z, errorDigits) : std::string());
  } else {
    // Blanks for estimate, variance, error and standardized error keep the record at 12 fields: 6
    // + 4 + 2.
    fields.insert(fields.end(), 4, std::string());
  }
  fields.push_back(std::to_string(value.neighbours));
  fields.push_back(
      value.estimable ? formatRoundTrip(companion::clampRoundedVariance(value.systemVariance, sill))
                      : std::string());
  return fields;
}

void writeCvTable(std::ostream& out, const DerivedModel& model,
                  std::span<const ValidatedValue> values, const std::vector<std::string>& names) {
  out << cvTableHeader << '\n';
  companion::CsvWriter csv(out);
  for (const ValidatedValue& value : values) csv.record(cvTableFields(model, value, names));
}

}  // namespace cokmap::crossval
