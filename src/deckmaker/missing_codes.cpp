/*
 * Turns the text of --nodata into one optional code per variable, blanks the values that equal
 * their code to NaN, and words the messages about zeros and outliers that may be codes not yet
 * declared. The refusal and the warnings both part a variable's values with splitAtZero, judge the
 * zeros with noneNearZero and take their advice from nodataCure. They read the table as it stands,
 * so applyNodata has to run first: values it blanked no longer count, and its counts, kept as
 * NodataUse::taken, tell which codes a suggested option must repeat.
 */
#include "deckmaker/missing_codes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>

#include "check/far_values.h"
#include "companion/number_format.h"
#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

std::string number(double value) { return companion::formatReal(value, 8); }

// The first rows named in a message, and how many more there are.
constexpr std::size_t shownRows = 5;

// Seven rows give the first five labels and " and 2 more"; five or fewer are all listed.
std::string rowList(const std::vector<std::string>& rows) {
  std::string text;
  for (std::size_t i = 0; i < rows.size() && i < shownRows; ++i)
    text += (i > 0 ? ", " : "") + rows[i];
  if (rows.size() > shownRows) text += " and " + std::to_string(rows.size() - shownRows) + " more";
  return text;
}

// Compared as a 32-bit real, so a double too small for one, such as 1e-50, counts as zero too, as
// does -0.0.
bool isZero(double value) { return static_cast<float>(value) == 0.0f; }

// Variable k's values that are not missing, parted into the zeros (the
// rows that hold them) and the others (with the samples that hold them).
struct ZeroSplit {
  // Equals zeros.size() + others.size(), the total that the messages quote in "3 of 12 values".
  int64_t count = 0;
  std::vector<std::string> zeros;
  std::vector<double> others;
  // Parallel to others: holders[i] holds others[i]. The pointers go into the table's samples, so a
  // split must not outlive the table or a change to its sample vector.
  std::vector<const Sample*> holders;
};

ZeroSplit splitAtZero(const SampleTable& table, int k) {
  ZeroSplit split;
  for (const Sample& s : table.samples) {
    const double v = s.values[static_cast<std::size_t>(k)];
    if (SampleTable::missing(v)) continue;
    ++split.count;
    if (isZero(v)) {
      split.zeros.push_back(s.label);
    } else {
      split.others.push_back(v);
      split.holders.push_back(&s);
    }
  }
  return split;
}

// No other value near zero: zero lies outside the other values' span, by
// more than a tenth of it and more than five of their mean spacings (0
// beside 1, 2, 3 and 4 is a value like them).
bool noneNearZero(const std::vector<double>& others) {
  // With every value zero there is nothing to compare with; callers also rely on this to read the
  // minimum and maximum only of a list that has some.
  if (others.empty()) return false;
  const auto [low, high] = std::minmax_element(others.begin(), others.end());
  // The distance from zero to the nearest other value, when all lie on one side. Values on both
  // sides give -1, which can never exceed the threshold, as that is at least 0.
  const double gap = *low > 0 ? *low : (*high < 0 ? -*high : -1.0);
  const double span = *high - *low;
  // For 100, 110 and 120 the span is 20 and the spacing 10, so the gap of 100 exceeds max(2, 50)
  // and zero stands apart. For 1, 2, 3 and 4 the gap of 1 does not exceed max(0.3, 5). A single
  // other value has span and spacing 0, so any gap passes.
  const double spacing = others.size() > 1 ? span / double(others.size() - 1) : 0.0;
  return gap > std::max(0.1 * span, 5 * spacing);
}

// The --vars list with variable k replaced by `item`.
std::string varsWith(const SampleTable& table, int k, const std::string& item) {
  std::string list;
  for (int j = 0; j < table.variableCount(); ++j)
    list += (j > 0 ? "," : "") + (j == k ? item : table.names[static_cast<std::size_t>(j)]);
  return list;
}

// Missing values are NaN, which equals nothing, so they never count as holding the code.
bool holds(const SampleTable& table, int k, double code) {
  return std::any_of(table.samples.begin(), table.samples.end(), [&](const Sample& s) {
    return s.values[static_cast<std::size_t>(k)] == code;
  });
}

// A code given that took values stays; --nodata gives one per variable.
std::optional<double> codeInUse(const NodataUse& use, int k) {
  const auto kk = static_cast<std::size_t>(k);
  // A count list shorter than the variables means no code is in use for the rest; a code that
  // matched no value is dropped from suggestions.
  if (kk < use.taken.size() && use.taken[kk] > 0) return nodataOf(use.given, k);
  return std::nullopt;
}

