#pragma once
// Output channels: the console and the result files.
//
// A record reaches the console through carriage control: its first
// character is not shown but decides what comes before the rest (blank: a
// line end if one is owed; "0": an empty line; "1": a new page; "+": a
// carriage return only), and the record's own line end is owed until the
// next record, the prompt, the stop or the close. A record reaches a file
// as its characters followed by CR LF, collected in a 1024-byte buffer.
// Every record and text first meets the thread's fault check
// (core/fault_trap.h): after a floating-point fault nothing more is taken,
// while the bytes taken before it are still written out at the close.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "textio/byte_stream.h"
#include "textio/record_layout.h"

namespace cokmap {

class Channel {
 public:
  virtual ~Channel() = default;
  // Ends one record (its characters, no line end).
  virtual void writeRecord(std::string_view record) = 0;
  // Writes out buffered bytes. Idempotent; further records are refused.
  virtual void close() = 0;
  const std::string& name() const { return name_; }

 protected:
  explicit Channel(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

// One write request: the records of `layout` with `values`.
void writeRecords(Channel& channel, RecordLayout layout, std::span<const FieldValue> values);
inline void writeRecords(Channel& channel, RecordLayout layout,
                         std::initializer_list<FieldValue> values) {
  writeRecords(channel, layout, std::span<const FieldValue>(values.begin(), values.size()));
}

class ConsoleChannel : public Channel {
 public:
  // The console is named "CON" in error reports. When the sink is not a
  // terminal, records are gathered into larger writes; the bytes are the
  // same, and everything is written out at flush, the prompt and close.
  explicit ConsoleChannel(ByteSink& sink);
  void writeRecord(std::string_view record) override;
  void close() override;

  // Writes the owed line end (CR LF), if any; it still counts as owed.
  void endOwedLine();
  // Writes raw bytes (the prompt and the stop message), after endOwedLine.
  void writeText(std::string_view text);
  void flush();
  bool lineEndOwed() const { return lineEndOwed_; }

 private:
  void put(std::string_view bytes);
  ByteSink& sink_;
  std::string pending_;
  bool gather_;
  bool lineEndOwed_ = false;
  bool closed_ = false;
};

class FileChannel : public Channel {
 public:
  FileChannel(std::string name, ByteSink& sink);
  ~FileChannel() override = default;
  void writeRecord(std::string_view record) override;
  void close() override;

 private:
  static constexpr std::size_t bufferSize = 1024;
  // Writes out the buffer; when the sink fails, cuts the file back to the
  // end of the last record that was written whole, so that no record is
  // left half written.
  void writeBuffer();

  ByteSink& sink_;
  std::string buffer_;
  // File offsets: bytes handed to the sink so far, the end of the record
  // being appended, of the one before it, and of the last record that lies
  // wholly within what was written.
  std::size_t written_ = 0;
  std::size_t recordEnd_ = 0;
  std::size_t previousRecordEnd_ = 0;
  std::size_t wholeRecordsEnd_ = 0;
  bool closed_ = false;
};

}  // namespace cokmap
