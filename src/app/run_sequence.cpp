#include "app/run_sequence.h"

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "app/row_range.h"
#include "app/run_phases.h"
#include "app/usage.h"
#include "core/fault_trap.h"
#include "core/run_error.h"
#include "core/run_interrupted.h"
#include "input/deck_file.h"
#include "textio/channel.h"
#include "textio/file_layer.h"
#include "textio/free_format_reader.h"

namespace cokmap {
namespace {

constexpr int deckChannel = 5;

// The channels of one run; they are closed together at the stop or after a
// failure, and only the files that were opened exist.
struct RunChannels {
  explicit RunChannels(ByteSink& standardOutput) : console(standardOutput) {}

  ConsoleChannel console;
  std::unique_ptr<DescriptorSource> deck;
  std::unique_ptr<DescriptorSink> tempSink;
  std::unique_ptr<DescriptorSink> weightSink;
  std::unique_ptr<DescriptorSink> variSink;
  std::unique_ptr<DescriptorSink> contorSink;
  std::optional<FileChannel> weight;
  std::optional<FileChannel> vari;
  std::optional<FileChannel> contor;

  // Closes every channel even when one fails, then throws the first
  // failure.
  void closeAll() {
    std::optional<RunError> failure;
    auto close = [&failure](Channel& channel) {
      try {
        channel.close();
      } catch (const RunError& error) {
        if (!failure) failure = error;
      }
    };
    if (weight) close(*weight);
    if (vari) close(*vari);
    if (contor) close(*contor);
    close(console);
    if (failure) throw *failure;
  }
};

// The deck's name, and the length it was cut to when the text given was
// longer (0 when nothing but blanks was left out).
std::string nameTheDeck(std::span<const std::string> arguments, RunChannels& channels,
                        ByteSource& input, std::size_t& cutTo) {
  std::string name;
  cutTo = 0;
  if (!arguments.empty()) {
    name = deckNameFromArgument(arguments.front());
    cutTo = deckNameCut(arguments.front());
  }
  if (name.empty()) name = promptForFileName(channels.console, input, deckChannel, &cutTo);
  return name;
}

// The grid's row count, read ahead from the deck when it is a regular file
// (a second reading gives the same tables); nothing when it is not, or when
// the deck cannot be read, which the run itself then reports.
std::optional<int32_t> rowCountAhead(const std::string& deckName) {
  struct stat status {};
  if (::stat(deckName.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::optional<int32_t> rowCount;
  try {
    rowCount = readDeckFile(deckName).grid.rowCount;
    throwIfFaulted();
  } catch (const RunError&) {
    rowCount.reset();
  } catch (const FloatingPointFault&) {
    rowCount.reset();
  }
  takeFault();  // one the reader ran into after a failure of its own
  return rowCount;
}

void run(std::span<const std::string> arguments, RunChannels& channels, ByteSource& input,
         RunSettings settings) {
  // A shard's rows are checked before any output file is created: the text
  // first, then, once the deck is named, the grid's extent.
  if (settings.rowRange) settings.grid.rows = parseRowRange(*settings.rowRange);
  std::size_t cutTo = 0;
  const std::string deckName = nameTheDeck(arguments, channels, input, cutTo);
  channels.deck = openDeck(deckName, cutTo);
  channels.deck->stopOn(settings.grid.stopRequest);
  if (!settings.grid.rows.everyRow())
    if (const auto rowCount = rowCountAhead(deckName)) checkRowRange(settings.grid.rows, *rowCount);

  // Channels 1 to 4, each created exclusively, in this order.
  channels.tempSink = createNewFile("TEMP.DAT");
  channels.weightSink = createNewFile("WEIGHT.DAT");
  channels.weight.emplace("WEIGHT.DAT", *channels.weightSink);
  channels.variSink = createNewFile("VARI.DAT");
  channels.vari.emplace("VARI.DAT", *channels.variSink);
  channels.contorSink = createNewFile("CONTOR.DAT");
  channels.contor.emplace("CONTOR.DAT", *channels.contorSink);

  FreeFormatReader reader(*channels.deck, deckName);
  runPhases(reader, {channels.console, *channels.weight, *channels.vari, *channels.contor},
            settings);
  throwIfFaulted();
  channels.closeAll();
}

// After a failure the records already finished are still written out; a
// second failure while doing so cannot be reported any more.
void closeAfterFailure(RunChannels& channels) {
  try {
    channels.closeAll();
  } catch (const RunError&) {
  }
}

}  // namespace

int runProgram(std::span<const std::string> arguments, StandardStreams streams,
               const RunSettings& settings) {
  // Asked for help or the version: print it, touch nothing else.
  if (const std::optional<std::string> text = informationRequested(arguments)) {
    try {
      streams.output.writeBytes(*text);
      return 0;
    } catch (const RunError& error) {
      streams.error.writeBytes(runErrorReport(error));
      return exitStatus(error);
    }
  }
  RunChannels channels(streams.output);
  // A failure that came after a floating-point fault (the operations after
  // it run masked, see core/fault_trap.h) is the fault's: it is what stops
  // the run.
  auto faultReported = [&](const FloatingPointFault& fault) {
    closeAfterFailure(channels);
    streams.error.writeBytes(faultReport(fault));
    return exitStatus(fault);
  };
  try {
    run(arguments, channels, streams.input, settings);
    return 0;
  } catch (const RunError& error) {
    if (const std::optional<FaultKind> fault = takeFault())
      return faultReported(FloatingPointFault(*fault));
    closeAfterFailure(channels);
    streams.error.writeBytes(runErrorReport(error));
    return exitStatus(error);
  } catch (const FloatingPointFault& fault) {
    return faultReported(fault);
  } catch (const RunInterrupted& stop) {
    if (const std::optional<FaultKind> fault = takeFault())
      return faultReported(FloatingPointFault(*fault));
    // Closed as after a failure; but when the close itself fails, the files
    // no longer hold what the stop message would say, and the failure is
    // what is reported.
    try {
      channels.closeAll();
    } catch (const RunError& error) {
      streams.error.writeBytes(runErrorReport(error));
      return exitStatus(error);
    }
    streams.error.writeBytes(interruptReport(stop));
    return exitStatus(stop);
  } catch (...) {
    if (const std::optional<FaultKind> fault = takeFault())
      return faultReported(FloatingPointFault(*fault));
    throw;
  }
}

}  // namespace cokmap
