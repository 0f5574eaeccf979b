/*
 * Stores the findings that the checks report and writes them out as plain text lines or as one
 * JSON object. Checks append through add and complete the entry through the reference it returns;
 * the two formatters then walk the findings in stored order and close with totals per severity.
 * Numbers pass through formatNumber, so the output does not change with the locale.
 */
#include "check/findings.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace cokmap::check {

const char* severityWord(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Note:
      return "note";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new severity lacks a case.
  return "note";
}

// Sets only the four common fields. Callers set others, such as variable and values, through the
// returned reference straight after the call.
Finding& Findings::add(Severity severity, std::string code, std::string message,
                       std::string advice) {
  Finding& finding = findings_.emplace_back();
  finding.severity = severity;
  finding.code = std::move(code);
  finding.message = std::move(message);
  finding.advice = std::move(advice);
  return finding;
}

int32_t Findings::count(Severity severity) const {
  int32_t n = 0;
  for (const Finding& f : findings_) n += f.severity == severity;
  return n;
}

bool Findings::has(const std::string& code) const { return find(code) != nullptr; }

// With several findings of one code the first stored is returned; null means there is none.
const Finding* Findings::find(const std::string& code) const {
  for (const Finding& f : findings_)
    if (f.code == code) return &f;
  return nullptr;
}

// `digits` counts significant digits, not decimals: with 6, 1234567 gives 1.23457e+06. It must
// stay small enough for sign, digits and exponent to fit the 64 characters, as the conversion's
// error code is not looked at.
std::string formatNumber(double value, int digits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // std::to_chars never consults the locale.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  return std::string(buffer, result.ptr);
}

namespace {

std::string plural(int32_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string jsonNumber(double value) {
  // JSON has no infinities or NaN.
  if (!std::isfinite(value)) return "null";
  return formatNumber(value, 9);
}

}  // namespace

std::string formatText(const Findings& findings, const std::string& deckName) {
  std::string out;
  for (const Finding& f : findings.all()) {
    out += deckName;
    // Lines count from 1; zero means that the finding belongs to no single line.
    if (f.line > 0) out += ":" + std::to_string(f.line);
    out += ": ";
    out += severityWord(f.severity);
    out += ": ";
    out += f.message;
    if (!f.advice.empty()) out += " -- " + f.advice;
    out += " [" + f.code + "]\n";
  }
  out += deckName + ": " + plural(findings.count(Severity::Error), "error") + ", " +
         plural(findings.count(Severity::Warning), "warning") + ", " +
         plural(findings.count(Severity::Note), "note") + "\n";
  return out;
}

std::string formatJson(const Findings& findings, const std::string& deckName) {
  std::string out = "{\n  \"deck\": ";
  appendJsonString(out, deckName);
  out += ",\n  \"findings\": [";
  bool first = true;
  for (const Finding& f : findings.all()) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"severity\": ";
    appendJsonString(out, severityWord(f.severity));
    out += ", \"code\": ";
    appendJsonString(out, f.code);
    out += ", \"message\": ";
    appendJsonString(out, f.message);
    out += ", \"advice\": ";
    appendJsonString(out, f.advice);
    // Line, variable and pair are left out unless positive, and empty lists are left out too, so
    // readers must treat these keys as optional. Advice is written even when empty.
    if (f.line > 0) out += ", \"line\": " + std::to_string(f.line);
    if (f.variable > 0) out += ", \"variable\": " + std::to_string(f.variable);
    if (f.pair.first > 0)
      out += ", \"pair\": [" + std::to_string(f.pair.first) + ", " +
             std::to_string(f.pair.second) + "]";
    if (!f.points.empty()) {
      out += ", \"points\": [";
      for (std::size_t i = 0; i < f.points.size(); ++i)
        out += (i ? ", " : "") + std::to_string(f.points[i]);
      out += "]";
    }
    if (!f.values.empty()) {
      out += ", \"values\": {";
      for (std::size_t i = 0; i < f.values.size(); ++i) {
        if (i) out += ", ";
        appendJsonString(out, f.values[i].first);
        out += ": " + jsonNumber(f.values[i].second);
      }
      out += "}";
    }
    out += "}";
  }
  // With no findings `first` is still true and the array closes at once as [].
  out += first ? "],\n" : "\n  ],\n";
  out += "  \"summary\": {\"errors\": " + std::to_string(findings.count(Severity::Error)) +
         ", \"warnings\": " + std::to_string(findings.count(Severity::Warning)) +
         ", \"notes\": " + std::to_string(findings.count(Severity::Note)) + "}\n}\n";
  return out;
}

}  // namespace cokmap::check
