#include "textio/free_format_reader.h"

#include <initializer_list>
#include <utility>

#include "core/fault_trap.h"
#include "core/run_error.h"
#include "textio/number_text.h"

namespace cokmap {

namespace {

constexpr char ctrlZ = 26;

// A value text as the description shows it: bytes other than printable
// ASCII escaped, so that a byte-order mark, a non-breaking space or a
// stray control character can be seen for what it is. At most `limit`
// characters, escapes included, so that the report stays within a line or
// two; "..." marks the rest.
std::string shownText(std::string_view text, std::size_t limit) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    char piece[4] = {c, 0, 0, 0};
    std::size_t length = 1;
    if (c == '"' || c == '\\') {
      piece[0] = '\\';
      piece[1] = c;
      length = 2;
    } else if (c == '\n' || c == '\t') {
      piece[0] = '\\';
      piece[1] = c == '\n' ? 'n' : 't';
      length = 2;
    } else if (byte < 0x20 || byte > 0x7E) {
      piece[0] = '\\';
      piece[1] = 'x';
      piece[2] = digits[byte >> 4];
      piece[3] = digits[byte & 0xF];
      length = 4;
    }
    if (out.size() + length > limit) return out + "...";
    out.append(piece, length);
  }
  return out;
}

}  // namespace

FreeFormatReader::FreeFormatReader(ByteSource& source, std::string fileName)
    : source_(source), fileName_(std::move(fileName)) {
  // No allocation once the deck is being read.
  text_.reserve(maxValueText + 1);
  repeatedText_.reserve(maxValueText + 1);
  rawText_.reserve(rawTextShown + 1);
}

void FreeFormatReader::fail(int32_t number) const {
  throw RunError(number, Statement::Read, fileName_, describe(number));
}

// The standard words first, then where: "invalid real "2l.4" on line 7
// while reading the range of the variogram record of variable 2".
std::string FreeFormatReader::describe(int32_t number) const {
  std::string text = errorDescription(number);
  const auto append = [&text](std::initializer_list<std::string_view> parts) {
    for (const std::string_view part : parts) text += part;
  };
  std::string shown = shownText(rawText_, rawTextShown);
  const std::string valueLine = std::to_string(valueLine_);
  bool beforeFirstValue = false;
  switch (number) {
    case 6501:
      // The end is only ever met at the start of a line: the lines before
      // it are all the deck has.
      if (lineNumber_ == 1) return text + ": the deck is empty";
      append({" after line ", std::to_string(lineNumber_ - 1)});
      if (openedBy_ == '(') append({" in the pair opened on line ", valueLine});
      if (openedBy_ == '\'') append({" in the quoted text opened on line ", valueLine});
      beforeFirstValue = openedBy_ == 0 && targetIndex_ == 0;
      break;
    case 6504:
      append({openedBy_ == '(' ? ": pair " : ": quoted text ", shown, " on line ", valueLine});
      break;
    case 6502:
    case 6503: append({" in \"", shown, "\" on line ", valueLine}); break;
    case 6100:
    case 6101:
    case 6102:
    case 6103:
    case 6104:
    case 6302:
    case 6303: append({" \"", shown, "\" on line ", valueLine}); break;
    default: append({" on line ", std::to_string(lineNumber_)}); break;
  }
  if (!context_.record.empty()) {
    append({" while reading "});
    if (targetIndex_ < context_.fields.size()) append({context_.fields[targetIndex_], " of "});
    append({context_.record});
    if (context_.number != 0) append({" ", std::to_string(context_.number)});
  }
  if (beforeFirstValue && !context_.endBeforeFirstValue.empty())
    append({": ", context_.endBeforeFirstValue});
  return text;
}

void FreeFormatReader::keepRaw(char c) {
  if (rawText_.empty()) valueLine_ = lineNumber_;
  if (rawText_.size() <= rawTextShown) rawText_ += c;
}

bool FreeFormatReader::fillBlock() {
  if (endOfInput_) return false;
  blockStart_ += blockLength_;
  try {
    blockLength_ = source_.readBlock(block_.data(), block_.size());
  } catch (const RunError& error) {
    throw RunError(error.number(), error.statement(), error.fileName(), describe(error.number()));
  }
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
    ++lineNumber_;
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
  if (atLineStart_) ++lineNumber_;
  return true;
}

void FreeFormatReader::rejectString() {
  openedBy_ = '\'';
  keepRaw('\'');
  char c = 0;
  for (;;) {
    if (!nextCharacter(c)) fail(6501);
    keepRaw(c);
    if (c != '\'') continue;
    // A doubled apostrophe stands for one and keeps the string open.
    if (!nextCharacter(c)) fail(6501);
    if (c != '\'') break;
    keepRaw(c);
  }
  fail(6504);
}

void FreeFormatReader::rejectPair() {
  openedBy_ = '(';
  keepRaw('(');
  char c = 0;
  do {
    if (!nextCharacter(c)) fail(6501);
    keepRaw(c);
  } while (c != ')');
  fail(6504);
}

void FreeFormatReader::scanValue() {
  lineEnded_ = false;
  text_.clear();
  rawText_.clear();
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
      keepRaw(c);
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
    keepRaw(c);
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
    throwIfFaulted();  // a value beyond the single-precision range
    if (error == 0) target.real() = value;
  }
  if (error != 0) fail(error);
}

void FreeFormatReader::beginRead() {
  targetIndex_ = 0;
  openedBy_ = 0;
  delimiter_ = Delimiter::Comma;
  pendingRepeats_ = 0;
  lineEnded_ = false;
}

void FreeFormatReader::readItems(std::span<const ReadTarget> targets) {
  if (observer_ != nullptr) return readObservedItems(targets);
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
    ++targetIndex_;
  }
}

// The same request, each target told to the observer: the deck's reader
// goes without the observer's calls when nobody observes.
void FreeFormatReader::readObservedItems(std::span<const ReadTarget> targets) {
  for (const ReadTarget& target : targets) {
    const std::string* given = &text_;
    if (pendingRepeats_ > 0) {
      --pendingRepeats_;
      given = &repeatedText_;
    } else if (delimiter_ == Delimiter::Slash) {
      for (const ReadTarget& unread : targets.subspan(&target - targets.data()))
        observer_->valueRead(unread, false, takenLine(), byteOffset());
      return;
    } else {
      scanValue();
    }
    assign(target, *given);
    observer_->valueRead(target, !given->empty(), takenLine(), byteOffset());
    ++targetIndex_;
  }
}

void FreeFormatReader::endRead() {
  if (observer_ != nullptr) tellRequestEnded();
  if (!lineEnded_) {
    char c = 0;
    while (nextCharacter(c) && c != '\n') {
    }
  }
  pendingRepeats_ = 0;
  lineEnded_ = false;
}

// Out of line, so that the end of a request stays as small as it is without
// an observer.
void FreeFormatReader::tellRequestEnded() { observer_->requestEnded(takenLine(), byteOffset()); }

void FreeFormatReader::readList(std::span<const ReadTarget> targets) {
  beginRead();
  readItems(targets);
  endRead();
}

}  // namespace cokmap
