#pragma once
// cokmap-shard: one shard of a run, in a directory of its own
// (cluster/shard_directory.h). It creates the directory (refusing one that
// exists), copies the deck into it, runs the program there on that copy
// with COKMAP_ROWS set to the shard's rows, and records what the program
// printed, wrote and returned. Its exit status is the program's (128 + the
// signal when a signal ended it).

#include <filesystem>
#include <ostream>
#include <span>
#include <string>

#include "companion/command_frame.h"
#include "grid/grid_estimation.h"

namespace cokmap::cluster {

struct ShardOptions {
  RowRange rows;
  std::filesystem::path deck;
  std::filesystem::path directory;
  std::filesystem::path program;  // empty: found as for programPath()
  companion::CommandRequest request = companion::CommandRequest::Run;
};

// Throws companion::UsageError.
ShardOptions parseShard(std::span<const std::string> arguments);
std::string shardHelp();

// The program to run: `requested` when given, else COKMAP_PROGRAM, else
// "cokmap" beside this executable, else "cokmap" on the PATH.
std::filesystem::path programPath(const std::filesystem::path& requested);

// Runs the shard; returns the program's status. Failures before the program
// runs (the directory exists, the deck cannot be copied) throw ShardError
// (a companion::CommandError) and leave nothing behind.
int runShard(const ShardOptions& options);

// The command in the companions' frame.
int shardMain(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace cokmap::cluster
