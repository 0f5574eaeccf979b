// Arbitrary value texts to the integer and real conversions of the reader,
// checked against an independent conversion where the text has a plain
// form: strtoll for decimal and single base# integers, strtod (digits past
// the 18th zeroed, a bare-sign exponent given its letter) then rounding to
// float for reals. Every other text must give a known error number and
// leave the target as it was, or a value; no text may raise a trapped
// floating-point exception, which in a real run would stop it.

#include <cerrno>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/fault_trap.h"
#include "textio/number_text.h"

namespace {

using cokmap::convertIntegerText;
using cokmap::convertRealText;

constexpr int32_t untouchedInteger = 0x5A5A5A5A;
constexpr float untouchedReal = -7.25e-3f;

[[noreturn]] void mismatch(std::string_view kind, std::string_view text, const std::string& what) {
  std::fprintf(stderr, "%.*s text \"%.*s\": %s\n", int(kind.size()), kind.data(), int(text.size()),
               text.data(), what.c_str());
  std::abort();
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

int digitIn36(char c) {
  if (isDecimal(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

struct Expected {
  int32_t number;
  int32_t value;
};

// Decimal (sign, digits, optional trailing l) or one base#digits; nothing
// for other texts.
std::optional<Expected> expectedInteger(std::string_view text) {
  if (text.size() > 256) return Expected{6101, 0};
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  long long base = 10;
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    if (rest.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
    const std::string baseText(rest.substr(0, hash));
    for (char c : baseText)
      if (!isDecimal(c)) return std::nullopt;
    if (baseText.empty()) {
      base = 16;
    } else {
      errno = 0;
      base = std::strtoll(baseText.c_str(), nullptr, 10);
      if (errno == ERANGE) base = 1000;
    }
    if (base < 2 || base > 36) return Expected{6303, 0};
    rest.remove_prefix(hash + 1);
  }
  std::string digits(rest);
  if (!digits.empty() && digits.back() == 'l' && digitIn36('l') >= base) digits.pop_back();
  for (char c : digits)
    if (digitIn36(c) >= base) {
      // An integer with a point, an exponent or another sign: only the
      // decimal texts are judged here.
      return hash == std::string_view::npos && c != '#' ? std::optional<Expected>{{6101, 0}}
                                                        : std::nullopt;
    }
  if (digits.empty()) return Expected{0, 0};
  errno = 0;
  const long long magnitude = std::strtoll(digits.c_str(), nullptr, static_cast<int>(base));
  if (errno == ERANGE || magnitude > 2147483647) return Expected{6100, 0};
  return Expected{0, static_cast<int32_t>(negative ? -magnitude : magnitude)};
}

void checkInteger(std::string_view text) {
  int32_t value = untouchedInteger;
  const int32_t number = convertIntegerText(text, value);
  if (number != 0 && number != 6100 && number != 6101 && number != 6302 && number != 6303)
    mismatch("integer", text, "unknown error number " + std::to_string(number));
  if (number != 0 && value != untouchedInteger)
    mismatch("integer", text, "target changed by a failed conversion");
  if (number == 0 && value == int32_t(-2147483647 - 1))
    mismatch("integer", text, "value outside the range");
  const std::optional<Expected> expected = expectedInteger(text);
  if (!expected) return;
  if (number != expected->number)
    mismatch("integer", text,
             "error " + std::to_string(number) + ", expected " + std::to_string(expected->number));
  if (number == 0 && value != expected->value)
    mismatch("integer", text,
             "value " + std::to_string(value) + ", expected " + std::to_string(expected->value));
}

struct ExpectedReal {
  int32_t number;
  float value;
};

// Plain real texts only: sign, digits with at most one point and at least
// one digit, then optionally E, e, D, d or a bare sign with digits.
std::optional<ExpectedReal> expectedReal(std::string_view text) {
  if (text.size() > 100) return ExpectedReal{6103, 0};
  std::size_t i = 0;
  std::string sign;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) sign = text[i++];
  std::string mantissa;
  bool point = false;
  int significant = 0;
  int digitCount = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      mantissa += c;
    } else if (isDecimal(c)) {
      ++digitCount;
      if (c != '0' || significant > 0) ++significant;
      mantissa += significant > 18 ? '0' : c;
    } else {
      break;
    }
  }
  if (digitCount == 0) {
    if (i == text.size()) return ExpectedReal{0, 0.0f};  // no digit at all reads as zero
    return std::nullopt;
  }
  std::string exponent;
  if (i < text.size()) {
    const char c = text[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent += text[i++];
    } else if (c == '+' || c == '-') {
      exponent += c;
      ++i;
    } else {
      return std::nullopt;
    }
    const std::size_t first = i;
    for (; i < text.size(); ++i)
      if (!isDecimal(text[i])) return std::nullopt;
    if (i == first) return ExpectedReal{6103, 0};
    exponent += text.substr(first);
  }
  const std::string canonical = sign + mantissa + (exponent.empty() ? "" : "e" + exponent);
  const double nearest = std::strtod(canonical.c_str(), nullptr);
  if (nearest > 3.4028234663852886e38 || nearest < -3.4028234663852886e38)
    return ExpectedReal{6104, 0};
  return ExpectedReal{0, static_cast<float>(nearest)};
}

void checkReal(std::string_view text) {
  float value = untouchedReal;
  const int32_t number = convertRealText(text, value);
  if (number != 0 && number != 6102 && number != 6103 && number != 6104)
    mismatch("real", text, "unknown error number " + std::to_string(number));
  if (number != 0 && std::memcmp(&value, &untouchedReal, sizeof value) != 0)
    mismatch("real", text, "target changed by a failed conversion");
  const std::optional<ExpectedReal> expected = expectedReal(text);
  if (!expected) return;
  if (number != expected->number)
    mismatch("real", text,
             "error " + std::to_string(number) + ", expected " + std::to_string(expected->number));
  if (number != 0) return;
  const bool bothZero = value == 0.0f && expected->value == 0.0f;
  if (!bothZero && std::memcmp(&value, &expected->value, sizeof value) != 0) {
    char both[96];
    std::snprintf(both, sizeof both, "value %.9g, expected %.9g", double(value),
                  double(expected->value));
    mismatch("real", text, both);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 300) return 0;
  // The reader never hands over an empty text.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  int32_t integer = 0;
  float real = 0;
  convertIntegerText(text, integer);
  convertRealText(text, real);
  if (cokmap::faultFlagsRaised())
    mismatch("value", text, "a trapped floating-point exception was raised");
  checkInteger(text);
  checkReal(text);
  return 0;
}
