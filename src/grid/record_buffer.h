#pragma once
// Records kept for later, in the order they were written, so that nodes
// estimated on a worker thread (or a chunk of them on the calling thread)
// reach the real channels exactly as the sequential walk writes them.
//
// The records are kept as the bytes their channels will write: each file's
// records followed by CR LF, the console's each led by its carriage
// control's bytes as if a line end were owed (the order fixes that: only
// the first console record of a walk may find none owed). A side table of
// record boundaries keeps the order across the channels, so that the cut
// back to a node, a write that fails in the middle of a run and the points
// where the console writes out what it gathered all land where writing the
// records one at a time would put them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/fault_trap.h"
#include "grid/node_results.h"
#include "textio/channel.h"

namespace cokmap {

// The real channels of a walk: the console and the three result files.
struct OutputChannels {
  ConsoleChannel& console;
  FileChannel& weight;  // WEIGHT.DAT
  FileChannel& vari;    // VARI.DAT
  FileChannel& contor;  // CONTOR.DAT
};

class RecordBuffer {
 public:
  RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  enum Destination : uint8_t { console, weight, vari, contor };

  // Channels that append to this buffer, one per destination.
  ResultChannels& channels() { return channels_; }

  // A record written in place, with no channel between: room for the text
  // of a file record, `length` bytes (its line end is added), or of a
  // console record after its control character; returns where the text
  // goes, which the caller fills before the next record. As a channel's
  // writeRecord, each first stops the walk at a fault trapped before it.
  char* addFileRecord(Destination destination, std::size_t length) {
    // A fault trapped before this record stops the walk here, as writing
    // the record at once would (a worker's traps are masked: it has none).
    throwIfFaulted();
    Bytes& bytes = bytes_[destination];
    char* at = bytes.extend(length + lineEnd.size());
    std::memcpy(at + length, lineEnd.data(), lineEnd.size());
    append(ends_[destination], static_cast<uint32_t>(bytes.size));
    append(order_, destination);
    return at;
  }
  char* addConsoleRecord(char control, std::size_t length);

  // A mark of the current end, and the cut back to it (a node that must be
  // redone leaves nothing behind).
  struct Mark {
    std::size_t records = 0;
    std::array<std::size_t, 4> counts{};  // records of each destination
  };
  Mark mark() const;
  void truncate(const Mark& mark);
  void clear() { truncate({}); }

  // Writes every record to its channel of `target`, in order, with the
  // bytes, the failures and the cut-backs of writing them one at a time;
  // but each file's records between two points where the console writes
  // out go in one write.
  void writeTo(OutputChannels& target) const;

 private:
  static constexpr std::size_t destinationCount = 4;
  // What ends each file record.
  static constexpr std::string_view lineEnd = "\r\n";

  // How far the records have been written: the records in order and each
  // destination's records.
  struct Position {
    std::size_t record = 0;
    std::array<std::size_t, destinationCount> counts{};
  };

  // The end of a destination's first `count` records in its bytes.
  std::size_t endOf(Destination destination, std::size_t count) const {
    return count == 0 ? 0 : ends_[destination][count - 1];
  }
  // The records from `from` up to the first console record whose bytes
  // make the console write out (that one included), or to the end.
  Position segmentEnd(const Position& from, const ConsoleChannel& console) const;
  // Writes records [from, to) one at a time.
  void writeOneByOne(OutputChannels& target, const Position& from, const Position& to) const;

  class Tap : public Channel {
   public:
    Tap(RecordBuffer& buffer, Destination destination)
        : Channel("buffer"), buffer_(buffer), destination_(destination) {}
    void writeRecord(std::string_view record) override;
    void close() override {}

   private:
    RecordBuffer& buffer_;
    Destination destination_;
  };

  // A destination's bytes: the storage only grows, so that appending a
  // record is a copy and no more; `size` bytes of it hold records. It is
  // first filled by whoever writes records to it (a worker), not by the
  // thread that makes the buffer.
  struct Bytes {
    std::string storage;
    std::size_t size = 0;
    const char* data() const { return storage.data(); }
    // Room for `count` more bytes at the end: where they go.
    char* extend(std::size_t count) {
      if (size + count > storage.size()) [[unlikely]]
        grow(count);
      char* at = storage.data() + size;
      size += count;
      return at;
    }
    // Out of line, so that a record's append stays a few instructions.
    [[gnu::noinline]] void grow(std::size_t count) {
      storage.resize(std::max({2 * storage.size(), size + count, std::size_t(1) << 15}));
    }
  };

  // Appends to a record table whose room runs out seldom: the growth out
  // of line, as for the bytes.
  template <typename T>
  static void append(std::vector<T>& table, T value) {
    if (table.size() == table.capacity()) [[unlikely]]
      growTable(table);
    table.push_back(value);
  }
  template <typename T>
  [[gnu::noinline]] static void growTable(std::vector<T>& table) {
    table.reserve(2 * table.capacity() + 64);
  }

  std::array<Bytes, destinationCount> bytes_;
  std::array<std::vector<uint32_t>, destinationCount> ends_;
  std::vector<Destination> order_;  // each record's destination
  std::vector<char> controls_;      // each console record's control character
  Tap consoleTap_{*this, console};
  Tap weightTap_{*this, weight};
  Tap variTap_{*this, vari};
  Tap contorTap_{*this, contor};
  ResultChannels channels_{consoleTap_, weightTap_, variTap_, contorTap_};
};

}  // namespace cokmap
