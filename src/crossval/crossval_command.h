#pragma once
// The command cokmap-cv: its options, its parser and the job, callable
// without a process.
//
//   cokmap-cv [options] DECK
//
// Reads DECK with the program's reader, validates every sampled value by
// leaving it out (leave_one_out.h), writes the table (cv_table.h) and one
// picture per variable, and prints the summary (summary.h). Outputs appear
// whole or not at all, and an existing one is kept unless --force.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "companion/command_frame.h"
#include "grid/neighbourhood_policy.h"
#include "variants/variant_options.h"

namespace cokmap::crossval {

enum class SummaryFormat { Text, Json };

struct CrossValidationOptions {
  companion::CommandRequest request = companion::CommandRequest::Run;
  std::string deck;
  std::filesystem::path output = "cv.csv";
  bool keepOthers = false;  // one value at a time, the point's others kept
  SummaryFormat format = SummaryFormat::Text;
  bool pictures = true;
  bool check = true;  // run the check's analysis of the deck first (--no-check: false)
  bool force = false;
  bool quiet = false;  // no progress line
  int32_t threads = 1;
  std::vector<std::string> names;  // --names: the variables' names, over the deck's
  NeighbourhoodPolicy policy;      // --per-variable, --max-distance, --min-points
  // --drift, --no-drift, --mean, --block (variants/variant_options.h): with
  // none, the deck's drift if it records one, else ordinary co-kriging.
  variants::VariantRequest variant;
  // --holdout: validate at these points instead of leaving the deck's out;
  // their X and Y fields (both empty: the point geometry).
  std::string holdout;
  std::string holdoutX;
  std::string holdoutY;
};

// Parses the arguments after the program name. Throws
// companion::UsageError for an unknown option, a bad value, a missing or
// second DECK. `threads` is the thread count (from COKMAP_THREADS).
CrossValidationOptions parseCrossValidation(std::span<const std::string> arguments,
                                            int32_t threads = 1);

std::string crossValidationHelp();

// The pictures' names: beside the table, its stem, "-", the variable's
// number, ".png" (cv.csv gives cv-1.png, cv-2.png, ...).
std::vector<std::filesystem::path> picturePaths(const std::filesystem::path& table, int32_t nv);

// The job: writes the outputs and the summary on `out`, notes on `notes`.
// Throws companion::CommandError: with exitFindings for a deck the check
// finds errors in (check::DeckRejected) or a point whose estimate faults
// (nothing written), with exitUsage for a deck that cannot be read or
// validated, or an output that cannot be written.
void runCrossValidation(const CrossValidationOptions& options, std::ostream& out,
                        std::ostream& notes);

// The whole command in the companions' frame. For main and tests.
int crossValidationMain(std::span<const std::string> arguments, int32_t threads, std::ostream& out,
                        std::ostream& err);

}  // namespace cokmap::crossval
