/*
 * Writes one indented JSON document to a stream as the calls arrive, without building it in
 * memory. The stack levels_ holds the open objects and arrays. Each value first goes through
 * beforeValue, which checks that it is allowed there and writes the separator; in an object, key
 * must come before each value. Calls out of order throw std::logic_error, and finish confirms that
 * the document is complete.
 */
#include "companion/json_writer.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "companion/number_format.h"

namespace cokmap::companion {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (RFC 3629: no overlong form, no surrogate, nothing beyond U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // These bounds apply to the second byte only. The lead bytes E0, ED, F0 and F4 narrow them: E0
  // 80 80 is overlong and is refused because 80 is below A0, and ED A0 80 is a surrogate, above
  // 9F.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this test also keeps the reads below
  // in bounds.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string jsonQuoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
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
        } else if (byte < 0x80) {
          quoted += c;
        } else if (const std::size_t length = utf8SequenceLength(text.substr(at))) {
          quoted += text.substr(at, length);
          // The loop adds the last step itself, so a three-byte sequence advances by 2 here.
          at += length - 1;
        } else {
          // JSON text is UTF-8: a byte of a deck in another encoding (or of
          // none) is written as the replacement character, one per byte.
          quoted += "\\ufffd";
        }
    }
  }
  return quoted + "\"";
}

JsonWriter::JsonWriter(std::ostream& out) : out_(out) {}

// Indents by two spaces for each open level, so callers must push or pop levels_ before or after
// it with care for the depth they want.
void JsonWriter::newline() { out_ << '\n' << std::string(2 * levels_.size(), ' '); }

void JsonWriter::beforeValue() {
  if (levels_.empty()) {
    if (topLevelWritten_) throw std::logic_error("JSON: a second top-level value");
    topLevelWritten_ = true;
    return;
  }
  Level& level = levels_.back();
  if (level.kind == Kind::Object) {
    // Thrown before anything is written for this value.
    if (!level.keyPending) throw std::logic_error("JSON: a value in an object without a key");
    level.keyPending = false;
    // key has already written the comma, line break and name, so the value follows on the same
    // line.
    return;
  }
  // The comma is written before each element but the first, since the writer cannot know whether
  // another will follow.
  if (!level.empty) out_ << ',';
  level.empty = false;
  newline();
}

JsonWriter& JsonWriter::key(std::string_view name) {
  // A pending key means the previous one has no value yet.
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

// Refuses a closing that does not match the innermost level, or one that would leave a key without
// its value.
void JsonWriter::close(Kind kind) {
  if (levels_.empty() || levels_.back().kind != kind || levels_.back().keyPending) {
    throw std::logic_error("JSON: unbalanced end of an object or array");
  }
  const bool empty = levels_.back().empty;
  // Popping before the newline puts the bracket at the parent's indentation. An empty object or
  // array skips the newline and stays "{}" or "[]".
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
  // JSON has no notation for NaN or infinity, so both become null.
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
  // Fails while a level is still open, and also when no value was written at all.
  if (!levels_.empty() || !topLevelWritten_) {
    throw std::logic_error("JSON: the document is not complete");
  }
  out_ << '\n';
  out_.flush();
}

}  // namespace cokmap::companion
