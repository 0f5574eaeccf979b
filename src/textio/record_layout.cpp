#include "textio/record_layout.h"

#include <cmath>
#include <limits>

#include "core/real32.h"
#include "textio/fixed_field.h"

namespace cokmap {

namespace {

// A real offered to an integer field is truncated toward zero; beyond the
// integer range it saturates, so a stray value cannot become undefined.
int32_t asInteger(const FieldValue& value) {
  if (!value.isReal) return value.integer;
  double v = std::trunc(static_cast<double>(value.real));
  if (!(v >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

float asReal(const FieldValue& value) {
  return value.isReal ? value.real : f32(static_cast<double>(value.integer));
}

}  // namespace

void formatRecords(RecordLayout layout, std::span<const FieldValue> values, std::string& scratch,
                   const std::function<void(std::string_view)>& emit) {
  scratch.clear();
  std::size_t column = 0;
  std::size_t next = 0;
  // Blanks skipped over so far become real only when something follows them.
  auto moveToColumn = [&] {
    if (scratch.size() < column) scratch.append(column - scratch.size(), ' ');
  };
  auto beginRecord = [&] {
    emit(scratch);
    scratch.clear();
    column = 0;
  };

  for (;;) {
    const std::size_t takenBefore = next;
    for (const LayoutItem& item : layout) {
      switch (item.kind) {
        case LayoutItem::Kind::Text:
          moveToColumn();
          scratch.append(item.text);
          column = scratch.size();
          break;
        case LayoutItem::Kind::Blanks:
          if (item.width > 0) column += static_cast<std::size_t>(item.width);
          break;
        case LayoutItem::Kind::RecordBreak: beginRecord(); break;
        case LayoutItem::Kind::IntegerField:
        case LayoutItem::Kind::FixedField:
          for (int32_t r = 0; r < item.repeat; ++r) {
            if (next == values.size()) return emit(scratch);
            moveToColumn();
            const FieldValue& value = values[next++];
            if (item.kind == LayoutItem::Kind::IntegerField) {
              appendIntegerField(scratch, asInteger(value), item.width);
            } else {
              appendFixedField(scratch, asReal(value), item.width, item.decimals);
            }
            column = scratch.size();
          }
          break;
      }
    }
    // A layout without fields would restart for ever on the values left.
    if (next == values.size() || next == takenBefore) break;
    beginRecord();
  }
  emit(scratch);
}

}  // namespace cokmap
