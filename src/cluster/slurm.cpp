/*
 * Plans a run as a Slurm job array of shards followed by a merge job, and submits both through
 * sbatch. runSlurm drives it: planSlurmRun reads the deck, cuts the rows into ranges and composes
 * both batch scripts in memory; prepareWorkDirectory puts them on disk; submitJobs queues the
 * array and then the merge that depends on it; waitForMerge polls when --wait is given. The order
 * matters, because the scripts find the deck, the ranges and the log directory by path and these
 * must exist before a job starts. Option values end up as text in the scripts, so parseSlurm
 * checks their characters before any planning.
 */
#include "cluster/slurm.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>

#include "cluster/command.h"
#include "cluster/row_balance.h"
#include "cluster/shard.h"
#include "cluster/shard_directory.h"
#include "companion/cli.h"
#include "companion/command_frame.h"
#include "companion/exit_codes.h"
#include "companion/process.h"
#include "core/run_error.h"
#include "grid/neighbourhood.h"
#include "input/deck_file.h"
#include "model/derived_model.h"

namespace cokmap::cluster {
namespace fs = std::filesystem;
namespace {

// parseArguments and optionHelp both work from this table, so an option and its help text stay
// together. The long names are repeated as strings in parseSlurm and have to match.
const companion::OptionDefinition slurmOptions[] = {
    {"shards", 'n', true, "N", "the number of shards (default: about 10^7 nodes each)"},
    {"rows-per-shard", 'r', true, "R", "or: shards of about R rows each"},
    {"work-dir", 'w', true, "DIR",
     "the work directory, on a shared file system (default: DECK's stem.cluster)"},
    {"cpus-per-shard", 'c', true, "C", "CPUs of each shard's task, its COKMAP_THREADS (default 1)"},
    {"max-running", '\0', true, "M", "run at most M shards at a time (the array's %M)"},
    {"partition", 'p', true, "NAME", "passed to sbatch"},
    {"time", 't', true, "TIME", "passed to sbatch (for each shard and the merge)"},
    {"account", 'A', true, "NAME", "passed to sbatch"},
    {"qos", 'q', true, "NAME", "passed to sbatch"},
    {"mem", '\0', true, "SIZE", "passed to sbatch for each shard"},
    {"sbatch", '\0', true, "ARG",
     "another sbatch option for both jobs (repeatable), e.g. --sbatch=--mail-type=END"},
    {"program", '\0', true, "PATH",
     "the cokmap program the shards run (default: beside this command)"},
    {"wait", '\0', false, "", "wait for the merge and exit with the merged run's status"},
    {"dry-run", '\0', false, "", "prepare the work directory and print the sbatch commands only"},
    {"poll", '\0', true, "SECONDS", "how often --wait asks Slurm (default 2)"},
    {"help", 'h', false, "", "show this help and exit"},
    {"version", 'V', false, "", "show the version and exit"},
};

// Follows the link to the running executable and looks for `name` in the same directory. A sibling
// that may be executed is returned with its directory; otherwise the bare name is.
fs::path besideThis(const std::string& name) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path beside = self.parent_path() / name;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return name;  // found on the PATH by the batch script's shell
}

// Drops every carriage return and the blank lines at both ends, so the report can follow the
// heading line of another message.
std::string reportText(const RunError& failure) {
  std::string report = runErrorReport(failure);
  std::erase(report, '\r');
  while (!report.empty() && report.front() == '\n') report.erase(report.begin());
  while (!report.empty() && report.back() == '\n') report.pop_back();
  return report;
}

// sbatch --parsable prints the job id, followed by a semicolon and the cluster's name on some
// set-ups: "4711;east\n" gives "4711". Blank output gives an empty id.
std::string jobIdOf(const std::string& parsable) {
  std::string id = parsable.substr(0, parsable.find_first_of(";\n"));
  id.erase(0, id.find_first_not_of(" \t"));
  return id;
}

// Pads the numbers to one width, at least four digits, so that sorting the directory names as text
// also sorts them by shard: 12 shards give "shard-%04d", 12000 give "shard-%05d". The merge
// script's shard-* relies on this.
std::string shardDirectoryPattern(std::size_t shards) {
  const std::size_t width = std::max<std::size_t>(4, std::to_string(shards).size());
  return "shard-%0" + std::to_string(width) + "d";
}

// How a message names a character that has no business in a script.
std::string characterName(unsigned char c) {
  if (c == '\n') return "newline";
  if (c == '\r') return "carriage return";
  if (c == ' ') return "space";
  if (c == '%') return "'%'";
  // Other bytes are shown as two hexadecimal digits, high half first: 27 is 1 * 16 + 11 and
  // becomes "0x1B". The unsigned parameter keeps both indices within 0..15.
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

// A value written into a batch script: a control character would end its
// line there and start a command of its own, so none is taken.
void refuseControlCharacters(std::string_view option, std::string_view value) {
  for (const char c : value) {
    // Plain char may be signed, and then the bytes of a UTF-8 letter would be negative and count
    // as below 0x20. As unsigned values they are 0x80 or more and pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      throw companion::UsageError("--" + std::string(option) + ": a control character (" +
                                  characterName(byte) + ") cannot go into a batch script");
  }
}

// The work directory is named in the #SBATCH --output directives, where
// sbatch ends a value at white space and expands % patterns.
void refuseUnfitWorkDirectory(const fs::path& work) {
  const std::string text = work.string();
  // Runs first, so a tab or newline is reported as a control character and the search below has
  // only printable characters to look for.
  refuseControlCharacters("work-dir", text);
  const std::size_t at = text.find_first_of(" %\"'\\");
  if (at != std::string::npos)
    throw companion::UsageError("--work-dir: " + text + ": sbatch cannot take a " +
                                (text[at] == ' ' || text[at] == '%'
                                     ? characterName(static_cast<unsigned char>(text[at]))
                                     : std::string("quote or backslash")) +
                                " in the path of its log files; choose a work directory without");
}

// sbatch stops looking for directives at the first command of a script, so both scripts place this
// text straight after the #! line.
std::string directives(const std::vector<std::string>& options) {
  std::string text;
  for (const std::string& option : options) text += "#SBATCH " + option + "\n";
  return text;
}

// The deck as the program reads it; ShardError in the program's words
// for one it cannot read.
InputDeck readPlannedDeck(const fs::path& path) {
  try {
    return readDeckFile(path.string());
  } catch (const RunError& failure) {
    throw ShardError(path.string() + ": the program cannot read this deck:\n" +
                     reportText(failure));
  }
}

// The array job: task I runs the rows on line I of ranges into its own
// shard directory.
std::string shardScript(const SlurmOptions& options, const SlurmPlan& plan) {
  // The work directory is absolute by now, so the logs land there wherever sbatch is called from.
  const fs::path logs = plan.workDirectory / "logs";
  const std::string program =
      fs::absolute(options.program.empty() ? programPath({}) : options.program)
          .lexically_normal()
          .string();
  const std::string shard = besideThis("cokmap-shard").string();
  const std::string work = shellQuoted(plan.workDirectory.string());
  // Slurm replaces %a with the array index, which gives each task a log of its own. The options
  // meant for both jobs follow, then those for the shards alone, such as --mem.
  std::vector<std::string> shardOptions = {
      "--job-name=cokmap-shards", "--cpus-per-task=" + std::to_string(options.cpusPerShard),
      "--output=" + (logs / "shard-%a.log").string()};
  shardOptions.insert(shardOptions.end(), options.jobOptions.begin(), options.jobOptions.end());
  shardOptions.insert(shardOptions.end(), options.shardOnlyOptions.begin(),
                      options.shardOnlyOptions.end());
  return "#!/bin/sh\n" + directives(shardOptions) + "# Generated by cokmap-slurm for " +
         plan.deckName +
         ": array task I runs the rows on\n"
         "# line I of ranges into its own shard directory. To run shard I again, remove\n"
         "# its directory (shard-000I), then, in this directory:\n"
         "#   sbatch --parsable --array=I shard.sbatch     (prints the job id J)\n"
         "#   sbatch --dependency=afterany:J merge.sbatch\n"
         "cd " +
         work +
         " || exit 2\n"
         "rows=$(sed -n \"${SLURM_ARRAY_TASK_ID}p\" ranges)\n"
         "dir=$(printf '" +
         shardDirectoryPattern(plan.ranges.size()) +
         "' \"$SLURM_ARRAY_TASK_ID\")\n"
         "COKMAP_THREADS=\"${SLURM_CPUS_PER_TASK:-1}\"\n"
         "export COKMAP_THREADS\n"
         "exec " +
         shellQuoted(shard) + " --program " + shellQuoted(program) + " --rows \"$rows\" " +
         shellQuoted(plan.deckName) + " \"$dir\"\n";
}

// The job that joins the shards, once the array job has ended.
std::string mergeScript(const SlurmOptions& options, const SlurmPlan& plan) {
  const fs::path logs = plan.workDirectory / "logs";
  const std::string merge = besideThis("cokmap-merge").string();
  const std::string work = shellQuoted(plan.workDirectory.string());
  std::vector<std::string> mergeOptions = {"--job-name=cokmap-merge", "--cpus-per-task=1",
                                           "--output=" + (logs / "merge.log").string()};
  mergeOptions.insert(mergeOptions.end(), options.jobOptions.begin(), options.jobOptions.end());
  // LC_ALL=C makes the shell expand shard-* in byte order, which the padded numbers turn into
  // shard order. The old status is removed first, so that on a repeated merge a waiting reader
  // cannot take the previous result for the new one. status=$? has to follow the merge directly,
  // before another command overwrites $?. The new status is written aside and moved, so the file
  // never appears half written, and the job itself ends with the same status.
  return "#!/bin/sh\n" + directives(mergeOptions) + "# Generated by cokmap-slurm for " +
         plan.deckName +
         ": joins the shards into the\n"
         "# run's console output, error report, status and result files, here.\n"
         "cd " +
         work +
         " || exit 2\n"
         "LC_ALL=C\n"
         "export LC_ALL\n"
         "rm -f status\n" +
         shellQuoted(merge) +
         " shard-* >console.out 2>console.err\n"
         "status=$?\n"
         "echo \"$status\" >status.new && mv status.new status\n"
         "exit \"$status\"\n";
}

}  // namespace

