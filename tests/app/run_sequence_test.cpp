// The run as a process: naming the deck, the prompt, the files it creates
// and the bytes it ends with.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/version.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace cokmap::testing;

namespace {

// A deck whose grid has no nodes: the run reads, reports and stops.
constexpr const char* emptyGridDeck =
    "0 1 1 1\n0 0 100 100 10 10\n1 1 0 1 50 0 1 50\n5 20 30\n0 0 0\n";

// Compared byte for byte: the prompt ends in a blank with no line end, so when it is repeated the
// copies follow each other directly on the console.
constexpr const char* promptText =
    "File name missing or blank - please enter file name\r\nUNIT 5? ";

// Kept in name order, because the vectors compared with it are in that order too.
const std::vector<std::string> outputFiles = {"CONTOR.DAT", "TEMP.DAT", "VARI.DAT", "WEIGHT.DAT"};

std::vector<std::string> fileNames(const ScratchDirectory& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : dir.files()) names.push_back(name);
  return names;
}

// Takes the list by value, so outputFiles itself stays unchanged. The sort matters because the
// extra name can belong at either end: "deck.dat" sorts after the upper-case names, "--help"
// before them.
std::vector<std::string> with(std::vector<std::string> names, const std::string& extra) {
  names.push_back(extra);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RunSequence, DeckNamedByItsArgumentOrThePrompt) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    const char* consoleBefore;  // what precedes the report
  };
  // The last row sends two blank replies, one empty and one of blanks with CR LF, then a name with
  // no line end after it. That makes three prompts, a count the loop below fills in.
  const Case cases[] = {
      {"plain argument", {"deck.dat"}, std::nullopt, ""},
      {"blanks around the argument", {"  deck.dat   "}, std::nullopt, ""},
      {"further arguments ignored", {"deck.dat", "other.dat"}, std::nullopt, ""},
      {"no argument", {}, "deck.dat\n", promptText},
      {"blank argument, CR LF reply", {"   "}, "  deck.dat \r\n", promptText},
      {"blank replies repeat the prompt", {}, "\n   \r\ndeck.dat", ""},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir.path() / "deck.dat", emptyGridDeck);
    ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {c.arguments, c.input, {}});
    EXPECT_EQ(run.status, 0) << c.label;
    EXPECT_EQ(run.error, "") << c.label;
    std::string before = c.consoleBefore;
    // This row is picked out by its label, so the two strings must change together. promptText is
    // a pointer, not a literal, so the table cannot join three copies of it at compile time.
    if (std::string(c.label) == "blank replies repeat the prompt")
      before = std::string(promptText) + promptText + promptText;
    // The 6 is the length of the report's opening bytes: CR, LF, form feed, backspace, blank, CR.
    // Only this start is compared; the substr begins at 0, so a shorter output gives a mismatch
    // and not an exception.
    EXPECT_EQ(run.output.substr(0, before.size() + 6), before + "\r\n\f\b \r") << c.label;
    EXPECT_EQ(fileNames(dir), with(outputFiles, "deck.dat")) << c.label;
  }
}

TEST(RunSequence, CompletedRunEndsWithTheStopMessageAndEmptyFiles) {
  ScratchDirectory dir;
  writeFile(dir.path() / "deck.dat", emptyGridDeck);
  ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {{"deck.dat"}, std::nullopt, {}});
  EXPECT_EQ(run.status, 0);
  const std::string tail = "VARIANCE\r\n\r\nStop - Program terminated.\r\n\r\n";
  // Must stop the test on failure: with an output shorter than the tail, the unsigned subtraction
  // below would wrap and substr would throw.
  ASSERT_GE(run.output.size(), tail.size());
  EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
  for (const auto& name : outputFiles) EXPECT_EQ(readFile(dir.path() / name), "") << name;
}

