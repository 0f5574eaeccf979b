/*
 * Words the catalogue as text: findingListing goes through it once for the widest code and again
 * to write the entries in aligned columns.
 */
#include "findings/finding_catalogue.h"

#include <algorithm>

#include "findings/findings.h"

namespace cokmap::findings {

std::string severityRange(const FindingEntry& entry) {
  std::string text = severityWord(entry.severity);
  // Error to Note takes two steps, ", " before Warning and " or " before Note; equal severities
  // take none.
  for (int s = int(entry.severity) + 1; s <= int(entry.mildest); ++s)
    text += std::string(s == int(entry.mildest) ? " or " : ", ") + severityWord(Severity(s));
  return text;
}

std::string findingListing() {
  std::size_t width = 0;
  for (const FindingEntry& e : findingCatalogue()) width = std::max(width, e.code.size());
  std::string text;
  for (const FindingEntry& e : findingCatalogue()) {
    std::string code(e.code);
    code.resize(width, ' ');
    text += code + "  " + severityRange(e) + ": " + std::string(e.meaning) + "\n";
    if (!e.mend.empty())
      text += std::string(width + 2, ' ') + "mend: " + std::string(e.mend) + "\n";
  }
  return text;
}

}  // namespace cokmap::findings
