/*
 * Checks the exact bytes that console and file channels send to a sink, and how they are grouped
 * into writes. A console record leaves its line end owed: the next record's control character
 * decides how the line ends, and close() pays what is left. A file channel ends each record with
 * CR LF at once but holds the bytes in a buffer of 1024. The sinks defined here record separate
 * writes, fail on request or run out of room, which makes grouping and recovery after a failed
 * write visible.
 */
#include "textio/channel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/run_error.h"

namespace cokmap {
namespace {

// Keeps every write apart, to see how bytes are grouped into writes.
class ChunkSink : public ByteSink {
 public:
  explicit ChunkSink(bool terminal = false) : terminal_(terminal) {}
  void writeBytes(std::string_view bytes) override {
    if (failNext) {
      // Cleared before throwing, so a repeated write would succeed and appear in chunks; that is
      // how a repeat is detected.
      failNext = false;
      throw runError(6422, Statement::Write, "FULL.DAT");
    }
    // Copies the bytes, since the view may point into a buffer that the channel uses again.
    chunks.emplace_back(bytes);
  }
  bool isTerminal() const override { return terminal_; }
  std::string all() const {
    std::string bytes;
    for (const std::string& c : chunks) bytes += c;
    return bytes;
  }

  std::vector<std::string> chunks;
  bool failNext = false;

