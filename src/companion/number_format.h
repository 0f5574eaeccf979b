#pragma once
// Numbers in companion outputs and command lines, independent of the locale:
// always a point for the decimal separator, never a thousands separator,
// whatever LC_NUMERIC says (std::to_chars and std::from_chars never look).

#include <optional>
#include <string>
#include <string_view>

namespace cokmap::companion {

// At most `significant` significant digits (1 to 17), rounded to nearest,
// trailing zeros dropped, exponent form only for very large or small
// magnitudes (as printf's %g): formatReal(0.1 + 0.2, 6) == "0.3",
// formatReal(1234567.0, 3) == "1.23e+06". Non-finite values give "nan",
// "inf", "-inf".
std::string formatReal(double value, int significant);

// A size in the unit that keeps it between 1 and 1000, 3 significant
// digits: "4.69 kB", "200 GB".
std::string formatByteSize(double bytes);

// The shortest text that reads back to exactly `value` as a float
// (formatRoundTrip(0.1f) == "0.1"); for values that must survive a trip
// through a CSV or JSON file bit for bit.
std::string formatRoundTrip(float value);
// The same for a double.
std::string formatRoundTrip(double value);

// A decimal real: optional sign, digits with an optional point, optional
// exponent; the whole text and nothing else (no spaces). Infinities, NaN and
// hexadecimal forms are refused, and so is a value out of the double range.
std::optional<double> parseReal(std::string_view text);

// Optional sign and decimal digits, the whole text; nothing on overflow.
std::optional<long long> parseInteger(std::string_view text);

}  // namespace cokmap::companion