TEST(RunSequence, EndOfInputAtThePromptIsAnEndOfFileOnTheConsole) {
  struct Case {
    std::optional<std::string> input;  // none: standard input closed
    const char* report;
  };
  // Blank replies do not count as a name, so "  \n\n" asks on until the input ends and gives the
  // same F6501 as no input at all. A closed standard input is a read error, F6500, instead.
  const Case cases[] = {
      {"", "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n"},
      {"  \n\n", "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n"},
      {std::nullopt, "\r\nrun-time error F6500: READ(CON)\r\n- read error\r\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {{}, c.input, {}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error, c.report);
    // The output files are not created until a deck name is known, so a failure at the prompt
    // leaves the directory empty.
    EXPECT_TRUE(fileNames(dir).empty());
  }
}

// The deck is opened before the output files are created: a wrong name leaves neither an empty
// deck nor any output file behind.
TEST(RunSequence, AMissingDeckIsNotCreated) {
  ScratchDirectory dir;
  ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {{"nodeck.dat"}, std::nullopt, {}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "\r\nrun-time error F6416: OPEN(nodeck.dat)\r\n- file not found\r\n");
  EXPECT_TRUE(fileNames(dir).empty());
}

TEST(RunSequence, ASecondRunStopsAtTempDatAndLeavesTheFirstRunsFiles) {
  ScratchDirectory dir;
  writeFile(dir.path() / "deck.dat", emptyGridDeck);
  ASSERT_EQ(runProcess(COKMAP_BINARY, dir.path(), {{"deck.dat"}, std::nullopt, {}}).status, 0);
  // The first run leaves TEMP.DAT empty, so a second run that truncated it could not be told from
  // one that left it alone. The marker text makes the difference visible.
  writeFile(dir.path() / "TEMP.DAT", "kept");
  ProcessResult second = runProcess(COKMAP_BINARY, dir.path(), {{"deck.dat"}, std::nullopt, {}});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.output, "");
  EXPECT_EQ(second.error, "\r\nrun-time error F6415: OPEN(TEMP.DAT)\r\n- file already exists\r\n");
  EXPECT_EQ(readFile(dir.path() / "TEMP.DAT"), "kept");
}

// Unlike a missing deck, a deck that opens but cannot be read fails after the four output files
// exist. They stay empty, and the console gets nothing because the report starts only once the
// deck is read.
TEST(RunSequence, ReadFailuresLeaveTheOutputFilesEmpty) {
  struct Case {
    const char* deck;
    const char* report;
  };
  // Each deck breaks at a different point: no record at all, a real where the fourth number must
  // be an integer, a count of 7 above the limit of 5, and 1E39, which a double could hold but
  // which exceeds the single-precision maximum of about 3.4E38.
  const Case cases[] = {
      {"",
       "\r\nrun-time error F6501: READ(deck.dat)\r\n- end of file encountered: the deck is "
       "empty\r\n"},
      {"0 1 1 1.0\n",
       "\r\nrun-time error F6101: READ(deck.dat)\r\n- invalid integer \"1.0\" on line 1 while "
       "reading the ART switch of the control record\r\n"},
      {"0 7 1 1\n",
       "\r\nrun-time error F6101: READ(deck.dat)\r\n- variable count 7 is outside 1 to 5\r\n"},
      {"0 1 1 1\n1 1 1E39\n",
       "\r\nrun-time error F6104: READ(deck.dat)\r\n- real overflow \"1E39\" on line 2 while "
       "reading max Y of the grid record\r\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir.path() / "deck.dat", c.deck);
    ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {{"deck.dat"}, std::nullopt, {}});
    EXPECT_EQ(run.status, 1) << c.deck;
    EXPECT_EQ(run.output, "") << c.deck;
    EXPECT_EQ(run.error, c.report) << c.deck;
    for (const auto& name : outputFiles) EXPECT_EQ(readFile(dir.path() / name), "") << name;
  }
}

}  // namespace

