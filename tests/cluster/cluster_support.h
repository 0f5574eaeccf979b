#pragma once
// Shared by the cluster tests: the built commands, the decks, a whole run
// and its shards, and what a run leaves (its bytes, status and files).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "grid/grid_estimation.h"
#include "support/process.h"

namespace cokmap::testing {

namespace fs = std::filesystem;

inline fs::path binaryDirectory() { return fs::path(COKMAP_BINARY).parent_path(); }
inline std::string command(const std::string& name) { return (binaryDirectory() / name).string(); }

// The shipped example decks and this folder's own.
inline fs::path exampleDeck(const std::string& name) {
  return (fs::path(COKMAP_TEST_DATA) / ".." / ".." / "examples" / name).lexically_normal();
}
inline fs::path clusterDeck(const std::string& name) {
  return fs::path(COKMAP_TEST_DATA) / "cluster" / name;
}

// Two threads per run: ctest runs many tests at once.
inline std::map<std::string, std::string> runEnvironment() { return {{"COKMAP_THREADS", "2"}}; }

// What a run leaves: its console bytes, error report, status and the four
// result files (absent ones missing from the map).
struct RunOutcome {
  std::string output;
  std::string error;
  int status = -1;
  std::map<std::string, std::string> files;
};

inline std::map<std::string, std::string> resultFiles(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const char* name : {"TEMP.DAT", "WEIGHT.DAT", "VARI.DAT", "CONTOR.DAT"})
    if (fs::exists(directory / name)) files[name] = readFile(directory / name);
  return files;
}

// `cokmap DECK` in a fresh directory.
inline RunOutcome wholeRun(const fs::path& deck) {
  ScratchDirectory directory;
  fs::copy_file(deck, directory.path() / deck.filename());
  const ProcessResult result =
      runProcess(COKMAP_BINARY, directory.path(),
                 {{deck.filename().string()}, std::nullopt, runEnvironment()});
  return {result.output, result.error, result.status, resultFiles(directory.path())};
}

// Rows 1..rowCount in `count` ranges as even as whole rows allow.
inline std::vector<RowRange> evenRanges(int32_t rowCount, int32_t count) {
  std::vector<RowRange> ranges;
  for (int32_t k = 0; k < count; ++k)
    ranges.push_back({1 + rowCount * k / count, rowCount * (k + 1) / count});
  return ranges;
}

inline std::string rangeText(RowRange rows) {
  return std::to_string(rows.first) + "-" + std::to_string(rows.last);
}

// Runs cokmap-shard for each range into `parent`/shard-K; returns the
// shard directories in order.
inline std::vector<fs::path> runShards(const fs::path& deck, const std::vector<RowRange>& ranges,
                                       const fs::path& parent) {
  std::vector<fs::path> shards;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const fs::path directory = parent / ("shard-" + std::to_string(k + 1));
    const ProcessResult result =
        runProcess(command("cokmap-shard"), parent,
                   {{"--rows", rangeText(ranges[k]), deck.string(), directory.string()},
                    std::nullopt,
                    runEnvironment()});
    EXPECT_TRUE(fs::exists(directory / "status")) << result.error;
    shards.push_back(directory);
  }
  return shards;
}

// cokmap-merge of `shards` in the fresh directory `directory`.
inline RunOutcome mergeShards(const std::vector<fs::path>& shards, const fs::path& directory) {
  std::vector<std::string> arguments;
  for (const fs::path& shard : shards) arguments.push_back(shard.string());
  const ProcessResult result =
      runProcess(command("cokmap-merge"), directory, {arguments, std::nullopt, {}});
  return {result.output, result.error, result.status, resultFiles(directory)};
}

// Byte for byte, with a readable note of the first difference.
inline void expectSameRun(const RunOutcome& actual, const RunOutcome& expected) {
  EXPECT_EQ(actual.status, expected.status);
  EXPECT_TRUE(actual.output == expected.output)
      << "console output differs: " << actual.output.size() << " bytes against "
      << expected.output.size();
  EXPECT_EQ(actual.error, expected.error);
  ASSERT_EQ(actual.files.size(), expected.files.size());
  for (const auto& [name, bytes] : expected.files) {
    const auto found = actual.files.find(name);
    ASSERT_NE(found, actual.files.end()) << name;
    EXPECT_TRUE(found->second == bytes)
        << name << " differs: " << found->second.size() << " bytes against " << bytes.size();
  }
}

}  // namespace cokmap::testing
