// The node boundary of a stop, in one run on memory: a request made after
// node k of the sequential walk leaves exactly the first k nodes in every
// file and on the console, and names node k; one made before the grid
// leaves none; one made after the last node lets the run end normally. A
// close that fails after a stop is reported instead of the stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "app/run_phases.h"
#include "app/run_sequence.h"
#include "core/run_error.h"
#include "core/run_interrupted.h"
#include "support/process.h"
#include "textio/byte_stream.h"
#include "textio/channel.h"
#include "textio/free_format_reader.h"

namespace cokmap {
namespace {

constexpr int gridRows = 20;
constexpr int gridColumns = 20;

// One variable with data at every cell corner of a 20 x 20 grid: every node
// is estimated.
std::string latticeDeck() {
  std::ostringstream deck;
  deck << "0 1 1 1\n" << gridRows << ' ' << gridColumns << " 200 200 10 10\n1 2 0 1 20 0 1 8\n";
  for (int y = 0; y <= gridRows; ++y)
    for (int x = 0; x <= gridColumns; ++x)
      if (x != 0 || y != 0)
        deck << 1 + 0.01 * (x + 2 * y) << ' ' << 10 * y << ' ' << 10 * x << '\n';
  deck << "0 0 0\n";
  return deck.str();
}

struct Outputs {
  std::string console, weight, vari, contor;
  bool operator==(const Outputs&) const = default;
};

// The hook after each node has no state of its own: the test's request and
// the number of nodes to let through are kept here for it.
StopRequest* hookRequest = nullptr;
int nodesBeforeTheRequest = 0;
void countNode() {
  if (--nodesBeforeTheRequest == 0) hookRequest->store(SIGTERM);
}

struct StoppedRun {
  Outputs outputs;
  std::optional<RunInterrupted> stop;
};

// Runs the deck (only `rows` when given); the request is made after
// `nodes` nodes (before the deck is read when 0, never when negative).
StoppedRun runStoppedAfter(int nodes, RowRange rows = {}) {
  const std::string deck = latticeDeck();
  MemorySource source(deck);
  FreeFormatReader reader(source, "deck.dat");
  MemorySink console, weight, vari, contor;
  ConsoleChannel consoleChannel(console);
  FileChannel weightChannel("WEIGHT.DAT", weight), variChannel("VARI.DAT", vari),
      contorChannel("CONTOR.DAT", contor);
  StopRequest request{nodes == 0 ? SIGINT : 0};
  hookRequest = &request;
  nodesBeforeTheRequest = nodes;
  RunSettings settings;
  settings.grid.stopRequest = &request;
  settings.grid.afterNode = countNode;
  settings.grid.rows = rows;
  StoppedRun run;
  try {
    runPhases(reader, {consoleChannel, weightChannel, variChannel, contorChannel}, settings);
  } catch (const RunInterrupted& stop) {
    run.stop = stop;
  }
  for (Channel* channel : std::initializer_list<Channel*>{&weightChannel, &variChannel,
                                                          &contorChannel, &consoleChannel})
    channel->close();
  run.outputs = {console.bytes(), weight.bytes(), vari.bytes(), contor.bytes()};
  return run;
}

std::size_t lineCount(const std::string& bytes) {
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// The first `lines` lines of `bytes`.
std::string firstLines(const std::string& bytes, std::size_t lines) {
  std::size_t end = 0;
  for (std::size_t k = 0; k < lines; ++k) end = bytes.find('\n', end) + 1;
  return bytes.substr(0, end);
}

TEST(RunStop, ARequestAfterNodeKLeavesTheFirstKNodes) {
  const StoppedRun whole = runStoppedAfter(-1);
  ASSERT_FALSE(whole.stop);
  const int nodes = gridRows * gridColumns;
  ASSERT_EQ(lineCount(whole.outputs.contor), std::size_t(nodes));
  const std::size_t heading = whole.outputs.console.find(" ROW COL");
  ASSERT_NE(heading, std::string::npos);
  // The heading's line and an empty one come before the first row.
  const std::size_t consoleLinesBefore = lineCount(whole.outputs.console.substr(0, heading)) + 2;

  for (const int k : {1, 19, 20, 21, 399}) {
    SCOPED_TRACE("request after node " + std::to_string(k));
    const StoppedRun run = runStoppedAfter(k);
    ASSERT_TRUE(run.stop);
    EXPECT_EQ(run.stop->signalNumber(), SIGTERM);
    EXPECT_EQ(run.stop->lastRow(), (k - 1) / gridColumns + 1);
    EXPECT_EQ(run.stop->lastColumn(), (k - 1) % gridColumns + 1);
    auto prefix = [&](const std::string& bytes) {
      return firstLines(bytes, lineCount(bytes) / nodes * k);
    };
    // The console's last row is ended by the line end it owed at the
    // close, and no stop message follows.
    EXPECT_EQ(run.outputs.console, firstLines(whole.outputs.console, consoleLinesBefore + k));
    EXPECT_EQ(run.outputs.weight, prefix(whole.outputs.weight));
    EXPECT_EQ(run.outputs.vari, prefix(whole.outputs.vari));
    EXPECT_EQ(run.outputs.contor, prefix(whole.outputs.contor));
  }
}

// A run of some rows names the nodes by the rows of the whole grid.
TEST(RunStop, ARunOfSomeRowsNamesTheNodeByItsRowInTheGrid) {
  const struct {
    int nodes;
    int32_t row, column;
  } cases[] = {{1, 5, 1}, {20, 5, 20}, {21, 6, 1}, {79, 8, 19}};
  for (const auto& c : cases) {
    const StoppedRun run = runStoppedAfter(c.nodes, {5, 8});
    ASSERT_TRUE(run.stop) << c.nodes;
    EXPECT_EQ(run.stop->lastRow(), c.row) << c.nodes;
    EXPECT_EQ(run.stop->lastColumn(), c.column) << c.nodes;
    EXPECT_EQ(lineCount(run.outputs.contor), std::size_t(c.nodes));
  }
}

TEST(RunStop, ARequestBeforeTheGridLeavesNoNodeAndOneAfterTheLastIsTooLate) {
  const StoppedRun before = runStoppedAfter(0);
  ASSERT_TRUE(before.stop);
  EXPECT_EQ(before.stop->signalNumber(), SIGINT);
  EXPECT_FALSE(before.stop->afterANode());
  EXPECT_EQ(before.outputs, Outputs{});

  const StoppedRun late = runStoppedAfter(gridRows * gridColumns);
  EXPECT_FALSE(late.stop);
  EXPECT_EQ(late.outputs, runStoppedAfter(-1).outputs);
}

// A console on a full device: the report header, gathered, is written
// only when the console is closed, and that fails.
class FullConsole : public ByteSink {
 public:
  void writeBytes(std::string_view) override { throw runError(6422, Statement::Write, "CON"); }
};

int phasesBeforeTheRequest = 0;
void countPhase() {
  if (--phasesBeforeTheRequest == 0) hookRequest->store(SIGTERM);
}

TEST(RunStop, AFailureWhileClosingAfterAStopIsReportedInstead) {
  struct Case {
    const char* label;
    int phases;  // the request comes at the end of this phase
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"after the read: nothing for the console", 1, 143,
       "\r\nrun interrupted by SIGTERM (signal 15)\r\n"
       "- stopped before the first node: no node was written\r\n"},
      {"after the report header", 2, 1,
       "\r\nrun-time error F6422: WRITE(CON)\r\n- no space left on device\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScratchDirectory dir;
    testing::writeFile(dir.path() / "deck.dat", latticeDeck());
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    StopRequest request{0};
    hookRequest = &request;
    phasesBeforeTheRequest = c.phases;
    RunSettings settings;
    settings.grid.stopRequest = &request;
    settings.afterPhase = countPhase;
    MemorySource input("");
    FullConsole output;
    MemorySink error;
    const std::string arguments[] = {"deck.dat"};
    const int status = runProgram(arguments, {input, output, error}, settings);
    std::filesystem::current_path(previous);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error.bytes(), c.error);
    for (const char* name : {"TEMP.DAT", "WEIGHT.DAT", "VARI.DAT", "CONTOR.DAT"})
      EXPECT_EQ(testing::readFile(dir.path() / name), "") << name;
  }
}

}  // namespace
}  // namespace cokmap