// --help and --version answer only to the exact first argument, and only
// when no file has that name: then they print, create nothing, and exit 0.
TEST(RunSequence, HelpAndVersionWhenNoFileHasThatName) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    const char* existingFile;  // in the directory before the run, or null
    const char* outputStart;   // of standard output; null: a run, not an answer
  };
  // Must stay a named variable: the table keeps only its c_str() pointer, which would dangle if it
  // came from a temporary.
  const std::string versionLine = "cokmap " + std::string(cokmap::versionText) + "\n";
  const Case cases[] = {
      {"help", {"--help"}, nullptr, "Usage: cokmap [DECK]\n"},
      {"help, further arguments ignored",
       {"--help", "deck.dat"},
       nullptr,
       "Usage: cokmap [DECK]\n"},
      {"version", {"--version"}, nullptr, versionLine.c_str()},
      {"a file named --help is a deck", {"--help"}, "--help", nullptr},
      {"a file named --version is a deck", {"--version"}, "--version", nullptr},
      {"not the first argument", {"deck.dat", "--help"}, "deck.dat", nullptr},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    // The file holds a complete deck, so a run that takes the option word as a deck name ends with
    // status 0, like the answers do. The files left behind tell the two apart.
    if (c.existingFile != nullptr) writeFile(dir.path() / c.existingFile, emptyGridDeck);
    ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {c.arguments, std::nullopt, {}});
    EXPECT_EQ(run.status, 0) << c.label;
    EXPECT_EQ(run.error, "") << c.label;
    // A row without an expected answer must name an existing file, since the null pointer could
    // not be turned into the string that with() takes.
    if (c.outputStart == nullptr) {
      EXPECT_EQ(fileNames(dir), with(outputFiles, c.existingFile)) << c.label;
      continue;
    }
    // Searching backwards from position 0 can match only at 0, so this tests that the output
    // starts with the text.
    EXPECT_EQ(run.output.rfind(c.outputStart, 0), 0u) << c.label << ": " << run.output;
    EXPECT_TRUE(fileNames(dir).empty()) << c.label;
    // Every line fits a terminal.
    std::size_t start = 0;
    // After each line, start moves past its line end. For "ab\ncd\n" it goes 0, 3, 6 and ends at
    // the size; without the last line end it would stay at 3, which the check after the loop
    // catches.
    for (std::size_t end; (end = run.output.find('\n', start)) != std::string::npos;
         start = end + 1)
      EXPECT_LE(end - start, 80u) << c.label << ": " << run.output.substr(start, end - start);
    EXPECT_EQ(start, run.output.size()) << c.label << ": the last line is not ended";
  }

  // Only the exact word: with blanks it is a deck name like any other.
  ScratchDirectory dir;
  ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {{" --help"}, std::nullopt, {}});
  EXPECT_EQ(run.status, 1);
  // The blank defeats the exact match, yet the name is reported without it: blanks are stripped
  // after the option check, not before.
  EXPECT_EQ(run.error, "\r\nrun-time error F6416: OPEN(--help)\r\n- file not found\r\n");
}

TEST(RunSequence, HelpLeavesOutNothingTheUsageMustSay) {
  ScratchDirectory dir;
  const std::string help =
      runProcess(COKMAP_BINARY, dir.path(), {{"--help"}, std::nullopt, {}}).output;
  // Only the presence of each term is checked, so wording and order may change. A failure names
  // the missing term and the loop goes on to the rest.
  for (const char* text : {"DECK", "control record", "grid record", "variogram records",
                           "data records", "TEMP.DAT", "WEIGHT.DAT", "VARI.DAT", "CONTOR.DAT",
                           "COKMAP_THREADS", "COKMAP_ROWS", "man cokmap", "man/cokmap.1"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

// A deck name cut to the 79 characters kept: the report shows the name
// used and says it was cut.
TEST(RunSequence, ACutDeckNameIsSaidToBeCut) {
  ScratchDirectory dir;
  // 83 characters in all, so the cut to 79 removes exactly ".dat" and the reported name is the run
  // of d's alone.
  const std::string given = std::string(79, 'd') + ".dat";
  ProcessResult run = runProcess(COKMAP_BINARY, dir.path(), {{given}, std::nullopt, {}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error,
            "\r\nrun-time error F6416: OPEN(" + std::string(79, 'd') +
                ")\r\n- file not found (the name given is longer: only its first 79 characters "
                "are kept)\r\n");
  EXPECT_TRUE(fileNames(dir).empty());

  // From the prompt the reply keeps 78.
  run = runProcess(COKMAP_BINARY, dir.path(), {{}, std::string(78, 'p') + ".dat\n", {}});
  // The reply has 82 characters before its line end; keeping 78 again drops just ".dat". The limit
  // is one less than for an argument, and the message must give the one that applied.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error,
            "\r\nrun-time error F6416: OPEN(" + std::string(78, 'p') +
                ")\r\n- file not found (the name given is longer: only its first 78 characters "
                "are kept)\r\n");
}