SlurmOptions parseSlurm(std::span<const std::string> arguments) {
  const companion::ParsedArguments parsed = companion::parseArguments(slurmOptions, arguments);
  SlurmOptions options;
  options.request = companion::requestOf(parsed);
  // Help and version requests leave here, before the deck is asked for, so they work without one.
  if (options.request != companion::CommandRequest::Run) return options;
  // An absent option gives nullopt, which leaves the default to the caller; a value of zero or
  // less is a usage error.
  const auto positive = [&](std::string_view name) -> std::optional<int32_t> {
    const auto text = parsed.last(name);
    if (!text) return std::nullopt;
    const int value = companion::parseIntegerOption(name, *text);
    if (value < 1)
      throw companion::UsageError("--" + std::string(name) + " " + *text + ": must be at least 1");
    return value;
  };
  options.shards = positive("shards");
  options.rowsPerShard = positive("rows-per-shard");
  if (options.shards && options.rowsPerShard)
    throw companion::UsageError("give --shards or --rows-per-shard, not both");
  options.cpusPerShard = positive("cpus-per-shard").value_or(1);
  options.maxRunning = positive("max-running");
  if (const auto dir = parsed.last("work-dir")) {
    refuseControlCharacters("work-dir", *dir);
    options.workDirectory = *dir;
  }
  if (const auto program = parsed.last("program")) {
    refuseControlCharacters("program", *program);
    options.program = *program;
  }
  // These become directives of both scripts, so the merge job runs under the same partition, time
  // limit, account and qos as the shards.
  for (const char* name : {"partition", "time", "account", "qos"})
    if (const auto value = parsed.last(name)) {
      refuseControlCharacters(name, *value);
      options.jobOptions.push_back("--" + std::string(name) + "=" + *value);
    }
  for (const std::string& extra : parsed.all("sbatch")) {
    refuseControlCharacters("sbatch", extra);
    // The text becomes a directive as it stands, so it has to include its own dash, as in
    // "--mail-type=END".
    if (!extra.starts_with("-"))
      throw companion::UsageError("--sbatch " + extra + ": not an sbatch option");
    options.jobOptions.push_back(extra);
  }
  if (const auto mem = parsed.last("mem")) {
    refuseControlCharacters("mem", *mem);
    // Kept apart from jobOptions because mergeScript does not read this list: the memory request
    // is for the shards alone.
    options.shardOnlyOptions.push_back("--mem=" + *mem);
  }
  options.wait = parsed.has("wait");
  options.dryRun = parsed.has("dry-run");
  if (const auto poll = parsed.last("poll")) {
    options.pollSeconds = companion::parseRealOption("poll", *poll);
    // Written as a negation so that a NaN, for which every comparison is false, is refused too.
    if (!(options.pollSeconds > 0))
      throw companion::UsageError("--poll " + *poll + ": must be positive");
  }
  constexpr std::string_view operands[] = {"DECK"};
  // Has to come before front(), which is undefined on an empty list.
  companion::checkOperands(parsed, operands);
  options.deck = parsed.operands.front();
  // Looks at the file name alone, because that is the only part of the deck's path the scripts
  // contain.
  for (const char c : options.deck.filename().string())
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw companion::UsageError("DECK: a control character (" +
                                  characterName(static_cast<unsigned char>(c)) +
                                  ") in its file name cannot go into a batch script");
  if (!isUsableDeckName(options.deck.filename().string()))
    throw companion::UsageError("the deck's file name '" + options.deck.filename().string() +
                                "' cannot be used in a shard directory");
  return options;
}

