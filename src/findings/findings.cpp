/*
 * Collects the findings of a check and renders them as a text report or as JSON. Both ways of
 * adding one end in the same overload, which holds the severity and the advice against the
 * catalogue entry before anything is stored. The formatters then walk the list in the order it was
 * filled and count it by severity for their closing summary, so one list gives the same findings
 * and totals in either form.
 */
#include "findings/findings.h"

#include <sstream>
#include <stdexcept>

#include "companion/json_writer.h"
#include "companion/number_format.h"

namespace cokmap::findings {

const char* severityWord(Severity severity) {
  switch (severity) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Note: return "note";
  }
  // Reached only by a value outside the enumerators, which then reads as the mildest word.
  return "note";
}

Finding& Findings::add(FindingCode code, std::string message, std::optional<std::string> advice) {
  return add(code.entry().severity, code, std::move(message), std::move(advice));
}

Finding& Findings::add(Severity severity, FindingCode code, std::string message,
                       std::optional<std::string> advice) {
  const FindingEntry& entry = code.entry();
  // The entry's own severity is the grave end of its range and `mildest` the other, so this test
  // relies on graver severities comparing lower. Both checks come before the list grows: a throw
  // leaves it as it was.
  if (severity < entry.severity || severity > entry.mildest)
    throw std::logic_error("finding " + std::string(entry.code) + " made as " +
                           severityWord(severity) + ", outside its catalogue entry's " +
                           severityRange(entry));
  // Empty advice is let through even where the entry's mend is empty too, so noAdvice can be given
  // for any code.
  if (advice && !advice->empty() && *advice == entry.mend)
    throw std::logic_error("finding " + std::string(entry.code) +
                           " repeats its catalogue entry's advice: leave it to the entry");
  // The reference returned points into the vector. Fill in line, points or values through it
  // before the next add or keep, which may move the elements.
  Finding& finding = findings_.emplace_back();
  finding.severity = severity;
  finding.code = std::string(entry.code);
  finding.message = std::move(message);
  // Absent advice takes the entry's mend, while an empty string stays empty and so suppresses it.
  finding.advice = advice ? std::move(*advice) : std::string(entry.mend);
  return finding;
}

int32_t Findings::count(Severity severity) const {
  int32_t n = 0;
  for (const Finding& f : findings_) n += f.severity == severity;
  return n;
}

bool Findings::has(const std::string& code) const { return find(code) != nullptr; }

// Gives the earliest finding with this code. The pointer lasts only until the list next grows.
const Finding* Findings::find(const std::string& code) const {
  for (const Finding& f : findings_)
    if (f.code == code) return &f;
  return nullptr;
}

std::string formatNumber(double value, int digits) { return companion::formatReal(value, digits); }

std::string deckNumber(double value) { return formatNumber(value, 7); }

namespace {

std::string plural(int32_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

std::string formatLine(const Finding& f, const std::string& deckName) {
  std::string line = deckName;
  if (f.line > 0) line += ":" + std::to_string(f.line);
  line += ": ";
  line += severityWord(f.severity);
  line += ": ";
  line += f.message;
  if (!f.advice.empty()) line += " -- " + f.advice;
  return line + " [" + f.code + "]";
}

std::string formatText(const Findings& findings, const std::string& deckName) {
  std::string out;
  for (const Finding& f : findings.all()) out += formatLine(f, deckName) + "\n";
  // Written for an empty list as well: "deck: 0 errors, 0 warnings, 0 notes".
  out += deckName + ": " + plural(findings.count(Severity::Error), "error") + ", " +
         plural(findings.count(Severity::Warning), "warning") + ", " +
         plural(findings.count(Severity::Note), "note") + "\n";
  return out;
}

std::string formatJson(const Findings& findings, const std::string& deckName) {
  std::ostringstream out;
  companion::JsonWriter json(out);
  json.beginObject().key("deck").value(deckName).key("findings").beginArray();
  for (const Finding& f : findings.all()) {
    json.beginObject();
    json.key("severity").value(severityWord(f.severity));
    json.key("code").value(f.code);
    json.key("message").value(f.message);
    json.key("advice").value(f.advice);
    // Places and figures that don't apply are left out rather than written as 0 or empty, so a
    // script must test for these keys. The four keys above are present in every finding, advice
    // possibly as "".
    if (f.line > 0) json.key("line").value(f.line);
    if (f.variable > 0) json.key("variable").value(f.variable);
    if (f.pair.first > 0)
      json.key("pair").beginArray().value(f.pair.first).value(f.pair.second).endArray();
    if (!f.points.empty()) {
      json.key("points").beginArray();
      for (const int32_t p : f.points) json.value(p);
      json.endArray();
    }
    if (!f.values.empty()) {
      json.key("values").beginObject();
      for (const auto& [name, number] : f.values) json.key(name).value(number);
      json.endObject();
    }
    json.endObject();
  }
  json.endArray();
  json.key("summary")
      .beginObject()
      .key("errors")
      .value(findings.count(Severity::Error))
      .key("warnings")
      .value(findings.count(Severity::Warning))
      .key("notes")
      .value(findings.count(Severity::Note))
      .endObject();
  json.endObject();
  json.finish();
  return out.str();
}

}  // namespace cokmap::findings
