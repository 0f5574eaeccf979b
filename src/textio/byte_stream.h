#pragma once
// Where the channels' bytes come from and go to: a file descriptor for the
// real run, memory for tests and fuzzing. Failures are thrown as RunError
// by the caller's wrapper (the stream only knows errno or nothing).

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/run_interrupted.h"

namespace cokmap {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes; returns 0 at the end of the input.
  // Throws RunError 6500 (": READ(" name) on a device failure.
  virtual std::size_t readBlock(char* buffer, std::size_t capacity) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all bytes or throws RunError 6421 / 6422 (": WRITE(" name);
  // 6421 says so when the reader of a pipe has gone.
  virtual void writeBytes(std::string_view bytes) = 0;
  // Writes `first` then `second`, as one write where the device allows it.
  virtual void writePieces(std::string_view first, std::string_view second) {
    writeBytes(first);
    writeBytes(second);
  }
  // Whether the bytes reach a terminal (the console then writes each record
  // at once; otherwise records may be gathered into larger writes).
  virtual bool isTerminal() const { return false; }
  // Cuts what was written back to its first `size` bytes, where the device
  // allows it (after a failed write, to drop a partly written record).
  virtual void truncate(std::size_t size) { (void)size; }
  // Whether truncate always cuts back (a regular file, memory): only then
  // may a writer try a large write and take it back when it fails.
  virtual bool truncates() const { return false; }
};

// A file descriptor, owned or not. `name` appears in error reports.
class DescriptorSource : public ByteSource {
 public:
  DescriptorSource(int fd, std::string name, bool owned);
  ~DescriptorSource() override;
  // Throws RunInterrupted at a read once `request` is set: before each
  // read, and while a read of a descriptor that can make it wait (a pipe,
  // a terminal) waits for input, when one of the stop signals sets it.
  void stopOn(const StopRequest* request);
  std::size_t readBlock(char* buffer, std::size_t capacity) override;

 private:
  // Returns once the descriptor has input (or an error or its end for the
  // read to find); throws RunInterrupted when a stop is requested first.
  void waitForInputOrStop();

  int fd_;
  std::string name_;
  bool owned_;
  const StopRequest* stopRequest_ = nullptr;
  bool mayWait_ = false;  // not a regular file: a read may wait for input
};

class DescriptorSink : public ByteSink {
 public:
  DescriptorSink(int fd, std::string name, bool owned);
  ~DescriptorSink() override;
  void writeBytes(std::string_view bytes) override;
  void writePieces(std::string_view first, std::string_view second) override;
  bool isTerminal() const override;
  void truncate(std::size_t size) override;
  bool truncates() const override { return regularFile_; }

 private:
  int fd_;
  std::string name_;
  bool owned_;
  bool regularFile_;
};

// Memory: the whole input given at once, in blocks of at most `blockSize`.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t readBlock(char* buffer, std::size_t capacity) override;

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

class MemorySink : public ByteSink {
 public:
  void writeBytes(std::string_view bytes) override { bytes_.append(bytes); }
  void truncate(std::size_t size) override { bytes_.resize(std::min(size, bytes_.size())); }
  bool truncates() const override { return true; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace cokmap
