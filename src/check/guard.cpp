/*
 * Turns a deck's error findings into an exception that stops the calling step: requireSoundDeck
 * runs the check, counts the errors and throws with the lines errorLines formats.
 */
#include "check/guard.h"

namespace cokmap::check {

using findings::Finding;
using findings::Findings;
using findings::formatText;
using findings::Severity;

std::string errorLines(const CheckResult& result, const std::string& deckName) {
  Findings errors;
  for (const Finding& f : result.findings.all())
    if (f.severity == Severity::Error) errors.keep(f);
  if (errors.all().empty()) return {};
  std::string text = formatText(errors, deckName);
  // The summary line counts only the errors picked here: it is left out.
  text.pop_back();
  // With the final newline gone, rfind finds the break before the summary; the + 1 keeps that
  // break, so the returned text still ends in a newline.
  text.erase(text.rfind('\n') + 1);
  return text;
}

void requireSoundDeck(const std::string& path, std::string_view consequence,
                      const CheckSettings& settings) {
  const CheckResult result = checkDeckFile(path, settings);
  if (!result.readable) return;
  const int32_t errors = result.findings.count(Severity::Error);
  if (errors == 0) return;
  std::string text = path + ": the check (cokmap-check) finds " + std::to_string(errors) +
                     (errors == 1 ? " error" : " errors") + ": " + std::string(consequence) + "\n" +
                     errorLines(result, path);
  // Drops the newline that errorLines leaves after its last finding.
  text.pop_back();
  throw DeckRejected(text);
}

}  // namespace cokmap::check
