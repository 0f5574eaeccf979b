#pragma once
// Opening the run's files, the file-name prompt and the stop.
//
// Names are used as given, relative to the current directory; device names
// such as CON or PRN are ordinary file names.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "textio/byte_stream.h"
#include "textio/channel.h"

namespace cokmap {

// Creates `name` exclusively (status new) for writing. Throws RunError for
// ": OPEN(" name: 6415 when it exists (the file is left as it is), 6416 when
// its directory cannot be found, 6414 when access is denied, 6417 for too
// many open files, 6412 otherwise.
std::unique_ptr<DescriptorSink> createNewFile(const std::string& name);

// Opens an existing input deck for reading only; the same error numbers,
// 6416 when it does not exist (nothing is created). `cutTo`, when not 0, is
// the length the name given was cut to; a failure's description says so.
std::unique_ptr<DescriptorSource> openDeck(const std::string& name, std::size_t cutTo = 0);

// The first 79 characters of the argument with blanks removed at both ends.
std::string deckNameFromArgument(std::string_view argument);

// 79 when deckNameFromArgument(argument) left out more than blanks at the
// end, else 0.
std::size_t deckNameCut(std::string_view argument);

// Asks on the console for the name of channel `channel` until the reply is
// not blank: "File name missing or blank - please enter file name", CR LF,
// "UNIT 5? ", then one line of `input` (its line end removed, cut to 78
// bytes, trimmed). The end of `input` throws RunError 6501 for
// ": READ(CON)". `cutTo`, when given, receives 78 when the cut left out
// more than blanks, else 0.
std::string promptForFileName(ConsoleChannel& console, ByteSource& input, int channel,
                              std::size_t* cutTo = nullptr);

}  // namespace cokmap
