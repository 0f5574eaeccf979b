/*
 * Runs the program on one row range inside a new directory and leaves there what a later merge
 * needs. The options give the program, deck and rows; the directory gets a copy of the deck and a
 * manifest, then the program runs in it with its console caught in files. Its end is awaited while
 * outside signals are passed on. The manifest is then rewritten with the file sizes and the status
 * with the result, in that order.
 */
#include "cluster/shard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/row_range.h"
#include "cluster/shard_directory.h"
#include "companion/cli.h"
#include "companion/exit_codes.h"
#include "companion/process.h"
#include "core/run_error.h"

namespace cokmap::cluster {
namespace fs = std::filesystem;
namespace {

const companion::OptionDefinition shardOptions[] = {
    {"rows", 'r', true, "A-B", "the shard's rows, 1-based and inclusive"},
    {"program", '\0', true, "PATH", "the cokmap program to run (default: beside this command)"},
    {"help", 'h', false, "", "show this help and exit"},
    {"version", 'V', false, "", "show the version and exit"},
};

// The signals that end a shard from outside (Slurm's time limit and scancel
// send SIGTERM, a terminal SIGINT or SIGHUP): they are passed on to the
// program, whose end the shard then records.
constexpr int forwardedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// One set serves both for blocking and for sigwait, which must agree. SIGCHLD belongs to it so
// that the program's end wakes the wait.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  for (const int signal : forwardedSignals) sigaddset(&set, signal);
  return set;
}

// Runs `program deckName` in `directory` with COKMAP_ROWS set and the
// console files as its standard output and error; returns its wait status.
int runProgramIn(const fs::path& program, const fs::path& directory, const std::string& deckName,
                 RowRange rows) {
  using companion::FileDescriptor;
  const fs::path out = directory / consoleOutName;
  const fs::path err = directory / consoleErrName;
  // O_EXCL makes the open fail on an existing file, so earlier output is not overwritten.
  const FileDescriptor outFile = FileDescriptor::open(out, O_WRONLY | O_CREAT | O_EXCL);
  // Not tried when the first open failed, so errno still holds that failure's reason for the
  // message.
  const FileDescriptor errFile =
      outFile.valid() ? FileDescriptor::open(err, O_WRONLY | O_CREAT | O_EXCL) : FileDescriptor();
  if (!outFile.valid() || !errFile.valid())
    throw ShardError((outFile.valid() ? err : out).string() + ": " + std::strerror(errno));
  // A program that reads its standard input meets the end of file at once and cannot consume the
  // batch script's input.
  const FileDescriptor input = FileDescriptor::open("/dev/null", O_RDONLY);

  // The signals are blocked before the fork and waited for below, so none
  // is lost between the fork and the wait; the program gets the mask back.
  const sigset_t handled = handledSignals();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &handled, &previous);
  companion::ProcessSetup setup;
  // The deck goes by its bare name because the program's working directory is the shard's.
  setup.arguments = {program.string(), deckName};
  setup.directory = directory;
  setup.environment = {
      {rowRangeVariable, std::to_string(rows.first) + "-" + std::to_string(rows.last)}};
  setup.streams = {input.get(), outFile.get(), errFile.get()};
  setup.signalMask = &previous;
  setup.failurePrefix = "cokmap-shard: ";
  pid_t child = -1;
  try {
    child = companion::startProcess(setup);
  } catch (const std::system_error& error) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    throw ShardError("cannot start the program: " + error.code().message());
  }

  // Written once the pid is known. If this command is killed, the state stays at Running and the
  // merge refuses the shard.
  replaceFile(directory / statusName,
              statusText({ShardStatus::State::Running, 0, 0, static_cast<long>(child)}));
  int waitStatus = 0;
  for (;;) {
    // The child is polled before each wait. Should it end between the two calls, the blocked
    // SIGCHLD stays pending and sigwait returns at once, so the loop cannot hang.
    const pid_t done = ::waitpid(child, &waitStatus, WNOHANG);
    if (done == child) break;
    int signal = 0;
    if (::sigwait(&handled, &signal) != 0) continue;
    // The loop goes on after passing a signal along: the program may handle it, and its own end is
    // what gets recorded.
    if (signal != SIGCHLD) ::kill(child, signal);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return waitStatus;
}

}  // namespace

