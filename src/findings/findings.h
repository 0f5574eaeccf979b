#pragma once
// What the check found: one finding per line of the report, each with its
// severity, a stable code for scripts, what was found and where, and what
// to do about it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "findings/finding_catalogue.h"

namespace cokmap::findings {

const char* severityWord(Severity severity);

struct Finding {
  Severity severity = Severity::Note;
  std::string code;                                    // e.g. "decimal-comma"
  std::string message;                                 // what was found, and where
  std::string advice;                                  // what to do about it; may be empty
  int32_t line = 0;                                    // deck line, 0 when none applies
  int32_t variable = 0;                                // 1-based, 0 when none
  std::pair<int32_t, int32_t> pair{0, 0};              // (i, j) when a pair is named
  std::vector<int32_t> points;                         // 1-based point numbers named
  std::vector<std::pair<std::string, double>> values;  // figures, for scripts
};

// A finding's advice is its catalogue entry's mend, the one the manual
// page gives. A call site gives advice of its own only for what is
// particular to the case (a count, a name, a figure that says what to
// write), and noAdvice where the entry's would repeat what an earlier
// finding said or the finding only informs. A call site that gives the
// entry's own mend again is a mistake of the check (std::logic_error).
inline constexpr const char* noAdvice = "";

class Findings {
 public:
  // A finding of the severity its catalogue entry gives.
  Finding& add(FindingCode code, std::string message,
               std::optional<std::string> advice = std::nullopt);
  // A finding whose severity depends on how much it touches: `severity`
  // must lie within its entry's range (std::logic_error otherwise).
  Finding& add(Severity severity, FindingCode code, std::string message,
               std::optional<std::string> advice = std::nullopt);
  // A finding made for another report, as it is (some of another list's).
  void keep(const Finding& finding) { findings_.push_back(finding); }
  const std::vector<Finding>& all() const { return findings_; }
  int32_t count(Severity severity) const;
  bool has(const std::string& code) const;
  const Finding* find(const std::string& code) const;

 private:
  std::vector<Finding> findings_;
};

// Number text that does not depend on the locale: `digits` significant
// digits, shortest form.
std::string formatNumber(double value, int digits = 6);
// A value in the deck's own terms (a parameter, a coordinate, a sample
// value, a distance in its units) in 7 significant digits: the deck holds
// it in single precision, which carries about 7, so values that differ
// there print apart.
std::string deckNumber(double value);

// One finding's line of the text report, without its newline.
std::string formatLine(const Finding& finding, const std::string& deckName);
// The text report: one line per finding, then the summary line.
std::string formatText(const Findings& findings, const std::string& deckName);
// The same findings as a JSON document.
std::string formatJson(const Findings& findings, const std::string& deckName);

}  // namespace cokmap::findings
