/*
 * Joins the output of runs over consecutive row ranges of one deck into the output of a single
 * run. Planning reads the manifests, runs the deck in memory without rows to learn the console
 * text around them, checks the ranges, then walks the shards in order and records which bytes of
 * each console file to keep. The plan is all that passes to the second step, which creates the
 * result files, copies the recorded ranges and the shards' result files, and returns the run's
 * status. Shards must be given in row order, as nothing here sorts them.
 */
#include "cluster/merge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

#include "app/run_phases.h"
#include "cluster/shard_directory.h"
#include "companion/cli.h"
#include "companion/command_frame.h"
#include "companion/exit_codes.h"
#include "core/fault_trap.h"
#include "core/run_error.h"
#include "input/deck_file.h"
#include "input/input_deck.h"
#include "textio/channel.h"
#include "textio/file_layer.h"
#include "textio/free_format_reader.h"

namespace cokmap::cluster {
namespace fs = std::filesystem;
namespace {

// This one table serves both the parser and the help text, so an option added here appears in
// both.
const companion::OptionDefinition mergeOptions[] = {
    {"help", 'h', false, "", "show this help and exit"},
    {"version", 'V', false, "", "show the version and exit"},
};

// How a message names a file or directory: as it was given.
std::string named(const fs::path& path) { return path.string(); }

// A file open for reading at given offsets, closed when it goes out of scope.
class PartReader {
 public:
  explicit PartReader(const fs::path& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // When this throws, the destructor does not run, so close is never called on a failed
    // descriptor.
    if (fd_ < 0) throw ShardError(named(path) + ": " + std::strerror(errno));
  }
  ~PartReader() { ::close(fd_); }
  // A copy would hold the same descriptor and close it a second time.
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;

  // Reads at least one and at most `want` bytes at `offset`; the file
  // ending before `offset` is an error, as the caller expects more.
  std::size_t readAt(char* buffer, std::size_t want, std::uintmax_t offset) const {
    for (;;) {
      // pread takes its own offset and may return fewer bytes than asked for, so callers loop
      // until they have enough. A read interrupted by a signal is tried again.
      const ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 means the end of the file and sets no errno, hence its separate message.
      if (n <= 0)
        throw ShardError(named(path_) + ": " +
                         (n < 0 ? std::strerror(errno) : "shorter than expected"));
      return static_cast<std::size_t>(n);
    }
  }

