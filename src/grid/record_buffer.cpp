#include "grid/record_buffer.h"

namespace cokmap {

RecordBuffer::RecordBuffer() {
  bytes_.reserve(1 << 16);
  records_.reserve(1 << 10);
}

void RecordBuffer::Tap::writeRecord(std::string_view record) {
  buffer_.bytes_.append(record);
  buffer_.records_.push_back({destination_, static_cast<uint32_t>(buffer_.bytes_.size())});
}

void RecordBuffer::truncate(std::size_t mark) {
  records_.resize(mark);
  bytes_.resize(records_.empty() ? 0 : records_.back().end);
}

void RecordBuffer::replay(ResultChannels& target) const {
  uint32_t begin = 0;
  for (const Record& record : records_) {
    std::string_view text(bytes_.data() + begin, record.end - begin);
    begin = record.end;
    switch (record.destination) {
      case Destination::Console: target.console.writeRecord(text); break;
      case Destination::Weight: target.weight.writeRecord(text); break;
      case Destination::Vari: target.vari.writeRecord(text); break;
      case Destination::Contor: target.contor.writeRecord(text); break;
    }
  }
}

}  // namespace cokmap
