// The quick paths of the fields against general ones: the fixed-point
// field's against the exact expansion, the integer field's against the C
// library, the same text for every value tried. COKMAP_FIXED_FIELD_SAMPLES
// sets how many random floats each case draws (the default keeps the suite
// quick; the long check is, for example, COKMAP_FIXED_FIELD_SAMPLES=20000000).

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "textio/fixed_field.h"

namespace cokmap {
namespace {

int64_t sampleCount() {
  const char* setting = std::getenv("COKMAP_FIXED_FIELD_SAMPLES");
  return setting != nullptr ? std::atoll(setting) : 50000;
}

struct Format {
  int32_t width;
  int32_t decimals;
};

// The result files' and the console's fields, (9, 3) and (10, 3); every
// width up to 12 with their 3 decimals, where the filler takes over; every
// count of decimals in a wide field, up to 7, past the quick path's 6.
const std::vector<Format> formats = [] {
  std::vector<Format> list = {{9, 3}, {10, 3}, {1, 0}, {4, 2}, {20, 1}};
  for (int32_t width = 1; width <= 12; ++width) list.push_back({width, 3});
  for (int32_t decimals = 0; decimals <= 7; ++decimals) list.push_back({15, decimals});
  return list;
}();

std::string quick(float v, Format f) {
  std::string text = "<";
  appendFixedField(text, v, f.width, f.decimals);
  return text;
}

std::string exact(float v, Format f) {
  std::string text = "<";
  appendFixedFieldByExpansion(text, v, f.width, f.decimals);
  return text;
}

// Returns the first float (if any) whose texts differ, for the message.
template <typename Draw>
void expectSameTexts(const char* what, Draw draw) {
  std::mt19937_64 random(20240601);
  const int64_t samples = sampleCount();
  for (const Format& f : formats) {
    int64_t failures = 0;
    for (int64_t i = 0; i < samples && failures < 5; ++i) {
      const float v = draw(random, f);
      const std::string a = quick(v, f);
      const std::string b = exact(v, f);
      if (a != b) {
        ++failures;
        ADD_FAILURE() << what << ": " << std::hexfloat << v << std::defaultfloat << " (" << v
                      << ") in (" << f.width << ", " << f.decimals << "): quick \"" << a
                      << "\", exact \"" << b << "\"";
      }
    }
  }
}

TEST(FixedFieldQuickPath, AgreesOnEveryBitPattern) {
  expectSameTexts("bits", [](std::mt19937_64& random, Format) {
    return std::bit_cast<float>(static_cast<uint32_t>(random()));
  });
}

TEST(FixedFieldQuickPath, AgreesOnValuesOfEveryMagnitudeTheFieldsShow) {
  // Log-uniform magnitudes from 1E-12 to 1E9, either sign.
  expectSameTexts("magnitudes", [](std::mt19937_64& random, Format) {
    std::uniform_real_distribution<double> exponent(-12, 9);
    const double v = std::pow(10.0, exponent(random));
    return static_cast<float>(random() & 1 ? -v : v);
  });
}

TEST(FixedFieldQuickPath, AgreesNextToEveryRoundingHalfAndPowerOfTen) {
  // Values a few units in the last place from k.5 of the last decimal, and
  // from the powers of ten where the digit count and the sign rule change.
  expectSameTexts("halves", [](std::mt19937_64& random, Format f) {
    const int d = std::min(f.decimals, 7);
    double centre;
    if (random() % 3 == 0) {
      centre = std::pow(10.0, int(random() % 16) - 9);
    } else {
      const double k = double(random() % 20000000) - 10000000.0;
      centre = (k + 0.5) / std::pow(10.0, d) / std::pow(10.0, int(random() % 6));
    }
    float v = static_cast<float>(centre);
    for (int step = int(random() % 7) - 3; step != 0; step += step > 0 ? -1 : 1)
      v = std::nextafter(v, step > 0 ? INFINITY : -INFINITY);
    return v;
  });
}

// Every edge of the quick path and of the field: zeros, the smallest and
// largest subnormals and normals, infinities and NaN, the bound
// 10^(7 - decimals) and the powers of two where the quick path hands over,
// values that round up to a new digit (9999999.5 in units of the last
// decimal) and those whose digits fall short of the decimals; each with
// its neighbours and of either sign, in every format.
TEST(FixedFieldQuickPath, AgreesOnTheEdges) {
  std::vector<float> centres = {0.0f, FLT_TRUE_MIN, FLT_MIN, FLT_MAX, INFINITY, NAN, 1.0f};
  for (int e = -45; e <= 38; ++e) centres.push_back(static_cast<float>(std::pow(10.0, e)));
  for (int b = -149; b <= 127; ++b) centres.push_back(std::ldexp(1.0f, b));
  for (int d = 0; d <= 7; ++d) {
    const double unit = std::pow(10.0, -d);
    for (const double units : {9999999.5, 999999.5, 99999.5, 9999.5, 999.5, 99.5, 9.5, 0.5, 0.05})
      centres.push_back(static_cast<float>(units * unit));
  }
  for (const Format& f : formats) {
    int failures = 0;
    for (const float centre : centres) {
      for (const float sign : {1.0f, -1.0f}) {
        float v = sign * centre;
        for (int k = 0; k < 3; ++k) v = std::nextafter(v, -INFINITY);
        for (int k = 0; k < 7 && failures < 5; ++k, v = std::nextafter(v, INFINITY)) {
          if (quick(v, f) == exact(v, f)) continue;
          ++failures;
          ADD_FAILURE() << std::hexfloat << v << std::defaultfloat << " (" << v << ") in ("
                        << f.width << ", " << f.decimals << "): quick \"" << quick(v, f)
                        << "\", exact \"" << exact(v, f) << "\"";
        }
      }
    }
  }
}

// The integer field against the C library's right-aligned %d, with the
// filler when the digits do not fit, at every width the program uses and
// more, on edge and random values.
TEST(IntegerFieldQuickPath, AgreesWithTheLibrarysDecimalText) {
  std::vector<int32_t> values = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (int64_t p = 10; p <= INT32_MAX; p *= 10)
    for (const int64_t v : {p - 1, p, p + 1, -p + 1, -p, -p - 1}) values.push_back(int32_t(v));
  std::mt19937_64 random(20240602);
  for (int64_t i = 0; i < sampleCount() / 10; ++i) {
    const int digits = 1 + int(random() % 10);
    values.push_back(
        int32_t(int64_t(random() % uint64_t(std::pow(10.0, digits))) * (random() & 1 ? -1 : 1)));
  }
  for (int32_t width = 0; width <= 12; ++width) {
    int failures = 0;
    for (const int32_t v : values) {
      char text[32];
      const int length = std::snprintf(text, sizeof text, "%*d", int(width), int(v));
      const std::string expected =
          length > width ? std::string(std::size_t(width), '*') : std::string(text);
      const std::string actual = "<" + integerField(v, width);
      if (actual == "<" + expected || ++failures > 5) continue;
      ADD_FAILURE() << v << " in " << width << ": \"" << actual.substr(1) << "\", expected \""
                    << expected << "\"";
    }
  }
}

}  // namespace
}  // namespace cokmap
