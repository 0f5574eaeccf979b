// Runs stopped from outside, as processes: an interrupt, a termination or a
// hang-up while the deck is read, while the report is printed, early and
// late in the grid, at one and at four threads; a second signal while the
// run stops; the file-name prompt; a reader of standard output that goes
// away. Each stopped run must leave what an uninterrupted run writes, cut
// after the same whole node in every file and on the console, and say so.
//
// The tests never wait for a time: the run is held by its own standard
// output, a pipe that the test stops reading, so it cannot get more than
// the pipe's and the console's buffers ahead of what the test has seen; a
// deck on a named pipe holds the read in the same way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace cokmap::testing;

namespace {

constexpr int gridRows = 3000;
constexpr int gridColumns = 20;
constexpr int64_t gridNodes = int64_t(gridRows) * gridColumns;
const std::vector<std::string> resultFiles = {"CONTOR.DAT", "VARI.DAT", "WEIGHT.DAT"};
constexpr const char* promptText =
    "File name missing or blank - please enter file name\r\nUNIT 5? ";

// One Gaussian variable with data at every cell corner of a 3000 x 20 grid
// of 10-unit cells: every node is estimated, from its four corners. The
// data echo makes the report header about 2 MB and the result rows about
// 3 MB, far more than a pipe and the console's gathering hold.
const std::string& latticeDeck() {
  static const std::string deck = [] {
    std::ostringstream text;
    text << "0 1 1 1\n"
         << gridRows << ' ' << gridColumns << ' ' << 10 * gridRows << ' ' << 10 * gridColumns
         << " 10 10\n"
         << "1 2 0 1 20 0 1 8\n";
    for (int y = 0; y <= gridRows; ++y)
      for (int x = 0; x <= gridColumns; ++x)
        if (x != 0 || y != 0)
          text << 1 + 0.01 * (x + 2 * y) << ' ' << 10 * y << ' ' << 10 * x << '\n';
    text << "0 0 0\n";
    return text.str();
  }();
  return deck;
}

// The console label of a node's result row: row and column in four columns
// each, at the start of its line.
std::string rowLabel(int32_t row, int32_t column) {
  char label[32];
  std::snprintf(label, sizeof label, "\r\n%4d%4d", static_cast<int>(row), static_cast<int>(column));
  return label;
}

std::string signalText(int signal) {
  return std::string(signal == SIGINT    ? "SIGINT"
                     : signal == SIGTERM ? "SIGTERM"
                                         : "SIGHUP") +
         " (signal " + std::to_string(signal) + ")";
}

std::string stoppedBeforeTheGrid(int signal) {
  return "\r\nrun interrupted by " + signalText(signal) +
         "\r\n- stopped before the first node: no node was written\r\n";
}

std::string stoppedAfter(int signal, int32_t row, int32_t column) {
  return "\r\nrun interrupted by " + signalText(signal) + "\r\n- stopped after the node in row " +
         std::to_string(row) + ", column " + std::to_string(column) +
         ": the result files and the console hold every node up to it\r\n";
}

// The node the message names, as a count of nodes in visiting order; -1
// when the message does not name one.
int64_t nodesNamedBy(const std::string& message) {
  int row = 0, column = 0;
  const std::size_t at = message.find("after the node in row ");
  if (at == std::string::npos ||
      std::sscanf(message.c_str() + at, "after the node in row %d, column %d", &row, &column) != 2)
    return -1;
  return int64_t(row - 1) * gridColumns + column;
}

std::size_t lineCount(const std::string& bytes) {
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// The records of the first `nodes` nodes of a result file of the
// uninterrupted run, where every node has the same number of records.
std::string firstNodes(const std::string& whole, int64_t nodes) {
  const std::size_t lines = lineCount(whole);
  EXPECT_EQ(lines % gridNodes, 0u);
  const std::size_t wanted = static_cast<std::size_t>(nodes) * (lines / gridNodes);
  std::size_t end = 0;
  for (std::size_t seen = 0; seen < wanted; ++seen) end = whole.find('\n', end) + 1;
  return whole.substr(0, end);
}

struct Reference {
  std::string console;
  std::map<std::string, std::string> files;
  std::size_t headerEnd = 0;  // the end of the report header's last line
};

// The uninterrupted run of the lattice deck, once per test program.
const Reference& reference() {
  static const Reference whole = [] {
    Reference r;
    ScratchDirectory dir;
    writeFile(dir.path() / "deck.dat", latticeDeck());
    ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {{"deck.dat"}, std::nullopt, {}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error, "");
    r.console = run.output;
    r.files = dir.files();
    r.files.erase("deck.dat");
    const std::size_t title = r.console.find("KRIGING RESULTS");
    EXPECT_NE(title, std::string::npos);
    r.headerEnd = r.console.rfind("\r\n\r\n\r\n", title);
    return r;
  }();
  return whole;
}

// The console of the uninterrupted run up to the end of the given node's
// row, and the line end a stopped run's console owes.
std::string consoleUpTo(int64_t nodes) {
  const std::string& console = reference().console;
  const auto row = static_cast<int32_t>((nodes - 1) / gridColumns + 1);
  const auto column = static_cast<int32_t>((nodes - 1) % gridColumns + 1);
  const std::size_t start = console.find(rowLabel(row, column), reference().headerEnd);
  EXPECT_NE(start, std::string::npos);
  return console.substr(0, console.find("\r\n", start + 2)) + "\r\n";
}

// How a process ended.
struct Ending {
  std::string output;
  std::string error;
  bool signalled = false;  // ended by a signal, not by an exit
  int code = -1;           // the exit status or the signal number
};

// The program as a running process, with standard output on a pipe the
// test reads at its own pace and standard input on a pipe it holds open.
class LiveRun {
 public:
  // `ignored`: signals the run is started with ignored, as nohup does.
  LiveRun(const fs::path& directory, const std::vector<std::string>& arguments, int threads,
          const std::vector<int>& ignored = {}) {
    int output[2], input[2];
    if (::pipe(output) != 0 || ::pipe(input) != 0) throw std::runtime_error("pipe failed");
    const std::string errorPath = (capture_.path() / "stderr").string();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (std::strncmp(*entry, "COKMAP_THREADS=", 15) != 0) environment.emplace_back(*entry);
    environment.push_back("COKMAP_THREADS=" + std::to_string(threads));
    std::vector<char*> envp, argv{const_cast<char*>(COKMAP_BINARY)};
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      if (::chdir(directory.c_str()) != 0) ::_exit(125);
      const int error = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (error < 0) ::_exit(125);
      ::dup2(input[0], 0);
      ::dup2(output[1], 1);
      ::dup2(error, 2);
      for (int fd : {input[0], input[1], output[0], output[1], error}) ::close(fd);
      // The test may ignore some of these; the program starts as from a shell.
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, SIG_DFL);
      for (int s : ignored) std::signal(s, SIG_IGN);
      ::execve(COKMAP_BINARY, argv.data(), envp.data());
      ::_exit(126);
    }
    ::close(output[1]);
    ::close(input[0]);
    output_ = output[0];
    input_ = input[1];
  }

