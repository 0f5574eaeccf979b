#pragma once
// cokmap-check: is a deck sound before it is run? The deck is read by the
// program's own reader and tables; the findings cover the model of
// coregionalization, the deck's shape, the data, the neighbourhood and the
// grid, and parameters the program takes without a word.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "check/deck_shape.h"
#include "companion/command_frame.h"
#include "findings/findings.h"
#include "lmc/coregionalization.h"
#include "lmc/coregionalization_report.h"
#include "model/deck_tables.h"

namespace cokmap::check {

class ProgramModel;

enum class OutputFormat { Text, Json };

struct CheckSettings {
  // Grids with more nodes are judged on this many nodes drawn at random.
  int32_t nodeSample = 20000;
  // Data covariance matrices of more unknowns (point-variable values) are
  // judged on a random subset of points of at most this many unknowns.
  int32_t exactLimit = 2500;
  // The seed of both random draws, so that a check is repeatable.
  uint64_t seed = 20240601;
  // Threads that survey the grid nodes; the findings do not depend on it.
  int32_t threads = 1;
  // The survey's neighbourhoods: 0 the deck's rule, else each variable's
  // own this many nearest samples (--per-variable).
  int32_t perVariable = 0;
};

struct CheckOptions {
  companion::CommandRequest request = companion::CommandRequest::Run;
  std::string deckPath;
  OutputFormat format = OutputFormat::Text;
  CheckSettings settings;
  bool listModels = false;
  bool listFindings = false;
};

// The program's model catalogue as a table: code, name, gstat's name, when
// the model can fault.
std::string modelListing();

struct CheckResult {
  findings::Findings findings;
  bool readable = false;
  std::string readFailure;  // the program's report when the deck could not be read
  int exitStatus = 0;       // 0 no error, 1 errors, 2 the deck could not be read
};

// The whole check of a deck whose text is `text`; `name` names it in the
// findings and the program's reports.
CheckResult checkDeckText(const std::string& text, const std::string& name,
                          const CheckSettings& settings);
// The same for a deck file, opened by the program's own file layer.
CheckResult checkDeckFile(const std::string& path, const CheckSettings& settings);

// Whether a variable or a pair has the Linear model, which has no
// covariance proper: its matrices need not be positive definite.
bool hasLinearEntry(const InputDeck& deck);

// The separate groups of checks.
void checkParameters(const InputDeck& deck, const DeckLayout& layout, findings::Findings& findings);
void checkDataCovariance(const ProgramModel& model, const CheckSettings& settings,
                         findings::Findings& findings);
void checkData(const ProgramModel& model, const DeckLayout& layout, findings::Findings& findings);
void checkNeighbourhood(const ProgramModel& model, const CheckSettings& settings,
                        findings::Findings& findings);
// Values wider than the fixed fields they print in (field_width_checks.cpp).
// `names`, when given, name the variables beside their numbers.
void checkFieldWidths(const InputDeck& deck, findings::Findings& findings,
                      std::span<const std::string> names = {});

std::string renderResult(const CheckResult& result, const std::string& deckName,
                         OutputFormat format);

// The command. parseCheck throws companion::UsageError for a misuse;
// runCheck prints the findings (or the model or finding listing) on `out` and the
// program's own report of a deck it cannot read on `err`, and gives the
// exit status. checkMain's `threads` survey the grid (from COKMAP_THREADS).
CheckOptions parseCheck(std::span<const std::string> arguments);
std::string checkHelp();
int runCheck(const CheckOptions& options, std::ostream& out, std::ostream& err);
int checkMain(std::span<const std::string> arguments, int32_t threads, std::ostream& out,
              std::ostream& err);

}  // namespace cokmap::check
