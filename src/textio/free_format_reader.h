#pragma once
// The free-format numeric reader of the input deck.
//
// A read request fills an ordered list of integer and real targets from the
// deck's text: values separated by blanks, tabs or commas, over as many
// lines as it takes; "r*v" repeats a value, "r*" and empty fields are nulls
// that leave a target unchanged, and a slash ends the request early. A
// request always starts at the start of a line and skips the rest of the
// line where it ends (unless its last value was ended by the line end).
// Every failure throws RunError (": READ(" and the deck's name) whose
// description says where: the line, the value text, and what was being
// read as far as the caller named it (ReadContext).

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

// What the caller is reading, for error descriptions only: "while reading
// the range of the variogram record of variable 2". Views only: the texts
// must outlive the request (literals, static tables).
struct ReadContext {
  std::string_view record;  // "the grid record", "data record"
  int32_t number = 0;       // when not 0, follows the record: "data record 12"
  // The names of the request's targets, in the order offered; a target
  // beyond them is named by the record alone.
  std::span<const std::string_view> fields;
  // Said of an end of file met before the request's first value.
  std::string_view endBeforeFirstValue;
};

// Told where each value of a request came from, for a tool that maps a
// deck's text onto its records while the reader reads it (the check). An
// offset counts the bytes the reader has taken from the start of the deck;
// its line is the deck line (from 1) of the last byte taken.
class ReadObserver {
 public:
  virtual ~ReadObserver() = default;
  // After each target of a request, filled or not: `given` is false for a
  // null (the target keeps what it held), also for every target a slash
  // left unread; the reader stands after the value's delimiter.
  virtual void valueRead(const ReadTarget& target, bool given, int64_t line, uint64_t offset) = 0;
  // At the end of a request, before the rest of its line is skipped.
  virtual void requestEnded(int64_t line, uint64_t offset) = 0;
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

  // Names what the next requests read, until set again. Kept across
  // readItems of one request, so a record can be renamed once its first
  // value tells what it is.
  void setContext(const ReadContext& context) { context_ = context; }

  // The deck line (from 1) that the position is on.
  int64_t lineNumber() const { return lineNumber_; }

  // The bytes taken from the source so far, and the line of the last one
  // (1 before the first).
  uint64_t byteOffset() const {
    return blockStart_ + blockPosition_ - static_cast<uint64_t>(pendingCtrlZ_);
  }
  int64_t takenLine() const {
    return atLineStart_ && byteOffset() > 0 ? lineNumber_ - 1 : lineNumber_;
  }

  // Tells `observer` (null: nobody, the default) of each value and each end
  // of a request from now on; it must outlive its use.
  void setObserver(ReadObserver* observer) { observer_ = observer; }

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
  void readObservedItems(std::span<const ReadTarget> targets);
  [[gnu::noinline]] void tellRequestEnded();
  [[noreturn]] void fail(int32_t number) const;
  // The description of error `number` at the current value and target.
  std::string describe(int32_t number) const;
  void keepRaw(char c);

  ByteSource& source_;
  std::string fileName_;
  std::array<char, blockSize> block_{};
  std::size_t blockLength_ = 0;
  std::size_t blockPosition_ = 0;
  uint64_t blockStart_ = 0;  // the deck offset of block_[0]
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

  // Where an error happened, for its description only.
  // 64 bits: a deck of more lines than an int32_t counts is only a large
  // file.
  int64_t lineNumber_ = 1;
  // The line where the last value began, and its text as written (repeat
  // count, asterisks and quotes included), kept up to rawTextShown + 1
  // characters: one more marks that it goes on. It is shown in at most
  // rawTextShown characters, escapes included.
  int64_t valueLine_ = 1;
  std::string rawText_;
  static constexpr std::size_t rawTextShown = 32;
  // What is inside an unterminated quoted string or pair at the end of the
  // file: 0, '\'' or '('.
  char openedBy_ = 0;
  // The index of the target being filled within the request.
  std::size_t targetIndex_ = 0;
  ReadContext context_;
  ReadObserver* observer_ = nullptr;
};

}  // namespace cokmap