  ~LiveRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);  // only after a failed expectation left it running
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {output_, input_, deck_})
      if (fd >= 0) ::close(fd);
  }

  const std::string& output() const { return received_; }

  // Reads standard output until `text` has arrived or the output ends.
  bool readUntil(const std::string& text) {
    while (received_.find(text) == std::string::npos)
      if (!readSome()) return false;
    return true;
  }

  // Opens the named pipe the run reads its deck from (the run opens it
  // first) and writes `bytes` into it.
  void feedDeck(const fs::path& fifo, const std::string& bytes) {
    while ((deck_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      if (errno != ENXIO || ::waitpid(pid_, nullptr, WNOHANG) != 0)
        throw std::runtime_error("the run did not open its deck");
      std::this_thread::yield();
    }
    ::fcntl(deck_, F_SETFL, 0);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(deck_, rest.data(), rest.size());
      if (n <= 0) throw std::runtime_error("the run stopped reading its deck");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Waits until the run can write nothing more to its standard output
  // before the test reads again.
  void waitUntilOutputIsFull() {
    const int capacity = ::fcntl(output_, F_GETPIPE_SZ);
    int held = 0;
    while (::ioctl(output_, FIONREAD, &held) == 0 && held < capacity) {
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) throw std::runtime_error("the run ended");
      std::this_thread::yield();
    }
  }

  void sendSignal(int signal) { ::kill(pid_, signal); }

  // Waits until `signal` is no longer pending: its handler has been
  // entered, so the next one sent is a second signal.
  void waitUntilDelivered(int signal) {
    const unsigned long long bit = 1ull << (signal - 1);
    for (;;) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      unsigned long long pending = 0;
      while (std::getline(status, line))
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
          pending |= std::stoull(line.substr(7), nullptr, 16);
      if ((pending & bit) == 0) return;
      std::this_thread::yield();
    }
  }

  // The test's end of standard output goes away, as `head` does.
  void closeOutput() {
    ::close(output_);
    output_ = -1;
  }

  // Reads the rest of standard output and waits for the process.
  Ending finish() {
    while (output_ >= 0 && readSome()) {
    }
    ::close(input_);
    input_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    Ending ending;
    ending.output = received_;
    ending.error = readFile(capture_.path() / "stderr");
    ending.signalled = WIFSIGNALED(status);
    ending.code = ending.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    return ending;
  }

 private:
  // One read of what the run has written; false at the end of the output.
  // A run that writes nothing for two minutes is taken as hung.
  bool readSome() {
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, 120000) != 1) throw std::runtime_error("no output for two minutes");
    char block[65536];
    const ssize_t n = ::read(output_, block, sizeof block);
    if (n <= 0) return false;
    received_.append(block, static_cast<std::size_t>(n));
    return true;
  }

  ScratchDirectory capture_;
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  int deck_ = -1;
  std::string received_;
};

