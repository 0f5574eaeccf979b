// The quick path of the fixed-point field against the general one: the
// same text for every float tried. COKMAP_FIXED_FIELD_SAMPLES sets how many
// random floats each case draws (the default keeps the suite quick; the
// long check is, for example, COKMAP_FIXED_FIELD_SAMPLES=20000000).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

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

// The result files' and the console's fields, then the edges of the quick
// path: no decimals, six and seven decimals, narrow fields.
const Format formats[] = {{9, 3}, {10, 3}, {12, 0}, {15, 6}, {15, 7}, {4, 2}, {1, 0}, {20, 1}};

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

}  // namespace
}  // namespace cokmap
