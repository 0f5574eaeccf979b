// Arbitrary bytes as a deck for cokmap-check's whole analysis (the deck's
// layout, lint of its parameters, the model's legality, the data and the
// neighbourhood, the grid), through the command's own checkDeckText with
// its default settings, and the findings rendered as text and as JSON.
// checkDeckText reports a deck it cannot read in its result: any
// exception, crash or hang is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "check/check.h"

using namespace cokmap::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const CheckResult result = checkDeckText(text, "deck.dat", CheckSettings{});
  renderResult(result, "deck.dat", OutputFormat::Text);
  renderResult(result, "deck.dat", OutputFormat::Json);
  return 0;
}