class StopSignals : public ::testing::Test {
 protected:
  // Writing to a run that has gone must fail, not end the test.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

// Where the run is when the signal comes.
enum class Moment { ReadingTheDeck, PrintingTheReport, EarlyInTheGrid, LateInTheGrid };

const char* label(Moment moment) {
  switch (moment) {
    case Moment::ReadingTheDeck: return "reading the deck";
    case Moment::PrintingTheReport: return "printing the report";
    case Moment::EarlyInTheGrid: return "early in the grid";
    case Moment::LateInTheGrid: return "late in the grid";
  }
  return "";
}

// Before the grid, the files are those a read failure leaves: all four
// exist and are empty.
void expectFilesOfAReadFailure(const ScratchDirectory& dir, const std::string& deck) {
  std::map<std::string, std::string> files = dir.files();
  files.erase(deck);
  const std::map<std::string, std::string> empty = {
      {"CONTOR.DAT", ""}, {"TEMP.DAT", ""}, {"VARI.DAT", ""}, {"WEIGHT.DAT", ""}};
  EXPECT_EQ(files, empty);
}

// The lattice deck as deck.dat in `dir`, and a run of it there.
LiveRun latticeRun(const ScratchDirectory& dir, int threads, const std::vector<int>& ignored = {}) {
  writeFile(dir.path() / "deck.dat", latticeDeck());
  return LiveRun(dir.path(), {"deck.dat"}, threads, ignored);
}

// A run stopped after `nodes` nodes leaves whole nodes in every result
// file: the first `nodes` of the uninterrupted run, and TEMP.DAT empty.
void expectFilesOfTheFirstNodes(std::map<std::string, std::string>& files, int64_t nodes) {
  EXPECT_EQ(files["TEMP.DAT"], "");
  for (const auto& name : resultFiles)
    EXPECT_EQ(files[name], firstNodes(reference().files.at(name), nodes)) << name;
}

TEST_F(StopSignals, EachSignalAtEachMomentLeavesWholeNodesEverywhere) {
  const Reference& whole = reference();
  ASSERT_GT(whole.headerEnd, 300000u);
  ASSERT_NE(whole.console.find(rowLabel(2400, 1)), std::string::npos);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const int threads : {1, 4}) {
      for (const Moment moment : {Moment::ReadingTheDeck, Moment::PrintingTheReport,
                                  Moment::EarlyInTheGrid, Moment::LateInTheGrid}) {
        SCOPED_TRACE(signalText(signal) + " " + label(moment) + ", " + std::to_string(threads) +
                     " thread(s)");
        ScratchDirectory dir;
        const bool onAPipe = moment == Moment::ReadingTheDeck;
        const std::string deck = onAPipe ? "deck.fifo" : "deck.dat";
        if (onAPipe) {
          ASSERT_EQ(::mkfifo((dir.path() / deck).c_str(), 0600), 0);
        } else {
          writeFile(dir.path() / deck, latticeDeck());
        }
        LiveRun run(dir.path(), {deck}, threads);
        switch (moment) {
          case Moment::ReadingTheDeck:
            // Half the deck: the read cannot end before the stop.
            run.feedDeck(dir.path() / deck, latticeDeck().substr(0, latticeDeck().size() / 2));
            break;
          case Moment::PrintingTheReport:
            // A tenth of the report header: the rest waits for the pipe.
            ASSERT_TRUE(run.readUntil(whole.console.substr(0, 300000)));
            break;
          case Moment::EarlyInTheGrid: ASSERT_TRUE(run.readUntil(rowLabel(1, 1))); break;
          case Moment::LateInTheGrid: ASSERT_TRUE(run.readUntil(rowLabel(2400, 1))); break;
        }
        run.sendSignal(signal);
        const Ending ended = run.finish();
        EXPECT_FALSE(ended.signalled);
        EXPECT_EQ(ended.code, 128 + signal);

        if (moment == Moment::ReadingTheDeck || moment == Moment::PrintingTheReport) {
          EXPECT_EQ(ended.error, stoppedBeforeTheGrid(signal));
          expectFilesOfAReadFailure(dir, deck);
          // Nothing is printed before the deck is read whole; the report
          // header, once begun, is printed whole.
          EXPECT_EQ(ended.output, onAPipe ? "" : whole.console.substr(0, whole.headerEnd) + "\r\n");
          continue;
        }
        const int64_t nodes = nodesNamedBy(ended.error);
        ASSERT_GT(nodes, 0) << ended.error;
        const int64_t seen = moment == Moment::EarlyInTheGrid ? 1 : 2399 * gridColumns + 1;
        EXPECT_GE(nodes, seen);
        EXPECT_LT(nodes, gridNodes);
        EXPECT_EQ(ended.error,
                  stoppedAfter(signal, static_cast<int32_t>((nodes - 1) / gridColumns + 1),
                               static_cast<int32_t>((nodes - 1) % gridColumns + 1)));
        EXPECT_EQ(ended.output, consoleUpTo(nodes));
        std::map<std::string, std::string> files = dir.files();
        EXPECT_EQ(files.size(), 5u);
        expectFilesOfTheFirstNodes(files, nodes);
      }
    }
  }
}

