/*
 * Writes a drift and its covariate values as comment text for a deck and reads them back. The text
 * is found again in what the deck's layout leaves unread: options on the control record,
 * NAME=VALUE words on the data records. Relative raster paths are rewritten from the deck's
 * directory when recorded and joined to it when read, so that deck and rasters can move together.
 * Covariates with no recorded value are then sampled from their rasters.
 */
#include "variants/deck_drift.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "companion/number_format.h"
#include "input/deck_layout.h"

namespace cokmap::variants {
namespace {

constexpr std::string_view commentHead = "variograms of the residuals of ";

// The options the control record's words give: each `--drift ` starts one
// that runs to the next or to the end of the words.
std::vector<std::string> recordedOptions(std::string_view words) {
  std::vector<std::string> options;
  std::size_t at = words.find(deckDriftMark);
  while (at != std::string_view::npos) {
    const std::size_t start = at + deckDriftMark.size();
    // An option ends only at a blank followed by the mark, so it may hold blanks itself, as a
    // raster path can. From `--drift a --drift b` come `a` and `b`.
    const std::size_t next = words.find(" " + std::string(deckDriftMark), start);
    std::string_view option =
        words.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // Trailing blanks, or the CR of a CRLF line end, would otherwise become part of a raster path
    // that ends the option.
    while (!option.empty() &&
           (option.back() == ' ' || option.back() == '\t' || option.back() == '\r'))
      option.remove_suffix(1);
    options.emplace_back(option);
    at = next == std::string_view::npos ? next : next + 1;
  }
  return options;
}

// Comma and semicolon separate words too, so `elev=12.5,slope=3` gives two of them.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r'; }

// `spec` with each covariate's raster path mapped by `path` for the deck
// at `deckPath`.
template <typename PathMap>
DriftSpec withRasterPaths(DriftSpec spec, const std::string& deckPath, PathMap path) {
  for (auto& variable : spec.terms)
    for (DriftTerm& term : variable)
      if (term.kind == DriftKind::Covariate && !term.raster.empty())
        term.raster = path(term.raster, deckPath);
  return spec;
}

}  // namespace

std::string rasterPathForDeck(const std::string& raster, const std::string& deckPath) {
  namespace fs = std::filesystem;
  const fs::path given(raster);
  if (raster.empty() || given.is_absolute()) return raster;
  // Both directories as they really are, so that a path through a linked
  // directory's ".." still leads to the raster.
  const auto realDirectory = [](const fs::path& file) {
    const fs::path directory = file.parent_path();
    return fs::weakly_canonical(fs::absolute(directory.empty() ? fs::path(".") : directory));
  };
  const fs::path deckDirectory = realDirectory(deckPath);
  // Only the directory is resolved; a raster that is itself a link keeps its own name.
  const fs::path target = realDirectory(given) / given.filename();
  // A path that would climb to the root is the absolute one spelled so
  // that it breaks as soon as the deck moves: the two share no directory.
  const auto top = [](const fs::path& p) {
    const fs::path below = p.relative_path();
    return below.empty() ? fs::path() : *below.begin();
  };
  // A deck in /work/x and a raster in /data/y differ in their first directory, so the absolute
  // path is recorded.
  if (deckDirectory.root_name() != target.root_name() || top(deckDirectory).empty() ||
      top(deckDirectory) != top(target))
    return target.string();
  return target.lexically_relative(deckDirectory).string();
}

std::string rasterPathFromDeck(const std::string& recorded, const std::string& deckPath) {
  namespace fs = std::filesystem;
  const fs::path path(recorded);
  if (recorded.empty() || path.is_absolute()) return recorded;
  const fs::path joined = fs::path(deckPath).parent_path() / path;
  // The shorter spelling only where it names the same directory: a ".."
  // after a linked directory leads elsewhere than dropping both.
  const fs::path normal = joined.lexically_normal();
  // With an error code, equivalent does not throw when a directory is missing; it returns false
  // and the joined path is kept.
  std::error_code error;
  if (normal != joined &&
      fs::equivalent(normal.parent_path().empty() ? "." : normal.parent_path(),
                     joined.parent_path().empty() ? "." : joined.parent_path(), error))
    return normal.string();
  return joined.string();
}

std::string driftComment(const DriftSpec& spec, const std::string& deckPath) {
  const std::vector<std::string> options =
      driftOptions(withRasterPaths(spec, deckPath, rasterPathForDeck));
  if (options.empty()) return {};
  std::string text(commentHead);
  for (std::size_t i = 0; i < options.size(); ++i) {
    // recordedOptions would split such an option in two when the deck is read.
    if (options[i].find(" " + std::string(deckDriftMark)) != std::string::npos)
      throw std::invalid_argument("--drift '" + options[i] + "': a raster path with '" +
                                  std::string(deckDriftMark) +
                                  "' in it cannot be recorded in the deck");
    text += (i > 0 ? " " : "") + std::string(deckDriftMark) + options[i];
  }
  return text;
}

// NaN values are left out, and driftOfDeckText leaves NaN where a word is missing, so the two
// agree. Names or values beyond the shorter span are ignored.
std::string covariateComment(std::span<const std::string> names, std::span<const double> values) {
  std::string text;
  for (std::size_t c = 0; c < names.size() && c < values.size(); ++c) {
    if (std::isnan(values[c])) continue;
    text += (text.empty() ? "" : " ") + names[c] + "=" + companion::formatRoundTrip(values[c]);
  }
  return text;
}

// `name` is both the label in messages and the deck's path, to which relative raster paths are
// joined.
DeckDrift driftOfDeckText(const std::string& text, const std::string& name) {
  const DeckLayout layout = mapDeck(text, name);
  DeckDrift drift;
  drift.variableCount = layout.variableCount;
  std::vector<std::string> options;
  // Should there be several control records, the options of the last one hold.
  for (const RecordMap& record : layout.records)
    if (record.kind == DeckRecord::Control) options = recordedOptions(record.unread);
  try {
    drift.spec =
        withRasterPaths(parseDrift(options, drift.variableCount), name, rasterPathFromDeck);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(name + ": the drift its comments record: " + e.what());
  }
  std::vector<std::string> covariates;
  for (const DriftTerm& c : drift.spec.covariates()) covariates.push_back(c.name);
  for (const RecordMap& record : layout.records)
    if (record.kind == DeckRecord::Data) ++drift.pointCount;
  drift.covariates.values.assign(covariates.size(),
                                 std::vector<double>(static_cast<std::size_t>(drift.pointCount),
                                                     std::numeric_limits<double>::quiet_NaN()));
  if (covariates.empty()) return drift;
  for (const RecordMap& record : layout.records) {
    if (record.kind != DeckRecord::Data) continue;
    const std::string_view words = record.unread;
    // Ordinals count from 1 and must not exceed pointCount, as the table is indexed without a
    // check.
    const std::size_t point = static_cast<std::size_t>(record.ordinal - 1);
    // Each NAME=VALUE word of the comment, for the covariates of the drift.
    std::size_t at = 0;
    while (at < words.size()) {
      while (at < words.size() && isBlank(words[at])) ++at;
      std::size_t end = at;
      while (end < words.size() && !isBlank(words[end])) ++end;
      const std::string_view word = words.substr(at, end - at);
      // Moved on before the `continue` below, so the loop ends whatever the word is.
      at = end;
      const std::size_t equals = word.find('=');
      // Ordinary words of a comment are passed over, and so are names that are not covariates of
      // the drift. A name given twice keeps its last value.
      if (equals == std::string_view::npos) continue;
      for (std::size_t c = 0; c < covariates.size(); ++c) {
        if (word.substr(0, equals) != covariates[c]) continue;
        const auto value = companion::parseReal(word.substr(equals + 1));
        if (!value)
          throw std::invalid_argument(name + ", line " + std::to_string(record.lastLine) +
                                      ": covariate " + covariates[c] + ": '" +
                                      std::string(word.substr(equals + 1)) + "' is not a number");
        drift.covariates.values[c][point] = *value;
      }
    }
  }
  return drift;
}

CovariateTable deckCovariates(const DeckDrift& drift, std::span<const CovariatePoint> points,
                              const std::string& deckCrs, std::vector<std::string>* warnings) {
  std::vector<CovariateField> fields;
  const std::vector<DriftTerm> covariates = drift.spec.covariates();
  for (std::size_t c = 0; c < covariates.size() && c < drift.covariates.values.size(); ++c) {
    const std::vector<double>& recorded = drift.covariates.values[c];
    // Nothing recorded at any point leaves the covariate to its raster. One recorded at some
    // points only stays a field, so dataCovariates throws at the first gap instead of mixing in
    // raster values.
    if (std::all_of(recorded.begin(), recorded.end(), [](double v) { return std::isnan(v); }))
      continue;
    fields.push_back({covariates[c].name, recorded});
  }
  return dataCovariates(drift.spec, points, fields, deckCrs, warnings);
}

DeckDrift readDeckDrift(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(path + ": cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  return driftOfDeckText(text.str(), path);
}

}  // namespace cokmap::variants
