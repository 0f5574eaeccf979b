#pragma once
// Quoting for the batch scripts and the commands cokmap-slurm prints.

#include <string>

namespace cokmap::cluster {

// The text as one shell word, in single quotes where needed.
std::string shellQuoted(const std::string& text);

}  // namespace cokmap::cluster
