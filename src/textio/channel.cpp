#include "textio/channel.h"

#include <algorithm>
#include <stdexcept>

#include "core/fault_trap.h"
#include "core/run_error.h"

namespace cokmap {

namespace {

// Gathered console output is written out in pieces of about this size.
constexpr std::size_t consoleGatherSize = 64 * 1024;

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view emptyLine = "\r\n\r\n";
constexpr std::string_view newPage = "\r\n\f\b \r";
constexpr std::string_view overprint = "\r";

[[noreturn]] void refuseClosed(const std::string& name) {
  throw std::logic_error("record written to closed channel " + name);
}

// Hands `bytes` to the sink and forgets them even when the write fails, so
// that closing after the failure does not try the same bytes again.
void writeOut(ByteSink& sink, std::string& bytes) {
  if (bytes.empty()) return;
  try {
    sink.writeBytes(bytes);
  } catch (...) {
    bytes.clear();
    throw;
  }
  bytes.clear();
}

}  // namespace

std::string_view consoleLead(char control, bool lineEndOwed) {
  switch (control) {
    case '0': return lineEndOwed ? emptyLine : lineEnd;
    case '1': return newPage;
    case '+': return overprint;
    default: return lineEndOwed ? lineEnd : std::string_view();
  }
}

void writeRecords(Channel& channel, RecordLayout layout, std::span<const FieldValue> values) {
  thread_local std::string scratch;
  formatRecords(layout, values, scratch,
                [&channel](std::string_view record) { channel.writeRecord(record); });
}

ConsoleChannel::ConsoleChannel(ByteSink& sink)
    : Channel("CON"), sink_(sink), gather_(!sink.isTerminal()) {
  pending_.reserve(gather_ ? consoleGatherSize + 256 : 256);
}

void ConsoleChannel::put(std::string_view bytes) { pending_.append(bytes); }

void ConsoleChannel::writeRecord(std::string_view record) {
  throwIfFaulted();
  if (closed_) refuseClosed(name());
  // An empty record is a single blank: no control character, nothing shown.
  char control = record.empty() ? ' ' : record.front();
  put(consoleLead(control, lineEndOwed_));
  if (!record.empty()) put(record.substr(1));
  lineEndOwed_ = true;
  if (!gather_ || pending_.size() >= consoleGatherSize) flush();
}

void ConsoleChannel::writeRun(std::string_view bytes, char firstControl) {
  if (closed_) refuseClosed(name());
  if (bytes.empty()) return;
  if (!lineEndOwed_)
    bytes.remove_prefix(consoleLead(firstControl, true).size() -
                        consoleLead(firstControl, false).size());
  put(bytes);
  lineEndOwed_ = true;
  if (!gather_ || pending_.size() >= consoleGatherSize) flush();
}

std::size_t ConsoleChannel::gatherRoom() const {
  return gather_ && pending_.size() < consoleGatherSize ? consoleGatherSize - pending_.size() : 0;
}

void ConsoleChannel::endOwedLine() {
  throwIfFaulted();
  if (closed_) refuseClosed(name());
  if (lineEndOwed_) put(lineEnd);
  if (!gather_) flush();
}

void ConsoleChannel::writeText(std::string_view text) {
  throwIfFaulted();
  if (closed_) refuseClosed(name());
  put(text);
  if (!gather_ || pending_.size() >= consoleGatherSize) flush();
}

void ConsoleChannel::flush() { writeOut(sink_, pending_); }

void ConsoleChannel::close() {
  if (closed_) return;
  closed_ = true;
  if (lineEndOwed_) put(lineEnd);
  lineEndOwed_ = false;
  flush();
}

FileChannel::FileChannel(std::string name, ByteSink& sink) : Channel(std::move(name)), sink_(sink) {
  buffer_.reserve(bufferSize);
}

void FileChannel::writeRecord(std::string_view record) {
  throwIfFaulted();
  if (closed_) refuseClosed(name());
  recordEnd_ = written_ + buffer_.size() + record.size() + lineEnd.size();
  if (buffer_.size() + record.size() + lineEnd.size() < bufferSize) {
    // The record and its line end leave the buffer short of full: nothing
    // is written yet, in one step.
    buffer_.append(record);
    buffer_.append(lineEnd);
    previousRecordEnd_ = recordEnd_;
    return;
  }
  // Records run on across buffer boundaries: only whole buffers are written.
  auto append = [this](std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t room = bufferSize - buffer_.size();
      std::size_t take = bytes.size() < room ? bytes.size() : room;
      buffer_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (buffer_.size() == bufferSize) writeBuffer();
    }
  };
  append(record);
  append(lineEnd);
  previousRecordEnd_ = recordEnd_;
}

void FileChannel::writeBuffer() {
  const std::size_t size = buffer_.size();
  try {
    writeOut(sink_, buffer_);
  } catch (...) {
    sink_.truncate(wholeRecordsEnd_);
    throw;
  }
  written_ += size;
  wholeRecordsEnd_ = recordEnd_ <= written_ ? recordEnd_ : previousRecordEnd_;
}

bool FileChannel::tryWriteRun(std::string_view bytes, std::span<const uint32_t> ends,
                              std::size_t origin) {
  if (closed_) refuseClosed(name());
  if (bytes.empty()) return true;
  const std::size_t start = written_ + buffer_.size();  // the run's first byte in the file
  const std::size_t kept = buffer_.size();
  const std::size_t whole = (kept + bytes.size()) / bufferSize * bufferSize;
  if (whole > 0) {
    try {
      sink_.writePieces(buffer_, bytes.substr(0, whole - kept));
    } catch (const RunError&) {
      sink_.truncate(written_);
      return false;
    }
    written_ += whole;
    buffer_.assign(bytes.substr(whole - kept));
    // The last record that lies wholly within what was written: in the run,
    // or the one before it (which ends where the run begins).
    const auto after = std::upper_bound(ends.begin(), ends.end(), written_ - start + origin);
    wholeRecordsEnd_ = after == ends.begin() ? recordEnd_ : start + *(after - 1) - origin;
  } else {
    buffer_.append(bytes);
  }
  recordEnd_ = previousRecordEnd_ = start + bytes.size();
  return true;
}

void FileChannel::mark(Mark& mark) const {
  mark.written = written_;
  mark.buffer.assign(buffer_);
  mark.recordEnd = recordEnd_;
  mark.wholeRecordsEnd = wholeRecordsEnd_;
}

void FileChannel::rollBack(const Mark& mark) {
  if (written_ != mark.written) sink_.truncate(mark.written);
  written_ = mark.written;
  buffer_.assign(mark.buffer);
  recordEnd_ = previousRecordEnd_ = mark.recordEnd;
  wholeRecordsEnd_ = mark.wholeRecordsEnd;
}

void FileChannel::close() {
  if (closed_) return;
  closed_ = true;
  writeBuffer();
}

}  // namespace cokmap