// How to take `code` as variable k's missing value: the option, or, when
// the variable's own code took values already, what to write in the source.
std::string nodataCure(const SampleTable& table, const NodataUse& use, int k, double code) {
  // If -9999 already took values of this variable and 0 is now suspected, no option can express
  // both, so the advice turns to editing the source.
  if (const auto own = codeInUse(use, k); own && *own != code)
    return "write them as empty fields or NA (--nodata gives one code per variable, and " +
           number(*own) + " is this one's)";
  return "give " + nodataOption(table, use, k, code);
}

}  // namespace

NodataCodes parseNodata(const std::string& text) {
  NodataCodes codes;
  std::string item;
  std::istringstream stream(text);
  while (std::getline(stream, item, ',')) {
    if (item == "none" || item == "None") {
      // An empty entry keeps the place, so that later codes still line up with their variables.
      codes.emplace_back();
      continue;
    }
    double value = 0;
    if (!parseNumber(item, value))
      throw DeckError("--nodata: \"" + item + "\" is neither a number nor none (in \"" + text +
                      "\")");
    codes.emplace_back(value);
  }
  // getline yields no item after a final comma and none for empty text, so "-9999," would
  // otherwise pass as a single code for every variable.
  if (text.empty() || text.back() == ',')
    throw DeckError("--nodata: a value is missing in \"" + text + "\"");
  return codes;
}

std::optional<double> nodataOf(const NodataCodes& codes, int k) {
  if (codes.empty()) return std::nullopt;
  // A single entry, even an empty one, applies to every variable; only longer lists are indexed by
  // k.
  if (codes.size() == 1) return codes.front();
  return k < static_cast<int>(codes.size()) ? codes[static_cast<std::size_t>(k)] : std::nullopt;
}

void checkNodataCount(const NodataCodes& codes, int variables) {
  if (codes.size() > 1 && codes.size() != static_cast<std::size_t>(variables))
    throw DeckError("--nodata: " + std::to_string(codes.size()) +
                    " codes given; give one for every variable or one per variable (" +
                    std::to_string(variables) + "), none for a variable without one");
}

// Changes the table in place. Values missing beforehand are not counted, so each count is the
// number of values its code really removed.
std::vector<int64_t> applyNodata(SampleTable& table, const NodataCodes& codes) {
  std::vector<int64_t> counts(static_cast<std::size_t>(table.variableCount()), 0);
  for (int k = 0; k < table.variableCount(); ++k) {
    const std::optional<double> code = nodataOf(codes, k);
    if (!code) continue;
    for (Sample& s : table.samples) {
      double& v = s.values[static_cast<std::size_t>(k)];
      // The deck holds 32-bit reals: a code read as a double or as the
      // deck's real is the same code.
      if (!SampleTable::missing(v) &&
          (v == *code || static_cast<float>(v) == static_cast<float>(*code))) {
        v = std::numeric_limits<double>::quiet_NaN();
        ++counts[static_cast<std::size_t>(k)];
      }
    }
  }
  return counts;
}

// Builds a full list first and shortens it if it can. Take three variables, k = 1 and code 0, with
// -9999 in use for the first: the result is "--nodata -9999,0,0", or "--nodata -9999,0,none" if
// the third variable has true zeros that must survive.
std::string nodataOption(const SampleTable& table, const NodataUse& use, int k, double code) {
  std::vector<std::optional<double>> codes;
  for (int j = 0; j < table.variableCount(); ++j) {
    if (j == k) {
      codes.emplace_back(code);
    } else if (const auto own = codeInUse(use, j)) {
      codes.push_back(own);
    } else {
      // A variable without a value `code` may as well have it.
      codes.push_back(holds(table, j, code) ? std::nullopt : std::optional<double>(code));
    }
  }
  // An empty entry differs from any number, so one "none" is enough to force the list form.
  const bool one =
      std::all_of(codes.begin(), codes.end(), [&](const auto& c) { return c == code; });
  if (one) return "--nodata " + number(code);
  std::string list;
  for (std::size_t j = 0; j < codes.size(); ++j)
    list += (j > 0 ? "," : "") + (codes[j] ? number(*codes[j]) : std::string("none"));
  return "--nodata " + list;
}

std::string shiftedVariable(const std::string& name, double constant) {
  // Anything but letters, digits and underscores is taken for an expression and gets parentheses,
  // so that the constant is added to its whole result. The cast is needed because isalnum is
  // undefined for negative char values.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
  return (plain ? name : "(" + name + ")") + "+" + number(constant);
}

