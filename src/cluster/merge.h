#pragma once
// cokmap-merge: the shards of one run, laid end to end, become exactly what
// one run of the whole grid would have produced: its console output on
// standard output, its four result files created in the current directory
// as the program creates them, its error report on standard error and its
// exit status.
//
// The shards are checked first, and nothing is created unless every one
// can be used: the same deck in each, rows contiguous from 1 to the grid's
// last row, each run to its end with files of the sizes it recorded. A
// shard whose run stopped with a floating-point fault ends the merged run
// there, as the fault ended the single run: its report, its status, and
// nothing of the shards after it.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "companion/command_frame.h"
#include "textio/byte_stream.h"

namespace cokmap::cluster {

struct MergeOptions {
  std::vector<std::filesystem::path> shards;  // in row order
  companion::CommandRequest request = companion::CommandRequest::Run;
};

// Throws companion::UsageError.
MergeOptions parseMerge(std::span<const std::string> arguments);
std::string mergeHelp();

// What the checks found: the byte ranges to copy, in order.
struct MergePlan {
  struct Piece {
    std::filesystem::path file;
    std::uintmax_t offset = 0;
    std::uintmax_t length = 0;
  };
  std::string consolePrefix;                      // the report up to the results heading
  std::vector<Piece> console;                     // after the prefix
  std::string consoleSuffix;                      // the stop, after a completed run
  std::vector<std::filesystem::path> shardsUsed;  // their result files are joined
  std::string errorReport;                        // the faulted shard's standard error
  int status = 0;
};

// Checks the shards and plans the merge. Throws ShardError naming the shard
// and what is wrong with it.
MergePlan planMerge(const std::vector<std::filesystem::path>& shards);

// Creates the result files in the current directory and writes everything
// out; returns the run's status (1 when creating or writing a file fails,
// after the program's own report on `error`).
int carryOut(const MergePlan& plan, ByteSink& output, ByteSink& error);

// The job: plans and carries out the merge, the run's console bytes and
// error report going to `console` and `consoleErrors`; returns the run's
// status. Throws ShardError (status 2, nothing created) when the shards
// cannot be merged.
int runMerge(const MergeOptions& options, ByteSink& console, ByteSink& consoleErrors);

// The command in the companions' frame: its own messages on `out` and
// `err`, the merged run's bytes on `console` and `consoleErrors`.
int mergeMain(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
              ByteSink& console, ByteSink& consoleErrors);

}  // namespace cokmap::cluster
