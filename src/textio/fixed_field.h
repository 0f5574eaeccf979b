#pragma once
// The text of one integer or fixed-point field of a record.
//
// Integer field (w): the decimal digits, a minus sign when negative, right-
// aligned in w columns. Fixed-point field (w, d): at most 7 significant
// digits of the value's exact binary value, rounded half away from zero, no
// zero before the decimal point, right-aligned in w columns. A text longer
// than its field becomes w asterisks (the overflow filler).

#include <cstdint>
#include <string>

namespace cokmap {

// Appends exactly `width` characters to `out`.
void appendIntegerField(std::string& out, int32_t value, int32_t width);
void appendFixedField(std::string& out, float value, int32_t width, int32_t decimals);
// The same texts written at `field`, which has room for `width` characters
// (none when width <= 0); return the end of the field.
char* writeIntegerField(char* field, int32_t value, int32_t width);
char* writeFixedField(char* field, float value, int32_t width, int32_t decimals);
// The same text by the general path alone: the float's exact binary
// expansion in 128-bit integers, for any value, width and decimals. The
// quick path of appendFixedField (64-bit integers, for the usual values) is
// checked against it.
void appendFixedFieldByExpansion(std::string& out, float value, int32_t width, int32_t decimals);

// Convenience forms for tests and one-off use.
std::string integerField(int32_t value, int32_t width);
std::string fixedField(float value, int32_t width, int32_t decimals);

}  // namespace cokmap