std::string slurmHelp() {
  return "Usage: cokmap-slurm [OPTION...] DECK\n"
         "Runs DECK on a Slurm cluster: a job array of shards (cokmap-shard), each a range\n"
         "of rows of similar cost, then a merge job (cokmap-merge) that leaves in the work\n"
         "directory exactly what `cokmap DECK` gives: console.out, console.err, status\n"
         "and the four result files. Prints the two job ids.\n\n" +
         companion::optionHelp(slurmOptions);
}

// Rounds up, then keeps the result between one shard and one per row: 25 000 000 nodes give (25
// 000 000 + 9 999 999) / 10 000 000 = 3, but only 2 on a grid of two rows. The inner max keeps the
// clamp's upper bound from falling below its lower one when there are no rows.
int32_t defaultShardCount(int64_t nodes, int32_t rows) {
  constexpr int64_t nodesPerShard = 10'000'000;
  const int64_t shards = (nodes + nodesPerShard - 1) / nodesPerShard;
  return static_cast<int32_t>(std::clamp<int64_t>(shards, 1, std::max(rows, 1)));
}

// Works the whole plan out without creating the work directory, so an unreadable deck, an empty
// grid or an unfit directory name is reported before there is anything to clean up.
SlurmPlan planSlurmRun(const SlurmOptions& options) {
  const InputDeck deck = readPlannedDeck(options.deck);
  const int32_t rows = deck.grid.rowCount;
  const int32_t columns = deck.grid.columnCount;
  if (rows < 1 || columns < 1)
    throw ShardError(options.deck.string() + ": the grid has no nodes (" + std::to_string(rows) +
                     " rows, " + std::to_string(columns) + " columns): run cokmap on it directly");
  // Widened before the multiplication, since the node count of a large grid can exceed 32 bits: 50
  // 000 rows of 50 000 columns make 2 500 000 000 nodes.
  int32_t shards = defaultShardCount(int64_t(rows) * columns, rows);
  // Either option replaces the default; parseSlurm has ruled out both at once. Rows per shard
  // round up to whole shards, so 1000 rows at 300 each make 4.
  if (options.shards) shards = *options.shards;
  if (options.rowsPerShard) shards = (rows + *options.rowsPerShard - 1) / *options.rowsPerShard;
  // splitRows needs a count between 1 and the number of rows; --shards 50 on a grid of 20 rows
  // comes down to 20.
  shards = std::clamp(shards, 1, rows);

  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  SlurmPlan plan;
  // The ranges are even in estimated cost, not in length: where nodes have many neighbours a shard
  // gets fewer rows.
  plan.ranges = splitRows(estimateRowCosts(index), shards);
  plan.deckName = options.deck.filename().string();
  fs::path work = options.workDirectory;
  // The stem drops the deck's directory as well as its extension, so "decks/field.dat" gives
  // "field.cluster" in the current directory, not beside the deck.
  if (work.empty()) work = options.deck.stem().string() + ".cluster";
  plan.workDirectory = fs::absolute(work).lexically_normal();
  // Checked on the absolute path, which also covers the default name and the current directory in
  // front of it; a space in either would spoil the --output directives.
  refuseUnfitWorkDirectory(plan.workDirectory);
  // Both scripts read the work directory and deck name from `plan`, and the shard script its
  // ranges too, so these have to be filled in by now.
  plan.shardScript = shardScript(options, plan);
  plan.mergeScript = mergeScript(options, plan);
  return plan;
}

