#pragma once
// CSV output (RFC 4180 quoting): a field is quoted when it holds a comma, a
// double quote, a CR or LF, or begins or ends with a space; a double quote
// inside is doubled. Records end with "\n" (every spreadsheet and R's
// read.csv accept it). Numbers are the caller's: use number_format.h so that
// they never depend on the locale.

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace cokmap::companion {

std::string csvField(std::string_view text);

// The fields joined by commas, with the record's "\n".
std::string csvRecord(std::span<const std::string> fields);

// Writes one record at a time.
class CsvWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}
  void record(std::span<const std::string> fields) { out_ << csvRecord(fields); }
  void record(std::initializer_list<std::string> fields) {
    record(std::span<const std::string>(fields.begin(), fields.size()));
  }

 private:
  std::ostream& out_;
};

}  // namespace cokmap::companion
