#pragma once
// The text of one integer or fixed-point field of a record.
//
// Integer field (w): the decimal digits, a minus sign when negative, right-
// aligned in w columns. Fixed-point field (w, d): at most 7 significant
// digits of the value's exact binary value, rounded half away from zero, no
// zero before the decimal point, right-aligned in w columns. A text longer
// than its field becomes w asterisks (the overflow filler).

#include <cstdint>
#include <cstring>
#include <string>

namespace cokmap {

// Appends exactly `width` characters to `out`.
void appendIntegerField(std::string& out, int32_t value, int32_t width);
void appendFixedField(std::string& out, float value, int32_t width, int32_t decimals);
// The same texts written at `field`, which has room for `width` characters
// (none when width <= 0); return the end of the field.
char* writeIntegerField(char* field, int32_t value, int32_t width);
char* writeFixedField(char* field, float value, int32_t width, int32_t decimals);
// The same texts again, over a field that already holds `width` blanks (a
// record template's field): the usual fields, an integer below 10 000 and a
// value of three decimals below 10^4 in a field of 9 columns or more, are
// then their last columns alone, from tables, in one or two stores.
char* writeIntegerFieldOverBlanks(char* field, int32_t value, int32_t width);
char* writeFixedFieldOverBlanks(char* field, float value, int32_t width, int32_t decimals);

// Those usual fields' last columns, worked out once for a value and laid
// down over the blanks of every field that shows it (a node's estimates go
// to the console and to CONTOR.DAT): `usual` is false for any other value,
// whose fields are written by writeIntegerField or writeFixedField.
//
// An integer from 0 to 9 999 in a field of 4 columns or more: the last
// four columns, as the bytes of a little-endian word.
struct IntegerColumns {
  uint32_t lastFour;
  bool usual;
};
IntegerColumns integerColumns(int32_t value);
// A value of three decimals below 10^4 in a field of 9 columns or more:
// the last eight columns (at most four whole digits, the point, the
// decimals, a sign in front of fewer than four whole digits), as the bytes
// of a little-endian word, and whether a minus sign goes in the ninth.
struct ThreeDecimalColumns {
  uint64_t lastEight;
  bool minusInNinth;
  bool usual;
};
ThreeDecimalColumns threeDecimalColumns(float value);

inline void placeColumns(char* fieldEnd, const IntegerColumns& columns) {
  std::memcpy(fieldEnd - 4, &columns.lastFour, 4);
}
inline void placeColumns(char* fieldEnd, const ThreeDecimalColumns& columns) {
  std::memcpy(fieldEnd - 8, &columns.lastEight, 8);
  if (columns.minusInNinth) fieldEnd[-9] = '-';
}
// The same text by the general path alone: the float's exact binary
// expansion in 128-bit integers, for any value, width and decimals. The
// quick path of appendFixedField (64-bit integers, for the usual values) is
// checked against it.
void appendFixedFieldByExpansion(std::string& out, float value, int32_t width, int32_t decimals);

// Convenience forms for tests and one-off use.
std::string integerField(int32_t value, int32_t width);
std::string fixedField(float value, int32_t width, int32_t decimals);

}  // namespace cokmap
