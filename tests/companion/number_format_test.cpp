/*
 * Checks the conversions between numbers and text in both directions. formatReal is held to a
 * given number of significant digits, and formatRoundTrip to the shortest text that parseReal
 * turns back into the same bits. The parsers are given near misses that they must refuse as a
 * whole. The last test repeats a few conversions under a global locale with a decimal comma and
 * puts the old locale back.
 */
#include "companion/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <random>
#include <string>

namespace cokmap::companion {
namespace {

TEST(NumberFormat, SignificantDigits) {
  struct Case {
    double value;
    int significant;
    const char* text;
  };
  // Trailing zeros are dropped, so 0.1 + 0.2 at six digits is "0.3". The digits also choose the
  // notation: 1234567 has the decimal exponent 6, which is scientific at 3 digits and plain at 7.
  const Case cases[] = {
      {0.1 + 0.2, 6, "0.3"},
      {0.1 + 0.2, 17, "0.30000000000000004"},
      {1234567.0, 3, "1.23e+06"},
      {1234567.0, 7, "1234567"},
      {-0.000012345, 2, "-1.2e-05"},
      {0.0, 4, "0"},
      {2.5, 1, "2"},  // to nearest, ties to even: the exact binary value decides
      {2.51, 1, "3"},
      {100.0, 0, "1e+02"},  // fewer than one digit means one
      {std::numeric_limits<double>::infinity(), 6, "inf"},
      {-std::numeric_limits<double>::infinity(), 6, "-inf"},
      {std::nan(""), 6, "nan"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(formatReal(row.value, row.significant), row.text) << row.value;
  }
}

TEST(NumberFormat, RoundTripIsShortestAndExact) {
  EXPECT_EQ(formatRoundTrip(0.1f), "0.1");
  EXPECT_EQ(formatRoundTrip(0.1), "0.1");
  // The type decides what is shortest: as a float this value needs just "0.1", but widened to
  // double it needs 17 digits to be told from its neighbours.
  EXPECT_EQ(formatRoundTrip(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(formatRoundTrip(1.0e-45f), "1e-45");
  std::mt19937 random(7);
  for (int trial = 0; trial < 20000; ++trial) {
    // Random bits rather than random values reach denormals, both signs and the whole exponent
    // range. The fixed seed repeats the same sequence in every run.
    const float value = std::bit_cast<float>(static_cast<uint32_t>(random()));
    // Infinities and NaNs are left out because parseReal refuses their text.
    if (!std::isfinite(value)) continue;
    const std::optional<double> back = parseReal(formatRoundTrip(value));
    ASSERT_TRUE(back.has_value()) << formatRoundTrip(value);
    // Bits are compared because == would accept 0 for -0.
    EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(*back)), std::bit_cast<uint32_t>(value))
        << formatRoundTrip(value);
  }
}

TEST(NumberFormat, ParseAcceptsOnlyPlainDecimals) {
  EXPECT_EQ(parseReal("1.5"), 1.5);
  EXPECT_EQ(parseReal("+1.5"), 1.5);
  EXPECT_EQ(parseReal("-.5e-1"), -0.05);
  EXPECT_EQ(parseReal("7"), 7.0);
  EXPECT_EQ(parseReal("1E3"), 1000.0);
  for (const char* text :
       {"", "+", "1,5", " 1", "1 ", "inf", "nan", "0x10", "1e999", "++1", "+-1", "1.5x", "e5"}) {
    EXPECT_FALSE(parseReal(text).has_value()) << text;
  }
  EXPECT_EQ(parseInteger("-42"), -42);
  EXPECT_EQ(parseInteger("+42"), 42);
  // The twenty nines are well formed but exceed 64 bits, so overflow gives no value rather than a
  // clamped one.
  for (const char* text : {"", "4.0", "x", "99999999999999999999", "+-1"}) {
    EXPECT_FALSE(parseInteger(text).has_value()) << text;
  }
}

// A global locale with a decimal comma (and, where installed, the C
// library's own) must change nothing.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 asks for groups of three digits, so a stream using this locale
  // would print 12345.25 as "12.345,25".
  std::string do_grouping() const override { return "\3"; }
};

TEST(NumberFormat, IgnoresTheLocale) {
  // The new locale owns the facet and deletes it. Having no name, it leaves the C library's locale
  // alone, hence the separate setlocale calls below.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) break;
  }
  EXPECT_EQ(formatReal(12345.25, 8), "12345.25");
  EXPECT_EQ(formatRoundTrip(1.25f), "1.25");
  EXPECT_EQ(parseReal("1.25"), 1.25);
  EXPECT_FALSE(parseReal("1,25").has_value());
  // The checks above are EXPECTs, so a failed one still gets here and later tests do not inherit
  // the comma.
  std::setlocale(LC_ALL, "C");
  std::locale::global(previous);
}

}  // namespace
}  // namespace cokmap::companion
