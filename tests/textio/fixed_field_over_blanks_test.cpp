// The fields written over a template's blanks against the fields written
// whole: the same bytes, and nothing outside the field, for every value
// tried. By default a stride through every float bit pattern, random ones
// and the neighbours of every rounding half, power of ten and power of two;
// COKMAP_FIXED_FIELD_EXHAUSTIVE=1 walks all 2^32 bit patterns in the
// program's two formats, (9, 3) and (10, 3), instead of the stride.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "textio/fixed_field.h"

namespace cokmap {
namespace {

struct Format {
  int32_t width;
  int32_t decimals;
};

// The program's formats first; then every width up to 12 with three
// decimals, where the filler takes over, and other decimals, which go the
// whole field's way.
const std::vector<Format> formats = [] {
  std::vector<Format> list = {{9, 3}, {10, 3}};
  for (int32_t width = 0; width <= 12; ++width) list.push_back({width, 3});
  for (int32_t decimals = 0; decimals <= 7; ++decimals) list.push_back({15, decimals});
  return list;
}();

constexpr std::size_t room = 24;
constexpr char outside = '#';

// The field written whole over stale bytes, and over blanks.
bool sameFixedTexts(float v, Format f, std::string* whole, std::string* overBlanks) {
  char a[room + 1];
  char b[room + 1];
  std::memset(a, 'x', room);
  std::memset(b, ' ', room);
  a[room] = b[room] = outside;
  std::memset(a + std::max(f.width, 0), outside, room - std::size_t(std::max(f.width, 0)));
  std::memset(b + std::max(f.width, 0), outside, room - std::size_t(std::max(f.width, 0)));
  char* endA = writeFixedField(a, v, f.width, f.decimals);
  char* endB = writeFixedFieldOverBlanks(b, v, f.width, f.decimals);
  if (endA - a == endB - b && std::memcmp(a, b, room + 1) == 0) return true;
  *whole = std::string(a, room + 1);
  *overBlanks = std::string(b, room + 1);
  return false;
}

template <typename Values>
void expectSameFixedTexts(const char* what, const std::vector<Format>& tried, Values values) {
  for (const Format& f : tried) {
    int failures = 0;
    values([&](float v) {
      std::string whole, overBlanks;
      if (failures >= 5 || sameFixedTexts(v, f, &whole, &overBlanks)) return;
      ++failures;
      ADD_FAILURE() << what << ": " << std::hexfloat << v << std::defaultfloat << " (" << v
                    << ") in (" << f.width << ", " << f.decimals << "): whole \"" << whole
                    << "\", over blanks \"" << overBlanks << "\"";
    });
  }
}

TEST(FieldsOverBlanks, FixedFieldAgreesOnEveryBitPatternOrAStrideOfThem) {
  const bool exhaustive = std::getenv("COKMAP_FIXED_FIELD_EXHAUSTIVE") != nullptr;
  const uint64_t stride = exhaustive ? 1 : 4093;
  const std::vector<Format> tried = exhaustive ? std::vector<Format>{{9, 3}, {10, 3}} : formats;
  // The bit patterns in slices, one thread each; the first few that differ
  // are reported once the slices are done.
  constexpr uint64_t slices = 8;
  constexpr uint64_t patterns = uint64_t(UINT32_MAX) + 1;
  for (const Format& f : tried) {
    std::vector<std::vector<std::string>> differences(slices);
    std::vector<std::thread> threads;
    for (uint64_t s = 0; s < slices; ++s)
      threads.emplace_back([&, s] {
        for (uint64_t bits = s * patterns / slices; bits < (s + 1) * patterns / slices;
             bits += stride) {
          const float v = std::bit_cast<float>(static_cast<uint32_t>(bits));
          std::string whole, overBlanks;
          if (differences[s].size() >= 5 || sameFixedTexts(v, f, &whole, &overBlanks)) continue;
          differences[s].push_back(std::to_string(bits) + ": whole \"" + whole +
                                   "\", over blanks \"" + overBlanks + "\"");
        }
      });
    for (std::thread& thread : threads) thread.join();
    for (const auto& slice : differences)
      for (const std::string& difference : slice)
        ADD_FAILURE() << "bit pattern " << difference << " in (" << f.width << ", " << f.decimals
                      << ")";
  }
}

TEST(FieldsOverBlanks, FixedFieldAgreesOnRandomBitsAndNextToEveryEdge) {
  std::vector<float> values;
  std::mt19937_64 random(20270105);
  for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<float>(uint32_t(random())));
  // Log-uniform magnitudes around the fields' digits, either sign.
  std::uniform_real_distribution<double> exponent(-6, 6);
  for (int i = 0; i < 200000; ++i) {
    const double v = std::pow(10.0, exponent(random));
    values.push_back(static_cast<float>(random() & 1 ? -v : v));
  }
  std::vector<float> centres;
  for (int e = -45; e <= 38; ++e) centres.push_back(static_cast<float>(std::pow(10.0, e)));
  for (int b = -149; b <= 127; ++b) centres.push_back(std::ldexp(1.0f, b));
  // Halves of the third decimal, where the rounding goes up, and those
  // that round up to a new whole digit (9999.9995 to 10000.000).
  for (int k = 0; k < 20000; ++k)
    centres.push_back(static_cast<float>((double(random() % 10000000) + 0.5) / 1000.0));
  for (const double units : {9999999.5, 999999.5, 99999.5, 9999.5, 999.5, 99.5, 9.5, 0.5, 0.05})
    centres.push_back(static_cast<float>(units / 1000.0));
  for (const float centre : centres)
    for (const float sign : {1.0f, -1.0f}) {
      float v = sign * centre;
      for (int k = 0; k < 4; ++k) v = std::nextafter(v, -INFINITY);
      for (int k = 0; k < 9; ++k, v = std::nextafter(v, INFINITY)) values.push_back(v);
    }
  values.insert(values.end(), {0.0f, -0.0f, INFINITY, -INFINITY, NAN, -NAN});
  expectSameFixedTexts("values", formats, [&values](auto check) {
    for (const float v : values) check(v);
  });
}

// Every integer below 10 000 and around it, and the far ones, in every
// width: the same bytes as the field written whole.
TEST(FieldsOverBlanks, IntegerFieldAgrees) {
  std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, INT32_MAX, -100000, 100000, 123456789};
  for (int32_t v = -1000; v <= 11000; ++v) values.push_back(v);
  for (int32_t width = 0; width <= 12; ++width) {
    int failures = 0;
    for (const int32_t v : values) {
      char a[room];
      char b[room];
      std::memset(a, 'x', room);
      std::memset(b, ' ', room);
      std::memset(a + width, outside, room - std::size_t(width));
      std::memset(b + width, outside, room - std::size_t(width));
      char* endA = writeIntegerField(a, v, width);
      char* endB = writeIntegerFieldOverBlanks(b, v, width);
      if ((endA - a == endB - b && std::memcmp(a, b, room) == 0) || ++failures > 5) continue;
      ADD_FAILURE() << v << " in " << width << ": whole \"" << std::string(a, room)
                    << "\", over blanks \"" << std::string(b, room) << "\"";
    }
  }
}

}  // namespace
}  // namespace cokmap
