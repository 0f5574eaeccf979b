// The command line of every companion. The input names the command in a
// section "@@ cokmap-NAME" whose bytes are its arguments, separated by NUL
// bytes (any other byte, a newline or a control character included, may be
// in an argument, as from a shell); its other sections are files laid out
// in the scratch directory, which is the command's current directory (a
// deck, samples, result files, a shard directory). The command runs in its
// frame (xMain); every error must come out as a message and an exit
// status. Arguments with a '/' are left out, so that no output the user
// asks for lands outside the scratch directory, but for the values of
// --vars and --co, which must never write anywhere: a file that appears
// beside the scratch directory or in the current one is a finding.
//
// cokmap-slurm always runs with --dry-run, and what it leaves is checked:
// in both batch scripts, after "#!/bin/sh", exactly the #SBATCH lines the
// options make, then only the fixed commands, each word that came from
// the user a shell word that stands for the value alone. cokmap-shard runs
// the program COKMAP_PROGRAM names (the build's own cokmap), never one
// named on the command line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "cluster/merge.h"
#include "cluster/shard.h"
#include "cluster/slurm.h"
#include "companion/command_error.h"
#include "companion/command_frame.h"
#include "crossval/crossval_command.h"
#include "deckmaker/command_line.h"
#include "draw/draw.h"
#include "mapping/map_command.h"
#include "scratch.h"
#include "textio/byte_stream.h"

