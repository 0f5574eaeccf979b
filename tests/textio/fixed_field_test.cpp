#include "textio/fixed_field.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace cokmap {
namespace {

struct IntegerCase {
  int32_t value;
  int32_t width;
  const char* expected;
};

TEST(IntegerField, RightAlignedWithMinusAndFiller) {
  const IntegerCase cases[] = {
      {0, 2, " 0"},
      {7, 1, "7"},
      {-5, 4, "  -5"},
      {12345, 5, "12345"},
      {12345, 4, "****"},  // one digit too many
      {-1234, 4, "****"},  // the sign counts
      {-1234, 5, "-1234"},
      {2147483647, 10, "2147483647"},
      {std::numeric_limits<int32_t>::min(), 11, "-2147483648"},
      {std::numeric_limits<int32_t>::min(), 10, "**********"},
      {42, 0, ""},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(integerField(c.value, c.width), c.expected) << c.value << " in " << c.width;
  }
}

TEST(IntegerField, EveryDigitCountAtItsBoundsAndThePowersOfTwo) {
  // The digit count is taken from the bit width: the values where either
  // changes, both signs, in a field one short of the digits and one wide.
  std::vector<int64_t> values;
  for (int64_t ten = 1; ten <= 1'000'000'000; ten *= 10)
    values.insert(values.end(), {ten - 1, ten});
  for (int bit = 0; bit < 31; ++bit)
    values.insert(values.end(),
                  {(int64_t(1) << bit) - 1, int64_t(1) << bit, (int64_t(1) << bit) + 1});
  values.push_back(std::numeric_limits<int32_t>::max());
  for (const int64_t magnitude : values) {
    for (const int64_t value : {magnitude, -magnitude}) {
      const std::string digits = std::to_string(value);
      const auto length = static_cast<int32_t>(digits.size());
      const auto v = static_cast<int32_t>(value);
      EXPECT_EQ(integerField(v, length + 1), " " + digits) << value;
      EXPECT_EQ(integerField(v, length - 1), std::string(std::size_t(length - 1), '*')) << value;
    }
  }
}

TEST(IntegerField, AppendsToExistingText) {
  std::string out = "ab";
  appendIntegerField(out, 3, 3);
  EXPECT_EQ(out, "ab  3");
}

struct FixedCase {
  float value;
  int32_t width;
  int32_t decimals;
  const char* expected;
};

TEST(FixedField, ExamplesOfTheWriter) {
  const FixedCase cases[] = {
      {12.5f, 10, 3, "    12.500"},
      {0.5f, 10, 3, "      .500"},
      {0.0f, 10, 3, "      .000"},
      {-0.0f, 10, 3, "      .000"},    // a zero with a minus sign shows no sign
      {0.0625f, 10, 3, "      .063"},  // exact half rounds away from zero
      {-0.0625f, 10, 3, "     -.063"},
      {0.0006f, 10, 3, "      .001"},      // n = 0, first digit 6
      {0.0005f, 10, 3, "      .001"},      // n = 0, first digit 5
      {0.0004f, 10, 3, "      .000"},      // n = 0, first digit 4
      {-0.0004f, 10, 3, "     -.000"},     // rounds to zero, keeps the sign
      {-0.00004f, 10, 3, "      .000"},    // below the last decimal: no sign
      {123456.789f, 10, 3, "123456.800"},  // 7 significant digits
      {12345678.0f, 10, 3, "**********"},  // 12 characters
      {-12345.678f, 10, 3, "-12345.680"},
      {-12345.678f, 9, 3, "*********"},
      {9.9996f, 10, 3, "    10.000"},  // carry into a new leading digit
      {-9.9996f, 9, 3, "  -10.000"},
      {0.9999996f, 10, 3, "     1.000"},
      {999.9999f, 10, 3, "  1000.000"},
      {1234567.5f, 10, 3, "**********"},
      {1234567.5f, 11, 3, "1234568.000"},  // half at the 8th digit
      {123.45f, 9, 3, "  123.450"},
      {-1.0f, 9, 3, "   -1.000"},
      {1.0e30f, 10, 3, "**********"},
      {2.5f, 5, 0, "   3."},
      {0.5f, 5, 0, "   1."},
      {0.05f, 5, 0, "    ."},
      {0.1f, 12, 10, " .1000000000"},  // 7 digits, then zeros
      {1.0e-30f, 40, 36, "   .000000000000000000000000000001000000"},
      {std::numeric_limits<float>::denorm_min(), 55, 52,
       "  .0000000000000000000000000000000000000000000014012980"},
      {std::numeric_limits<float>::max(), 44, 3, " 340282300000000000000000000000000000000.000"},
      {std::numeric_limits<float>::infinity(), 10, 3, "**********"},
      {std::numeric_limits<float>::quiet_NaN(), 4, 3, "****"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(fixedField(c.value, c.width, c.decimals), c.expected)
        << c.value << " as " << c.width << "." << c.decimals;
  }
}

// The complete decimal expansion of a float: 0.D1D2... times 10^e. No
// float has more than 112 significant digits, so 131 hold all of them.
struct Expansion {
  std::string digits = "0";
  int e = 0;
  bool negative = false;
  bool zero = true;
};

Expansion expand(float value) {
  Expansion x;
  if (value == 0.0f) return x;
  char buffer[200];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(double(value)),
                              std::chars_format::scientific, 130);
  std::string text(buffer, result.ptr);
  std::size_t exponentAt = text.find('e');
  x.digits = text.substr(0, 1) + text.substr(2, exponentAt - 2);
  x.e = std::stoi(text.substr(exponentAt + 1)) + 1;
  x.negative = std::signbit(value);
  x.zero = false;
  return x;
}

// The rules followed word by word on the expansion: slow, string based, and
// sharing nothing with the field code.
std::string referenceField(const Expansion& x, int width, int decimals) {
  const int d = decimals;
  const std::string& digits = x.digits;
  int e = x.e;
  std::string field;
  if (!x.zero && e < -d) {
    field = ".";
    field.append(d, '0');
  } else {
    int n = std::min(e + d, 7);
    std::string rounded;
    if (n == 0) {
      if (digits[0] >= '5') {
        rounded = "1";
        ++e;
      }
    } else {
      rounded = digits.substr(0, n);
      if (digits[n] >= '5') {
        int i = n - 1;
        while (i >= 0 && rounded[i] == '9') rounded[i--] = '0';
        if (i >= 0) {
          ++rounded[i];
        } else {
          rounded.insert(rounded.begin(), '1');
          ++e;
        }
      }
    }
    auto digit = [&](int i) { return i < int(rounded.size()) ? rounded[i] : '0'; };
    if (x.negative) field += '-';
    int next = 0;
    for (; next < e; ++next) field += digit(next);
    field += '.';
    int written = 0;
    for (int z = 0; z < -e && written < d; ++z, ++written) field += '0';
    for (; written < d; ++written) field += digit(next++);
  }
  if (int(field.size()) > width) return std::string(width, '*');
  return std::string(width - field.size(), ' ') + field;
}

struct Format {
  int width;
  int decimals;
};
constexpr Format fieldFormats[] = {{10, 3}, {9, 3}, {14, 5}, {24, 1}, {48, 40}, {60, 52}};

void expectAgreesWithReference(float value) {
  const Expansion x = expand(value);
  for (const Format& f : fieldFormats) {
    ASSERT_EQ(fixedField(value, f.width, f.decimals), referenceField(x, f.width, f.decimals))
        << "value " << std::hexfloat << value << std::defaultfloat << " (" << value << ") as "
        << f.width << "." << f.decimals;
  }
}

float floatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(FixedField, RandomFloatsOfEveryExponentMatchTheExactExpansion) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 50000; ++i) {
    uint32_t bits = random();
    if (((bits >> 23) & 0xFF) == 0xFF) continue;
    expectAgreesWithReference(floatFromBits(bits));
  }
  // Most of the values above fill or vanish in the narrow formats; these
  // magnitudes, 2^-14 to 2^31, are the ones a report shows.
  std::uniform_int_distribution<uint32_t> exponent(113, 157);
  for (int i = 0; i < 50000; ++i) {
    uint32_t bits = (random() & 0x807FFFFFu) | (exponent(random) << 23);
    expectAgreesWithReference(floatFromBits(bits));
  }
}