namespace {

// The work directory with the deck, the ranges and both scripts. Made only
// once sbatch is known to answer, so that a retry needs no clean-up.
void prepareWorkDirectory(const SlurmOptions& options, const SlurmPlan& plan) {
  const fs::path& work = plan.workDirectory;
  if (fs::exists(work)) throw ShardError(work.string() + ": exists already");
  // A dry run submits nothing and skips the probe, so it also works on a machine without Slurm.
  if (!options.dryRun) {
    const companion::CollectedRun probe = companion::runAndCollect({"sbatch", "--version"});
    if (probe.status != 0)
      throw ShardError("sbatch cannot be run here, or finds no Slurm configuration (status " +
                       std::to_string(probe.status) +
                       "): " + probe.error.substr(0, probe.error.find('\n')));
  }
  std::error_code failure;
  // Returns false without an error when the directory has appeared since the check above, which
  // explains the second "exists already". Parent directories are not created.
  if (!fs::create_directory(work, failure))
    throw ShardError(work.string() + ": " +
                     (failure ? failure.message() : std::string("exists already")));
  // Made before anything is submitted, because Slurm does not create the directory of a job's
  // output file.
  fs::create_directory(work / "logs");
  replaceFile(work / plan.deckName, readWholeFile(options.deck));
  // One range a line, in shard order, since the array index is used as the line number: ranges
  // 1-120 and 121-260 serve tasks 1 and 2.
  std::string ranges;
  for (const RowRange& range : plan.ranges)
    ranges += std::to_string(range.first) + "-" + std::to_string(range.last) + "\n";
  replaceFile(work / "ranges", ranges);
  replaceFile(work / "shard.sbatch", plan.shardScript);
  replaceFile(work / "merge.sbatch", plan.mergeScript);
}

// The ids as jobIdOf extracts them: the array's goes into the merge's dependency and into scancel,
// the merge's is what waitForMerge polls.
struct SubmittedJobs {
  std::string arrayId;
  std::string mergeId;
};

// Submits the array, then the merge that waits for it; a merge that sbatch
// refuses takes the array back out of the queue.
SubmittedJobs submitJobs(std::vector<std::string> submitShards,
                         std::vector<std::string> submitMerge) {
  const companion::CollectedRun shards = companion::runAndCollect(submitShards);
  if (shards.status != 0)
    throw companion::CommandError(
        "sbatch refused the shards (status " + std::to_string(shards.status) + "): " + shards.error,
        companion::exitFindings);
  SubmittedJobs jobs;
  jobs.arrayId = jobIdOf(shards.output);
  // Element 2 is the dependency with its ARRAY placeholder in the command runSlurm builds, so the
  // order of the words there must be kept. With afterany the merge starts once every array task
  // has ended, however it ended, so a failed shard does not leave it waiting in the queue.
  submitMerge[2] = "--dependency=afterany:" + jobs.arrayId;
  const companion::CollectedRun merge = companion::runAndCollect(submitMerge);
  if (merge.status != 0) {
    // Without this the shards would go on to use the cluster with no merge to follow. The outcome
    // of scancel is not examined; the error below concerns the merge.
    companion::runAndCollect({"scancel", jobs.arrayId});
    throw companion::CommandError("sbatch refused the merge (status " +
                                      std::to_string(merge.status) + "): " + merge.error +
                                      "cokmap-slurm: cancelling the shards, job " + jobs.arrayId,
                                  companion::exitFindings);
  }
  jobs.mergeId = jobIdOf(merge.output);
  return jobs;
}

// The merge job is gone from the queue once it has ended; its script
// leaves the merged run's status in the work directory.
int waitForMerge(const fs::path& work, const std::string& mergeId, double pollSeconds) {
  const auto pause = std::chrono::duration<double>(pollSeconds);
  const fs::path statusFile = work / "status";
  // Counts polls that find neither the job nor its status file, and is not reset in between. The
  // fifth gives up, so at the default 2 seconds the file has at least four pauses, 8 seconds, to
  // appear.
  int quietPolls = 0;
  for (;;) {
    const companion::CollectedRun queue =
        companion::runAndCollect({"squeue", "--noheader", "--jobs=" + mergeId, "--format=%T"});
    // A failing squeue counts as "not listed", because Slurm answers with an error for a job id it
    // no longer remembers.
    const bool listed =
        queue.status == 0 && queue.output.find_first_not_of(" \n") != std::string::npos;
    if (!listed) {
      // Looked at only once the job has left the queue, so a status file is not taken up while the
      // job is still listed.
      if (fs::exists(statusFile)) break;
      // The file may reach a shared file system a moment after the job ends.
      if (++quietPolls >= 5)
        throw companion::CommandError(
            "the merge job " + mergeId +
                " ended without a status (cancelled or out of time?); see " +
                (work / "logs" / "merge.log").string(),
            companion::exitFindings);
    }
    std::this_thread::sleep_for(pause);
  }
  int status = companion::exitFindings;
  try {
    std::istringstream(readWholeFile(statusFile)) >> status;
  } catch (const ShardError& failure) {
    throw companion::CommandError(failure.what(), companion::exitFindings);
  }
  return status;
}

// Quotes each word, so the printed line can be pasted into a shell and splits into the same words
// that a real run passes to runAndCollect.
std::string commandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + shellQuoted(word);
  return line;
}

}  // namespace

