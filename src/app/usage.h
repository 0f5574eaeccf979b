#pragma once
// What `cokmap --help` and `cokmap --version` print instead of a run.

#include <optional>
#include <span>
#include <string>

namespace cokmap {

// The text to print on standard output instead of running, when the first
// argument is exactly "--help" or "--version" and no file of that name
// exists: a file named --help is still read as a deck.
std::optional<std::string> informationRequested(std::span<const std::string> arguments);

}  // namespace cokmap
