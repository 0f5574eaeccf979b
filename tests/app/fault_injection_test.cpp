// Faults injected into a real run of the program: an output directory it
// may not write, a device that fills up while the result files or the
// console are written, decks that cannot be opened or read or that end too
// early, and a floating-point fault in the middle of a large grid. Each ends in its exact
// report and exit status, and leaves exactly the files and records it
// should: nothing changed before the first create, nothing lost after it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace fs = std::filesystem;
using namespace cokmap::testing;

namespace {

const std::vector<std::string> outputFiles = {"CONTOR.DAT", "TEMP.DAT", "VARI.DAT", "WEIGHT.DAT"};
const std::vector<std::string> resultFiles = {"CONTOR.DAT", "VARI.DAT", "WEIGHT.DAT"};
constexpr std::string_view stopTail = "Stop - Program terminated.\r\n\r\n";

std::string report(const std::string& numberAndStatement, const std::string& description) {
  return "\r\nrun-time error " + numberAndStatement + "\r\n- " + description + "\r\n";
}

std::vector<std::string> fileNames(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> withDeck(std::vector<std::string> names, const std::string& deck) {
  names.push_back(deck);
  std::sort(names.begin(), names.end());
  return names;
}

bool startsWith(const std::string& bytes, const std::string& prefix) {
  return bytes.size() >= prefix.size() && bytes.compare(0, prefix.size(), prefix) == 0;
}

// One Gaussian variable on a 20-column grid of 10-unit cells over
// [0, 200] x [0, 200], data at every cell corner (each node sees its four
// corners within the influence of 8). `extra` data records come first.
std::string latticeDeck(int rows, const std::string& extra) {
  std::ostringstream deck;
  deck << "0 1 1 1      one variable, result files, solver\n"
       << rows << " 20 200 200 10 10      rows, columns, max Y, max X, increment X, Y\n"
       << "1 2 0 1 20 0 1 8      gaussian: nugget 0, sill 1, range 20, influence 8\n"
       << extra;
  for (int y = 0; y <= 20; ++y)
    for (int x = 0; x <= 20; ++x)
      if (x != 0 || y != 0)
        deck << 1 + 0.01 * (x + 2 * y) << ' ' << 10 * y << ' ' << 10 * x << '\n';
  deck << "0 0 0\n";
  return deck.str();
}

// The program as an unprivileged user when the tests run as root, whom
// permissions do not stop; nothing when that is not possible here.
std::optional<std::pair<std::string, std::vector<std::string>>> unprivileged(
    const std::vector<std::string>& arguments) {
  if (::geteuid() != 0) return std::make_pair(std::string(COKMAP_BINARY), arguments);
  const std::string setpriv = "/usr/bin/setpriv";
  if (::access(setpriv.c_str(), X_OK) != 0) return std::nullopt;
  const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             "--"};
  // The user must be able to reach the program through its directories.
  ScratchDirectory probe;
  fs::permissions(probe.path(), fs::perms::all);
  std::vector<std::string> test = asNobody;
  test.insert(test.end(), {"/bin/sh", "-c", "test -x '" COKMAP_BINARY "'"});
  if (runProcess(setpriv, probe.path(), {test, std::nullopt, {}}).status != 0) return std::nullopt;
  std::vector<std::string> command = asNobody;
  command.push_back(COKMAP_BINARY);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return std::make_pair(setpriv, command);
}

// The shipped example of three variables over a 99 x 70 grid.
std::string meuseDeck() {
  return readFile(fs::path(COKMAP_TEST_DATA).parent_path().parent_path() / "examples" /
                  "meuse.dat");
}

constexpr const char* smallDeck =
    "0 1 1 1\n2 2 20 20 10 10\n1 1 0 1 50 0 1 50\n1 5 5\n2 15 5\n3 5 15\n4 15 15\n0 0 0\n";

TEST(FaultInjection, UnwritableDirectoryStopsAtTheFirstCreateAndChangesNothing) {
  ScratchDirectory dir;
  writeFile(dir.path() / "deck.dat", smallDeck);
  auto command = unprivileged({"deck.dat"});
  if (!command) GTEST_SKIP() << "running as root without a way to drop privileges (setpriv)";
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  ProcessResult run = runProcess(command->first, dir.path(), {command->second, std::nullopt, {}});
  fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, report("F6414: OPEN(TEMP.DAT)", "access denied"));
  EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"deck.dat"});
  EXPECT_EQ(readFile(dir.path() / "deck.dat"), smallDeck);
}

