// Whole runs against their expected bytes.
//
// Each folder under tests/data/conformance (reference runs) and
// tests/data/runs (this project's own) holds deck.dat, optionally
// preexisting/ (files in the directory before the run) and expected/: the
// console bytes, standard error, the exit status, the list of files present
// afterwards and those files. The program runs as `cokmap deck.dat` in an
// otherwise empty scratch directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/process.h"

namespace fs = std::filesystem;
using namespace cokmap::testing;

namespace {

struct GoldenRun {
  fs::path folder;
  bool reference;  // only the first two lines of a reference error report are fixed
};

void PrintTo(const GoldenRun& run, std::ostream* out) { *out << run.folder.filename().string(); }

std::vector<GoldenRun> listRuns() {
  std::vector<GoldenRun> runs;
  for (const char* group : {"conformance", "runs"}) {
    const fs::path root = fs::path(COKMAP_TEST_DATA) / group;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.is_directory()) runs.push_back({entry.path(), std::string(group) == "conformance"});
  }
  std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.folder < b.folder; });
  return runs;
}

std::string firstLines(const std::string& bytes, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) {
    end = bytes.find("\r\n", end);
    if (end != std::string::npos) end += 2;
  }
  return end == std::string::npos ? bytes : bytes.substr(0, end);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

class GoldenRunTest : public ::testing::TestWithParam<GoldenRun> {};

TEST_P(GoldenRunTest, MatchesExpectedBytes) {
  const GoldenRun& run = GetParam();
  const fs::path expected = run.folder / "expected";
  ScratchDirectory dir;
  fs::copy_file(run.folder / "deck.dat", dir.path() / "deck.dat");
  if (fs::exists(run.folder / "preexisting")) fs::copy(run.folder / "preexisting", dir.path());

  ProcessOptions options;
  options.arguments = {"deck.dat"};
  ProcessResult result = runProcess(COKMAP_BINARY, dir.path(), options);

  EXPECT_EQ(result.status, std::stoi(readFile(expected / "exit")));
  EXPECT_EQ(result.output, readFile(expected / "stdout.bin"));
  const std::string expectedError = readFile(expected / "stderr.bin");
  if (run.reference)
    EXPECT_EQ(firstLines(result.error, 2), firstLines(expectedError, 2));
  else
    EXPECT_EQ(result.error, expectedError);

  auto files = dir.files();
  files.erase("deck.dat");
  std::vector<std::string> present;
  for (const auto& [name, bytes] : files) present.push_back(name);
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, lines(readFile(expected / "files.txt")));
  for (const auto& [name, bytes] : files) {
    const fs::path want =
        fs::exists(expected / name) ? expected / name : run.folder / "preexisting" / name;
    EXPECT_EQ(bytes, readFile(want)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, GoldenRunTest, ::testing::ValuesIn(listRuns()),
                         [](const auto& info) { return info.param.folder.filename().string(); });

}  // namespace
