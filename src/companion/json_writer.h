#pragma once
// A small JSON writer for the machine-readable outputs of the companions.
//
// Calls follow the document's structure; the writer adds commas, colons,
// indentation (two spaces) and escapes strings, and throws std::logic_error
// on a misuse (a value where a key is needed, an unclosed container at
// finish()). Numbers are written locale-free; a float keeps its shortest
// round-trip form, so a reader gets the same single-precision value back.
// NaN and infinities have no JSON form: they are written as null. JSON text
// is UTF-8: a byte of a string that is not part of a well-formed UTF-8
// sequence (a deck in Latin-1, a stray byte) becomes U+FFFD.

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace cokmap::companion {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out);

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The key of the next member; only inside an object.
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(bool flag);
  JsonWriter& value(int64_t number);
  JsonWriter& value(int32_t number) { return value(static_cast<int64_t>(number)); }
  JsonWriter& value(double number);
  JsonWriter& value(float number);
  JsonWriter& null();

  // Ends the document with a newline; the top-level value must be complete.
  void finish();

 private:
  enum class Kind { Object, Array };
  struct Level {
    Kind kind;
    bool empty = true;
    bool keyPending = false;
  };
  void beforeValue();
  void newline();
  void writeString(std::string_view text);
  void close(Kind kind);

  std::ostream& out_;
  std::vector<Level> levels_;
  bool topLevelWritten_ = false;
};

// `text` as a JSON string literal, quotes included.
std::string jsonQuoted(std::string_view text);

}  // namespace cokmap::companion