// A deck that opens but is no file to read, or that may not be read:
// refused at the open, before any output file exists; one whose device
// fails at the first read: the output files exist, empty.
TEST(FaultInjection, DeckThatCannotBeOpenedOrRead) {
  struct Case {
    const char* label;
    std::string argument;
    bool unprivileged;
    std::string report;
    bool outputFilesCreated;
  };
  const Case cases[] = {
      {"a directory", "decks", false, report("F6414: OPEN(decks)", "access denied"), false},
      {"a file without read permission", "secret.dat", true,
       report("F6414: OPEN(secret.dat)", "access denied"), false},
      {"a device that fails to read", "/proc/self/mem", false,
       report("F6500: READ(/proc/self/mem)",
              "read error on line 1 while reading the undersampled switch of the control record"),
       true},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    fs::permissions(dir.path(), fs::perms::all);  // the unprivileged user could create files
    fs::create_directory(dir.path() / "decks");
    writeFile(dir.path() / "secret.dat", smallDeck);
    fs::permissions(dir.path() / "secret.dat", fs::perms::none);
    std::pair<std::string, std::vector<std::string>> command{COKMAP_BINARY, {c.argument}};
    if (c.unprivileged) {
      auto dropped = unprivileged({c.argument});
      if (!dropped) {
        std::cout << "[ SKIPPED  ] " << c.label << ": no way to drop privileges\n";
        continue;
      }
      command = *dropped;
    }
    ProcessResult run = runProcess(command.first, dir.path(), {command.second, std::nullopt, {}});
    EXPECT_EQ(run.status, 1) << c.label;
    EXPECT_EQ(run.output, "") << c.label;
    EXPECT_EQ(run.error, c.report) << c.label;
    std::vector<std::string> expected = {"decks", "secret.dat"};
    if (c.outputFilesCreated)
      expected.insert(expected.begin(), outputFiles.begin(), outputFiles.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fileNames(dir.path()), expected) << c.label;
    for (const auto& name : outputFiles) {
      if (!fs::exists(dir.path() / name)) continue;
      EXPECT_EQ(readFile(dir.path() / name), "") << c.label;
    }
  }
}

// The deck ends before its terminator record, inside a record: nothing is
// printed before the deck is read whole, so the report is all there is.
TEST(FaultInjection, DeckCutOffInTheMiddleOfARecord) {
  const std::string whole =
      "0 2 1 1\n"
      "6 6 600 600 100 100\n"
      "1 2 2 40 400 0 1 250\n"
      "2 2 1 15 400 0 1 260\n"
      "1 2 2 3 87.291 400 0 1 0\n"
      "62.845 35.328 35.2 478\n"
      "52.5 34.07 389.4 224.7\n"
      "0 0 0 0\n";
  struct Case {
    const char* label;
    std::size_t length;
    const char* description;  // after "end of file encountered"
  };
  auto at = [&](const std::string& text) { return whole.find(text); };
  const Case cases[] = {
      {"in the control record", at(" 1 1\n6 6"),
       " after line 1 while reading the result-file switch of the control record"},
      {"in the grid record, after two values", at("600 600"),
       " after line 2 while reading max Y of the grid record"},
      {"in a variogram record, after K", at(" 2 40 400"),
       " after line 3 while reading the nugget of the variogram record of variable 1"},
      {"in the pair record", at(" 87.291"),
       " after line 5 while reading the sill of pair record 1"},
      {"in a data record, in the middle of a number", at("389.4") + 2,
       " after line 7 while reading X of data record 2"},
      {"in a data record, after a blank", at("389.4") - 1,
       " after line 7 while reading Y of data record 2"},
      {"between two data records", at("52.5"),
       " after line 6 while reading value 1 of data record 2: the terminator record (Y and X zero) "
       "is missing"},
      {"in the terminator record", whole.size() - 3,
       " after line 8 while reading X of data record 3"},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.length, whole.size()) << c.label;
    ScratchDirectory dir;
    const std::string deck = whole.substr(0, c.length);
    writeFile(dir.path() / "deck.dat", deck);
    ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {{"deck.dat"}, std::nullopt, {}});
    EXPECT_EQ(run.status, 1) << c.label;
    EXPECT_EQ(run.output, "") << c.label;
    EXPECT_EQ(run.error, report("F6501: READ(deck.dat)",
                                std::string("end of file encountered") + c.description))
        << c.label;
    EXPECT_EQ(fileNames(dir.path()), withDeck(outputFiles, "deck.dat")) << c.label;
    for (const auto& name : outputFiles) EXPECT_EQ(readFile(dir.path() / name), "") << c.label;
    EXPECT_EQ(readFile(dir.path() / "deck.dat"), deck) << c.label;
  }
}

