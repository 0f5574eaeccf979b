#include "textio/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/fault_trap.h"
#include "core/run_error.h"

namespace cokmap {
namespace {

struct IntegerCase {
  const char* text;
  int32_t error;  // 0: converts to `value`
  int32_t value;
};

void checkIntegers(std::initializer_list<IntegerCase> cases) {
  for (const IntegerCase& row : cases) {
    int32_t value = -99;
    const int32_t error = convertIntegerText(row.text, value);
    EXPECT_EQ(error, row.error) << "text \"" << row.text << "\"";
    EXPECT_EQ(value, row.error == 0 ? row.value : -99) << "text \"" << row.text << "\"";
  }
}

TEST(IntegerText, DecimalFormsAndRange) {
  checkIntegers({
      {"0", 0, 0},
      {"7", 0, 7},
      {"+7", 0, 7},
      {"-7", 0, -7},
      {"0007", 0, 7},
      {"2147483647", 0, 2147483647},
      {"-2147483647", 0, -2147483647},
      {"2147483648", 6100, 0},
      {"-2147483648", 6100, 0},
      {"00000000002147483648", 6100, 0},
      {"99999999999999999999999999999999", 6100, 0},
      // A sign alone reads as zero.
      {"-", 0, 0},
      {"+", 0, 0},
      {"5l", 0, 5},
      {"-5l", 0, -5},
      {"5L", 6101, 0},
      {"5ll", 6101, 0},
      {"l5", 6101, 0},
      {"1.0", 6101, 0},
      {"1e3", 6101, 0},
      {"1E3", 6101, 0},
      {"+-5", 6101, 0},
      {"5-", 6101, 0},
      {"5+3", 6101, 0},
      {"x", 6101, 0},
  });
}

TEST(IntegerText, BaseForms) {
  checkIntegers({
      {"16#FF", 0, 255},
      {"16#ff", 0, 255},
      {"16#fF", 0, 255},
      {"#FF", 0, 255},
      {"-#ff", 0, -255},
      {"+2#101", 0, 5},
      {"8#777", 0, 511},
      {"36#zz", 0, 1295},
      {"016#10", 0, 16},
      {"16#7FFFFFFF", 0, 2147483647},
      {"-16#7fffffff", 0, -2147483647},
      {"16#80000000", 6100, 0},
      {"2#1111111111111111111111111111111", 0, 2147483647},
      {"2#10000000000000000000000000000000", 6100, 0},
      {"8#8", 6101, 0},
      {"2#2", 6101, 0},
      {"16#G", 6101, 0},
      {"16#-F", 6101, 0},
      {"16#F.0", 6101, 0},
      // A trailing l is a suffix only where it is not a digit of the base.
      {"16#FFl", 0, 255},
      {"21#1l", 0, 1},
      {"22#l", 0, 21},
      {"22#1l", 0, 43},
      {"16#FFL", 6101, 0},
      {"0#1", 6303, 0},
      {"1#0", 6303, 0},
      {"37#0", 6303, 0},
      {"99999999999999#1", 6303, 0},
      // The base is read in the base in force: only after 10 may another #
      // follow, and an empty base is 16 again.
      {"10#12", 0, 12},
      {"10#16#FF", 0, 255},
      {"10##FF", 0, 255},
      {"10#10#10#7", 0, 7},
      {"16#1#0", 6302, 0},
      {"2#1#1", 6302, 0},
      {"##1", 6302, 0},
  });
}

TEST(IntegerText, LengthLimit) {
  const std::string longest = std::string(255, '0') + "5";
  int32_t value = 0;
  EXPECT_EQ(convertIntegerText(longest, value), 0);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(convertIntegerText("0" + longest, value), 6101);
}

struct RealCase {
  const char* text;
  int32_t error;  // 0: converts to exactly `value`, sign of zero included
  float value;
};

void checkReals(std::initializer_list<RealCase> cases) {
  for (const RealCase& row : cases) {
    float value = -99.0f;
    const int32_t error = convertRealText(row.text, value);
    EXPECT_EQ(error, row.error) << "text \"" << row.text << "\"";
    const float expected = row.error == 0 ? row.value : -99.0f;
    EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(expected))
        << "text \"" << row.text << "\" gave " << value << ", expected " << expected;
  }
}

TEST(RealText, ExponentForms) {
  checkReals({
      {"5", 0, 5.0f},
      {"-5", 0, -5.0f},
      {"+5", 0, 5.0f},
      {"5.", 0, 5.0f},
      {".5", 0, 0.5f},
      {"-.5", 0, -0.5f},
      {"1.5E3", 0, 1500.0f},
      {"1.5e3", 0, 1500.0f},
      {"1.5D3", 0, 1500.0f},
      {"1.5d3", 0, 1500.0f},
      {"1.5E+3", 0, 1500.0f},
      {"1.5D+03", 0, 1500.0f},
      {"1.5+3", 0, 1500.0f},
      {"15E-1", 0, 1.5f},
      {"1.5D-3", 0, 0.0015f},
      {"5-3", 0, 0.005f},
      {"-5-3", 0, -0.005f},
      {".5+1", 0, 5.0f},
      {"1.5E", 6103, 0},
      {"1.5E+", 6103, 0},
      {"1.5e-", 6103, 0},
      {"1.5+", 6103, 0},
      {"1.5E3.0", 6103, 0},
      {"1.5E3E3", 6103, 0},
      {"1.5+3+3", 6103, 0},
      {"1.5EE3", 6103, 0},
      {"1.5x", 6103, 0},
      {"x", 6103, 0},
      {"1,5", 6103, 0},
      {"1.2.3", 6103, 0},
      {"1..", 6103, 0},
      {"+-5", 6103, 0},
      // Two points before any digit are a malformed mantissa.
      {"..5", 6102, 0},
      {"..", 6102, 0},
      {"-..1", 6102, 0},
  });
}

TEST(RealText, ZeroAndTextsWithoutDigits) {
  checkReals({
      {"0", 0, 0.0f},
      {"0.0", 0, 0.0f},
      {"-0", 0, -0.0f},
      {"0E99999", 0, 0.0f},
      {"0.000E-5000", 0, 0.0f},
      {"-", 0, -0.0f},
      {"+", 0, 0.0f},
      {".", 0, 0.0f},
      {"+.", 0, 0.0f},
      {"-.", 0, -0.0f},
      // An exponent still needs mantissa digits.
      {"E5", 6103, 0},
      {".E5", 6103, 0},
      {"-+5", 6103, 0},
  });
}

TEST(RealText, RangeBoundaries) {
  checkReals({
      {"1E38", 0, 1e38f},
      {"3.4028234663852886e38", 0, FLT_MAX},
      {"-3.4028234663852886E38", 0, -FLT_MAX},
      // Nearest double is still the largest single value.
      {"3.4028234663852887e38", 0, FLT_MAX},
      {"340282346638528859811704183484516925440", 0, FLT_MAX},
      // Above it as a double, though rounding to single would give it.
      {"3.4028235e38", 6104, 0},
      {"-3.4028235e38", 6104, 0},
      {"340282356779733661637539395458142568448", 6104, 0},
      {"1E39", 6104, 0},
      {"-1D39", 6104, 0},
      {"1E999999999999999999", 6104, 0},
      {"0.0000000000000000000000000000000000000000001E82", 6104, 0},
      {"1E-50", 0, 0.0f},
      {"-1E-50", 0, -0.0f},
      {"1E-45", 0, 1e-45f},
      {"1.17549435E-38", 0, FLT_MIN},
      {"1E-400", 0, 0.0f},
      {"1E-99999999999999999999", 0, 0.0f},
  });
}

// The float midpoint 1 + 2^-24 and the double midpoint just above it decide
// these: the result shows which digits were kept and how often it rounded.
TEST(RealText, SignificantDigitsAndDoubleRounding) {
  const float above = std::bit_cast<float>(std::bit_cast<uint32_t>(1.0f) + 1);
  checkReals({
      // Digits past the 18th are dropped; rounding them would cross the
      // double midpoint and give the next float up.
      {"1.00000005960464488641292747", 0, 1.0f},
      {"100000005960464488641292747e-26", 0, 1.0f},
      {"0.000000000100000005960464488641292747e10", 0, 1.0f},
      {"1.00000005960464489", 0, above},
      // Nearest double first: it is the float midpoint, which ties to even.
      {"1.00000005960464478", 0, 1.0f},
      {"1.0000000596046449", 0, above},
  });
}

TEST(RealText, LengthLimit) {
  const std::string longest = "1." + std::string(98, '0');
  float value = 0.0f;
  EXPECT_EQ(convertRealText(longest, value), 0);
  EXPECT_EQ(value, 1.0f);
  EXPECT_EQ(convertRealText(longest + "0", value), 6103);
}

// Plain decimal texts of at most 17 digits, over the whole single range,
// against the C library's conversion.
TEST(RealText, AgreesWithStrtodOnPlainDecimals) {
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> digitCount(1, 17);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> exponent(-50, 40);
  std::uniform_int_distribution<int> form(0, 3);
  const char* letters[] = {"E", "e", "D", "d"};
  for (int i = 0; i < 20000; ++i) {
    std::string digits;
    const int count = digitCount(random);
    for (int k = 0; k < count; ++k) digits += static_cast<char>('0' + digit(random));
    const int point = std::uniform_int_distribution<int>(0, count)(random);
    std::string mantissa = digits.substr(0, point) + "." + digits.substr(point);
    if (i % 2 == 1) mantissa = "-" + mantissa;
    const int e = exponent(random);
    const int letter = form(random);
    const std::string text = mantissa + letters[letter] + std::to_string(e);
    const std::string plain = mantissa + "e" + std::to_string(e);
    const double reference = std::strtod(plain.c_str(), nullptr);

    float value = 0.0f;
    const int32_t error = convertRealText(text, value);
    if (std::abs(reference) > 3.4028234663852886e38) {
      EXPECT_EQ(error, 6104) << text;
    } else {
      ASSERT_EQ(error, 0) << text;
      EXPECT_EQ(std::bit_cast<uint32_t>(value),
                std::bit_cast<uint32_t>(static_cast<float>(reference)))
          << text;
    }
  }
}

// The run converts the deck with overflow and invalid traps enabled: a text
// out of range must give its error number, never a fault.
TEST(RealText, OutOfRangeTextsRaiseNoFault) {
  installFaultHandler();
  FaultTrapScope traps;
  for (const char* text : {"1E39", "3.4028235e38", "1E99999", "-1E-50", "1E-45", "1E-400"}) {
    float value = 0.0f;
    convertRealText(text, value);
    EXPECT_EQ(takeFault(), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace cokmap