std::optional<std::string> zeroRefusal(const SampleTable& table, int k, const NodataUse& use,
                                       const std::string& why) {
  const auto kk = static_cast<std::size_t>(k);
  const ZeroSplit split = splitAtZero(table, k);
  const std::vector<std::string>& rows = split.zeros;
  const int64_t values = split.count;
  if (rows.empty()) return std::nullopt;
  const std::vector<double>& others = split.others;
  const bool isolated = noneNearZero(others);
  // The constant is the power of ten above the largest magnitude. For 3.5 and -40 that is 40,
  // whose logarithm floors to 1, giving 100: -40 becomes 60 and 0 becomes 100.
  double largest = 0;
  for (double v : others) largest = std::max(largest, std::fabs(v));
  // The round constant that makes every value positive.
  const double constant = std::pow(10.0, std::floor(std::log10(std::max(largest, 1e-30))) + 1);
  const std::string& name = table.names[kk];
  const std::string shift = "shift the variable so that none is 0 (--vars " +
                            varsWith(table, k, shiftedVariable(name, constant)) + "; subtract " +
                            number(constant) + " from its estimates)";
  const std::string cure = nodataCure(table, use, k, 0);
  std::string message = table.source + ", " + name + ": " + std::to_string(rows.size()) + " of " +
                        std::to_string(values) + " values are 0 (" + rowList(rows) +
                        "), and the deck is undersampled (" + why +
                        "), which reads a 0 as a missing value. ";
  // A third or more, in whole numbers: 4 zeros of 12 values are many, 4 of 13 are not.
  const bool many = 3 * int64_t(rows.size()) >= values;
  if (many || isolated) {
    // The list may be empty here, when every value is 0. Both iterators are then the end and must
    // not be read; only the isolated case reads them, and it requires other values.
    const auto [low, high] = std::minmax_element(others.begin(), others.end());
    const std::string evidence =
        others.empty() ? std::string("every value is 0")
        : isolated     ? "no other value lies near 0: the rest lie from " + number(*low) + " to " +
                         number(*high)
                   : std::to_string(rows.size()) + " of " + std::to_string(values) + " values";
    message += "The zeros look like a missing-value code (" + evidence + "): " + cure +
               " to take them as missing (empty fields, NA and NaN are missing already); " +
               "only if the zeros are true values, " + shift;
  } else {
    // Few zeros among values near them are probably data, so the shift comes first here and the
    // missing-value cure second.
    message += "If the zeros are true values, " + shift + "; if they mark missing values, " + cure;
  }
  return message;
}

std::vector<std::string> missingCodeWarnings(const SampleTable& table, bool undersampled,
                                             const NodataUse& use) {
  std::vector<std::string> lines;
  const int nv = table.variableCount();
  for (int k = 0; k < nv; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    // Zeros are judged on their own, below.
    const ZeroSplit split = splitAtZero(table, k);
    const std::vector<double>& values = split.others;
    const std::vector<const Sample*>& holders = split.holders;
    const std::vector<std::string>& zeros = split.zeros;
    const int64_t count = split.count;
    const std::string where = "warning: " + table.source + ", " + table.names[kk] + ": ";
    // The indices refer to the non-zero values and thus equally to holders, which supplies the row
    // labels.
    const check::FarValues far = check::farValues(values);
    if (!far.indices.empty()) {
      std::vector<std::string> rows;
      bool oneCode = true;
      for (std::size_t i : far.indices) {
        rows.push_back(holders[i]->label + " (" + number(values[i]) + ")");
        // One option can take the far values only if all are exactly equal; 9999 and 8888 together
        // lead to the advice to blank them in the source.
        oneCode = oneCode && values[i] == values[far.indices.front()];
      }
      lines.push_back(where + std::to_string(far.indices.size()) + " of " + std::to_string(count) +
                      (far.indices.size() == 1 ? " values lies" : " values lie") +
                      " far outside the rest (quartiles " + number(far.lowerQuartile) + " and " +
                      number(far.upperQuartile) + "): " + rowList(rows) +
                      "; if they mark missing values, " +
                      (oneCode ? nodataCure(table, use, k, values[far.indices.front()])
                               : std::string("write them as empty fields or NA")) +
                      "; else check them");
    }
    // In an undersampled deck a zero is refused on its own.
    if (undersampled) continue;
    // Passing noneNearZero also guarantees a non-empty list for the minimum and maximum read next.
    if (zeros.empty() || !noneNearZero(values)) continue;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    lines.push_back(where + std::to_string(zeros.size()) + " of " + std::to_string(count) +
                    " values are 0, far from every other (" + number(*low) + " to " +
                    number(*high) + "): " + rowList(zeros) + "; if 0 marks a missing value, " +
                    nodataCure(table, use, k, 0) + "; else they are data");
  }
  return lines;
}

}  // namespace cokmap::deckmaker
