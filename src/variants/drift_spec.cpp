/*
 * Turns drift option texts into a list of terms for each variable, and such lists back into
 * options. parseDrift takes off the variable number, parseTerms cuts the rest at its commas and
 * parseTerm reads one term, each refusing bad text with the whole option quoted. Once the options
 * are applied, covariates are merged by name to find one given two rasters. Writing and parsing
 * share one table of coordinate spellings, so the two directions agree.
 */
#include "variants/drift_spec.h"

#include <algorithm>
#include <stdexcept>

namespace cokmap::variants {

namespace {

struct CoordinateTerm {
  std::string_view text;
  DriftKind kind;
};
constexpr CoordinateTerm coordinateTerms[] = {
    {"x", DriftKind::X},   {"y", DriftKind::Y},   {"x2", DriftKind::XX},
    {"xy", DriftKind::XY}, {"y2", DriftKind::YY},
};

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

[[noreturn]] void refuse(std::string_view option, const std::string& why) {
  throw std::invalid_argument("--drift '" + std::string(option) + "': " + why);
}

DriftTerm parseTerm(std::string_view option, std::string_view text) {
  for (const CoordinateTerm& c : coordinateTerms)
    if (text == c.text) return {c.kind, "", ""};
  // Only the first equals sign splits, so a=b=c.tif is covariate a with raster b=c.tif; without
  // one the whole text is the name.
  const std::size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  if (name.empty() || !std::all_of(name.begin(), name.end(), isNameCharacter) ||
      (name[0] >= '0' && name[0] <= '9'))
    refuse(option, "'" + std::string(text) +
                       "' is not a term (x, y, x2, xy, y2, or a covariate NAME or NAME=RASTER)");
  DriftTerm term{DriftKind::Covariate, std::string(name), ""};
  if (equals != std::string_view::npos) {
    term.raster = std::string(text.substr(equals + 1));
    if (term.raster.empty()) refuse(option, "covariate '" + term.name + "' names no raster");
  }
  return term;
}

std::vector<DriftTerm> parseTerms(std::string_view option, std::string_view list) {
  std::vector<DriftTerm> terms;
  std::size_t start = 0;
  // The bound includes list.size() so that an empty list, or the place after a trailing comma,
  // yields an empty term and is refused: for "x," the second pass starts at 2, the size.
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view text = list.substr(start, comma - start);
    if (text.empty()) refuse(option, "an empty term");
    DriftTerm term = parseTerm(option, text);
    // Covariates clash by name alone, so elev,elev=dem.tif is refused although the two terms
    // differ.
    for (const DriftTerm& t : terms)
      if (t.kind == term.kind && (term.kind != DriftKind::Covariate || t.name == term.name))
        refuse(option, "'" + termText(term) + "' is given twice");
    terms.push_back(std::move(term));
    start = comma + 1;
  }
  return terms;
}

}  // namespace

bool DriftSpec::empty() const {
  return std::all_of(terms.begin(), terms.end(), [](const auto& t) { return t.empty(); });
}

std::vector<DriftTerm> DriftSpec::covariates() const {
  std::vector<DriftTerm> found;
  for (const auto& variable : terms)
    for (const DriftTerm& term : variable) {
      if (term.kind != DriftKind::Covariate) continue;
      auto same = std::find_if(found.begin(), found.end(),
                               [&](const DriftTerm& f) { return f.name == term.name; });
      if (same == found.end())
        found.push_back(term);
      else if (same->raster.empty())
        same->raster = term.raster;
    }
  return found;
}

DriftSpec parseDrift(std::span<const std::string> options, int32_t variableCount) {
  DriftSpec spec;
  // A negative count becomes 0 before the cast, which would turn it into a huge size.
  spec.terms.resize(static_cast<std::size_t>(std::max(variableCount, 0)));
  for (const std::string& option : options) {
    std::string_view list = option;
    int32_t variable = 0;  // every variable
    const std::size_t colon = list.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view number = list.substr(0, colon);
      // At most two digits reach stoi, so it cannot overflow. A 0 passes here but fails the range
      // test below, which keeps 0 free to mean every variable.
      if (number.empty() || number.size() > 2 ||
          !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        refuse(option, "'" + std::string(number) + "' is not a variable number");
      variable = std::stoi(std::string(number));
      if (variable < 1 || variable > variableCount)
        refuse(option, "variable " + std::to_string(variable) + " is not in the deck (1 to " +
                           std::to_string(variableCount) + ")");
      list = list.substr(colon + 1);
    }
    const std::vector<DriftTerm> terms = parseTerms(option, list);
    // Replaces the list rather than adding to it: x,y followed by 2:elev leaves variable 2 with
    // elev alone.
    for (int32_t k = 1; k <= variableCount; ++k)
      if (variable == 0 || variable == k) spec.terms[static_cast<std::size_t>(k - 1)] = terms;
  }
  // One covariate, one raster, whichever variables name it.
  const std::vector<DriftTerm> covariates = spec.covariates();
  // Runs after all options are applied, so a raster in an overridden list does not count. A bare
  // name agrees with whichever raster was found.
  for (const auto& variable : spec.terms)
    for (const DriftTerm& term : variable)
      for (const DriftTerm& c : covariates)
        if (term.kind == DriftKind::Covariate && c.name == term.name && !term.raster.empty() &&
            term.raster != c.raster)
          throw std::invalid_argument("--drift: covariate '" + c.name +
                                      "' is given two rasters, '" + c.raster + "' and '" +
                                      term.raster + "'");
  return spec;
}

std::string termText(const DriftTerm& term) {
  for (const CoordinateTerm& c : coordinateTerms)
    if (term.kind == c.kind) return std::string(c.text);
  return term.raster.empty() ? term.name : term.name + "=" + term.raster;
}

std::vector<std::string> driftOptions(const DriftSpec& spec) {
  auto listText = [](const std::vector<DriftTerm>& terms) {
    std::string text;
    for (const DriftTerm& term : terms) text += (text.empty() ? "" : ",") + termText(term);
    return text;
  };
  std::vector<std::string> options;
  if (spec.empty()) return options;
  // Rasters are compared too, so elev beside elev=dem.tif is written per variable. front() exists
  // because an empty spec has already returned.
  const bool same = std::all_of(spec.terms.begin(), spec.terms.end(),
                                [&](const auto& t) { return t == spec.terms.front(); });
  if (same) return {listText(spec.terms.front())};
  // A variable without terms gets no option, and parseDrift then leaves its list empty.
  for (std::size_t k = 0; k < spec.terms.size(); ++k)
    if (!spec.terms[k].empty())
      options.push_back(std::to_string(k + 1) + ":" + listText(spec.terms[k]));
  return options;
}

}  // namespace cokmap::variants