// Next to a power of ten the decimal exponent is easiest to get wrong, and
// just below one rounding carries into a new leading digit.
TEST(FixedField, NeighboursOfPowersOfTenMatchTheExactExpansion) {
  for (int power = -45; power <= 38; ++power) {
    float value = std::strtof(("1e" + std::to_string(power)).c_str(), nullptr);
    float below = value, above = value;
    for (int step = 0; step < 4; ++step) {
      for (float v : {value, below, above}) {
        expectAgreesWithReference(v);
        expectAgreesWithReference(-v);
      }
      below = std::nextafter(below, 0.0f);
      above = std::nextafter(above, std::numeric_limits<float>::infinity());
    }
  }
}

// Exact binary halves of a rounding position: k/16 ends in 5 at the fourth
// decimal, and odd halves above 2^20 end in 5 at the eighth digit.
TEST(FixedField, ExactHalvesRoundAwayFromZero) {
  for (int k = 1; k < 20000; k += 2) {
    expectAgreesWithReference(float(k) / 16.0f);
    expectAgreesWithReference(-float(k) / 16.0f);
  }
  for (int k = 1; k < 20000; k += 2) {
    float value = float(2097152 + k) / 2.0f;  // 1048576.5 and on
    expectAgreesWithReference(value);
    expectAgreesWithReference(-value);
  }
}

}  // namespace
}  // namespace cokmap
