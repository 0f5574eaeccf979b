#pragma once
// An input deck read from a file by name, or from text in memory, as the
// program reads it: the same reader, the same tables and the same error
// reports. For the companion commands, which report a deck the program
// could not read with the program's own words.

#include <string>
#include <string_view>

#include "model/deck_tables.h"

namespace cokmap {

// Opens `path` for reading only and reads the whole deck. Throws RunError
// (core/run_error.h) as the program would: 6416 for a missing file, the
// reader's and the deck's own failures otherwise; `path` is the name the
// report gives.
InputDeck readDeckFile(const std::string& path);

// The same reader over `text` in memory (a deck composed or received
// whole), `name` standing for the file in the reports. Throws RunError as
// readDeckFile does.
InputDeck readDeckText(std::string_view text, const std::string& name);

}  // namespace cokmap
