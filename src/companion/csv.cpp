/*
 * Quotes fields only where needed and joins them into one CSV record.
 */
#include "companion/csv.h"

namespace cokmap::companion {

std::string csvField(std::string_view text) {
  const bool needsQuotes = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                           text.starts_with(' ') || text.ends_with(' ');
  if (!needsQuotes) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    // Doubling the quote keeps it from ending the field: a"b becomes "a""b".
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::string csvRecord(std::span<const std::string> fields) {
  std::string record;
  // Commas go between fields only, so an empty field still keeps its place.
  for (size_t index = 0; index < fields.size(); ++index) {
    if (index > 0) record += ',';
    record += csvField(fields[index]);
  }
  return record + "\n";
}

}  // namespace cokmap::companion