namespace {

using namespace cokmap;
namespace fs = std::filesystem;

void fail(const std::string& what, const std::string& script) {
  std::fprintf(stderr, "batch script oracle: %s\n--- script ---\n%s--- end ---\n", what.c_str(),
               script.c_str());
  std::abort();
}

// One shell word at `at` in `line`, made of the characters a shell takes
// as they are and of '...' quotes (a quote inside as '\''): its value,
// with `at` moved past it; nothing when the word holds anything else
// (an expansion, an operator, a double quote, a control character).
std::optional<std::string> shellWord(const std::string& line, std::size_t& at) {
  static constexpr std::string_view plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:,+%@";
  std::string value;
  const std::size_t start = at;
  while (at < line.size() && line[at] != ' ') {
    const char c = line[at];
    if (c == '\'') {
      const std::size_t close = line.find('\'', at + 1);
      if (close == std::string::npos) return std::nullopt;
      value += line.substr(at + 1, close - at - 1);
      at = close + 1;
    } else if (c == '\\' && at + 1 < line.size() && line[at + 1] == '\'') {
      value += '\'';
      at += 2;
    } else if (plain.find(c) != std::string_view::npos) {
      value += c;
      ++at;
    } else {
      return std::nullopt;
    }
  }
  if (at == start) return std::nullopt;
  return value;
}

std::vector<std::string> linesOf(const std::string& script) {
  std::vector<std::string> lines;
  std::istringstream stream(script);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A line of the body "PREFIX WORD SUFFIX" whose word must stand for
// `expected`.
void expectWord(const std::string& line, std::string_view prefix, const std::string& expected,
                const std::string& script) {
  std::size_t at = prefix.size();
  const auto word = shellWord(line, at);
  if (!word || *word != expected)
    fail(
        "the word after '" + std::string(prefix) + "' is not the value '" + expected + "': " + line,
        script);
}

// The oracle over one script: `directives` #SBATCH lines, then comments and
// exactly `commands` command lines; the cd names the work directory.
void checkScript(const fs::path& file, std::size_t directives, std::size_t commands,
                 const std::string& work, const std::string& deckName) {
  std::ifstream in(file, std::ios::binary);
  const std::string script((std::istreambuf_iterator<char>(in)), {});
  for (const char c : script)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
      fail("a control character in the script", script);
  const std::vector<std::string> lines = linesOf(script);
  if (lines.empty() || lines[0] != "#!/bin/sh") fail("no #!/bin/sh first", script);
  std::size_t at = 1;
  while (at < lines.size() && lines[at].starts_with("#SBATCH ")) ++at;
  if (at - 1 != directives)
    fail(std::to_string(at - 1) + " #SBATCH lines, not " + std::to_string(directives), script);
  std::size_t commandLines = 0;
  for (; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    if (line.starts_with("#SBATCH")) fail("a directive after the first command", script);
    if (line.starts_with("#")) continue;
    ++commandLines;
    if (line.starts_with("cd ")) expectWord(line, "cd ", work, script);
    if (line.starts_with("exec ")) {
      // exec SHARD --program PROGRAM --rows "$rows" DECK "$dir"
      std::size_t word = 5;
      const auto next = [&](std::string_view between) {
        if (line.compare(word, between.size(), between) != 0)
          fail("'" + std::string(between) + "' is not next: " + line, script);
        word += between.size();
      };
      if (!shellWord(line, word)) fail("an unquoted word: " + line, script);
      next(" --program ");
      if (!shellWord(line, word)) fail("an unquoted word: " + line, script);
      next(" --rows \"$rows\" ");
      const std::size_t deckAt = word;
      const auto deckWord = shellWord(line, word);
      if (!deckWord || *deckWord != deckName)
        fail("the deck's word is not its name: " + line.substr(deckAt), script);
      next(" \"$dir\"");
      if (word != line.size()) fail("more after the directory: " + line, script);
    }
  }
  if (commandLines != commands)
    fail(std::to_string(commandLines) + " command lines, not " + std::to_string(commands), script);
}

void checkSlurmScripts(std::span<const std::string> arguments) {
  const cluster::SlurmOptions options = cluster::parseSlurm(arguments);
  fs::path work = options.workDirectory;
  if (work.empty()) work = options.deck.stem().string() + ".cluster";
  work = fs::absolute(work).lexically_normal();
  const std::size_t jobOptions = options.jobOptions.size();
  const std::string deck = options.deck.filename().string();
  checkScript(work / "shard.sbatch", 3 + jobOptions + options.shardOnlyOptions.size(), 6,
              work.string(), deck);
  checkScript(work / "merge.sbatch", 3 + jobOptions, 8, work.string(), deck);
}

int slurm(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  std::vector<std::string> dry(arguments.begin(), arguments.end());
  dry.push_back("--dry-run");
  bool writesScripts = false;  // not for --help or --version
  try {
    const cluster::SlurmOptions options = cluster::parseSlurm(dry);
    if (options.wait) return 0;  // would wait for a cluster
    writesScripts = options.request == companion::CommandRequest::Run;
  } catch (const companion::UsageError&) {
  }
  const int status = cluster::slurmMain(dry, out, err);
  if (status == 0 && writesScripts) checkSlurmScripts(dry);
  return status;
}

int shard(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  try {
    if (!cluster::parseShard(arguments).program.empty()) return 0;
  } catch (const companion::UsageError&) {
  }
  return cluster::shardMain(arguments, out, err);
}

int merge(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  MemorySink console;
  MemorySink errors;
  return cluster::mergeMain(arguments, out, err, console, errors);
}

// One thread for the commands that take a count: a fuzzer's process runs
// one input at a time.
int checkDeck(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  return check::checkMain(arguments, 1, out, err);
}

int map(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  return mapping::mapMain(arguments, 1, out, err);
}

int crossValidation(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  return crossval::crossValidationMain(arguments, 1, out, err);
}

using Command = int (*)(std::span<const std::string>, std::ostream&, std::ostream&);
struct Named {
  std::string_view name;
  Command command;
};
constexpr Named commands[] = {
    {"cokmap-check", checkDeck},
    {"cokmap-map", map},
    {"cokmap-cv", crossValidation},
    {"cokmap-shard", shard},
    {"cokmap-merge", merge},
    {"cokmap-slurm", slurm},
    {"cokmap-deck", deckmaker::deckMain},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The font caches the pictures fill are let go of at exit, as the
  // commands' mains do.
  std::atexit(draw::releaseDrawingCaches);
  // The program the shards run: the build's own, beside the fuzz folder.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const fs::path program = self.parent_path().parent_path() / "cokmap";
  ::setenv("COKMAP_PROGRAM", fs::exists(program) ? program.c_str() : "/nonexistent/cokmap", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Command command = nullptr;
  std::vector<std::string> arguments;
  std::vector<fuzz::NamedFile> files;
  for (const fuzz::NamedFile& file : fuzz::splitFiles(input)) {
    bool named = false;
    for (const Named& candidate : commands)
      if (!command && file.name == candidate.name) {
        command = candidate.command;
        arguments = fuzz::splitArguments(file.bytes);
        named = true;
      }
    if (!named && fuzz::isScratchName(file.name)) files.push_back(file);
  }
  if (!command) return -1;
  for (std::size_t k = 0; k < arguments.size(); ++k)
    if (!fuzz::keepsToScratch(arguments[k], k > 0 ? arguments[k - 1] : "")) return -1;
  const fuzz::InScratch here;
  for (const fuzz::NamedFile& file : files) fuzz::scratch().write(file.name, file.bytes);
  std::ostringstream out;
  std::ostringstream err;
  command(arguments, out, err);
  return 0;
}
