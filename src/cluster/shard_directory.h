#pragma once
// The directory of one shard, as cokmap-shard leaves it and cokmap-merge
// reads it:
//
//   <deck>        a copy of the deck, under the deck's own file name
//   shard         the manifest: "cokmap-shard 1", "deck NAME", "rows A-B",
//                 and once the run has ended "size FILE BYTES" for each of
//                 the files below
//   status        "running PID" while the program runs; then its exit
//                 status ("0", "129"), or "143 signal 15" when a signal
//                 ended it
//   console.out   the program's standard output
//   console.err   its standard error
//   TEMP.DAT WEIGHT.DAT VARI.DAT CONTOR.DAT   its result files
//
// The manifest's sizes are written before the final status, and both are
// replaced whole (written aside and renamed), so a final status means a
// complete manifest, and a file that is shorter than its recorded size was
// cut after the shard ended.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "grid/grid_estimation.h"

#include "companion/command_error.h"

namespace cokmap::cluster {

inline constexpr std::string_view manifestName = "shard";
inline constexpr std::string_view statusName = "status";
inline constexpr std::string_view consoleOutName = "console.out";
inline constexpr std::string_view consoleErrName = "console.err";
// The program's files, in the order it creates them.
inline constexpr std::array<std::string_view, 4> resultFileNames = {"TEMP.DAT", "WEIGHT.DAT",
                                                                    "VARI.DAT", "CONTOR.DAT"};
// Every file a shard's run leaves, whose size the manifest records.
inline constexpr std::array<std::string_view, 6> recordedFileNames = {
    consoleOutName, consoleErrName, "TEMP.DAT", "WEIGHT.DAT", "VARI.DAT", "CONTOR.DAT"};

// A shard directory that cannot be used; the message names the directory
// or the file and says what is wrong.
class ShardError : public companion::CommandError {
 public:
  explicit ShardError(const std::string& message) : companion::CommandError(message) {}
};

struct ShardManifest {
  std::string deckName;
  RowRange rows;
  std::map<std::string, std::uintmax_t> sizes;  // empty until the run ended
};

struct ShardStatus {
  enum class State { Running, Exited, Signalled };
  State state = State::Running;
  int status = 0;  // the exit status; 128 + signal when signalled
  int signal = 0;  // when signalled
  long pid = 0;    // when running
};

std::string manifestText(const ShardManifest& manifest);
std::string statusText(const ShardStatus& status);

// Read back; ShardError names `path` and the line that is wrong.
ShardManifest readManifest(const std::filesystem::path& path);
ShardStatus readStatus(const std::filesystem::path& path);

// Whether `name` may be a deck's name in a shard directory: not one of the
// shard's own files, no directory part, nothing the program would trim.
bool isUsableDeckName(std::string_view name);

// Writes `bytes` to `path` whole: written aside in the same directory,
// flushed, then renamed over `path`. Throws ShardError.
void replaceFile(const std::filesystem::path& path, std::string_view bytes);

// The whole file; ShardError when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace cokmap::cluster
