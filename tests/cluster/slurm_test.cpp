// cokmap-slurm: the work directory it prepares, and whole runs through a
// real Slurm (tools/test starts a one-node cluster on this machine; without
// one those tests are skipped).

#include <gtest/gtest.h>

#include <sstream>

#include "cluster/row_balance.h"
#include "cluster_support.h"
#include "companion/process.h"
#include "grid/neighbourhood.h"
#include "input/deck_file.h"
#include "model/derived_model.h"

namespace cokmap::testing {
namespace {

// Splits at each newline. A final newline adds no empty element, so "a\nb\n" gives two lines and
// the size is the line count of a text file; blank lines in between are kept, and an empty text
// gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs cokmap-slurm with directory as its working directory, so a relative --work-dir and the
// default one are created in there. No environment variable is set for it.
ProcessResult slurm(const fs::path& directory, std::vector<std::string> arguments) {
  return runProcess(command("cokmap-slurm"), directory, {std::move(arguments), std::nullopt, {}});
}

// Needs no Slurm and so has no slurmReachable() guard: a dry run writes the files but prints the
// sbatch commands instead of submitting them.
TEST(SlurmPlan, DryRunPreparesTheWorkDirectory) {
  ScratchDirectory directory;
  const fs::path deck = exampleDeck("meuse.dat");
  const ProcessResult result =
      slurm(directory.path(), {"--dry-run", "--shards", "7", "--cpus-per-shard", "3", "--partition",
                               "big", "--time", "1:00:00", "--account", "geo", "--mem", "2G",
                               "--sbatch=--mail-type=END", "--max-running", "2", deck.string()});
  ASSERT_EQ(result.status, 0) << result.error;
  // Without --work-dir the name comes from the deck's: meuse.dat gives meuse.cluster, next to
  // where the command was run and not next to the deck.
  const fs::path work = directory.path() / "meuse.cluster";
  EXPECT_EQ(readFile(work / "meuse.dat"), readFile(deck));

  // The ranges are the planner's, one line per array task.
  const InputDeck input = readDeckFile(deck.string());
  const DerivedModel model(input);
  const NeighbourIndex index(model);
  // Computed with the planner's own functions rather than written out, so a change to the cost
  // estimate moves both sides and this checks only that the file holds the plan, in order.
  std::string expected;
  for (const RowRange& range : cluster::splitRows(cluster::estimateRowCosts(index), 7))
    expected += rangeText(range) + "\n";
  EXPECT_EQ(readFile(work / "ranges"), expected);

  const std::string shardScript = readFile(work / "shard.sbatch");
  const std::string mergeScript = readFile(work / "merge.sbatch");
  // Each text ends in a newline, so the value must end its line: --cpus-per-task=3 cannot be
  // satisfied by 30.
  for (const char* line :
       {"#SBATCH --cpus-per-task=3\n", "#SBATCH --partition=big\n", "#SBATCH --time=1:00:00\n",
        "#SBATCH --account=geo\n", "#SBATCH --mem=2G\n", "#SBATCH --mail-type=END\n",
        "COKMAP_THREADS=\"${SLURM_CPUS_PER_TASK:-1}\"\n"})
    EXPECT_NE(shardScript.find(line), std::string::npos) << line;
  // Partition, time and account go into both scripts. The last text shows that the merge takes the
  // shard directories by a shell pattern and sends its output to console.out and console.err, the
  // files the Slurm runs below read back.
  for (const char* line : {"#SBATCH --partition=big\n", "#SBATCH --time=1:00:00\n",
                           "#SBATCH --account=geo\n", " shard-* >console.out 2>console.err\n"})
    EXPECT_NE(mergeScript.find(line), std::string::npos) << line;
  EXPECT_EQ(mergeScript.find("--mem"), std::string::npos);  // the shards' memory only

  const auto printed = lines(result.output);
  // The count is asserted before the lines are indexed; the wording of printed[0] is left open.
  ASSERT_EQ(printed.size(), 3u) << result.output;
  // --shards 7 gives the tasks 1-7, and --max-running 2 becomes the %2, Slurm's limit on tasks
  // running at once.
  EXPECT_EQ(printed[1], "sbatch --parsable --array=1-7%2 " + (work / "shard.sbatch").string());
  // A dry run has no job number, so the word ARRAY stands where a real submission needs the array
  // job's number.
  EXPECT_EQ(printed[2],
            "sbatch --parsable --dependency=afterany:ARRAY " + (work / "merge.sbatch").string());
}

TEST(SlurmPlan, ShardCountFromRowsPerShard) {
  ScratchDirectory directory;
  const ProcessResult result =
      slurm(directory.path(), {"--dry-run", "--rows-per-shard", "10", "--work-dir", "w",
                               exampleDeck("meuse.dat").string()});
  ASSERT_EQ(result.status, 0) << result.error;
  // 99 rows at 10 each need 10 shards, rounding up; rounding down to 9 would put 11 rows in a
  // shard.
  EXPECT_EQ(lines(readFile(directory.path() / "w" / "ranges")).size(), 10u);  // 99 rows
}

// No case passes --dry-run and none is skipped without Slurm, so on a machine that has no sbatch
// these refusals must still win over "sbatch cannot be run here".
TEST(SlurmPlan, RefusesBeforeSubmitting) {
  // The decks are kept apart from the directory the command runs in, which has to be empty at the
  // end. This directory also serves as the work directory that exists already.
  ScratchDirectory data;
  writeFile(data.path() / "bad.dat", "0 1 1 1\n3 3 300 300 100 100\n1 1 0 x 100 0 1 100\n");
  writeFile(data.path() / "empty.dat",
            "0 1 1 1\n0 3 300 300 100 100\n1 1 0 1 100 0 1 100\n5 50 50\n0 0 0\n");
  const std::string meuse = exampleDeck("meuse.dat").string();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* phrase;
  } cases[] = {
      {"both counts", {"--shards", "2", "--rows-per-shard", "3", meuse}, "not both"},
      {"zero shards", {"--shards", "0", meuse}, "must be at least 1"},
      {"no deck", {"--shards", "2"}, "missing operand DECK"},
      {"unreadable deck",
       {(data.path() / "bad.dat").string()},
       "the program cannot read this deck:\nrun-time error F6103: READ("},
      {"no nodes", {(data.path() / "empty.dat").string()}, "the grid has no nodes"},
      {"work directory exists", {"--work-dir", data.path().string(), meuse}, "exists already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory directory;
    const ProcessResult result = slurm(directory.path(), c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.error.find(c.phrase), std::string::npos) << result.error;
    EXPECT_TRUE(fs::is_empty(directory.path()));
  }
}

// A value that reaches a batch script may not break out of its line: a
// control character in any of them is refused before anything is made.
TEST(SlurmPlan, ControlCharacterInAnyScriptValueIsRefused) {
  const std::string meuse = exampleDeck("meuse.dat").string();
  const char* options[] = {"--partition", "--time",   "--account",  "--qos",
                           "--mem",       "--sbatch", "--work-dir", "--program"};
  // Newline and carriage return are named in words, the others by their code. 0x7F matters because
  // it lies above the printable characters: a check for codes below 0x20 alone would miss it.
  const struct {
    std::string character;
    const char* named;
  } characters[] = {{"\n", "newline"},
                    {"\r", "carriage return"},
                    {"\t", "0x09"},
                    {"\x1b", "0x1B"},
                    {"\x7f", "0x7F"}};
  for (const char* option : options) {
    for (const auto& [character, named] : characters) {
      SCOPED_TRACE(std::string(option) + " " + named);
      ScratchDirectory directory;
      // The value of --sbatch is itself an sbatch option, so it keeps that form and the control
      // character is all that is wrong with it. With a newline, the text after it would become a
      // script line of its own and run as a command.
      const std::string value = std::string(option) == "--sbatch"
                                    ? "--comment=a" + character + "touch INJECTED"
                                    : "short" + character + "touch INJECTED";
      const ProcessResult result = slurm(directory.path(), {"--dry-run", option, value, meuse});
      EXPECT_EQ(result.status, 2);
      // rfind from position 0 can match only at the start, so this is a prefix test: the message
      // must open with the option at fault.
      EXPECT_EQ(result.error.rfind("cokmap-slurm: " + std::string(option) + ": ", 0), 0u)
          << result.error;
      EXPECT_NE(result.error.find(named), std::string::npos) << result.error;
      EXPECT_NE(result.error.find("Try 'cokmap-slurm --help'"), std::string::npos);
      EXPECT_TRUE(fs::is_empty(directory.path()));
    }
  }
  // The deck's file name goes into the scripts too.
  {
    ScratchDirectory directory;
    // A hex escape takes every hex digit that follows it; the dot ends this one at 01.
    const fs::path deck = directory.path() / "meuse\x01.dat";
    fs::copy_file(meuse, deck);
    // The first directory holds the deck and can never be empty, so the command runs in a second
    // one.
    ScratchDirectory run;
    const ProcessResult result = slurm(run.path(), {"--dry-run", deck.string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.error.rfind("cokmap-slurm: DECK: a control character (0x01)", 0), 0u)
        << result.error;
    EXPECT_TRUE(fs::is_empty(run.path()));
  }
  // A work directory that a directive cannot hold (sbatch splits it at the
  // space, and expands % in --output's name) is refused the same way.
  for (const char* work : {"my work", "100%"}) {
    SCOPED_TRACE(work);
    ScratchDirectory directory;
    // The short form -w is given, yet the message has to use the long name.
    const ProcessResult result = slurm(directory.path(), {"--dry-run", "-w", work, meuse});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.error.rfind("cokmap-slurm: --work-dir: ", 0), 0u) << result.error;
    EXPECT_TRUE(fs::is_empty(directory.path()));
  }
}

// What the user gave stays inside the directives and inside quotes: the
// scripts hold only #SBATCH lines up to their first other line, and the
// shell reads the body's user words back whole, running nothing of them.
TEST(SlurmPlan, ScriptsKeepUserValuesInTheirPlace) {
  ScratchDirectory directory;
  // Holds both kinds of quote, spaces, a semicolon and both forms of command substitution. A shell
  // that evaluated it would create a file named INJECTED, which the last two checks look for.
  const std::string hostile = "a'b\"c$(touch INJECTED);`touch INJECTED` d";
  // Nothing is created at this path: a dry run accepts a program that does not exist.
  const fs::path program = directory.path() / ("cokmap " + hostile);
  // A space here would be refused, as the test above shows, so this name carries a semicolon
  // instead of the whole hostile text.
  const fs::path work = directory.path() / "work;touch=INJECTED";
  const ProcessResult result =
      slurm(directory.path(),
            {"--dry-run", "--partition", hostile, "--time", hostile, "--account", hostile, "--qos",
             hostile, "--mem", hostile, "--sbatch", "--comment=" + hostile, "--work-dir",
             work.string(), "--program", program.string(), exampleDeck("meuse.dat").string()});
  ASSERT_EQ(result.status, 0) << result.error;
  for (const char* name : {"shard.sbatch", "merge.sbatch"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> script = lines(readFile(work / name));
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script.front(), "#!/bin/sh");
    std::size_t line = 1;
    while (line < script.size() && script[line].starts_with("#SBATCH ")) ++line;
    // line is now the index of the first line that is no directive. Index 0 is the #! line, so 4
    // means at least three directives, at 1 to 3.
    EXPECT_GE(line, 4u);
    // After the directives, comments, then the body: no directive more,
    // and no user value but the quoted work directory and program.
    for (; line < script.size(); ++line) {
      const std::string& text = script[line];
      EXPECT_FALSE(text.starts_with("#SBATCH")) << text;
      if (text.starts_with("#")) continue;
      // Every user value given above contains INJECTED, so finding that word in any other body
      // line means a value has leaked there.
      if (!text.starts_with("cd ") && !text.starts_with("exec ")) {
        EXPECT_EQ(text.find("INJECTED"), std::string::npos) << text;
        continue;
      }
      // The shell's own reading of the line's words.
      const std::string words = text.substr(text.find(' ') + 1);
      // Only the words before " || " are read; without one, find gives npos and substr keeps the
      // whole rest. printf repeats its format for each argument, so each word comes out in
      // brackets on a line of its own, and a path broken at a space would show as several.
      const std::string echo = "printf '[%s]\\n' " + words.substr(0, words.find(" || "));
      const ProcessResult read =
          runProcess("/bin/sh", directory.path(), {{"-c", echo}, std::nullopt, {}});
      ASSERT_EQ(read.status, 0) << read.error;
      const std::string expected =
          text.starts_with("cd ") ? "[" + work.string() + "]" : "[" + program.string() + "]";
      // Searched for rather than compared whole, because a line may hold further words beside the
      // path.
      EXPECT_NE(read.output.find(expected + "\n"), std::string::npos) << read.output;
    }
  }
  // The shells above ran in this directory, so a substitution they carried out would have left its
  // file here.
  EXPECT_FALSE(fs::exists(directory.path() / "INJECTED"));
  EXPECT_FALSE(fs::exists(work / "INJECTED"));
}

// The PATH given here hides sbatch even on a machine that has Slurm. Without --dry-run the command
// needs it, and must find out before making anything.
TEST(SlurmPlan, NoSbatchIsRefusedBeforeTheWorkDirectoryExists) {
  ScratchDirectory directory;
  const ProcessResult result =
      runProcess(command("cokmap-slurm"), directory.path(),
                 {{exampleDeck("jura.dat").string()}, std::nullopt, {{"PATH", "/nonexistent"}}});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.error.find("sbatch cannot be run here"), std::string::npos) << result.error;
  EXPECT_TRUE(fs::is_empty(directory.path()));
}

// Slurm answers when sinfo lists a node that takes jobs (idle, or busy
// with other tests' jobs: mixed, allocated, completing).
bool slurmReachable() {
  const companion::CollectedRun result =
      companion::runAndCollect({"sinfo", "--noheader", "--format=%t"});
  if (result.status != 0) return false;
  // One usable node is enough. States are compared by prefix, so mix also covers mixed and alloc
  // covers allocated.
  for (const std::string& state : lines(result.output))
    for (const char* usable : {"idle", "mix", "alloc", "comp", "plnd"})
      if (state.starts_with(usable)) return true;
  return false;
}

struct ClusterRun {
  const char* name;
  fs::path deck;
  int32_t shards;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClusterRun; without it a failure would print the parameter as raw bytes.
void PrintTo(const ClusterRun& run, std::ostream* out) {
  *out << run.name << " in " << run.shards << " shards";
}

class SlurmRunTest : public ::testing::TestWithParam<ClusterRun> {};

TEST_P(SlurmRunTest, MergedJobIsTheWholeRun) {
  if (!slurmReachable()) GTEST_SKIP() << "no Slurm here (tools/test starts one: tools/slurm-local)";
  const ClusterRun& run = GetParam();
  // The expected status is whatever the undivided run returned, not 0, so a deck whose run fails
  // is compared in the same way.
  const RunOutcome whole = wholeRun(run.deck);
  ScratchDirectory directory;
  const fs::path work = directory.path() / "work";
  // --wait holds the command until the jobs have ended; only then can the files below be read. A
  // bare --time 10 means ten minutes to Slurm.
  const ProcessResult submitted =
      slurm(directory.path(), {"--wait", "--poll", "0.5", "--shards", std::to_string(run.shards),
                               "--work-dir", work.string(), "--time", "10", run.deck.string()});
  EXPECT_EQ(submitted.status, whole.status) << submitted.error;
  const auto printed = lines(submitted.output);
  ASSERT_EQ(printed.size(), 3u) << submitted.output;
  EXPECT_TRUE(printed[1].starts_with("shards: job ")) << printed[1];
  EXPECT_TRUE(printed[2].starts_with("merge: job ")) << printed[2];
  EXPECT_EQ(readFile(work / "status"), std::to_string(whole.status) + "\n");
  // The merged console files take the place of the program's two streams, and the result files
  // come from the work directory itself.
  expectSameRun({readFile(work / "console.out"), readFile(work / "console.err"), whole.status,
                 resultFiles(work)},
                whole);
}

// Four decks by three shard counts give twelve tests. The preprocessor does not count braces as
// nesting, so the commas in this lambda are harmless only because the parentheses of ValuesIn
// enclose them.
INSTANTIATE_TEST_SUITE_P(Decks, SlurmRunTest, ::testing::ValuesIn([] {
                           std::vector<ClusterRun> runs;
                           const std::pair<const char*, fs::path> decks[] = {
                               {"meuse", exampleDeck("meuse.dat")},
                               {"jura", exampleDeck("jura.dat")},
                               {"skipped_rows", clusterDeck("skipped_rows.dat")},
                               {"fault_mid_grid", clusterDeck("fault_mid_grid.dat")}};
                           for (const auto& [name, deck] : decks)
                             for (const int32_t shards : {1, 3, 7})
                               runs.push_back({name, deck, shards});
                           return runs;
                         }()),
                         [](const auto& info) {
                           // Test names must be unique and hold only letters, digits and
                           // underscores, so a new deck's name has to keep to these: meuse_3, for
                           // example.
                           return std::string(info.param.name) + "_" +
                                  std::to_string(info.param.shards);
                         });

// A shard that fails under Slurm: the merge job still runs (afterany),
// refuses, and --wait returns its status; no result file is created.
TEST(SlurmRun, FailedShardIsReportedAndNothingMerged) {
  if (!slurmReachable()) GTEST_SKIP() << "no Slurm here (tools/test starts one: tools/slurm-local)";
  ScratchDirectory directory;
  const fs::path program = directory.path() / "failing-program";
  // Takes the program's place in both shards: it ignores its arguments, writes one line to
  // standard error and fails.
  writeFile(program, "#!/bin/sh\necho 'no luck' >&2\nexit 3\n");
  // Without the execute permission the script could not be started at all, and the failure would
  // not be the status 3 expected below.
  fs::permissions(program, fs::perms::owner_all);
  const fs::path work = directory.path() / "work";
  const ProcessResult submitted = slurm(
      directory.path(), {"--wait", "--poll", "0.5", "--shards", "2", "--program", program.string(),
                         "--work-dir", work.string(), exampleDeck("jura.dat").string()});
  // 2 is the refusal to merge; the script's own 3 appears only in the report.
  EXPECT_EQ(submitted.status, 2) << submitted.error;
  const std::string report = readFile(work / "console.err");
  // Both shards fail, but only the line of the first is looked for. Shard directories carry a
  // four-digit number counted from 1.
  EXPECT_NE(report.find("shard-0001: the program failed with status 3: no luck"), std::string::npos)
      << report;
  EXPECT_EQ(readFile(work / "console.out"), "");
  EXPECT_TRUE(resultFiles(work).empty());
}

}  // namespace
}  // namespace cokmap::testing