// The shipped meuse deck (into `deck`), run in `roomy`, where there is
// room: what a run on a device that fills up leaves must be the start of
// its outputs.
ProcessResult meuseWithRoom(const ScratchDirectory& roomy, std::string& deck) {
  deck = meuseDeck();
  writeFile(roomy.path() / "deck.dat", deck);
  return runProcess(COKMAP_BINARY, roomy.path(), {{"deck.dat"}, std::nullopt, {}});
}

// The device fills up while the result files are written. The file that
// could not take a buffer keeps the records that were written whole before
// it, and no part of a record; every other file with room left in its last
// page got its buffered records, up to the last one begun; the console
// shows the rows of the nodes reached, each line ended, and no stop
// message. All of it is the start of what a run with room writes.
TEST(FaultInjection, NoSpaceLeftWhileWritingTheResultFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // Three variables: the three result files grow at different rates, so
  // the first to fail is not always the first to be closed.
  std::string deck;
  ScratchDirectory roomy;
  ProcessResult reference = meuseWithRoom(roomy, deck);
  ASSERT_EQ(reference.status, 0);
  const long page = ::sysconf(_SC_PAGESIZE);

  for (int kilobytes = 8; kilobytes <= 64; kilobytes += 4) {
    SCOPED_TRACE("device of " + std::to_string(kilobytes) + " KiB");
    ScratchDirectory dir;
    writeFile(dir.path() / "deck.dat", deck);
    SmallDevice device(dir.path() / "full", kilobytes);
    if (!device.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    ProcessResult run =
        runProcess(COKMAP_BINARY, dir.path() / "full", {{"../deck.dat"}, std::nullopt, {}});
    EXPECT_EQ(run.status, 1);
    std::string failed;
    for (const auto& name : resultFiles)
      if (run.error == report("F6422: WRITE(" + name + ")", "no space left on device"))
        failed = name;
    EXPECT_NE(failed, "") << run.error;

    EXPECT_EQ(fileNames(dir.path() / "full"), outputFiles);
    EXPECT_EQ(readFile(dir.path() / "full" / "TEMP.DAT"), "");
    for (const auto& name : resultFiles) {
      const std::string bytes = readFile(dir.path() / "full" / name);
      const std::string whole = readFile(roomy.path() / name);
      EXPECT_TRUE(startsWith(whole, bytes)) << name;
      if (name == failed) {
        EXPECT_LT(bytes.size(), whole.size()) << name;
        EXPECT_TRUE(bytes.empty() || bytes.compare(bytes.size() - 2, 2, "\r\n") == 0)
            << name << " ends inside a record (" << bytes.size() << " bytes)";
      } else if (bytes.size() % page != 0) {
        EXPECT_TRUE(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0)
            << name << " lost its buffered records (" << bytes.size() << " bytes)";
      }
    }
    EXPECT_TRUE(startsWith(reference.output, run.output));
    EXPECT_TRUE(run.output.size() > 2 && run.output.compare(run.output.size() - 2, 2, "\r\n") == 0);
    EXPECT_EQ(run.output.find("Stop - Program terminated."), std::string::npos);
  }
}

// The device fills up in the middle of the large writes of a later chunk
// of nodes, after megabytes were written: the same outcome at every thread
// count, and what it leaves is the start of a run with room, the file that
// failed ending after a whole record.
TEST(FaultInjection, NoSpaceLeftInTheMiddleOfALargeWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  std::string deck;
  ScratchDirectory roomy;
  const ProcessResult reference = meuseWithRoom(roomy, deck);
  ASSERT_EQ(reference.status, 0);

  for (const int kilobytes : {300, 1100, 2200, 3000}) {
    SCOPED_TRACE("device of " + std::to_string(kilobytes) + " KiB");
    std::optional<ProcessResult> first;
    std::vector<std::string> firstFiles;
    for (const char* threads : {"1", "2", "15"}) {
      SCOPED_TRACE(std::string("COKMAP_THREADS=") + threads);
      ScratchDirectory dir;
      writeFile(dir.path() / "deck.dat", deck);
      SmallDevice device(dir.path() / "full", kilobytes);
      if (!device.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
      ProcessResult run =
          runProcess(COKMAP_BINARY, dir.path() / "full",
                     {{"../deck.dat"}, std::nullopt, {{"COKMAP_THREADS", threads}}});
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(startsWith(reference.output, run.output));
      std::vector<std::string> files;
      for (const auto& name : resultFiles) {
        files.push_back(readFile(dir.path() / "full" / name));
        const std::string& bytes = files.back();
        EXPECT_TRUE(startsWith(readFile(roomy.path() / name), bytes)) << name;
        if (run.error == report("F6422: WRITE(" + name + ")", "no space left on device")) {
          EXPECT_TRUE(bytes.size() > 100'000 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0)
              << name << " (" << bytes.size() << " bytes)";
        }
      }
      if (!first) {
        first = run;
        firstFiles = files;
        continue;
      }
      EXPECT_EQ(run.error, first->error);
      EXPECT_EQ(run.output, first->output);
      EXPECT_TRUE(files == firstFiles);
    }
    EXPECT_NE(first->error.find("no space left on device"), std::string::npos) << first->error;
  }
}

std::size_t lineCount(const std::string& bytes) {
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// The program with its standard output on /dev/full or closed, and its
// standard input empty or closed; returns the exit status, standard error
// in `error`.
enum class Console { Full, Closed };
int runWithConsole(const fs::path& directory, const std::string& deck, Console console,
                   bool inputClosed, std::string& error) {
  ProcessOptions options;
  options.arguments = {deck};
  if (!inputClosed) options.input = "";
  const ProcessResult result =
      runProcess(COKMAP_BINARY, directory, options, console == Console::Full ? "/dev/full" : "");
  error = result.error;
  return result.status;
}

// Started with standard input and output closed, the program must not give
// their descriptors to the deck and TEMP.DAT, which would send the console
// report into TEMP.DAT: the console fails as a closed one does (at its
// first write, here the close), after the result files were written whole.
TEST(FaultInjection, ClosedStandardStreamsAreNotGivenToTheRunsFiles) {
  ScratchDirectory roomy;
  writeFile(roomy.path() / "deck.dat", smallDeck);
  ASSERT_EQ(runProcess(COKMAP_BINARY, roomy.path(), {{"deck.dat"}, std::nullopt, {}}).status, 0);
  ScratchDirectory dir;
  writeFile(dir.path() / "deck.dat", smallDeck);
  std::string error;
  EXPECT_EQ(runWithConsole(dir.path(), "deck.dat", Console::Closed, true, error), 1);
  EXPECT_EQ(error, report("F6421: WRITE(CON)", "access denied"));
  EXPECT_EQ(fileNames(dir.path()), withDeck(outputFiles, "deck.dat"));
  EXPECT_EQ(readFile(dir.path() / "TEMP.DAT"), "");
  for (const auto& name : resultFiles) {
    EXPECT_NE(readFile(roomy.path() / name), "") << name;
    EXPECT_EQ(readFile(dir.path() / name), readFile(roomy.path() / name)) << name;
  }
}

// The console cannot be written (its gathered output reaches a full
// device in the middle of the grid): the result files keep every record of
// the nodes before the one whose console row failed, and nothing of it.
TEST(FaultInjection, NoSpaceLeftForTheConsole) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const std::string deck = meuseDeck();
  ASSERT_FALSE(deck.empty());
  ScratchDirectory roomy;
  writeFile(roomy.path() / "deck.dat", deck);
  ASSERT_EQ(runProcess(COKMAP_BINARY, roomy.path(), {{"deck.dat"}, std::nullopt, {}}).status, 0);
  ScratchDirectory dir;
  writeFile(dir.path() / "deck.dat", deck);
  std::string error;
  EXPECT_EQ(runWithConsole(dir.path(), "deck.dat", Console::Full, false, error), 1);
  EXPECT_EQ(error, report("F6422: WRITE(CON)", "no space left on device"));

  const std::size_t referenceNodes = lineCount(readFile(roomy.path() / "CONTOR.DAT"));
  const std::size_t nodes = lineCount(readFile(dir.path() / "CONTOR.DAT"));
  EXPECT_GT(nodes, 0u);
  EXPECT_LT(nodes, referenceNodes);
  EXPECT_EQ(readFile(dir.path() / "TEMP.DAT"), "");
  for (const auto& name : resultFiles) {
    const std::string bytes = readFile(dir.path() / name);
    const std::string whole = readFile(roomy.path() / name);
    EXPECT_TRUE(startsWith(whole, bytes)) << name;
    EXPECT_EQ(lineCount(bytes) * referenceNodes, lineCount(whole) * nodes)
        << name << " does not hold whole nodes";
    EXPECT_TRUE(bytes.empty() || bytes.compare(bytes.size() - 2, 2, "\r\n") == 0) << name;
  }
}

// An estimate that overflows in row 15, the first node to reach two data
// values near the largest real, on a 20 x 20 grid (400 nodes, more than one
// chunk of the parallel walk): the files and the console hold exactly what
// the same deck writes when its grid ends after row 14, and nothing of the
// faulting node.
TEST(FaultInjection, FloatingPointFaultInTheMiddleOfTheGridLosesNothing) {
  const std::string extremes = "3E38 53 1\n3E38 52 2\n";
  ScratchDirectory before;
  writeFile(before.path() / "deck.dat", latticeDeck(14, extremes));
  ProcessResult reference =
      runProcess(COKMAP_BINARY, before.path(), {{"deck.dat"}, std::nullopt, {}});
  ASSERT_EQ(reference.status, 0);
  const std::size_t heading = reference.output.find(" ROW COL");
  ASSERT_NE(heading, std::string::npos);
  ASSERT_EQ(reference.output.substr(reference.output.size() - stopTail.size()), stopTail);
  const std::string rows =
      reference.output.substr(heading, reference.output.size() - stopTail.size() - heading);
  ASSERT_NE(rows.find("\r\n  14  20 "), std::string::npos);  // the last node before the fault

  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("COKMAP_THREADS=") + threads);
    ScratchDirectory dir;
    writeFile(dir.path() / "deck.dat", latticeDeck(20, extremes));
    ProcessResult run = runProcess(COKMAP_BINARY, dir.path(),
                                   {{"deck.dat"}, std::nullopt, {{"COKMAP_THREADS", threads}}});
    EXPECT_EQ(run.status, 132);
    EXPECT_EQ(run.error, "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n");
    const std::size_t runHeading = run.output.find(" ROW COL");
    ASSERT_NE(runHeading, std::string::npos);
    EXPECT_EQ(run.output.substr(runHeading), rows);
    EXPECT_EQ(fileNames(dir.path()), withDeck(outputFiles, "deck.dat"));
    for (const auto& name : outputFiles)
      EXPECT_EQ(readFile(dir.path() / name), readFile(before.path() / name)) << name;
  }
}

}  // namespace