 private:
  bool terminal_;
};

// One sequence of console records and the complete bytes expected for it.
struct ConsoleCase {
  const char* name;
  std::vector<std::string> records;
  std::string expected;  // after close
};

TEST(ConsoleChannel, CarriageControlAndOwedLineEnd) {
  // For " A" then "0B": A is written with its line end owed, the 0 pays it and adds one more, then
  // B follows and close() ends its line. A + pays with CR alone, so the next record prints over
  // the line.
  const ConsoleCase cases[] = {
      {"a new page first: six bytes, the 1 not shown", {"1TITLE"}, "\r\n\f\b \rTITLE\r\n"},
      {"a new page after a record", {" A", "1B"}, "A\r\n\f\b \rB\r\n"},
      {"blank control", {" A", " B"}, "A\r\nB\r\n"},
      {"0 first gives one line end", {"0A"}, "\r\nA\r\n"},
      {"0 after a record gives an empty line", {" A", "0B"}, "A\r\n\r\nB\r\n"},
      {"+ overprints", {" A", "+B"}, "A\rB\r\n"},
      {"+ first", {"+A"}, "\rA\r\n"},
      {"an empty record is a blank: an empty line between", {" A", "", " B"}, "A\r\n\r\nB\r\n"},
      {"an empty record first", {""}, "\r\n"},
      {"any other first character acts as a blank", {"XAB", "2C"}, "AB\r\nC\r\n"},
      {"a record longer than 132 characters is written whole",
       {" " + std::string(200, 'x')},
       std::string(200, 'x') + "\r\n"},
      {"nothing written, nothing owed", {}, ""},
  };
  for (const ConsoleCase& c : cases) {
    MemorySink sink;
    ConsoleChannel console(sink);
    for (const std::string& record : c.records) console.writeRecord(record);
    console.close();
    EXPECT_EQ(sink.bytes(), c.expected) << c.name;
  }
}

TEST(ConsoleChannel, StopMessageStartsOnItsOwnLineAndOneEmptyLineFollows) {
  MemorySink sink;
  ConsoleChannel console(sink);
  console.writeRecord(" LAST ROW");
  console.endOwedLine();
  // endOwedLine() writes a CR LF without settling the debt, so close() writes another after the
  // message, which produces the empty line. The second close() must add nothing.
  EXPECT_TRUE(console.lineEndOwed());  // still owed after it was written
  console.writeText("Stop - Program terminated.\r\n");
  console.close();
  console.close();
  EXPECT_EQ(sink.bytes(), "LAST ROW\r\nStop - Program terminated.\r\n\r\n");
  EXPECT_THROW(console.writeRecord(" late"), std::logic_error);
}

TEST(ConsoleChannel, EndOwedLineWritesNothingWhenNothingIsOwed) {
  MemorySink sink;
  ConsoleChannel console(sink);
  console.endOwedLine();
  // Plain text owes no line end, unlike a record, so close() leaves a prompt as it is.
  console.writeText("P? ");
  console.close();
  EXPECT_EQ(sink.bytes(), "P? ");
  EXPECT_FALSE(console.lineEndOwed());
}

TEST(ConsoleChannel, TerminalGetsEachRecordAtOnce) {
  ChunkSink sink(/*terminal=*/true);
  ConsoleChannel console(sink);
  console.writeRecord(" A");
  EXPECT_EQ(sink.chunks, std::vector<std::string>{"A"});
  console.writeRecord("0B");
  // The line end of A travels in the same write as B: one CR LF that was owed and one for the 0.
  EXPECT_EQ(sink.chunks, (std::vector<std::string>{"A", "\r\n\r\nB"}));
}

TEST(ConsoleChannel, OtherSinksGetGatheredWritesWithTheSameBytes) {
  ChunkSink sink;
  ConsoleChannel console(sink);
  std::string expected;
  const std::string row(79, 'r');
  for (int i = 0; i < 3000; ++i) {
    console.writeRecord(" " + row);
    // The line end goes in front of each row but the first, because it is still owed when the next
    // row arrives.
    expected += (i == 0 ? "" : "\r\n") + row;
  }
  // By now 242,998 bytes have been handed over, and at most four writes may have reached the sink.
  EXPECT_LE(sink.chunks.size(), 4u);
  console.writeText("ask");
  console.flush();
  expected += "ask";
  // flush() empties the buffer but does not pay the line end; only close() adds it.
  EXPECT_EQ(sink.all(), expected);  // everything is out after flush
  console.close();
  EXPECT_EQ(sink.all(), expected + "\r\n");
}

TEST(FileChannel, RecordsEndWithCrLfAndEmptyRecordIsCrLfAlone) {
  MemorySink sink;
  FileChannel file("VARI.DAT", sink);
  EXPECT_EQ(file.name(), "VARI.DAT");
  file.writeRecord("1 first");  // no carriage control on a file
  file.writeRecord("");
  file.writeRecord("+last");
  // The records are far shorter than the buffer, so nothing reaches the sink before close().
  EXPECT_EQ(sink.bytes(), "");
  file.close();
  EXPECT_EQ(sink.bytes(), "1 first\r\n\r\n+last\r\n");
  file.close();
  EXPECT_EQ(sink.bytes(), "1 first\r\n\r\n+last\r\n");
  EXPECT_THROW(file.writeRecord("late"), std::logic_error);
}

TEST(FileChannel, WritesWholeBuffersOf1024BytesAndTheRestAtClose) {
  ChunkSink sink;
  FileChannel file("CONTOR.DAT", sink);
  const std::string record(30, 'c');  // 32 bytes with its line end
  for (int i = 0; i < 31; ++i) file.writeRecord(record);
  EXPECT_TRUE(sink.chunks.empty());  // 992 bytes wait in the buffer
  file.writeRecord(record);
  ASSERT_EQ(sink.chunks.size(), 1u);         // exactly full
  file.writeRecord(std::string(2000, 'l'));  // runs over two buffer ends
  file.close();
  std::vector<std::size_t> sizes;
  for (const std::string& c : sink.chunks) sizes.push_back(c.size());
  // 1024 + 2002 bytes make 3026: two full buffers and 978 bytes left for close(). A record may be
  // split between writes.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 1024, 978}));
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += record + "\r\n";
  expected += std::string(2000, 'l') + "\r\n";
  EXPECT_EQ(sink.all(), expected);
}

// After a failed write the channel is still closed on the way out; the lost
// buffer must not be offered again.
TEST(FileChannel, CloseAfterAFailedWriteDoesNotRepeatTheLostBytes) {
  ChunkSink sink;
  FileChannel file("FULL.DAT", sink);
  sink.failNext = true;
  // The record and its line end need 1102 bytes, so the first full buffer is written, and fails,
  // inside writeRecord(). The remaining 78 bytes must not appear at close() either.
  EXPECT_THROW(file.writeRecord(std::string(1100, 'x')), RunError);
  file.close();
  EXPECT_TRUE(sink.chunks.empty());
}

// A device that takes `room` bytes in all, part of a write included, then
// fails for want of space.
class FillingSink : public ByteSink {
 public:
  explicit FillingSink(std::size_t room) : room_(room) {}
  void writeBytes(std::string_view bytes) override {
    // The inner min keeps the unsigned subtraction from wrapping if more than room_ bytes were
    // ever held.
    const std::size_t taken = std::min(bytes.size(), room_ - std::min(room_, held.size()));
    held.append(bytes.substr(0, taken));
    if (taken < bytes.size()) throw runError(6422, Statement::Write, "FULL.DAT");
  }
  // Can only shorten what is held; it lets the channel cut off a record that was written in part.
  void truncate(std::size_t size) override { held.resize(std::min(size, held.size())); }
  std::string held;

