#pragma once
// cokmap-slurm: a run submitted to Slurm. The grid's rows are cut into
// ranges of similar cost (cluster/row_balance.h); a job array runs one
// cokmap-shard per range, each into its own directory under the work
// directory, and a merge job that waits for the whole array (afterany, so
// that it also runs when a shard failed, and reports it) runs cokmap-merge
// in the work directory:
//
//   WORK/<deck>            the deck, copied once for every task
//   WORK/ranges            line I: the rows of array task I
//   WORK/shard.sbatch      the array's batch script (its options inside)
//   WORK/merge.sbatch      the merge's batch script
//   WORK/shard-NNNN/       one shard directory per task
//   WORK/logs/             Slurm's own output of each job
//   WORK/console.out, console.err, status, TEMP.DAT ... CONTOR.DAT
//                          the merged run: what `cokmap DECK` would give
//
// Both scripts carry their options as #SBATCH lines, so a failed shard is
// run again with `sbatch --array=I WORK/shard.sbatch` once its directory is
// removed, and the merge with `sbatch WORK/merge.sbatch`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "companion/command_frame.h"
#include "grid/grid_estimation.h"

namespace cokmap::cluster {

struct SlurmOptions {
  std::filesystem::path deck;
  std::optional<int32_t> shards;
  std::optional<int32_t> rowsPerShard;
  std::filesystem::path workDirectory;  // empty: DECK's stem + ".cluster" here
  int32_t cpusPerShard = 1;
  std::optional<int32_t> maxRunning;  // the array's %limit
  // Passed to sbatch for both jobs: --partition, --time, --account, --qos,
  // --mem (the shards' only) and any --sbatch argument.
  std::vector<std::string> jobOptions;
  std::vector<std::string> shardOnlyOptions;
  std::filesystem::path program;  // cokmap; empty: beside this command
  bool wait = false;
  bool dryRun = false;
  double pollSeconds = 2.0;
  companion::CommandRequest request = companion::CommandRequest::Run;
};

// Throws companion::UsageError.
SlurmOptions parseSlurm(std::span<const std::string> arguments);
std::string slurmHelp();

// The work directory's files, without submitting anything.
struct SlurmPlan {
  std::filesystem::path workDirectory;  // absolute
  std::string deckName;
  std::vector<RowRange> ranges;
  std::string shardScript;
  std::string mergeScript;
};

// Reads the deck, balances the rows and writes the scripts (nothing on
// disk). Throws ShardError for a deck that cannot be sharded.
SlurmPlan planSlurmRun(const SlurmOptions& options);

// The default number of shards: about ten million nodes each.
int32_t defaultShardCount(int64_t nodes, int32_t rows);

// The job: prepares the work directory and submits (or with --dry-run only
// prints the sbatch commands); with --wait, returns the merged run's
// status. Throws companion::CommandError: ShardError (status 2, nothing
// submitted), or status 1 when Slurm refused or lost a job.
int runSlurm(const SlurmOptions& options, std::ostream& output);

// The command in the companions' frame.
int slurmMain(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace cokmap::cluster