// A second signal while the run stops ends it at once, by that signal,
// with nothing more on standard error. The run is held in its stop by a
// standard output that nobody reads.
TEST_F(StopSignals, ASecondSignalEndsTheProcessAtOnce) {
  const std::pair<int, int> cases[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGHUP}, {SIGHUP, SIGINT}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(signalText(first) + " then " + signalText(second));
    ScratchDirectory dir;
    LiveRun run = latticeRun(dir, 1);
    run.waitUntilOutputIsFull();
    run.sendSignal(first);
    run.waitUntilDelivered(first);
    run.sendSignal(second);
    const Ending ended = run.finish();
    EXPECT_TRUE(ended.signalled);
    EXPECT_EQ(ended.code, second);
    EXPECT_EQ(ended.error, "");
  }
}

// A signal the run was started with ignored (nohup, a background job
// without job control) stays ignored: the run goes on to its normal end.
TEST_F(StopSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  const Reference& whole = reference();
  ScratchDirectory dir;
  LiveRun run = latticeRun(dir, 1, {SIGHUP});
  run.waitUntilOutputIsFull();
  run.sendSignal(SIGHUP);
  run.waitUntilDelivered(SIGHUP);
  const Ending ended = run.finish();
  EXPECT_FALSE(ended.signalled);
  EXPECT_EQ(ended.code, 0);
  EXPECT_EQ(ended.error, "");
  EXPECT_EQ(ended.output, whole.console);
}

