/*
 * Checks how files are created and opened, and how a file name is taken from an argument or asked
 * for at the console. The file tests work on real files in a scratch directory and compare the
 * number, statement, file name and description of the RunError thrown. The argument tests are pure
 * string cases. The prompt tests run on memory: a MemorySource plays the keyboard, and a
 * ConsoleChannel over a MemorySink records what was shown, so prompts and line ends are compared
 * byte for byte.
 */
#include "textio/file_layer.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/run_error.h"
#include "support/process.h"

namespace cokmap {
namespace {

namespace fs = std::filesystem;

// Gives each test its own scratch directory, so files left by one case cannot make another meet
// "file already exists".
class FileLayer : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (scratch_.path() / name).string(); }
  static std::string contents(const std::string& file) { return testing::readFile(file); }
  static void writeFile(const std::string& file, const std::string& bytes) {
    testing::writeFile(file, bytes);
  }
  // Runs `open` and returns the error it throws; fails when it throws none.
  template <typename Open>
  static RunError openError(Open open) {
    try {
      open();
    } catch (const RunError& error) {
      return error;
    }
    ADD_FAILURE() << "the open did not fail";
    // Reached only after the failure is recorded. The number 0 equals none of the numbers expected
    // here, so the caller's own check fails as well instead of crashing.
    return RunError(0, Statement::Open, "", "");
  }

  testing::ScratchDirectory scratch_;
};

TEST_F(FileLayer, CreatesAnEmptyFileAndWritesToIt) {
  auto sink = createNewFile(path("WEIGHT.DAT"));
  ASSERT_TRUE(fs::exists(path("WEIGHT.DAT")));
  EXPECT_EQ(fs::file_size(path("WEIGHT.DAT")), 0u);
  sink->writeBytes("1\r\n");
  // The sink is destroyed before the file is read back, so the check does not depend on when the
  // bytes reach the file.
  sink.reset();
  EXPECT_EQ(contents(path("WEIGHT.DAT")), "1\r\n");
}

TEST_F(FileLayer, ExistingFileIsError6415AndKeepsItsContents) {
  writeFile(path("CONTOR.DAT"), "old results\r\n");
  RunError error = openError([&] { createNewFile(path("CONTOR.DAT")); });
  EXPECT_EQ(error.number(), 6415);
  EXPECT_EQ(error.statement(), Statement::Open);
  EXPECT_EQ(error.fileName(), path("CONTOR.DAT"));
  EXPECT_EQ(error.description(), "file already exists");
  // The refusal must come without truncating: a create that emptied the file first could report
  // the right error and still lose the old results.
  EXPECT_EQ(contents(path("CONTOR.DAT")), "old results\r\n");
}

TEST_F(FileLayer, OpenErrorsOfCreation) {
  // An ordinary file, so that "plain/VARI.DAT" below has a non-directory in the middle of its
  // path.
  writeFile(path("plain"), "");
  struct Case {
    std::string name;
    int32_t number;
  } cases[] = {
      {path("missing/VARI.DAT"), 6416},     // no such directory
      {path("plain/VARI.DAT"), 6416},       // a file where a directory should be
      {path(std::string(300, 'n')), 6412},  // name too long
      {path("bad") + std::string(1, '\0') + "name", 6412},
  };
  for (const Case& c : cases) {
    RunError error = openError([&] { createNewFile(c.name); });
    EXPECT_EQ(error.number(), c.number) << c.name;
    EXPECT_EQ(error.fileName(), c.name);
  }
  // A name with a zero byte inside would end at "bad" if handed on as a C string. This shows that
  // no file was made under the shortened name.
  EXPECT_FALSE(fs::exists(path("bad")));
}

