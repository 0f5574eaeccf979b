#pragma once
// Records kept for later, in the order they were written, so that a node
// estimated on a worker thread reaches the real channels exactly as it
// would have in the sequential walk.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grid/node_results.h"
#include "textio/channel.h"

namespace cokmap {

class RecordBuffer {
 public:
  RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  // Channels that append to this buffer, one per destination.
  ResultChannels& channels() { return channels_; }

  // A mark of the current end, and the cut back to it (a node that must be
  // redone leaves nothing behind).
  std::size_t mark() const { return records_.size(); }
  void truncate(std::size_t mark);
  void clear() { truncate(0); }

  // Writes every record to the matching channel of `target`, in order.
  void replay(ResultChannels& target) const;

 private:
  enum class Destination : uint8_t { Console, Weight, Vari, Contor };
  struct Record {
    Destination destination;
    uint32_t end;  // offset of the record's end in bytes_
  };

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

  std::string bytes_;
  std::vector<Record> records_;
  Tap console_{*this, Destination::Console};
  Tap weight_{*this, Destination::Weight};
  Tap vari_{*this, Destination::Vari};
  Tap contor_{*this, Destination::Contor};
  ResultChannels channels_{console_, weight_, vari_, contor_};
};

}  // namespace cokmap
