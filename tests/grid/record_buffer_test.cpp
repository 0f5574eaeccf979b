// Records gathered by chunks and written in large writes leave exactly what
// writing them one at a time leaves: the same bytes on the console and in
// every file, and, when the device fills up in the middle of a large write,
// the same failure with the same whole records before it in every file.

#include "grid/record_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/run_error.h"

namespace cokmap {
namespace {

// A device of `room` bytes shared by the files on it.
struct Device {
  std::size_t room;
  std::size_t used = 0;
};

// A file on the device: a write takes what still fits, then fails for want
// of space; a cut gives the space back.
class DeviceFile : public ByteSink {
 public:
  DeviceFile(Device& device, std::string name, bool cuts = true)
      : device_(device), name_(std::move(name)), cuts_(cuts) {}
  void writeBytes(std::string_view bytes) override {
    const std::size_t taken = std::min(bytes.size(), device_.room - device_.used);
    held.append(bytes.substr(0, taken));
    device_.used += taken;
    if (taken < bytes.size()) throw runError(6422, Statement::Write, name_);
  }
  void truncate(std::size_t size) override {
    if (size >= held.size()) return;
    device_.used -= held.size() - size;
    held.resize(size);
  }
  bool truncates() const override { return cuts_; }
  std::string held;

 private:
  Device& device_;
  std::string name_;
  bool cuts_;
};

class TerminalSink : public MemorySink {
 public:
  bool isTerminal() const override { return true; }
};

// The records of one node, like a grid's: the console row, weight sums and
// the count block, the CONTOR.DAT record, one variance record per variable.
template <typename Write>
void nodeRecords(int node, Write write) {
  auto text = [node](int length, char fill) {
    std::string record = std::to_string(node);
    record.resize(static_cast<std::size_t>(length), fill);
    return record;
  };
  const int variables = 1 + node % 3;
  write(0, " " + text(30 + 7 * variables + node % 11, 'c'));
  for (int k = 0; k < variables; ++k) write(1, text(29 + 10 * variables, 'w'));
  write(3, text(20 + 10 * variables + node % 5, 'k'));
  for (const char* count : {"", "                    N = 0", "", ""}) write(1, count);
  for (int k = 0; k < variables; ++k) write(2, text(90 + node % 13, 'v'));
}

struct Outcome {
  std::string console, weight, vari, contor;
  std::optional<std::string> failure;  // the report's number and file name
  bool operator==(const Outcome&) const = default;
};

struct WriteSetup {
  const char* label;
  bool terminal;      // the console writes each record at once
  bool heading;       // a record on the console before the walk
  bool filesCut;      // the files can be cut back
  int nodesPerChunk;  // 0: every record written at once
};

constexpr int nodeCount = 3000;

Outcome run(const WriteSetup& setup, std::size_t room) {
  Device device{room};
  DeviceFile weightSink(device, "WEIGHT.DAT", setup.filesCut);
  DeviceFile variSink(device, "VARI.DAT", setup.filesCut);
  DeviceFile contorSink(device, "CONTOR.DAT", setup.filesCut);
  MemorySink gathering;
  TerminalSink terminal;
  MemorySink& consoleSink = setup.terminal ? terminal : gathering;
  ConsoleChannel console(consoleSink);
  FileChannel weight("WEIGHT.DAT", weightSink), vari("VARI.DAT", variSink),
      contor("CONTOR.DAT", contorSink);
  OutputChannels target{console, weight, vari, contor};
  Channel* direct[] = {&console, &weight, &vari, &contor};
  Outcome outcome;
  try {
    if (setup.heading) console.writeRecord("1HEADING");
    if (setup.nodesPerChunk == 0) {
      for (int n = 0; n < nodeCount; ++n)
        nodeRecords(n, [&](int d, const std::string& r) { direct[d]->writeRecord(r); });
    } else {
      RecordBuffer buffer;
      ResultChannels& taps = buffer.channels();
      Channel* tapped[] = {&taps.console, &taps.weight, &taps.vari, &taps.contor};
      for (int n = 0; n < nodeCount; ++n) {
        nodeRecords(n, [&](int d, const std::string& r) { tapped[d]->writeRecord(r); });
        if ((n + 1) % setup.nodesPerChunk == 0 || n + 1 == nodeCount) {
          buffer.writeTo(target);
          buffer.clear();
        }
      }
    }
  } catch (const RunError& error) {
    outcome.failure = std::to_string(error.number()) + " " + error.fileName();
  }
  for (Channel* channel : direct) {
    try {
      channel->close();
    } catch (const RunError&) {
    }
  }
  outcome.console = consoleSink.bytes();
  outcome.weight = weightSink.held;
  outcome.vari = variSink.held;
  outcome.contor = contorSink.held;
  return outcome;
}

TEST(RecordBuffer, LargeWritesLeaveWhatWritingEachRecordAtOnceLeaves) {
  const WriteSetup setups[] = {
      {"console gathered, a heading before", false, true, true, 256},
      {"console gathered, nothing owed at first", false, false, true, 256},
      {"small chunks", false, true, true, 3},
      {"console on a terminal", true, true, true, 256},
      {"files that cannot be cut back", false, true, false, 256},
  };
  const WriteSetup oneAtATime{"one record at a time", false, true, true, 0};
  const Outcome whole = run(oneAtATime, std::size_t(1) << 30);
  ASSERT_FALSE(whole.failure);
  ASSERT_GT(whole.console.size(), std::size_t(2 * 64 * 1024));  // written out more than once
  const std::size_t total = whole.weight.size() + whole.vari.size() + whole.contor.size();

  // Devices that fill up everywhere: before the first write, inside the
  // first and later large writes, at and next to 1024-byte boundaries, and
  // not at all.
  std::vector<std::size_t> rooms = {0, 1, 1023, 1024, 1025, 4096, total, total + 1};
  for (std::size_t k = 1; k < 40; ++k) rooms.push_back(k * total / 40 + (k * k * 131) % 1024);
  for (const WriteSetup& setup : setups) {
    for (const std::size_t room : rooms) {
      WriteSetup reference = oneAtATime;
      reference.terminal = setup.terminal;
      reference.heading = setup.heading;
      const Outcome expected = run(reference, room);
      const Outcome actual = run(setup, room);
      EXPECT_EQ(actual.failure, expected.failure) << setup.label << ", room " << room;
      EXPECT_TRUE(actual == expected) << setup.label << ", room " << room;
      if (room >= total) {
        EXPECT_FALSE(expected.failure) << setup.label;
      }
    }
  }
}

}  // namespace
}  // namespace cokmap
