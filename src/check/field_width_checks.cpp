// Values wider than the fixed fields they print in. Every number is printed
// with three decimals in a field of fixed width: 9 columns in the console's
// node rows, 10 in the tables, the echo of the data and the result files. A
// value that does not fit prints as asterisks, and the map has no value
// there. The estimates stay about within the data and each variance about
// within its variable's sill, the total variance within the sum of the
// sills; dividing a variable by 10^p divides its values by 10^p and its
// variances by 10^(2p).

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "check/check.h"

namespace cokmap::check {

using findings::Finding;
using findings::Findings;
using findings::formatNumber;
using findings::Severity;
namespace {

struct Field {
  int width;
  // The widest values it holds with three decimals.
  double largest() const { return std::pow(10.0, width - 4) - 0.0005; }
  double smallest() const { return -(std::pow(10.0, width - 5) - 0.0005); }
  bool holds(double value) const { return value <= largest() && value >= smallest(); }
};

constexpr Field consoleRow{9};
constexpr Field table{10};

// The smallest power of ten to divide a variable by so that its values
// (`low`..`high`) and its variance (`variance`) fit `field`.
int powerToDivideBy(double low, double high, double variance, const Field& field) {
  for (int p = 1; p < 30; ++p) {
    const double scale = std::pow(10.0, p);
    if (field.holds(low / scale) && field.holds(high / scale) &&
        field.holds(variance / (scale * scale)))
      return p;
  }
  return 30;
}

std::string joined(const std::vector<std::string>& clauses) {
  std::string text;
  for (const std::string& clause : clauses) text += (text.empty() ? "" : "; ") + clause;
  return text;
}

std::string powerText(int p) { return p == 1 ? "10" : "10^" + std::to_string(p); }

}  // namespace

void checkFieldWidths(const InputDeck& deck, Findings& findings,
                      std::span<const std::string> names) {
  const int32_t nv = deck.variableCount();
  const auto who = [&](int32_t k) {
    std::string text = "variable " + std::to_string(k);
    if (static_cast<size_t>(k) <= names.size()) text += " (" + names[k - 1] + ")";
    return text;
  };
  if (deck.pointCount() == 0) return;
  const bool undersampled = deck.options.undersampled();
  double totalSill = 0;
  int32_t largestSill = 0;
  for (int32_t k = 1; k <= nv; ++k) {
    const double sill = deck.variogram(k).sill;
    if (std::isfinite(sill) && sill > 0) {
      totalSill += sill;
      if (largestSill == 0 || sill > deck.variogram(largestSill).sill) largestSill = k;
    }
    // The data's range; in an undersampled deck a zero is a missing value.
    double low = INFINITY, high = -INFINITY;
    for (const DataPoint& point : deck.points) {
      const double value = point.values[k - 1];
      if (!std::isfinite(value) || (undersampled && value == 0)) continue;
      low = std::min(low, value);
      high = std::max(high, value);
    }
    if (low > high) low = high = 0;
    const double variance = std::isfinite(sill) ? std::max(sill, 0.0) : 0.0;
    std::vector<std::string> what;
    if (!table.holds(low) || !table.holds(high))
      what.push_back("its data (" + formatNumber(low) + " to " + formatNumber(high) +
                     ") print as asterisks in the echo's 10 columns, and estimates like them in "
                     "every field");
    else if (!consoleRow.holds(low) || !consoleRow.holds(high))
      what.push_back("its data reach " + formatNumber(std::fabs(low) > high ? low : high) +
                     ": estimates like them print as asterisks in the console's 9-column node "
                     "rows");
    if (!table.holds(variance))
      what.push_back("its SILL " + formatNumber(variance) +
                     " is wider than the 10 columns of VARI.DAT: its variances, and the total "
                     "variance, print as asterisks");
    else if (!consoleRow.holds(variance))
      what.push_back("its SILL " + formatNumber(variance) +
                     " is wider than the console's 9 columns: the total variance prints as "
                     "asterisks there");
    if (what.empty()) continue;
    const int p = powerToDivideBy(low, high, variance, consoleRow);
    Finding& f = findings.add(
        Severity::Warning, "field-too-wide",
        who(k) + ": " + joined(what) +
            " (fields of three decimals hold -9999.999 to 99999.999 in 9 columns, "
            "-99999.999 to 999999.999 in 10); cokmap-map leaves such values out as nodata",
        "divide " + who(k) + " by " + powerText(p) + " (its SILL and NUGGET by " +
            powerText(2 * p) + ") before making the deck");
    f.variable = k;
    f.values = {{"power", double(p)}};
  }
  if (largestSill > 0 && !consoleRow.holds(totalSill) && !findings.has("field-too-wide")) {
    // The power that brings the sum within the field, the others kept.
    const double sill = deck.variogram(largestSill).sill;
    int p = 1;
    while (p < 30 && !consoleRow.holds(totalSill - sill + sill / std::pow(100.0, p))) ++p;
    Finding& f = findings.add(
        Severity::Warning, "field-too-wide",
        "the sum of the SILLs, " + formatNumber(totalSill) +
            ", is wider than the console's 9 columns (99999.999 at most): the total variance "
            "prints as asterisks on the console where it comes near it",
        "divide " + who(largestSill) + ", of the largest SILL, by " + powerText(p) +
            " (its SILL and NUGGET by " + powerText(2 * p) + "), if the others fit then");
    f.variable = largestSill;
    f.values = {{"power", double(p)}};
  }
}

}  // namespace cokmap::check
