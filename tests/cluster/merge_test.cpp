// Shards run directly with cokmap-shard and joined with cokmap-merge: the
// merged run is the whole run, byte for byte, and a shard that cannot be
// used is refused with nothing created.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cluster/row_balance.h"
#include "cluster_support.h"
#include "grid/neighbourhood.h"
#include "input/deck_file.h"
#include "model/derived_model.h"

namespace cokmap::testing {
namespace {

// Runs the built commands as separate processes and compares their console bytes, error reports,
// statuses and files. One parameterised test takes a deck through a whole run, a split into row
// ranges, the shards and the merge, and expects two equal outcomes. Another makes three good
// shards, lets one table entry spoil them and expects a refusal. The remaining tests look at a
// merge stopped by an old result file and at what a single shard records, refuses or passes on.
int32_t rowCountOf(const fs::path& deck) { return readDeckFile(deck.string()).grid.rowCount; }

// The ranges cokmap-slurm would submit.
std::vector<RowRange> balancedRanges(const fs::path& deck, int32_t count) {
  const InputDeck input = readDeckFile(deck.string());
  const DerivedModel model(input);
  const NeighbourIndex index(model);
  return cluster::splitRows(cluster::estimateRowCosts(index), count);
}

// One case of the suite. The shard count is a wish, which the test lowers to the grid's row count
// when the grid has fewer rows.
struct ShardedRun {
  const char* name;
  fs::path deck;
  int32_t shards;
  bool balanced;  // the planner's ranges rather than even ones
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShardedRun; without it a failing case would be shown as raw bytes.
void PrintTo(const ShardedRun& run, std::ostream* out) {
  *out << run.name << " in " << run.shards << (run.balanced ? " balanced" : "") << " shards";
}

class ShardedRunTest : public ::testing::TestWithParam<ShardedRun> {};

TEST_P(ShardedRunTest, MergedShardsAreTheWholeRun) {
  const ShardedRun& run = GetParam();
  const RunOutcome whole = wholeRun(run.deck);
  const int32_t rows = rowCountOf(run.deck);
  // A range needs at least one row. With 3 rows and 7 shards evenRanges would begin with 1 to 3 *
  // 1 / 7 = 0, a range that ends before it begins; the lowered count gives 1-1, 2-2 and 3-3.
  const int32_t count = std::min(run.shards, rows);
  const auto ranges = run.balanced ? balancedRanges(run.deck, count) : evenRanges(rows, count);
  ScratchDirectory shardsDirectory;
  ScratchDirectory mergeDirectory;
  const auto shards = runShards(run.deck, ranges, shardsDirectory.path());
  expectSameRun(mergeShards(shards, mergeDirectory.path()), whole);
}

std::vector<ShardedRun> shardedRuns() {
  const std::pair<const char*, fs::path> decks[] = {
      {"meuse", exampleDeck("meuse.dat")},
      {"jura", exampleDeck("jura.dat")},
      // Rows 2, 3, 4 and 8 have every node skipped: shards of no records.
      {"skipped_rows", clusterDeck("skipped_rows.dat")},
      // Row 5's middle node overflows: the run stops in a middle shard.
      {"fault_mid_grid", clusterDeck("fault_mid_grid.dat")},
      // The grid origin overflows before the results heading: every shard
      // faults there, and the first one is the whole run.
      {"fault_in_header", clusterDeck("fault_in_header.dat")},
      // NORTH overflows in every row: each shard faults at its own first
      // node, the whole run at row 1.
      {"fault_every_row", clusterDeck("fault_every_row.dat")},
      // Faults at an early node of a 3 x 3 grid, and an undersampled deck.
      {"fault_gauss_zero_range",
       fs::path(COKMAP_TEST_DATA) / "conformance/fault_gauss_zero_range/deck.dat"},
      {"undersampled_nv2", fs::path(COKMAP_TEST_DATA) / "conformance/undersampled_nv2/deck.dat"},
  };
  std::vector<ShardedRun> runs;
  // One shard has no seam and tests the round trip alone; 3 and 7 put the seams at different rows.
  // The 9 rows of skipped_rows fall at 7 shards into 1, 2, 3, 4-5, 6, 7 and 8-9, so the second and
  // third shard have no node to estimate.
  for (const auto& [name, deck] : decks)
    for (const int32_t shards : {1, 3, 7}) runs.push_back({name, deck, shards, false});
  runs.push_back({"meuse", exampleDeck("meuse.dat"), 7, true});
  runs.push_back({"skipped_rows", clusterDeck("skipped_rows.dat"), 3, true});
  runs.push_back({"fault_mid_grid", clusterDeck("fault_mid_grid.dat"), 7, true});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Decks, ShardedRunTest, ::testing::ValuesIn(shardedRuns()),
                         [](const auto& info) {
                           return std::string(info.param.name) + "_" +
                                  std::to_string(info.param.shards) +
                                  (info.param.balanced ? "_balanced" : "");
                         });

// A merge in a directory that holds a result file already fails as the
// whole run fails there: the program's report, status 1, the file kept.
TEST(Merge, ExistingResultFileStopsItAsTheRun) {
  const fs::path deck = exampleDeck("meuse.dat");
  ScratchDirectory wholeDirectory;
  fs::copy_file(deck, wholeDirectory.path() / "meuse.dat");
  writeFile(wholeDirectory.path() / "VARI.DAT", "old\r\n");
  const ProcessResult whole =
      runProcess(COKMAP_BINARY, wholeDirectory.path(), {{"meuse.dat"}, std::nullopt, {}});

  ScratchDirectory shardsDirectory;
  ScratchDirectory mergeDirectory;
  writeFile(mergeDirectory.path() / "VARI.DAT", "old\r\n");
  // The 99 rows of meuse split into 1-49 and 50-99; both shards are good, so the old file is the
  // one obstacle to the merge.
  const auto shards = runShards(deck, evenRanges(99, 2), shardsDirectory.path());
  const RunOutcome merged = mergeShards(shards, mergeDirectory.path());
  expectSameRun(merged,
                {whole.output, whole.error, whole.status, resultFiles(wholeDirectory.path())});
  // Equal outcomes alone would also hold if both runs had gone through, so the failure itself is
  // checked.
  EXPECT_EQ(whole.status, 1);
}

// What is done to a good set of three meuse shards (rows 1-33, 34-66,
// 67-99) before the merge, and what the refusal names.
struct Damage {
  const char* name;
  // Changes files inside the shards, or the list itself to drop, repeat or replace a shard.
  // Anything made besides them goes into scratch, which keeps the merge directory empty.
  void (*apply)(std::vector<fs::path>& shards, const fs::path& scratch);
  const char* named;   // the shard or file the message names (a path suffix)
  const char* phrase;  // what it says
};

// Drops bytes from the end of the file. The file must hold at least that many, as the unsigned
// difference would otherwise wrap to a huge size.
void cut(const fs::path& file, std::uintmax_t bytes) {
  fs::resize_file(file, fs::file_size(file) - bytes);
}

// Indices count from 0 and directory names from 1: s[1] is shard-2 with rows 34-66. Gap, Overlap
// and LastRowsMissing change the list alone and leave the directories whole. Entries do not build
// on one another, since the test runs fresh shards for each.
const Damage damages[] = {
    {"ConsoleCutShort", [](auto& s, auto&) { cut(s[1] / "console.out", 10); },
     "shard-2/console.out", "(cut short)"},
    {"ContorCutShort", [](auto& s, auto&) { cut(s[1] / "CONTOR.DAT", 1); }, "shard-2/CONTOR.DAT",
     "(cut short)"},
    {"VariMissing", [](auto& s, auto&) { fs::remove(s[2] / "VARI.DAT"); }, "shard-3/VARI.DAT",
     "missing"},
    {"ConsoleMissing", [](auto& s, auto&) { fs::remove(s[0] / "console.out"); },
     "shard-1/console.out", "missing"},
    {"HeaderAltered",
     [](auto& s, auto&) {
       std::string bytes = readFile(s[1] / "console.out");
       ASSERT_GT(bytes.size(), 200u);
       // Whatever stands there is replaced by something else, while the length stays as recorded,
       // so the sizes cannot give the change away.
       bytes[200] = bytes[200] == 'X' ? 'Y' : 'X';
       writeFile(s[1] / "console.out", bytes);
     },
     "shard-2/console.out", "header or its stop differs"},
    {"OtherDecksShard",
     [](auto& s, auto& scratch) {
       // Rows 34-66 of jura, under the same file name as meuse's.
       writeFile(scratch / "meuse.dat", readFile(exampleDeck("jura.dat")));
       // The same rows as the shard it replaces, so the ranges still join up and the deck alone is
       // wrong. runShards numbers from 1 in scratch, hence shard-1 as the expected name.
       const auto other = runShards(scratch / "meuse.dat", {{34, 66}}, scratch);
       s[1] = other.front();
     },
     "shard-1", "another deck"},
    {"DeckCopyEdited",
     [](auto& s, auto&) { writeFile(s[2] / "meuse.dat", readFile(s[2] / "meuse.dat") + "\n"); },
     "shard-3", "another deck"},
    {"StillRunning", [](auto& s, auto&) { writeFile(s[1] / "status", "running 12345\n"); },
     "shard-2", "still running (pid 12345)"},
    {"Interrupted", [](auto& s, auto&) { writeFile(s[1] / "status", "143 signal 15\n"); },
     "shard-2", "interrupted by signal 15 (status 143)"},
    {"NeverRan", [](auto& s, auto&) { fs::remove(s[2] / "status"); }, "shard-3", "no status file"},
    {"ProgramFailed",
     [](auto& s, auto&) {
       writeFile(s[1] / "status", "1\n");
       writeFile(s[1] / "console.err",
                 "\r\nrun-time error F6422: WRITE(CONTOR.DAT)\r\n- no space left on device\r\n");
     },
     "shard-2", "failed with status 1: run-time error F6422: WRITE(CONTOR.DAT)"},
    {"FaultStatusWithoutReport", [](auto& s, auto&) { writeFile(s[1] / "status", "129\n"); },
     "shard-2", "failed with status 129"},
    {"Gap", [](auto& s, auto&) { s.erase(s.begin() + 1); }, "shard-3",
     "rows 34-66 are missing before it"},
    {"Overlap", [](auto& s, auto&) { s.insert(s.begin() + 1, s[0]); }, "shard-1",
     "overlaps the shard before it"},
    {"LastRowsMissing", [](auto& s, auto&) { s.pop_back(); }, "",
     "rows 67-99 of the grid are in none"},
    {"NotAShard",
     [](auto& s, auto& scratch) {
       fs::create_directory(scratch / "empty");
       s[0] = scratch / "empty";
     },
     "empty", "not a shard directory"},
    {"ManifestGarbled",
     [](auto& s, auto&) { writeFile(s[1] / "shard", "cokmap-shard 1\ndeck meuse.dat\nrows x\n"); },
     "shard-2/shard", "line 3"},
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class DamagedShardTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedShardTest, MergeRefusesAndCreatesNothing) {
  const Damage& damage = GetParam();
  ScratchDirectory shardsDirectory;
  ScratchDirectory scratch;
  ScratchDirectory mergeDirectory;
  auto shards = runShards(exampleDeck("meuse.dat"), evenRanges(99, 3), shardsDirectory.path());
  damage.apply(shards, scratch.path());
  const RunOutcome merged = mergeShards(shards, mergeDirectory.path());
  // Status 2 marks a refusal by the merge itself, as against the 1 it ends with when an old result
  // file stops it.
  EXPECT_EQ(merged.status, 2);
  EXPECT_EQ(merged.output, "");
  EXPECT_NE(merged.error.find(damage.named), std::string::npos) << merged.error;
  EXPECT_NE(merged.error.find(damage.phrase), std::string::npos) << merged.error;
  EXPECT_NE(merged.error.find("Nothing was merged."), std::string::npos) << merged.error;
  EXPECT_TRUE(fs::is_empty(mergeDirectory.path()));
}

INSTANTIATE_TEST_SUITE_P(Shards, DamagedShardTest, ::testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.name); });

// A shard records its rows, its files' sizes and the program's status, and
// exits with that status.
TEST(Shard, RecordsTheRunAndExitsWithItsStatus) {
  ScratchDirectory parent;
  const fs::path directory = parent.path() / "five";
  const ProcessResult result =
      runProcess(command("cokmap-shard"), parent.path(),
                 {{"--rows", "5-5", clusterDeck("fault_mid_grid.dat").string(), directory.string()},
                  std::nullopt,
                  runEnvironment()});
  EXPECT_EQ(result.status, 132);  // the overflow in row 5
  // A plain number says that the program ended by itself; a signal adds words after it, as in 143
  // signal 15.
  EXPECT_EQ(readFile(directory / "status"), "132\n");
  EXPECT_EQ(readFile(directory / "console.err"),
            "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n");
  const std::string manifest = readFile(directory / "shard");
  EXPECT_TRUE(manifest.starts_with("cokmap-shard 1\ndeck fault_mid_grid.dat\nrows 5-5\n"))
      << manifest;
  EXPECT_NE(manifest.find("size console.out " +
                          std::to_string(fs::file_size(directory / "console.out")) + "\n"),
            std::string::npos);
  EXPECT_EQ(readFile(directory / "fault_mid_grid.dat"),
            readFile(clusterDeck("fault_mid_grid.dat")));
}

TEST(Shard, ProgramsOwnRefusalIsItsStatus) {
  ScratchDirectory parent;
  // Row 9 is the grid's last, so 9-10 is well formed and passes the command line's checks; the
  // program refuses it. That leaves status 1 and a shard directory with the report, where a usage
  // error gives 2 and no directory.
  const ProcessResult result =
      runProcess(command("cokmap-shard"), parent.path(),
                 {{"--rows", "9-10", clusterDeck("skipped_rows.dat").string(), "beyond"},
                  std::nullopt,
                  runEnvironment()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile(parent.path() / "beyond" / "status"), "1\n");
  EXPECT_EQ(readFile(parent.path() / "beyond" / "console.err"),
            "\r\nrun-time error F6100: READ(COKMAP_ROWS)\r\n- row range 9-10 ends after the grid's "
            "last row, 9\r\n");
}

// Usage errors leave nothing behind, and an existing directory is never
// touched.
TEST(Shard, RefusesBeforeCreatingAnything) {
  const fs::path deck = exampleDeck("meuse.dat");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* phrase;
  } cases[] = {
      {"rows junk",
       {"--rows", "junk", deck.string(), "out"},
       "--rows junk: row range 'junk' is not FIRST-LAST"},
      {"rows 3-2", {"--rows", "3-2", deck.string(), "out"}, "ends before it begins"},
      {"no rows", {deck.string(), "out"}, "--rows A-B is required"},
      {"no deck", {"--rows", "1-2", "missing.dat", "out"}, "missing.dat"},
      {"one operand", {"--rows", "1-2", deck.string()}, "missing operand DIR"},
      {"reserved deck name",
       {"--rows", "1-2", "status", "out"},
       "cannot be used in a shard directory"},
  };
  // A new parent for each case keeps the emptiness checks apart. No deck called status exists
  // there, so its name is refused before the file is looked for; a shard directory has a status
  // file of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory parent;
    const ProcessResult result =
        runProcess(command("cokmap-shard"), parent.path(), {c.arguments, std::nullopt, {}});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.error.find(c.phrase), std::string::npos) << result.error;
    EXPECT_TRUE(fs::is_empty(parent.path()));
  }
  ScratchDirectory parent;
  fs::create_directory(parent.path() / "out");
  writeFile(parent.path() / "out" / "mine", "keep");
  const ProcessResult result =
      runProcess(command("cokmap-shard"), parent.path(),
                 {{"--rows", "1-2", deck.string(), "out"}, std::nullopt, {}});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.error.find("out: exists already"), std::string::npos) << result.error;
  EXPECT_EQ(readFile(parent.path() / "out" / "mine"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(parent.path() / "out"), fs::directory_iterator()),
            1);
}

