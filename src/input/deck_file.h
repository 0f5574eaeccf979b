#pragma once
// An input deck read from a file by name, as the program reads it: the same
// file layer, the same reader, the same tables and the same error reports.
// For the companion commands, which report a deck the program could not
// read with the program's own words.

#include <string>

#include "model/deck_tables.h"

namespace cokmap {

// Opens `path` for reading only and reads the whole deck. Throws RunError
// (core/run_error.h) as the program would: 6416 for a missing file, the
// reader's and the deck's own failures otherwise; `path` is the name the
// report gives.
InputDeck readDeckFile(const std::string& path);

}  // namespace cokmap