int runSlurm(const SlurmOptions& options, std::ostream& output) {
  const SlurmPlan plan = planSlurmRun(options);
  // The file system calls that take no error code throw filesystem_error; as a ShardError it is
  // reported like the other failures of preparation.
  try {
    prepareWorkDirectory(options, plan);
  } catch (const fs::filesystem_error& failure) {
    throw ShardError(failure.what());
  }

  const fs::path& work = plan.workDirectory;
  // Starts at 1 to match the line numbers of ranges. Twelve shards with --max-running 3 give
  // "--array=1-12%3", where Slurm reads %3 as the number of tasks that may run at once.
  std::string array = "--array=1-" + std::to_string(plan.ranges.size());
  if (options.maxRunning) array += "%" + std::to_string(*options.maxRunning);
  const std::vector<std::string> submitShards = {"sbatch", "--parsable", array,
                                                 (work / "shard.sbatch").string()};
  const std::vector<std::string> submitMerge = {
      "sbatch", "--parsable", "--dependency=afterany:ARRAY", (work / "merge.sbatch").string()};
  // The directory is complete at this point, so the printed commands can be run by hand, with
  // ARRAY replaced by the id the first one prints.
  if (options.dryRun) {
    output << "work directory: " << work.string() << "\n"
           << commandLine(submitShards) << "\n"
           << commandLine(submitMerge) << "\n";
    return companion::exitSuccess;
  }

  const SubmittedJobs jobs = submitJobs(submitShards, submitMerge);
  // Flushed so that the ids are visible before a wait that may last as long as the jobs do.
  output << "work directory: " << work.string() << "\n"
         << "shards: job " << jobs.arrayId << " (" << plan.ranges.size() << " array tasks)\n"
         << "merge: job " << jobs.mergeId << "\n"
         << std::flush;
  // Success here means that both jobs were queued; it says nothing about how the run will end.
  if (!options.wait) return companion::exitSuccess;
  return waitForMerge(work, jobs.mergeId, options.pollSeconds);
}

// Hands the parser, the help text and the run to the shared frame. The lambda passes `out` along
// because runSlurm prints the job ids there, while its failures leave as exceptions.
int slurmMain(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  return companion::runInFrame(
      "cokmap-slurm", arguments, parseSlurm, slurmHelp,
      [&](const SlurmOptions& options) { return runSlurm(options, out); }, out, err);
}

}  // namespace cokmap::cluster