ShardOptions parseShard(std::span<const std::string> arguments) {
  const companion::ParsedArguments parsed = companion::parseArguments(shardOptions, arguments);
  ShardOptions options;
  options.request = companion::requestOf(parsed);
  if (options.request != companion::CommandRequest::Run) return options;
  constexpr std::string_view operands[] = {"DECK", "DIR"};
  companion::checkOperands(parsed, operands);
  const auto rows = parsed.last("rows");
  if (!rows) throw companion::UsageError("--rows A-B is required");
  try {
    options.rows = parseRowRange(*rows);
  } catch (const RunError& error) {
    throw companion::UsageError("--rows " + *rows + ": " + error.description());
  }
  if (const auto program = parsed.last("program")) options.program = *program;
  options.deck = parsed.operands[0];
  options.directory = parsed.operands[1];
  // Only the last part of the path is checked, as the copy in the directory takes that name.
  if (!isUsableDeckName(options.deck.filename().string()))
    throw companion::UsageError("the deck's file name '" + options.deck.filename().string() +
                                "' cannot be used in a shard directory");
  return options;
}

std::string shardHelp() {
  return "Usage: cokmap-shard --rows A-B DECK DIR\n"
         "Runs rows A to B of the deck's grid as one shard: creates DIR (which must not\n"
         "exist), copies DECK into it and runs cokmap there with COKMAP_ROWS=A-B, keeping\n"
         "its standard output in DIR/console.out, its standard error in DIR/console.err\n"
         "and its exit status in DIR/status. Exits with the program's status.\n\n" +
         companion::optionHelp(shardOptions);
}

// The first match wins: the option, the COKMAP_PROGRAM variable, the directory of this executable,
// then PATH.
fs::path programPath(const fs::path& requested) {
  if (!requested.empty()) return requested;
  if (const char* fromEnvironment = std::getenv("COKMAP_PROGRAM");
      fromEnvironment && *fromEnvironment)
    return fromEnvironment;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path beside = self.parent_path() / "cokmap";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      // "/opt/bin:/bin" tries /opt/bin/cokmap, then /bin/cokmap. An empty entry gives plain
      // "cokmap", the current directory, as in the shell.
      const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "cokmap";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Nothing was found; runShard's access check then fails on this name and reports it.
  return "cokmap";
}

int runShard(const ShardOptions& options) {
  // Made absolute because the program is started in another directory, where a relative path would
  // point elsewhere.
  const fs::path program = fs::absolute(programPath(options.program));
  if (::access(program.c_str(), X_OK) != 0)
    throw ShardError("cannot run the program " + program.string() + ": " + std::strerror(errno));
  // Read before the directory is created, so an unreadable deck leaves nothing behind.
  const std::string deckBytes = readWholeFile(options.deck);
  const std::string deckName = options.deck.filename().string();

  std::error_code error;
  // An existing directory gives false with no error set, hence the two messages. Of two commands
  // given the same directory only one can create it.
  if (!fs::create_directory(options.directory, error)) {
    throw ShardError(options.directory.string() + ": " +
                     (error ? error.message() : std::string("exists already")));
  }
  // Until the program runs, a failure removes the directory again, so the
  // shard can simply be started once more.
  try {
    replaceFile(options.directory / deckName, deckBytes);
    // The sizes are still empty, as the files do not exist yet; the manifest is replaced after the
    // run.
    replaceFile(options.directory / manifestName, manifestText({deckName, options.rows, {}}));
  } catch (...) {
    fs::remove_all(options.directory, error);
    throw;
  }

  const int waitStatus = runProgramIn(program, options.directory, deckName, options.rows);
  ShardStatus status;
  if (WIFSIGNALED(waitStatus)) {
    status.state = ShardStatus::State::Signalled;
    status.signal = WTERMSIG(waitStatus);
    // The shell's convention: a program ended by SIGTERM, signal 15, gives 143.
    status.status = 128 + status.signal;
  } else {
    status.state = ShardStatus::State::Exited;
    status.status = WEXITSTATUS(waitStatus);
  }

  ShardManifest manifest{deckName, options.rows, {}};
  for (const std::string_view name : recordedFileNames) {
    const fs::path file = options.directory / name;
    const std::uintmax_t size = fs::file_size(file, error);
    // A file that cannot be measured is left out instead of failing the shard; the merge then says
    // that the run did not create it.
    if (!error) manifest.sizes[std::string(name)] = size;
  }
  // The manifest goes first, so whoever sees an ended status also finds the sizes.
  replaceFile(options.directory / manifestName, manifestText(manifest));
  replaceFile(options.directory / statusName, statusText(status));
  return status.status;
}

int shardMain(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  return companion::runInFrame(
      "cokmap-shard", arguments, parseShard, shardHelp,
      [](const ShardOptions& options) {
        try {
          return runShard(options);
        } catch (const fs::filesystem_error& failure) {
          // Turned into the error type the other failures of a shard use.
          throw ShardError(failure.what());
        }
      },
      out, err);
}

}  // namespace cokmap::cluster
