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

// The bytes that carriage control `control` puts before a console record's
// text, with or without a line end owed. Without one owed they are the end
// of those with one owed.
std::string_view consoleLead(char control, bool lineEndOwed);

class ConsoleChannel : public Channel {
 public:
  // The console is named "CON" in error reports. When the sink is not a
  // terminal, records are gathered into larger writes; the bytes are the
  // same, and everything is written out at flush, the prompt and close.
  explicit ConsoleChannel(ByteSink& sink);
  void writeRecord(std::string_view record) override;
  void close() override;

  // Records already turned into their bytes: each one's lead as if a line
  // end were owed, then its text; `firstControl` is the first one's control
  // character. The same bytes as writeRecord of each record, appended at
  // once and, when they reach gatherRoom(), written out after the last.
  void writeRun(std::string_view bytes, char firstControl);
  // The bytes the console still gathers before it writes out: 0 when each
  // record is written at once.
  std::size_t gatherRoom() const;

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

  // Whether runs may go in large writes: the sink can cut back a failed one.
  bool writesRuns() const { return sink_.truncates(); }
  // Records already turned into their bytes, each followed by CR LF; `ends`
  // are their ends, ascending, counted from `origin` bytes before `bytes`
  // (the last one is origin + bytes.size()). The
  // same bytes as writeRecord of each record, but all the whole buffers
  // among them go in one write. When that write fails, the file and the
  // channel are cut back to what they were before the call and false is
  // returned: the caller then writes the records one at a time, and the
  // failure comes where buffers of 1024 bytes meet it.
  bool tryWriteRun(std::string_view bytes, std::span<const uint32_t> ends, std::size_t origin = 0);

  // The channel's state between two records, and the cut back to it after
  // a run written since (only when writesRuns()).
  struct Mark {
    std::size_t written = 0;
    std::string buffer;
    std::size_t recordEnd = 0;
    std::size_t wholeRecordsEnd = 0;
  };
  void mark(Mark& mark) const;
  void rollBack(const Mark& mark);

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
