#include "textio/record_layout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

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

RecordTemplate::RecordTemplate(RecordLayout layout, int32_t valueCount) {
  // The walk of formatRecords for one record: blanks become text only when
  // something follows them, and the record ends at its last field.
  std::size_t column = 0;
  int32_t taken = 0;
  auto place = [&](std::size_t bytes) {
    text_.resize(column, ' ');
    const std::size_t at = text_.size();
    text_.resize(at + bytes, ' ');
    column = text_.size();
    return at;
  };
  // The record ends at the first field past the values.
  bool ended = false;
  for (const LayoutItem& item : layout) {
    if (ended) break;
    switch (item.kind) {
      case LayoutItem::Kind::Text:
        text_.replace(place(item.text.size()), item.text.size(), item.text);
        break;
      case LayoutItem::Kind::Blanks:
        if (item.width > 0) column += static_cast<std::size_t>(item.width);
        break;
      case LayoutItem::Kind::RecordBreak:
        throw std::invalid_argument("a record template with a record break");
      case LayoutItem::Kind::IntegerField:
      case LayoutItem::Kind::FixedField:
        for (int32_t r = 0; r < item.repeat && !ended; ++r) {
          ended = taken == valueCount;
          if (ended) break;
          ++taken;
          const std::size_t width = static_cast<std::size_t>(std::max(item.width, 0));
          fields_.push_back({static_cast<uint32_t>(place(width)), item.width, item.decimals,
                             item.kind == LayoutItem::Kind::IntegerField});
        }
        break;
    }
  }
  if (taken != valueCount) throw std::invalid_argument("a record template that restarts");
}

char* RecordTemplate::write(char* out, std::span<const FieldValue> values) const {
  // The template's fields are blanks: only their digits are written.
  std::memcpy(out, text_.data(), text_.size());
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    const Field& field = fields_[f];
    if (field.integer) {
      writeIntegerFieldOverBlanks(out + field.offset, asInteger(values[f]), field.width);
    } else {
      writeFixedFieldOverBlanks(out + field.offset, asReal(values[f]), field.width, field.decimals);
    }
  }
  return out + text_.size();
}

void formatRecords(RecordLayout layout, std::span<const FieldValue> values, std::string& scratch,
                   RecordSink emit) {
  // The record is written in place in the scratch, which grows when an item
  // could pass its end; `end` is where the record's text ends. The scratch
  // keeps 16 bytes to spare, so that a short run of blanks is one store.
  constexpr std::size_t spare = 16;
  constexpr char blanks[spare + 1] = "                ";
  if (scratch.size() < 256) scratch.resize(256);
  char* record = scratch.data();
  char* end = record;
  char* limit = record + scratch.size();
  std::size_t column = 0;  // never before the end
  std::size_t next = 0;
  // Blanks skipped over so far become real only when something follows them.
  auto moveToColumn = [&](std::size_t bytes) {
    char* at = record + column;
    if (at + bytes + spare > limit) {
      const std::size_t used = static_cast<std::size_t>(end - record);
      scratch.resize(2 * (column + bytes + spare));
      record = scratch.data();
      end = record + used;
      limit = record + scratch.size();
      at = record + column;
    }
    if (end == at) return;
    std::memcpy(end, blanks, spare);
    if (at - end > std::ptrdiff_t(spare)) std::memset(end, ' ', static_cast<std::size_t>(at - end));
    end = at;
  };
  auto text = [&] { return std::string_view(record, static_cast<std::size_t>(end - record)); };
  auto beginRecord = [&] {
    emit(text());
    end = record;
    column = 0;
  };

  for (;;) {
    const std::size_t takenBefore = next;
    for (const LayoutItem& item : layout) {
      switch (item.kind) {
        case LayoutItem::Kind::Text:
          moveToColumn(item.text.size());
          std::memcpy(end, item.text.data(), item.text.size());
          end += item.text.size();
          column = static_cast<std::size_t>(end - record);
          break;
        case LayoutItem::Kind::Blanks:
          if (item.width > 0) column += static_cast<std::size_t>(item.width);
          break;
        case LayoutItem::Kind::RecordBreak: beginRecord(); break;
        case LayoutItem::Kind::IntegerField:
        case LayoutItem::Kind::FixedField:
          for (int32_t r = 0; r < item.repeat; ++r) {
            if (next == values.size()) return emit(text());
            moveToColumn(static_cast<std::size_t>(std::max(item.width, 0)));
            const FieldValue& value = values[next++];
            if (item.kind == LayoutItem::Kind::IntegerField) {
              end = writeIntegerField(end, asInteger(value), item.width);
            } else {
              end = writeFixedField(end, asReal(value), item.width, item.decimals);
            }
            column = static_cast<std::size_t>(end - record);
          }
          break;
      }
    }
    // A layout without fields would restart for ever on the values left.
    if (next == values.size() || next == takenBefore) break;
    beginRecord();
  }
  emit(text());
}

}  // namespace cokmap
