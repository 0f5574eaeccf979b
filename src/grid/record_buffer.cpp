/*
 * Stores console and file records as finished bytes and later replays them into the real channels.
 * Each append extends the destination's bytes, its table of ends and the common order_, and a
 * console record also controls_; these have to stay in step, and truncate() cuts them back
 * together. writeTo() advances through them segment by segment as segmentEnd() decides, writing
 * each file's share in one run and then the console's. A segment in which a file's run fails is
 * replayed by writeOneByOne().
 */
#include "grid/record_buffer.h"

#include <cstring>
#include <span>

#include "core/fault_trap.h"

namespace cokmap {

namespace {

// What a console record's lead loses when no line end is owed before it.
std::size_t unowedCut(char control) {
  return consoleLead(control, true).size() - consoleLead(control, false).size();
}

}  // namespace

RecordBuffer::RecordBuffer() {
  for (auto& ends : ends_) ends.reserve(1 << 10);
  order_.reserve(1 << 11);
  controls_.reserve(1 << 9);
}

char* RecordBuffer::addConsoleRecord(char control, std::size_t length) {
  throwIfFaulted();  // as addFileRecord
  Bytes& bytes = bytes_[console];
  const std::string_view lead = consoleLead(control, true);
  char* at = bytes.extend(lead.size() + length);
  std::memcpy(at, lead.data(), lead.size());
  controls_.push_back(control);
  // Holds the total size after this record, so record k runs from the previous end to its own:
  // ends of 10 and 25 make the second record bytes 10 to 24.
  ends_[console].push_back(static_cast<uint32_t>(bytes.size));
  order_.push_back(console);
  // The next record may move the storage, after which this pointer is no longer valid.
  return at + lead.size();
}

void RecordBuffer::Tap::writeRecord(std::string_view record) {
  if (destination_ == console) {
    // An empty record is a single blank: no control character, nothing shown.
    const char control = record.empty() ? ' ' : record.front();
    const std::string_view text = record.empty() ? record : record.substr(1);
    std::memcpy(buffer_.addConsoleRecord(control, text.size()), text.data(), text.size());
  } else {
    std::memcpy(buffer_.addFileRecord(destination_, record.size()), record.data(), record.size());
  }
}

RecordBuffer::Mark RecordBuffer::mark() const {
  Mark mark;
  mark.records = order_.size();
  for (std::size_t d = 0; d < destinationCount; ++d) mark.counts[d] = ends_[d].size();
  return mark;
}

// The mark must not lie past the current end, or the resizes would add empty entries instead of
// cutting. With ends 10, 25 and 40 and a count of 2, size falls back to 25; the storage stays
// allocated for reuse.
void RecordBuffer::truncate(const Mark& mark) {
  order_.resize(mark.records);
  controls_.resize(mark.counts[console]);
  for (std::size_t d = 0; d < destinationCount; ++d) {
    ends_[d].resize(mark.counts[d]);
    bytes_[d].size = endOf(Destination(d), mark.counts[d]);
  }
}

RecordBuffer::Position RecordBuffer::segmentEnd(const Position& from,
                                                const ConsoleChannel& console) const {
  Position end = from;
  const std::size_t room = console.gatherRoom();
  std::size_t gathered = 0;
  while (end.record < order_.size()) {
    const Destination d = order_[end.record++];
    const std::size_t k = end.counts[d]++;
    // File records join the segment without counting towards the console's room. The qualified
    // name is needed because the parameter hides the enumerator.
    if (d != RecordBuffer::console) continue;
    gathered += ends_[d][k] - endOf(d, k);
    // Only the segment's first console record can find no line end owed, and its stored lead is
    // then longer than what counts.
    if (k == from.counts[d] && !console.lineEndOwed()) gathered -= unowedCut(controls_[k]);
    // Tested after the record is taken, so a segment holds at least one record and writeTo() moves
    // on. With room for 100, console records of 60 and 50 bytes end it after the second.
    if (gathered >= room) break;
  }
  return end;
}

void RecordBuffer::writeOneByOne(OutputChannels& target, const Position& from,
                                 const Position& to) const {
  // Indexed by Destination; the console's place is null because it is handled apart.
  FileChannel* files[] = {nullptr, &target.weight, &target.vari, &target.contor};
  Position at = from;
  std::string record;
  while (at.record < to.record) {
    const Destination d = order_[at.record++];
    const std::size_t k = at.counts[d]++;
    const std::size_t begin = endOf(d, k);
    const std::string_view bytes(bytes_[d].data() + begin, ends_[d][k] - begin);
    if (d == console)
      target.console.writeRun(bytes, controls_[k]);
    else
      files[d]->writeRecord(bytes.substr(0, bytes.size() - lineEnd.size()));
  }
}

void RecordBuffer::writeTo(OutputChannels& target) const {
  FileChannel* files[] = {nullptr, &target.weight, &target.vari, &target.contor};
  const Position all{order_.size(),
                     {ends_[0].size(), ends_[1].size(), ends_[2].size(), ends_[3].size()}};
  // One file that cannot take runs sends the whole buffer record by record.
  for (std::size_t d = weight; d < destinationCount; ++d)
    if (!files[d]->writesRuns()) return writeOneByOne(target, {}, all);

  std::array<FileChannel::Mark, destinationCount> marks;
  Position from;
  while (from.record < order_.size()) {
    const Position to = segmentEnd(from, target.console);
    // The files first: until the console writes out at the segment's end,
    // nothing of it is seen, and a failing file can still be taken back
    // with the others and its records written the slow way, which meets
    // the failure where writing them one at a time does.
    bool written = true;
    // Declared outside the loop because the roll-back needs to know where it stopped.
    std::size_t d = weight;
    for (; d < destinationCount && written; ++d) {
      const std::size_t begin = endOf(Destination(d), from.counts[d]);
      const std::size_t end = endOf(Destination(d), to.counts[d]);
      if (begin == end) continue;
      files[d]->mark(marks[d]);
      // These ends count from the start of the buffer, not of the run, so begin is passed along
      // with them.
      const std::span<const uint32_t> ends(ends_[d].data() + from.counts[d],
                                           to.counts[d] - from.counts[d]);
      written = files[d]->tryWriteRun(std::string_view(bytes_[d].data() + begin, end - begin), ends,
                                      begin);
    }
    // The loop steps d once more after a failure, so the failing file is d - 1. If vari (2) fails,
    // d is 3 and only weight (1) is rolled back; a file with nothing in the segment has no mark
    // and is skipped.
    if (!written) {
      // The one that failed took itself back; the ones before it are taken
      // back here.
      for (std::size_t e = weight; e + 1 < d; ++e)
        if (endOf(Destination(e), from.counts[e]) != endOf(Destination(e), to.counts[e]))
          files[e]->rollBack(marks[e]);
      writeOneByOne(target, from, to);
    } else {
      const std::size_t begin = endOf(console, from.counts[console]);
      const std::size_t end = endOf(console, to.counts[console]);
      // Without console records in the segment, the index into controls_ could lie past its end.
      if (begin != end)
        target.console.writeRun(std::string_view(bytes_[console].data() + begin, end - begin),
                                controls_[from.counts[console]]);
    }
    from = to;
  }
}

}  // namespace cokmap
