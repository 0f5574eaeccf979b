#pragma once
// Record layouts and the walk that turns a layout and a list of values into
// records.
//
// A layout is a list of items: literal text, a run of blanks, a record
// break, integer fields and fixed-point fields (each with a repeat count).
// The walk writes each field from the next value; when the values run out
// at a field it stops, and when the layout ends with values left it begins
// a new record and starts the layout again. Blanks are only advanced over:
// they appear when something is written after them, never at a record's
// end. The request's last record is always ended, even when empty.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace cokmap {

struct LayoutItem {
  enum class Kind { Text, Blanks, RecordBreak, IntegerField, FixedField };
  Kind kind;
  std::string_view text;  // Text
  int32_t width = 0;      // Blanks: the count; fields: the field width
  int32_t decimals = 0;   // FixedField
  int32_t repeat = 1;     // fields: that many consecutive fields

  static constexpr LayoutItem literal(std::string_view t) { return {Kind::Text, t, 0, 0, 1}; }
  static constexpr LayoutItem blanks(int32_t n) { return {Kind::Blanks, {}, n, 0, 1}; }
  static constexpr LayoutItem recordBreak() { return {Kind::RecordBreak, {}, 0, 0, 1}; }
  static constexpr LayoutItem integerField(int32_t w, int32_t r = 1) {
    return {Kind::IntegerField, {}, w, 0, r};
  }
  static constexpr LayoutItem fixedField(int32_t w, int32_t d, int32_t r = 1) {
    return {Kind::FixedField, {}, w, d, r};
  }
};

using RecordLayout = std::span<const LayoutItem>;

// One value of a write request: an integer for an integer field, a real for
// a fixed-point field. A value of the other kind is converted.
struct FieldValue {
  bool isReal;
  int32_t integer;
  float real;
  FieldValue() : FieldValue(int32_t{0}) {}
  FieldValue(int32_t v) : isReal(false), integer(v), real(0) {}
  FieldValue(float v) : isReal(true), integer(0), real(v) {}
};

// What takes each finished record: a callable borrowed for the call, two
// pointers to pass and one indirect call a record. (A std::function cost
// its making, its copy and its end at every request, several a node.)
class RecordSink {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, RecordSink> &&
           std::is_invocable_v<F&, std::string_view>) RecordSink(F&& take)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(take)))),
        call_([](void* object, std::string_view record) {
          (*static_cast<std::remove_reference_t<F>*>(object))(record);
        }) {}
  void operator()(std::string_view record) const { call_(object_, record); }

 private:
  void* object_;
  void (*call_)(void*, std::string_view);
};

// A layout that makes exactly one record from `valueCount` values, worked
// out once: the record's text with blanks where the fields go and the
// fields' places. Each request then writes only its fields into a copy:
// the record formatRecords makes of the same values, byte for byte. Refused
// (std::invalid_argument) for a layout that would break or restart the
// record with that many values.
class RecordTemplate {
 public:
  RecordTemplate(RecordLayout layout, int32_t valueCount);

  // The record's length, the same for any values.
  std::size_t size() const { return text_.size(); }
  // Writes the record of `values` (valueCount of them) at `out`, size()
  // bytes; returns its end.
  char* write(char* out, std::span<const FieldValue> values) const;

  // For a writer of its own: the record's text with blanks in every field,
  // and each field's place, for writeIntegerFieldOverBlanks and
  // writeFixedFieldOverBlanks.
  struct Field {
    uint32_t offset;
    int32_t width;
    int32_t decimals;
    bool integer;
  };
  std::string_view text() const { return text_; }
  const Field& field(std::size_t f) const { return fields_[f]; }

 private:
  std::string text_;
  std::vector<Field> fields_;
};

// Walks `layout` with `values` and hands each finished record (without a
// line end) to `emit`, which must outlive the call. `scratch` is reused as
// the record buffer.
void formatRecords(RecordLayout layout, std::span<const FieldValue> values, std::string& scratch,
                   RecordSink emit);

}  // namespace cokmap
