#include "companion/json_writer.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "companion/number_format.h"

namespace cokmap::companion {

std::string jsonQuoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\b': quoted += "\\b"; break;
      case '\f': quoted += "\\f"; break;
      default:
        if (byte < 0x20) {
          quoted += "\\u00";
          quoted += hex[byte >> 4];
          quoted += hex[byte & 15];
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

JsonWriter::JsonWriter(std::ostream& out) : out_(out) {}

void JsonWriter::newline() { out_ << '\n' << std::string(2 * levels_.size(), ' '); }

void JsonWriter::beforeValue() {
  if (levels_.empty()) {
    if (topLevelWritten_) throw std::logic_error("JSON: a second top-level value");
    topLevelWritten_ = true;
    return;
  }
  Level& level = levels_.back();
  if (level.kind == Kind::Object) {
    if (!level.keyPending) throw std::logic_error("JSON: a value in an object without a key");
    level.keyPending = false;
    return;
  }
  if (!level.empty) out_ << ',';
  level.empty = false;
  newline();
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (levels_.empty() || levels_.back().kind != Kind::Object || levels_.back().keyPending) {
    throw std::logic_error("JSON: a key outside an object or after another key");
  }
  Level& level = levels_.back();
  if (!level.empty) out_ << ',';
  level.empty = false;
  level.keyPending = true;
  newline();
  out_ << jsonQuoted(name) << ": ";
  return *this;
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ << '{';
  levels_.push_back({Kind::Object});
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ << '[';
  levels_.push_back({Kind::Array});
  return *this;
}

void JsonWriter::close(Kind kind) {
  if (levels_.empty() || levels_.back().kind != kind || levels_.back().keyPending) {
    throw std::logic_error("JSON: unbalanced end of an object or array");
  }
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  out_ << (kind == Kind::Object ? '}' : ']');
}

JsonWriter& JsonWriter::endObject() {
  close(Kind::Object);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  close(Kind::Array);
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  beforeValue();
  out_ << jsonQuoted(text);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  beforeValue();
  out_ << (flag ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
  beforeValue();
  out_ << std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  beforeValue();
  out_ << (std::isfinite(number) ? formatRoundTrip(number) : "null");
  return *this;
}

JsonWriter& JsonWriter::value(float number) {
  beforeValue();
  out_ << (std::isfinite(number) ? formatRoundTrip(number) : "null");
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ << "null";
  return *this;
}

void JsonWriter::finish() {
  if (!levels_.empty() || !topLevelWritten_) {
    throw std::logic_error("JSON: the document is not complete");
  }
  out_ << '\n';
  out_.flush();
}

}  // namespace cokmap::companion