// An interrupt at the file-name prompt: no file was created yet, and the
// console keeps the prompt, as when the console's input ends there.
TEST_F(StopSignals, AtTheFileNamePrompt) {
  ScratchDirectory dir;
  LiveRun run(dir.path(), {}, 1);
  ASSERT_TRUE(run.readUntil(promptText));
  run.sendSignal(SIGINT);
  const Ending ended = run.finish();
  EXPECT_FALSE(ended.signalled);
  EXPECT_EQ(ended.code, 130);
  EXPECT_EQ(ended.error, stoppedBeforeTheGrid(SIGINT));
  EXPECT_EQ(ended.output, promptText);
  EXPECT_TRUE(dir.files().empty());

  ScratchDirectory ended2;
  ProcessResult endOfInput = runProcess(COKMAP_BINARY, ended2.path(), {{}, "", {}});
  EXPECT_EQ(endOfInput.output, ended.output);
  EXPECT_EQ(ended2.files(), dir.files());
}

// The reader of standard output goes away after a few rows (as `head`
// does): the write error says so, and the result files hold whole nodes,
// every one that reached the console among them.
TEST_F(StopSignals, AReaderOfStandardOutputThatGoesAway) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    ScratchDirectory dir;
    LiveRun run = latticeRun(dir, threads);
    ASSERT_TRUE(run.readUntil(rowLabel(3, 1)));
    run.closeOutput();
    const Ending ended = run.finish();
    EXPECT_FALSE(ended.signalled);
    EXPECT_EQ(ended.code, 1);
    EXPECT_EQ(ended.error,
              "\r\nrun-time error F6421: WRITE(CON)\r\n"
              "- reader of standard output has gone (broken pipe)\r\n");
    std::map<std::string, std::string> files = dir.files();
    const auto nodes = static_cast<int64_t>(lineCount(files["CONTOR.DAT"]));
    EXPECT_GE(nodes, 2 * gridColumns + 1);
    EXPECT_LT(nodes, gridNodes);
    expectFilesOfTheFirstNodes(files, nodes);
  }
}

// Nothing changes for a run nobody stops, whatever its standard output.
TEST_F(StopSignals, AnUninterruptedRunIsUnchanged) {
  const Reference& whole = reference();
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    ScratchDirectory dir;
    LiveRun run = latticeRun(dir, threads);
    const Ending ended = run.finish();
    EXPECT_FALSE(ended.signalled);
    EXPECT_EQ(ended.code, 0);
    EXPECT_EQ(ended.error, "");
    EXPECT_EQ(ended.output, whole.console);
    std::map<std::string, std::string> files = dir.files();
    files.erase("deck.dat");
    EXPECT_EQ(files, whole.files);
  }
}

}  // namespace