// Permissions do not bind the superuser: as root (in CI), the creation is
// tried in a child that has become an unprivileged user, and the child's
// status says which error it met.
TEST_F(FileLayer, CreationRefusedByPermissionsIs6414) {
  fs::create_directory(path("locked"));
  // Read and search but no write, for owner, group and others: the path can be followed, but no
  // entry can be added to the directory.
  fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const std::string target = path("locked/TEMP.DAT");
  if (::geteuid() != 0) {
    EXPECT_EQ(openError([&] { createNewFile(target); }).number(), 6414);
    return;
  }
  // The child must be able to pass through the scratch directory. Otherwise it could be refused
  // there, and the test would pass without reaching "locked".
  fs::permissions(scratch_.path(), fs::perms::all, fs::perm_options::add);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    constexpr uid_t nobody = 65534;
    // The groups go first and the user last, because a process that has given up the superuser's
    // identity may no longer change its groups. Status 125 tells the parent that the change was
    // impossible.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(125);
    // The child leaves through _exit on each of these paths, so it never runs the fixture's
    // destructor or the rest of the test program, which belong to the parent.
    try {
      createNewFile(target);
    } catch (const RunError& error) {
      ::_exit(error.number() == 6414 ? 0 : 1);
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "cannot become an unprivileged user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another error than 6414; 2: the file was created";
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(FileLayer, OpensAnExistingDeckForReading) {
  writeFile(path("deck.dat"), "1 2 3\r\n");
  auto source = openDeck(path("deck.dat"));
  char buffer[16];
  std::size_t n = source->readBlock(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), "1 2 3\r\n");
  // A count of zero is how the source reports the end of the file.
  EXPECT_EQ(source->readBlock(buffer, sizeof buffer), 0u);
}

TEST_F(FileLayer, MissingDeckIs6416AndNothingIsCreated) {
  RunError error = openError([&] { openDeck(path("nodeck.dat")); });
  EXPECT_EQ(error.number(), 6416);
  EXPECT_EQ(error.statement(), Statement::Open);
  EXPECT_EQ(error.fileName(), path("nodeck.dat"));
  EXPECT_TRUE(fs::is_empty(scratch_.path()));
}

TEST_F(FileLayer, DirectoryAsDeckIsAccessDenied) {
  EXPECT_EQ(openError([&] { openDeck(scratch_.path().string()); }).number(), 6414);
}

// Device names have no meaning here: they are files in the directory.
TEST_F(FileLayer, DeviceNamesAreOrdinaryFiles) {
  // The returned sink is dropped at once; only the file left behind matters.
  createNewFile(path("CON"));
  createNewFile(path("prn.dat"));
  EXPECT_TRUE(fs::is_regular_file(path("CON")));
  EXPECT_TRUE(fs::is_regular_file(path("prn.dat")));
}

// The cut to 79 comes before the trimming. Two blanks and 80 b's are cut to two blanks and 77 b's,
// then trimmed to 77 b's. The reported cut is 79 only when something other than blanks was lost,
// and 0 otherwise.
TEST(DeckNameFromArgument, First79CharactersWithoutSurroundingBlanks) {
  struct Case {
    std::string argument;
    std::string expected;
    std::size_t cut;  // what deckNameCut says
  } cases[] = {
      {"deck.dat", "deck.dat", 0},
      {"   deck.dat  ", "deck.dat", 0},
      {"my deck.dat", "my deck.dat", 0},
      {"", "", 0},
      {"     ", "", 0},
      {"\tdeck.dat", "\tdeck.dat", 0},  // only spaces are blanks
      {std::string(100, 'a'), std::string(79, 'a'), 79},
      {std::string(78, 'a') + "  b", std::string(78, 'a'), 79},  // cut first, then trimmed
      {"  " + std::string(80, 'b'), std::string(77, 'b'), 79},
      {std::string(79, 'a'), std::string(79, 'a'), 0},
      {"deck.dat" + std::string(90, ' '), "deck.dat", 0},  // only blanks left out
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deckNameFromArgument(c.argument), c.expected) << '"' << c.argument << '"';
    EXPECT_EQ(deckNameCut(c.argument), c.cut) << '"' << c.argument << '"';
  }
}

// A deck that cannot be opened under a cut name says that the name was cut.
TEST_F(FileLayer, OpenFailureOfACutNameSaysSo) {
  // The second argument is the cut as deckNameCut reports it; the call without it, at the end,
  // must give the plain description.
  RunError error = openError([&] { openDeck(path("missing.dat"), 79); });
  EXPECT_EQ(error.number(), 6416);
  EXPECT_EQ(error.fileName(), path("missing.dat"));
  EXPECT_EQ(error.description(),
            "file not found (the name given is longer: only its first 79 characters are kept)");
  EXPECT_EQ(openError([&] { openDeck(path("missing.dat")); }).description(), "file not found");
}

// There is no line end after the question, so the reply follows on the same line. The 5 is the
// unit number the tests pass in.
const std::string promptText = "File name missing or blank - please enter file name\r\nUNIT 5? ";

