/*
 * Turns the variant options into a VariantRequest and spells one back as text. parseVariantOptions
 * reads the options from the parsed arguments, passes the structured values through split,
 * parseSides and parseDiscretisation, and throws a UsageError at the first value or combination it
 * cannot accept. --block is read before the two options that refine it, because they write into
 * the BlockRequest it creates. variantClause goes the other way for the means and the block.
 */
#include "variants/variant_options.h"

#include <cmath>

#include "companion/number_format.h"
#include "variants/variant.h"

namespace cokmap::variants {

namespace {

companion::UsageError refuse(std::string_view option, const std::string& value,
                             const std::string& why) {
  return companion::UsageError("invalid value '" + value + "' for --" + std::string(option) + " (" +
                               why + ")");
}

// Keeps empty pieces: "40x" gives "40" and "", and an empty text gives one empty piece. The result
// therefore has at least one element and callers may read front().
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // On the last piece end is npos, so the length passed exceeds what is left and substr stops at
    // the end of the text. After a trailing separator start equals text.size(), which substr
    // accepts and answers with an empty piece.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// "W" or "WxH": two positive finite numbers.
std::pair<double, double> parseSides(const std::string& text) {
  const std::vector<std::string> sides = split(text, 'x');
  if (sides.size() > 2 || sides.front().empty())
    throw refuse(blockOption.longName, text, "a width, or WIDTHxHEIGHT");
  double values[2] = {0, 0};
  for (size_t i = 0; i < sides.size(); ++i) {
    double value = 0;
    try {
      value = companion::parseRealOption(blockOption.longName, sides[i]);
    } catch (const companion::UsageError&) {
      // The new error quotes the whole option text and the form expected, not the single piece
      // that failed to parse.
      throw refuse(blockOption.longName, text, "a width, or WIDTHxHEIGHT");
    }
    // The negated comparison also refuses NaN, for which value > 0 is false; isfinite then refuses
    // infinity.
    if (!(value > 0) || !std::isfinite(value))
      throw refuse(blockOption.longName, text, "the sides must be positive");
    values[i] = value;
  }
  // "40" gives 40 by 40, "40x20" a width of 40 and a height of 20.
  return {values[0], sides.size() == 2 ? values[1] : values[0]};
}

constexpr int32_t mostBlockPoints = BlockSupport::largestDiscretisation;

// Follows parseSides with whole numbers and an upper bound: "8" gives 8 by 8, "8x2" gives 8 across
// and 2 down, and "8x2x1" is refused by its count before a piece is parsed.
std::pair<int32_t, int32_t> parseDiscretisation(const std::string& text) {
  const std::vector<std::string> counts = split(text, 'x');
  const std::string range = "N or NxM, each from 1 to " + std::to_string(mostBlockPoints);
  if (counts.size() > 2) throw refuse(blockPointsOption.longName, text, range);
  int32_t values[2] = {0, 0};
  for (size_t i = 0; i < counts.size(); ++i) {
    int value = 0;
    try {
      value = companion::parseIntegerOption(blockPointsOption.longName, counts[i]);
    } catch (const companion::UsageError&) {
      throw refuse(blockPointsOption.longName, text, range);
    }
    if (value < 1 || value > mostBlockPoints) throw refuse(blockPointsOption.longName, text, range);
    values[i] = value;
  }
  return {values[0], counts.size() == 2 ? values[1] : values[0]};
}

}  // namespace

VariantRequest parseVariantOptions(const companion::ParsedArguments& parsed) {
  VariantRequest request;
  request.drift = parsed.all(driftOption.longName);
  for (const std::string& drift : request.drift)
    if (drift.empty()) throw companion::UsageError("--drift needs terms (x,y or NAME=RASTER)");
  request.noDrift = parsed.has(noDriftOption.longName);
  if (request.noDrift && !request.drift.empty())
    throw companion::UsageError("--no-drift and --drift contradict each other: give one");
  if (const auto means = parsed.last(meanOption.longName)) {
    for (const std::string& item : split(*means, ',')) {
      double value = 0;
      try {
        value = companion::parseRealOption(meanOption.longName, item);
      } catch (const companion::UsageError&) {
        throw refuse(meanOption.longName, *means, "a number per variable, separated by commas");
      }
      // Unlike a block side, a mean may be zero or negative.
      if (!std::isfinite(value))
        throw refuse(meanOption.longName, *means, "each mean must be finite");
      request.means.push_back(value);
    }
    if (!request.drift.empty())
      throw companion::UsageError(
          "--mean is simple co-kriging with known means, --drift a mean that the data "
          "estimate: give one");
  }
  if (const auto block = parsed.last(blockOption.longName)) {
    const auto [width, height] = parseSides(*block);
    // The 4 by 4 here must stay equal to the counts variantClause compares with, or a summary
    // would hide or show --block-points wrongly.
    request.block = BlockRequest{width, height, 4, 4};
  }
  if (const auto points = parsed.last(blockPointsOption.longName)) {
    if (!request.block) throw companion::UsageError("--block-points needs --block");
    const auto [across, down] = parseDiscretisation(*points);
    request.block->across = across;
    request.block->down = down;
  }
  if (const auto rule = parsed.last(blockQuadratureOption.longName)) {
    if (!request.block) throw companion::UsageError("--block-quadrature needs --block");
    // "gauss" is accepted without writing anything, since regular starts out false.
    if (*rule == "regular") {
      request.block->regular = true;
    } else if (*rule != "gauss") {
      throw refuse(blockQuadratureOption.longName, *rule, "gauss or regular");
    }
  }
  if (const auto outside = parsed.last(outsideCovariateOption.longName)) {
    if (*outside == "nodata") {
      request.outsideAsNodata = true;
    } else if (*outside != "error") {
      throw refuse(outsideCovariateOption.longName, *outside, "error or nodata");
    }
  }
  return request;
}

std::string variantClause(const VariantRequest& request) {
  std::string clause;
  auto add = [&clause](const std::string& text) {
    if (!clause.empty()) clause += ' ';
    clause += text;
  };
  if (!request.means.empty()) {
    std::string means;
    for (const double mean : request.means)
      means += (means.empty() ? "" : ",") + companion::formatRoundTrip(mean);
    add("--mean " + means);
  }
  if (request.block) {
    const BlockRequest& b = *request.block;
    // Both sides are written even when one was given, so --block 40 comes back as --block 40x40.
    add("--block " + companion::formatRoundTrip(b.width) + "x" +
        companion::formatRoundTrip(b.height));
    // An explicit 4x4 is left out like the default; 8x4 is spelled with both counts.
    if (b.across != 4 || b.down != 4)
      add("--block-points " + std::to_string(b.across) + "x" + std::to_string(b.down));
    if (b.regular) add("--block-quadrature regular");
  }
  return clause;
}

}  // namespace cokmap::variants