 private:
  fs::path path_;
  int fd_;
};

// Bytes [offset, offset + length) of a file.
std::string readPart(const fs::path& path, std::uintmax_t offset, std::size_t length) {
  const PartReader file(path);
  std::string bytes(length, '\0');
  // Each pass continues where the last one stopped: if 300 of 1000 bytes arrive, the next read
  // asks for 700 at offset + 300. A length of 0 reads nothing and gives an empty string.
  for (std::size_t done = 0; done < length;)
    done += file.readAt(bytes.data() + done, length - done, offset + done);
  return bytes;
}

// Copies bytes [offset, offset + length) of `path` to `sink`, a block at a
// time: a shard's output may be far larger than memory.
void copyPart(const fs::path& path, std::uintmax_t offset, std::uintmax_t length, ByteSink& sink) {
  constexpr std::size_t blockSize = std::size_t(1) << 20;
  const PartReader file(path);
  std::string block(blockSize, '\0');
  while (length > 0) {
    // The minimum is taken in the wider type before the cast, so a length beyond size_t is not cut
    // off. The result is at most one block of 1 MiB.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(length, blockSize));
    const std::size_t n = file.readAt(block.data(), want, offset);
    sink.writeBytes(std::string_view(block.data(), n));
    offset += n;
    length -= n;
  }
}

// What one run of the whole deck prints around its rows, from the
// program's own phases: the run with an empty row range prints the report
// header and the results heading, then the stop. Nothing when the deck
// faults before its first row (every shard then faults the same way).
struct ReportFrame {
  std::optional<std::string> prefix;  // up to the results heading
  std::string suffix;                 // the stop, after the rows
  int32_t rowCount = 0;
};

// Gets the frame in three steps: the row count from reading the deck, the suffix from a small
// console of its own, and the prefix by removing that suffix from a run without rows. The deck's
// file name, without its directory, is passed to the readers.
ReportFrame renderFrame(const std::string& deckBytes, const fs::path& deckPath) {
  const std::string name = deckPath.filename().string();
  ReportFrame frame;
  try {
    frame.rowCount = readDeckText(deckBytes, name).grid.rowCount;
  } catch (const RunError& error) {
    std::string report = runErrorReport(error);
    // The report is made to fit inside a longer message: carriage returns go, and so do the line
    // ends around it.
    std::erase(report, '\r');
    while (!report.empty() && report.front() == '\n') report.erase(report.begin());
    while (!report.empty() && report.back() == '\n') report.pop_back();
    throw ShardError(named(deckPath) + ": the program cannot read this deck:\n" + report);
  }
  if (frame.rowCount < 1)
    throw ShardError(named(deckPath) + ": the deck's grid has no rows to shard");

  // The stop after a row: an owed line end, the message, the close's line end.
  {
    MemorySink sink;
    ConsoleChannel console(sink);
    console.writeRecord(" ");
    console.flush();
    // The dummy record stands for the last row. Its bytes are flushed before the position is
    // taken, so they are cut off, while the line end still owed after it falls into the suffix.
    const std::size_t start = sink.bytes().size();
    writeStopMessage(console);
    console.close();
    frame.suffix = sink.bytes().substr(start);
  }

  // The handler must be in place before the trap scope below opens, as the phases may fault at
  // once.
  installFaultHandler();
  MemorySource source(deckBytes);
  FreeFormatReader reader(source, name);
  MemorySink consoleSink, weightSink, variSink, contorSink;
  ConsoleChannel console(consoleSink);
  FileChannel weight("WEIGHT.DAT", weightSink);
  FileChannel vari("VARI.DAT", variSink);
  FileChannel contor("CONTOR.DAT", contorSink);
  RunSettings settings;
  settings.grid.rows = RowRange{1, 0};  // no row: first after last
  try {
    FaultTrapScope traps;
    runPhases(reader, {console, weight, vari, contor}, settings);
    // A fault may only have been noted during the phases; this turns it into an exception before
    // the console is closed and its text is used.
    throwIfFaulted();
    console.close();
  } catch (const FloatingPointFault&) {
    // The prefix stays unset, which tells planMerge that the deck faults before its first row. The
    // row count is already filled in, so the row ranges can still be checked.
    return frame;
  } catch (const RunError& error) {
    if (takeFault()) return frame;  // the fault came first
    throw ShardError(named(deckPath) +
                     ": the program cannot run this deck: " + error.description());
  }
  const std::string& whole = consoleSink.bytes();
  // The prefix is found by length alone, so the ending has to match first; otherwise the cut would
  // fall at the wrong place.
  if (!whole.ends_with(frame.suffix))
    throw ShardError(named(deckPath) +
                     ": the report of this deck does not end with the stop message");
  frame.prefix = whole.substr(0, whole.size() - frame.suffix.size());
  return frame;
}

struct Shard {
  fs::path directory;
  ShardManifest manifest;
};

std::string rowsText(RowRange rows) {
  return std::to_string(rows.first) + "-" + std::to_string(rows.last);
}

constexpr FaultKind faultKinds[] = {FaultKind::Invalid, FaultKind::DivideByZero,
                                    FaultKind::Overflow};

// The fault a status and report stand for, if they are one.
std::optional<FaultKind> faultOf(int status, const std::string& report) {
  for (const FaultKind kind : faultKinds) {
    const FloatingPointFault fault(kind);
    if (status == exitStatus(fault) && report == faultReport(fault)) return kind;
  }
  return std::nullopt;
}

// Leading blank lines are skipped and carriage returns dropped: "\r\nabc\r\ndef" gives "abc". Text
// with nothing but line ends gives an empty string, which callers take as no detail to show.
std::string firstLine(std::string text) {
  std::erase(text, '\r');
  std::size_t start = text.find_first_not_of('\n');
  if (start == std::string::npos) return {};
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every recorded file is there with the size the shard recorded.
void checkSizes(const Shard& shard) {
  for (const std::string_view name : recordedFileNames) {
    const fs::path file = shard.directory / name;
    const auto recorded = shard.manifest.sizes.find(std::string(name));
    if (recorded == shard.manifest.sizes.end())
      throw ShardError(named(shard.directory) + ": the shard recorded no " + std::string(name) +
                       " (its run did not create it)");
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    // Tested before the sizes are compared, because file_size returns the largest possible value
    // on failure, not a real size.
    if (error) throw ShardError(named(file) + ": missing (" + error.message() + ")");
    if (size != recorded->second)
      throw ShardError(named(file) + ": " + std::to_string(size) + " bytes, but the shard wrote " +
                       std::to_string(recorded->second) +
                       (size < recorded->second ? " (cut short)" : ""));
  }
}

}  // namespace

MergeOptions parseMerge(std::span<const std::string> arguments) {
  const companion::ParsedArguments parsed = companion::parseArguments(mergeOptions, arguments);
  MergeOptions options;
  options.request = companion::requestOf(parsed);
  // A request for help or the version returns before the operands are checked, so it works without
  // any shard directory.
  if (options.request != companion::CommandRequest::Run) return options;
  constexpr std::string_view operands[] = {"SHARD_DIR"};
  companion::checkOperands(parsed, operands, -1);
  for (const std::string& operand : parsed.operands) options.shards.emplace_back(operand);
  return options;
}

std::string mergeHelp() {
  return "Usage: cokmap-merge SHARD_DIR...\n"
         "Joins the shards of one run (made by cokmap-shard, given in row order) into\n"
         "exactly what one run of the whole grid gives: the console output on standard\n"
         "output, TEMP.DAT, WEIGHT.DAT, VARI.DAT and CONTOR.DAT created in the current\n"
         "directory, the error report on standard error and the run's exit status.\n"
         "Shards that cannot be merged are named on standard error; the exit status is\n"
         "then 2 and nothing is created.\n\n" +
         companion::optionHelp(mergeOptions);
}

namespace {

std::vector<Shard> readShards(const std::vector<fs::path>& directories) {
  // Later steps rely on this: commonDeckFrame takes the first shard without checking, and
  // planMerge ends by using a prefix that only a completed shard has proved to exist.
  if (directories.empty()) throw ShardError("no shard directories given");
  std::vector<Shard> shards;
  for (const fs::path& directory : directories) {
    const fs::path manifest = directory / manifestName;
    if (!fs::exists(manifest))
      throw ShardError(named(directory) + ": not a shard directory (no " +
                       std::string(manifestName) + " file)");
    shards.push_back({directory, readManifest(manifest)});
  }
  return shards;
}

// One deck, byte for byte: the frame of its report.
ReportFrame commonDeckFrame(const std::vector<Shard>& shards) {
  const Shard& first = shards.front();
  const fs::path deckPath = first.directory / first.manifest.deckName;
  const std::string deckBytes = readWholeFile(deckPath);
  for (const Shard& shard : shards) {
    if (&shard == &first) continue;
    if (shard.manifest.deckName != first.manifest.deckName ||
        readWholeFile(shard.directory / shard.manifest.deckName) != deckBytes)
      throw ShardError(named(shard.directory) + ": a shard of another deck (its " +
                       shard.manifest.deckName + " differs from " + named(deckPath) + ")");
  }
  return renderFrame(deckBytes, deckPath);
}

// Rows 1 to the last, each once, in order.
void checkRowsCovered(const std::vector<Shard>& shards, int32_t rowCount) {
  // Holds the row the next shard must start at. For a grid of 10 rows, shards 1-4 and 5-10 take it
  // from 1 to 5 to 11, which is the row count plus one. A second shard of 6-10 would leave row 5
  // missing, and one of 4-10 would overlap.
  int32_t expected = 1;
  for (const Shard& shard : shards) {
    const RowRange rows = shard.manifest.rows;
    if (rows.first != expected) {
      const std::string what = rows.first > expected
                                   ? "rows " + std::to_string(expected) + "-" +
                                         std::to_string(rows.first - 1) + " are missing before it"
                                   : "it overlaps the shard before it";
      throw ShardError(named(shard.directory) + ": holds rows " + rowsText(rows) + ", but " + what);
    }
    if (rows.last > rowCount)
      throw ShardError(named(shard.directory) + ": holds rows " + rowsText(rows) +
                       ", beyond the grid's " + std::to_string(rowCount) + " rows");
    expected = rows.last + 1;
  }
  if (expected != rowCount + 1)
    throw ShardError("rows " + std::to_string(expected) + "-" + std::to_string(rowCount) +
                     " of the grid are in none of the shards (the last one given ends at row " +
                     std::to_string(expected - 1) + ")");
}

// The shard's recorded end: a run that ended by itself, completed or
// stopped by a floating-point fault.
ShardStatus endedRun(const Shard& shard) {
  const std::string name = named(shard.directory);
  const fs::path statusPath = shard.directory / statusName;
  if (!fs::exists(statusPath)) throw ShardError(name + ": no status file (the shard has not run)");
  const ShardStatus status = readStatus(statusPath);
  if (status.state == ShardStatus::State::Running)
    throw ShardError(
        name + ": still running" +
        (status.pid > 0 ? " (pid " + std::to_string(status.pid) + ")" : std::string()) +
        ", or stopped without recording its end: run the shard again");
  if (status.state == ShardStatus::State::Signalled)
    throw ShardError(name + ": interrupted by signal " + std::to_string(status.signal) +
                     " (status " + std::to_string(status.status) + "): run the shard again");
  const bool faultStatus = std::any_of(
      std::begin(faultKinds), std::end(faultKinds),
      [&](FaultKind kind) { return status.status == exitStatus(FloatingPointFault(kind)); });
  if (status.status != 0 && !faultStatus) {
    std::string line;
    try {
      // The line only adds detail to the message below, so an unreadable error file must not
      // replace the real failure.
      line = firstLine(readWholeFile(shard.directory / consoleErrName));
    } catch (const ShardError&) {
    }
    throw ShardError(name + ": the program failed with status " + std::to_string(status.status) +
                     (line.empty() ? std::string() : ": " + line));
  }
  return status;
}

}  // namespace

// The deck and the row ranges are checked over all shards first, even those that a fault will
// leave out. The loop then checks each shard's end and files, and stops at the first fault, so
// shards after it are not checked for either.
MergePlan planMerge(const std::vector<fs::path>& directories) {
  const std::vector<Shard> shards = readShards(directories);
  const ReportFrame frame = commonDeckFrame(shards);
  checkRowsCovered(shards, frame.rowCount);

  MergePlan plan;
  const std::size_t prefixSize = frame.prefix ? frame.prefix->size() : 0;
  for (std::size_t k = 0; k < shards.size(); ++k) {
    const Shard& shard = shards[k];
    const std::string name = named(shard.directory);
    const ShardStatus status = endedRun(shard);
    checkSizes(shard);
    const fs::path out = shard.directory / consoleOutName;
    const std::uintmax_t outSize = shard.manifest.sizes.at(std::string(consoleOutName));
    const std::string errors = readWholeFile(shard.directory / consoleErrName);
    const std::optional<FaultKind> fault = faultOf(status.status, errors);

    if (status.status == 0 && errors.empty() && frame.prefix) {
      const std::size_t frameSize = prefixSize + frame.suffix.size();
      // The size is tested first, as the subtraction on the next line would wrap around for an
      // output shorter than the frame.
      if (outSize < frameSize || readPart(out, 0, prefixSize) != *frame.prefix ||
          readPart(out, outSize - frame.suffix.size(), frame.suffix.size()) != frame.suffix)
        throw ShardError(named(out) +
                         ": not the report of this deck's run (its header or its stop differs)");
      // Keeps just the rows: with a prefix of 200 bytes, a suffix of 40 and an output of 1000, the
      // piece starts at 200 and is 760 long. The prefix and suffix are written once for the whole
      // run.
      plan.console.push_back({out, prefixSize, outSize - frameSize});
      plan.shardsUsed.push_back(shard.directory);
      continue;
    }
    if (fault && (frame.prefix || k == 0)) {
      // The fault ends the run here. Before the first row it came in the
      // header's phases, which every shard shares: the first shard's output
      // is then the whole run's.
      if (frame.prefix && (outSize < prefixSize || readPart(out, 0, prefixSize) != *frame.prefix))
        throw ShardError(named(out) + ": not the report of this deck's run (its header differs)");
      // The piece runs to the end of the file, since a faulted run prints no stop to cut off; the
      // plan's suffix stays empty for the same reason. Without a prefix the size is 0 and the
      // whole output is taken.
      plan.console.push_back({out, prefixSize, outSize - prefixSize});
      plan.shardsUsed.push_back(shard.directory);
      plan.errorReport = errors;
      plan.status = status.status;
      plan.consolePrefix = frame.prefix.value_or("");
      return plan;
    }
    if (status.status == 0 && !errors.empty())
      throw ShardError(name + ": completed, but wrote to its standard error: " + firstLine(errors));
    // A completed shard with an empty error report gets here only when the frame has no prefix:
    // the deck faulted at once when run here, but not in the shard.
    if (status.status == 0 || fault)
      throw ShardError(
          name +
          ": its run does not match this deck's (the deck faults before the first row; "
          "the shard " +
          (fault ? "faulted later" : "did not fault") + ")");
    const std::string line = firstLine(errors);
    throw ShardError(name + ": the program failed with status " + std::to_string(status.status) +
                     (line.empty() ? ", without a fault report" : ": " + line));
  }
  // Reached only when every shard completed, which needs a prefix, so the dereference holds.
  plan.consolePrefix = *frame.prefix;
  plan.consoleSuffix = frame.suffix;
  return plan;
}

int carryOut(const MergePlan& plan, ByteSink& output, ByteSink& error) {
  std::vector<std::unique_ptr<DescriptorSink>> files;
  try {
    // Created exclusively, in the program's order, before anything is
    // written: an existing file stops the merged run as it stops the run.
    for (const std::string_view name : resultFileNames)
      files.push_back(createNewFile(std::string(name)));
    output.writeBytes(plan.consolePrefix);
    for (const MergePlan::Piece& piece : plan.console)
      copyPart(piece.file, piece.offset, piece.length, output);
    output.writeBytes(plan.consoleSuffix);
    // Starts at 1: the first result file is created but nothing is copied into it. Each of the
    // others is the shards' files joined whole, in row order.
    for (std::size_t f = 1; f < resultFileNames.size(); ++f) {
      for (const fs::path& shard : plan.shardsUsed) {
        const fs::path file = shard / resultFileNames[f];
        copyPart(file, 0, fs::file_size(file), *files[f]);
      }
    }
  } catch (const RunError& failure) {
    error.writeBytes(runErrorReport(failure));
    // A failure to create or write a file is reported here as the program reports it and becomes
    // the exit status, so it does not reach runMerge as an exception.
    return exitStatus(failure);
  }
  files.clear();
  error.writeBytes(plan.errorReport);
  return plan.status;
}

// Brings the different failures of planning under ShardError, so that the caller has one type to
// handle. The plan is complete before carryOut starts, which is why a refused shard leaves no
// result files behind.
int runMerge(const MergeOptions& options, ByteSink& console, ByteSink& consoleErrors) {
  try {
    return carryOut(planMerge(options.shards), console, consoleErrors);
  } catch (const ShardError& failure) {
    throw ShardError(std::string(failure.what()) + "\nNothing was merged.");
  } catch (const fs::filesystem_error& failure) {
    throw ShardError(failure.what());
  } catch (const RunError& failure) {
    throw ShardError(failure.fileName() + ": " + failure.description());
  }
}

// The two pairs of outputs stay apart: the frame gets the streams for its own messages, while the
// lambda hands the byte sinks to the job, so the merged bytes do not pass through the streams.
int mergeMain(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
              ByteSink& console, ByteSink& consoleErrors) {
  return companion::runInFrame(
      "cokmap-merge", arguments, parseMerge, mergeHelp,
      [&](const MergeOptions& options) { return runMerge(options, console, consoleErrors); }, out,
      err);
}

}  // namespace cokmap::cluster
