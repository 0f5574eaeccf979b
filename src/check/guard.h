#pragma once
// The check as the guard of the steps after it. The commands that use a
// deck (the map, the cross-validation, the deck maker on the deck it has
// just written) run the check's analysis first: a deck with an error-level
// finding makes maps and cross-validations that look plausible and are
// wrong, so those steps stop with the findings in the check's own form.

#include <stdexcept>
#include <string>
#include <string_view>

#include "check/check.h"
#include "companion/command_error.h"
#include "companion/exit_codes.h"

namespace cokmap::check {

// A deck the check finds errors in. what() is one line for the command's
// prefix ("DECK: the check finds 2 errors: nothing written ...") followed by
// the error findings, one a line, as cokmap-check prints them.
class DeckRejected : public companion::CommandError {
 public:
  explicit DeckRejected(const std::string& message)
      : CommandError(message, companion::exitFindings) {}
};

// The error-level findings of `result`, one a line in the check's text form
// (without its summary line); empty when there is none.
std::string errorLines(const CheckResult& result, const std::string& deckName);

// Runs the check on the deck file at `path`. Throws DeckRejected when it
// finds errors; `consequence` completes its first line ("nothing written;
// --no-check maps anyway"). A deck the program cannot read passes: the
// command's own reader reports it in the program's words.
void requireSoundDeck(const std::string& path, std::string_view consequence,
                      const CheckSettings& settings = {});

}  // namespace cokmap::check
