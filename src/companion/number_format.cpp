/*
 * Converts numbers to and from text through std::to_chars and std::from_chars, so the locale has
 * no influence. The formatters send NaN and infinities to one helper before touching their buffer.
 * The parsers share the handling of a leading plus, and accept a text only when the conversion
 * consumed it to the last character; otherwise they return nothing.
 */
#include "companion/number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace cokmap::companion {
namespace {

std::string nonFinite(double value) {
  // NaN is tested first because it compares false with 0 and would otherwise come out as "inf".
  if (std::isnan(value)) return "nan";
  return value < 0 ? "-inf" : "inf";
}

// from_chars takes no leading '+'; a caller's "+5" is still a number.
std::string_view withoutPlus(std::string_view text, bool& ok) {
  ok = true;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus and be read as -5.
    if (text.starts_with('-') || text.starts_with('+')) ok = false;
  }
  return text;
}

}  // namespace

std::string formatReal(double value, int significant) {
  if (!std::isfinite(value)) return nonFinite(value);
  // A request outside the range is adjusted, not refused: 0 gives 1 digit, 40 gives 17. At 17
  // digits the general form fits easily in the buffer, so the result's error code is not examined.
  significant = std::clamp(significant, 1, 17);
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::general, significant);
  return std::string(buffer.data(), result.ptr);
}

std::string formatByteSize(double bytes) {
  constexpr const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
  size_t unit = 0;
  // 1500000 is divided twice and gives "1.5 MB". The second condition stops at the last unit, so
  // larger sizes stay in PB.
  while (bytes >= 1000 && unit + 1 < std::size(units)) {
    bytes /= 1000;
    ++unit;
  }
  return formatReal(bytes, 3) + " " + units[unit];
}

std::string formatRoundTrip(float value) {
  if (!std::isfinite(value)) return nonFinite(value);
  std::array<char, 64> buffer{};
  // The float overload matters here: widened to double, 0.1f would print as 0.10000000149011612.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

std::string formatRoundTrip(double value) {
  if (!std::isfinite(value)) return nonFinite(value);
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

std::optional<double> parseReal(std::string_view text) {
  bool ok = false;
  text = withoutPlus(text, ok);
  if (!ok || text.empty()) return std::nullopt;
  // Only digits, point, sign and exponent letters: from_chars would accept
  // "inf", "nan" and, with other formats, hexadecimal.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
  });
  if (!plain) return std::nullopt;
  double value = 0;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so "1.5e" parses as 1.5 with the "e"
  // left over; the pointer test refuses it. A value such as 1e999 fails through the error code.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> parseInteger(std::string_view text) {
  bool ok = false;
  text = withoutPlus(text, ok);
  if (!ok || text.empty()) return std::nullopt;
  long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12.5" stops at the point and is refused, not truncated to 12.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace cokmap::companion
