#include "textio/free_format_reader.h"

#include <utility>

#include "textio/number_text.h"
#include "core/run_error.h"

namespace cokmap {

namespace {

constexpr char ctrlZ = 26;

}  // namespace

FreeFormatReader::FreeFormatReader(ByteSource& source, std::string fileName)
    : source_(source), fileName_(std::move(fileName)) {
  // No allocation once the deck is being read.
  text_.reserve(maxValueText + 1);
  repeatedText_.reserve(maxValueText + 1);
}

void FreeFormatReader::fail(int32_t number) const {
  throw runError(number, Statement::Read, fileName_);
}

bool FreeFormatReader::fillBlock() {
  if (endOfInput_) return false;
  blockLength_ = source_.readBlock(block_.data(), block_.size());
  blockPosition_ = 0;
  if (blockLength_ == 0) endOfInput_ = true;
  return blockLength_ != 0;
}

bool FreeFormatReader::peekRawByte(char& c) {
  if (blockPosition_ == blockLength_ && !fillBlock()) return false;
  c = block_[blockPosition_];
  return true;
}

bool FreeFormatReader::nextByte(char& c) {
  if (pendingCtrlZ_ > 0) {
    --pendingCtrlZ_;
    c = ctrlZ;
    return true;
  }
  if (!peekRawByte(c)) return false;
  ++blockPosition_;
  if (c != ctrlZ) return true;
  // Only a run of Ctrl-Z that reaches the end of the file is ignored; the
  // run may go on over any number of blocks before that is known.
  std::size_t run = 1;
  char next = 0;
  bool more = false;
  while ((more = peekRawByte(next)) && next == ctrlZ) {
    ++blockPosition_;
    ++run;
  }
  if (!more) return false;
  pendingCtrlZ_ = run - 1;
  return true;
}

bool FreeFormatReader::nextCharacter(char& c) {
  if (!nextByte(c)) {
    if (atLineStart_) return false;
    // A last line without LF ends as if it had one.
    atLineStart_ = true;
    c = '\n';
    return true;
  }
  if (c == '\r') {
    char skipped = 0;
    while (nextByte(skipped) && skipped != '\n') {
    }
    c = '\n';
  }
  atLineStart_ = c == '\n';
  return true;
}

void FreeFormatReader::rejectString() {
  char c = 0;
  for (;;) {
    if (!nextCharacter(c)) fail(6501);
    if (c != '\'') continue;
    // A doubled apostrophe stands for one and keeps the string open.
    if (!nextCharacter(c)) fail(6501);
    if (c != '\'') break;
  }
  fail(6504);
}

void FreeFormatReader::rejectPair() {
  char c = 0;
  do {
    if (!nextCharacter(c)) fail(6501);
  } while (c != ')');
  fail(6504);
}

void FreeFormatReader::scanValue() {
  lineEnded_ = false;
  text_.clear();
  bool countRead = false;
  int32_t count = 0;
  char c = 0;
  for (;;) {
    if (!nextCharacter(c)) fail(6501);
    const bool empty = text_.empty() && !countRead;
    if (c == '\n' || c == ' ' || c == '\t') {
      if (empty) continue;
      // Only a line end that ends the value itself spares the end of the
      // request from skipping the rest of a line.
      lineEnded_ = c == '\n';
      delimiter_ = Delimiter::Blank;
      break;
    }
    if (c == ',') {
      if (empty && delimiter_ == Delimiter::Blank) {
        // Blanks before a comma form one separator with it.
        delimiter_ = Delimiter::Comma;
        continue;
      }
      delimiter_ = Delimiter::Comma;
      break;
    }
    if (c == '/') {
      delimiter_ = Delimiter::Slash;
      break;
    }
    if (c == '*') {
      if (countRead && count >= 2) fail(6503);
      if (text_.empty()) fail(6502);
      const int32_t error = convertIntegerText(text_, count);
      if (error != 0) fail(error);
      if (count < 1) fail(6502);
      pendingRepeats_ = count - 1;
      countRead = true;
      text_.clear();
      continue;
    }
    if (text_.empty() && c == '\'') rejectString();
    if (text_.empty() && c == '(') rejectPair();
    if (text_.size() <= maxValueText) text_ += c;
  }
  if (countRead) repeatedText_ = text_;
}

void FreeFormatReader::assign(const ReadTarget& target, std::string_view text) const {
  if (text.empty()) return;
  int32_t error = 0;
  if (target.kind() == ReadTarget::Kind::Integer) {
    int32_t value = 0;
    error = convertIntegerText(text, value);
    if (error == 0) target.integer() = value;
  } else {
    float value = 0.0f;
    error = convertRealText(text, value);
    if (error == 0) target.real() = value;
  }
  if (error != 0) fail(error);
}

void FreeFormatReader::beginRead() {
  delimiter_ = Delimiter::Comma;
  pendingRepeats_ = 0;
  lineEnded_ = false;
}

void FreeFormatReader::readItems(std::span<const ReadTarget> targets) {
  for (const ReadTarget& target : targets) {
    if (pendingRepeats_ > 0) {
      --pendingRepeats_;
      assign(target, repeatedText_);
    } else if (delimiter_ == Delimiter::Slash) {
      return;
    } else {
      scanValue();
      assign(target, text_);
    }
  }
}

void FreeFormatReader::endRead() {
  if (!lineEnded_) {
    char c = 0;
    while (nextCharacter(c) && c != '\n') {
    }
  }
  pendingRepeats_ = 0;
  lineEnded_ = false;
}

void FreeFormatReader::readList(std::span<const ReadTarget> targets) {
  beginRead();
  readItems(targets);
  endRead();
}

}  // namespace cokmap
