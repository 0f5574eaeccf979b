#pragma once
// Conversion of one value text of the free-format reader to an integer or a
// real. The text is what the reader collected between separators, never
// empty. Each returns 0 on success or the run-time error number of the
// failure (6100 to 6104, 6302, 6303); the reader turns that number into the
// error report.

#include <cstdint>
#include <string_view>

namespace cokmap {

// Optional sign and decimal digits, one trailing lowercase 'l' ignored, or
// base#digits (2 to 36; a leading # is base 16; "10#" may be followed by a
// further #). The value must lie within -2147483647 to 2147483647.
int32_t convertIntegerText(std::string_view text, int32_t& value);

// Optional sign, digits with at most one point, optional exponent (E, e, D,
// d, or a bare sign, followed by digits). At most 18 significant digits
// count (later ones are dropped); the nearest double is then rounded to
// single precision. A text without any digit reads as zero.
int32_t convertRealText(std::string_view text, float& value);

}  // namespace cokmap
