#pragma once
// The free-format numeric reader of the input deck.
//
// A read request fills an ordered list of integer and real targets from the
// deck's text: values separated by blanks, tabs or commas, over as many
// lines as it takes; "r*v" repeats a value, "r*" and empty fields are nulls
// that leave a target unchanged, and a slash ends the request early. A
// request always starts at the start of a line and skips the rest of the
// line where it ends (unless its last value was ended by the line end).
// Every failure throws RunError (": READ(" and the deck's name).

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "textio/byte_stream.h"

namespace cokmap {

// One item of a request: the variable that receives the next value.
class ReadTarget {
 public:
  enum class Kind { Integer, Real };
  ReadTarget(int32_t& variable) : kind_(Kind::Integer), integer_(&variable) {}
  ReadTarget(float& variable) : kind_(Kind::Real), real_(&variable) {}

  Kind kind() const { return kind_; }
  int32_t& integer() const { return *integer_; }
  float& real() const { return *real_; }

 private:
  Kind kind_;
  int32_t* integer_ = nullptr;
  float* real_ = nullptr;
};

class FreeFormatReader {
 public:
  // `fileName` names the deck in error reports; `source` is read in blocks
  // of 1024 bytes and must outlive the reader.
  FreeFormatReader(ByteSource& source, std::string fileName);

  // A request: beginRead, any number of readItems, endRead. Each readItems
  // continues where the previous one stopped, so later targets may be
  // chosen by a value read earlier in the same request.
  void beginRead();
  void readItems(std::span<const ReadTarget> targets);
  void readItems(std::initializer_list<ReadTarget> targets) {
    readItems(std::span<const ReadTarget>(targets.begin(), targets.size()));
  }
  void endRead();

  // A request whose targets are all known before it starts.
  void readList(std::span<const ReadTarget> targets);
  void readList(std::initializer_list<ReadTarget> targets) {
    readList(std::span<const ReadTarget>(targets.begin(), targets.size()));
  }

  const std::string& fileName() const { return fileName_; }

 private:
  enum class Delimiter { Blank, Comma, Slash };
  static constexpr std::size_t blockSize = 1024;
  static constexpr std::size_t maxValueText = 256;

  // Next byte of the input, trailing Ctrl-Z bytes left out; false at the end.
  bool nextByte(char& c);
  bool peekRawByte(char& c);
  bool fillBlock();
  // Next character of the current line's content; '\n' at a line end (an
  // LF, or a CR together with the rest of its line, or the end of a last
  // line without LF). Returns false at the end of the input.
  bool nextCharacter(char& c);
  // Scans the next value text into text_ (empty for a null). Sets
  // delimiter_, lineEnded_ and the pending repeat count.
  void scanValue();
  // Consumes a quoted string or a parenthesised pair, then fails: neither
  // is a number.
  [[noreturn]] void rejectString();
  [[noreturn]] void rejectPair();
  void assign(const ReadTarget& target, std::string_view text) const;
  [[noreturn]] void fail(int32_t number) const;

  ByteSource& source_;
  std::string fileName_;
  std::array<char, blockSize> block_{};
  std::size_t blockLength_ = 0;
  std::size_t blockPosition_ = 0;
  bool endOfInput_ = false;
  // Ctrl-Z bytes already looked past that turned out not to end the file.
  std::size_t pendingCtrlZ_ = 0;
  bool atLineStart_ = true;

  // Holds at most maxValueText + 1 characters: one more marks "too long".
  std::string text_;
  std::string repeatedText_;
  int32_t pendingRepeats_ = 0;
  Delimiter delimiter_ = Delimiter::Comma;
  bool lineEnded_ = false;
};

}  // namespace cokmap