struct PromptCase {
  const char* name;
  std::string input;
  std::string expected;
  int prompts;
  std::size_t cut = 0;  // what the prompt says the name was cut to
};

// The line end is removed before the cut to 78 bytes, so 78 x's with CR LF count as uncut. In "\r
// \n" the CR is not next to the LF, so it stays in the line as byte 79, is not a blank, and makes
// the cut 78.
TEST(PromptForFileName, RepliesOfOneLine) {
  const PromptCase cases[] = {
      {"LF line end", "deck.dat\n", "deck.dat", 1},
      {"CR LF line end", "deck.dat\r\n", "deck.dat", 1},
      {"blanks around the name", "   deck.dat  \r\n", "deck.dat", 1},
      {"blank replies ask again", "\n    \r\n\r\n deck.dat\n", "deck.dat", 4},
      {"last line without a line end", "\ndeck.dat", "deck.dat", 2},
      {"cut to 78 bytes", std::string(100, 'x') + "\r\n", std::string(78, 'x'), 1, 78},
      {"cut after the line end is removed", std::string(78, 'x') + "\r\n", std::string(78, 'x'), 1},
      {"only blanks beyond 78 bytes", "deck.dat" + std::string(80, ' ') + "\r\n", "deck.dat", 1},
      {"a CR beyond 78 bytes that is no line end", std::string(78, 'x') + "\r \n",
       std::string(78, 'x'), 1, 78},
      {"a lone CR is part of the line", "a\rb\n", "a\rb", 1},
  };
  for (const PromptCase& c : cases) {
    MemorySink sink;
    ConsoleChannel console(sink);
    MemorySource input(c.input);
    // Starts at a value no case expects, so a call that leaves it unset is caught even where the
    // answer is 0.
    std::size_t cut = 99;
    EXPECT_EQ(promptForFileName(console, input, 5, &cut), c.expected) << c.name;
    EXPECT_EQ(cut, c.cut) << c.name;
    std::string shown;
    // One prompt for each line read: three blank replies and then a name make four.
    for (int i = 0; i < c.prompts; ++i) shown += promptText;
    EXPECT_EQ(sink.bytes(), shown) << c.name;
  }
}

TEST(PromptForFileName, ReadsNothingBeyondTheReply) {
  MemorySink sink;
  ConsoleChannel console(sink);
  MemorySource input("deck.dat\nnext line");
  promptForFileName(console, input, 5);
  char rest[32];
  // The name was taken up to its LF and no further, so later reads from the same input still find
  // the next line whole.
  EXPECT_EQ(std::string(rest, input.readBlock(rest, sizeof rest)), "next line");
}

TEST(PromptForFileName, EndOfInputIs6501ForTheConsole) {
  // The input ends at once, after one blank line, and after two, so the end is met both on the
  // first prompt and on a repeated one.
  for (const std::string& input : {std::string(""), std::string("  \n"), std::string("\r\n\n")}) {
    MemorySink sink;
    ConsoleChannel console(sink);
    MemorySource source(input);
    try {
      promptForFileName(console, source, 5);
      ADD_FAILURE() << "no error for input \"" << input << '"';
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), 6501);
      EXPECT_EQ(error.statement(), Statement::Read);
      EXPECT_EQ(error.fileName(), "CON");
    }
    // The last prompt must be the last thing shown: nothing is written to the console after the
    // input ends.
    EXPECT_EQ(sink.bytes().rfind(promptText), sink.bytes().size() - promptText.size());
  }
}

TEST(PromptForFileName, EndsAnOwedLineFirstAndOwesNoneItself) {
  MemorySink sink;
  ConsoleChannel fresh(sink);
  MemorySource input("d\n");
  promptForFileName(fresh, input, 5);
  EXPECT_FALSE(fresh.lineEndOwed());
  // Closing would add a line end if one were owed; the bytes compared next show that it adds none.
  fresh.close();
  EXPECT_EQ(sink.bytes(), promptText);

  MemorySink afterRecord;
  ConsoleChannel console(afterRecord);
  // The record's leading blank is not shown, and its line end stays owed until the next output.
  // The prompt therefore has to write CR LF before its own text.
  console.writeRecord(" ROW");
  MemorySource second("d\n");
  promptForFileName(console, second, 3);
  EXPECT_EQ(afterRecord.bytes(),
            "ROW\r\nFile name missing or blank - please enter file name\r\nUNIT 3? ");
}

}  // namespace
}  // namespace cokmap