// A signal that ends the shard (Slurm's time limit sends SIGTERM) reaches
// the program; the shard records it, and the merge refuses the shard.
TEST(Shard, SignalIsPassedOnAndRecorded) {
  ScratchDirectory parent;
  const fs::path program = parent.path() / "slow-program";
  // exec puts sleep in the shell's place, so the signal reaches the sleeping process itself rather
  // than a shell that would leave it behind.
  writeFile(program, "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(program, fs::perms::owner_all);
  const fs::path directory = parent.path() / "shard";
  // The strings are named and built before the fork: argv holds pointers into them, and the child
  // then needs no allocation before execv.
  const std::string shard = command("cokmap-shard");
  const std::string rows = "1-99";
  const std::string deck = exampleDeck("meuse.dat").string();
  const std::string programText = program.string();
  const std::string directoryText = directory.string();
  // Forked by hand because the test has to signal the shard while it runs, which takes its process
  // id.
  const pid_t child = ::fork();
  if (child == 0) {
    const char* argv[] = {shard.c_str(), "--program",  programText.c_str(),   "--rows",
                          rows.c_str(),  deck.c_str(), directoryText.c_str(), nullptr};
    ::execv(argv[0], const_cast<char**>(argv));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // The status says "running" once the program has started.
  for (int i = 0; i < 1000 && !(fs::exists(directory / "status") &&
                                readFile(directory / "status").starts_with("running"));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop gives up after 1000 waits of 10 ms, about ten seconds, so it can end without the
  // status it waits for.
  ASSERT_TRUE(readFile(directory / "status").starts_with("running"));
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A shard killed by the signal would fail here: it has to catch it, write its status and exit
  // normally.
  ASSERT_TRUE(WIFEXITED(status));
  // 128 + 15, the shell's convention for a process ended by SIGTERM.
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_EQ(readFile(directory / "status"), "143 signal 15\n");

  ScratchDirectory mergeDirectory;
  // This shard covers rows 1-99, the whole grid, so missing rows cannot be the reason for the
  // refusal.
  const RunOutcome merged = mergeShards({directory}, mergeDirectory.path());
  EXPECT_EQ(merged.status, 2);
  EXPECT_NE(merged.error.find("interrupted by signal 15"), std::string::npos) << merged.error;
  EXPECT_TRUE(fs::is_empty(mergeDirectory.path()));
}

}  // namespace
}  // namespace cokmap::testing