 private:
  std::size_t room_;
};

TEST(FileChannel, AFullDeviceKeepsOnlyWholeRecords) {
  // Records of 98 bytes and CR LF: buffers end inside records, and the
  // device fills up at many different places.
  const std::string record(98, 'r');
  for (std::size_t room : {0u, 100u, 1023u, 1024u, 1500u, 2048u, 3000u, 4000u}) {
    FillingSink sink(room);
    FileChannel file("FULL.DAT", sink);
    try {
      // 50 records make 5000 bytes, more than the largest room, so either a record or the first
      // close() must fail.
      for (int i = 0; i < 50; ++i) file.writeRecord(record);
      file.close();
      ADD_FAILURE() << "room " << room << ": no failure";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), 6422);
    }
    // Closing again after the failure must neither throw nor add bytes.
    file.close();
    // The whole buffers that fitted keep every record they completed.
    EXPECT_EQ(sink.held.size(), (room / 1024) * 1024 / 100 * 100) << "room " << room;
  }
}

TEST(WriteRecords, SendsEachRecordOfTheRequestToTheChannel) {
  MemorySink sink;
  FileChannel file("WEIGHT.DAT", sink);
  // Three breaks make four records: an empty one, the count, and two more empty ones, the last
  // ended by the end of the request.
  const LayoutItem count[] = {LayoutItem::recordBreak(),  LayoutItem::blanks(2),
                              LayoutItem::literal("N ="), LayoutItem::integerField(5),
                              LayoutItem::recordBreak(),  LayoutItem::recordBreak()};
  writeRecords(file, count, {int32_t{0}});
  // The first item covers two integers of width 4. 0.0625 lies exactly halfway between .062 and
  // .063 and is expected to round up, with no zero before the point.
  const LayoutItem row[] = {LayoutItem::integerField(4, 2), LayoutItem::fixedField(10, 3)};
  writeRecords(file, row, {int32_t{1}, int32_t{2}, 0.0625f});
  file.close();
  EXPECT_EQ(sink.bytes(), "\r\n  N =    0\r\n\r\n\r\n   1   2      .063\r\n");
}

TEST(WriteRecords, ConsoleRecordsOfOneRequest) {
  MemorySink sink;
  ConsoleChannel console(sink);
  // The literals "1" and "0" come first in their records, so the console takes them as carriage
  // control and does not show them.
  const LayoutItem banner[] = {LayoutItem::literal("1"),     LayoutItem::blanks(3),
                               LayoutItem::literal("TITLE"), LayoutItem::recordBreak(),
                               LayoutItem::literal("0"),     LayoutItem::literal("NEXT")};
  writeRecords(console, banner, {});
  console.close();
  EXPECT_EQ(sink.bytes(), "\r\n\f\b \r   TITLE\r\n\r\nNEXT\r\n");
}

}  // namespace
}  // namespace cokmap
