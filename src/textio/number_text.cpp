#include "textio/number_text.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <system_error>

#include "core/real32.h"

namespace cokmap {

namespace {

constexpr std::size_t maxIntegerText = 256;
constexpr std::size_t maxRealText = 100;
constexpr std::size_t maxSignificantDigits = 18;
constexpr int64_t largestInteger = 2147483647;
// Accumulators stop growing here: anything above is out of range already,
// and a 256-character text must not overflow the 64-bit sum.
constexpr int64_t saturation = int64_t{1} << 40;

// The largest single-precision value, compared as a double: a value above
// it is out of range even where rounding to single would give this value.
constexpr double largestReal = 3.4028234663852886e38;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digit value in bases up to 36, letters of either case; 36 for no digit.
int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

// An optional leading sign: steps over it and tells whether it was a minus.
bool takeSign(std::string_view text, std::size_t& i) {
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
  return text[i++] == '-';
}

// A real's mantissa: the significant digits (leading zeros dropped, at
// most 18 kept, later ones truncated) and the power of ten that places
// them.
struct Mantissa {
  char significand[maxSignificantDigits];
  std::size_t digits = 0;
  int64_t scale = 0;
  bool anyDigit = false;  // a digit, zeros included
};

// Reads the mantissa from text[i], stopping at the first character that is
// neither a digit nor the point; an error number for a second point.
int32_t readMantissa(std::string_view text, std::size_t& i, Mantissa& m) {
  bool pointSeen = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (pointSeen) return m.anyDigit ? 6103 : 6102;
      pointSeen = true;
    } else if (isDigit(c)) {
      m.anyDigit = true;
      if (m.digits == 0 && c == '0') {
        if (pointSeen) --m.scale;
      } else if (m.digits < maxSignificantDigits) {
        m.significand[m.digits++] = c;
        if (pointSeen) --m.scale;
      } else if (!pointSeen) {
        ++m.scale;
      }
    } else {
      break;
    }
  }
  return 0;
}

// Reads the exponent from text[i] to the end: a letter E or D (either
// case) with an optional sign, or a bare sign; at least one digit either
// way. Nothing left: no exponent.
int32_t readExponent(std::string_view text, std::size_t i, bool mantissaDigits, int64_t& exponent) {
  if (i >= text.size()) return 0;
  const char c = text[i];
  bool exponentNegative = false;
  if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponentNegative = text[i] == '-';
      ++i;
    }
  } else if (c == '+' || c == '-') {
    exponentNegative = c == '-';
    ++i;
  } else {
    return 6103;
  }
  if (i == text.size()) return 6103;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return 6103;
    exponent = std::min(exponent * 10 + (text[i] - '0'), saturation);
  }
  // An exponent needs a mantissa with digits; only a text without any
  // digit at all reads as zero.
  if (!mantissaDigits) return 6103;
  if (exponentNegative) exponent = -exponent;
  return 0;
}

// The double nearest the mantissa times ten to the exponent; an error
// number beyond the largest single-precision value.
int32_t nearestDouble(const Mantissa& m, int64_t exponent, double& result) {
  if (m.digits == 0) return 0;
  const int64_t power = m.scale + exponent;
  // The value lies in [10^(m-1), 10^m): decide the far cases here, so the
  // conversion below never meets an exponent it cannot hold.
  const int64_t magnitude = static_cast<int64_t>(m.digits) + power;
  if (magnitude > 39) return 6104;
  if (magnitude >= -330) {
    // A canonical text "DDDe-X" converted once gives the correctly
    // rounded double, independent of the locale.
    char canonical[maxSignificantDigits + 24];
    std::copy(m.significand, m.significand + m.digits, canonical);
    canonical[m.digits] = 'e';
    char* const end = std::to_chars(canonical + m.digits + 1, std::end(canonical), power).ptr;
    const std::from_chars_result converted = std::from_chars(canonical, end, result);
    // Out of range can only be an underflow here: the value reads as 0.
    if (converted.ec == std::errc::result_out_of_range) result = 0.0;
  }
  if (result > largestReal) return 6104;
  return 0;
}

}  // namespace

int32_t convertIntegerText(std::string_view text, int32_t& value) {
  if (text.size() > maxIntegerText) return 6101;
  std::size_t i = 0;
  const bool negative = takeSign(text, i);
  int64_t base = 10;
  bool baseGiven = false;
  int64_t magnitude = 0;
  bool digitsSeen = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#') {
      // The base itself is read in the base in force, so only a base of 10
      // lets a further # follow.
      if (baseGiven && base != 10) return 6302;
      const int64_t newBase = digitsSeen ? magnitude : 16;
      if (newBase < 2 || newBase > 36) return 6303;
      base = newBase;
      baseGiven = true;
      magnitude = 0;
      digitsSeen = false;
      continue;
    }
    const int digit = digitValue(c);
    if (digit < base) {
      magnitude = std::min(magnitude * base + digit, saturation);
      digitsSeen = true;
    } else if (c == 'l' && i + 1 == text.size()) {
      // A trailing l that is not a digit of the base is a type suffix.
    } else {
      return 6101;
    }
  }
  if (magnitude > largestInteger) return 6100;
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return 0;
}

int32_t convertRealText(std::string_view text, float& value) {
  if (text.size() > maxRealText) return 6103;
  std::size_t i = 0;
  const bool negative = takeSign(text, i);
  Mantissa mantissa;
  if (const int32_t error = readMantissa(text, i, mantissa)) return error;
  int64_t exponent = 0;
  if (const int32_t error = readExponent(text, i, mantissa.anyDigit, exponent)) return error;
  double result = 0.0;
  if (const int32_t error = nearestDouble(mantissa, exponent, result)) return error;
  value = f32(negative ? -result : result);
  return 0;
}

}  // namespace cokmap
