#include "textio/fixed_field.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace cokmap {

namespace {

__extension__ typedef unsigned __int128 Uint128;

// Seven significant digits are shown; the eighth decides their rounding.
// Every digit after the eighth only matters when the eighth is exactly 5,
// and then the exact value is at or above the half, so rounding half away
// from zero is "round up when the eighth digit is 5 or more".
constexpr int shownDigits = 7;
constexpr uint64_t beyondLead = 100'000'000;

struct PowerTables {
  Uint128 five[56];
  Uint128 ten[39];
};

constexpr PowerTables makePowerTables() {
  PowerTables t{};
  t.five[0] = 1;
  for (int i = 1; i < 56; ++i) t.five[i] = t.five[i - 1] * 5;
  t.ten[0] = 1;
  for (int i = 1; i < 39; ++i) t.ten[i] = t.ten[i - 1] * 10;
  return t;
}

constexpr PowerTables powers = makePowerTables();

// 10^k in 64 bits, k at most 19.
constexpr uint64_t tenTo(int k) { return static_cast<uint64_t>(powers.ten[k]); }

// floor(m * 2^q * 10^k) for a float's significand m (< 2^24) and exponent q,
// with k chosen so that the result has eight or nine digits. Exact: below
// one, m * 5^k (up to 146 bits) is kept as two 128-bit partial products.
uint64_t scaledDigits(uint32_t m, int q, int k) {
  if (q >= 0) {
    Uint128 whole = Uint128(m) << q;
    if (k >= 0) return static_cast<uint64_t>(whole * powers.ten[k]);
    return static_cast<uint64_t>(whole / powers.ten[-k]);
  }
  // A float below 2^23 needs k >= 1 here; m * 10^k / 2^-q = m * 5^k / 2^(-q-k).
  int shift = -q - k;
  Uint128 five = powers.five[k];
  Uint128 high = Uint128(m) * static_cast<uint64_t>(five >> 64);
  Uint128 low = Uint128(m) * static_cast<uint64_t>(five);
  if (shift >= 64) return static_cast<uint64_t>((high + (low >> 64)) >> (shift - 64));
  if (shift >= 0) return static_cast<uint64_t>((high << (64 - shift)) + (low >> shift));
  return static_cast<uint64_t>(((high << 64) + low) << -shift);
}

int digitCount(uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

void appendFiller(std::string& out, int32_t width) {
  out.append(static_cast<std::size_t>(std::max(width, 0)), '*');
}

// "00" to "99", for writing two digits at a time.
constexpr std::array<char, 200> digitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = char('0' + i / 10);
    pairs[2 * i + 1] = char('0' + i % 10);
  }
  return pairs;
}();

// Writes the `count` lowest decimal digits of `v` so that they end at `end`;
// returns where they begin.
inline char* writeDigitsBackwards(char* end, uint32_t v, int count) {
  for (; count >= 2; count -= 2, v /= 100) {
    end -= 2;
    std::memcpy(end, &digitPairs[2 * (v % 100)], 2);
  }
  if (count == 1) *--end = char('0' + v % 10);
  return end;
}

// Blanks in [field, field + count), in a few stores: the fields' runs of
// blanks are short, and a call to memset would cost more than the stores.
inline void writeBlanks(char* field, int count) {
  constexpr uint64_t eightBlanks = 0x2020202020202020;
  for (; count >= 8; count -= 8, field += 8) std::memcpy(field, &eightBlanks, 8);
  if (count >= 4) {
    std::memcpy(field, &eightBlanks, 4);
    std::memcpy(field + count - 4, &eightBlanks, 4);
  } else if (count > 0) {
    field[0] = field[count / 2] = field[count - 1] = ' ';
  }
}

// Decimal digits of v, 1 for 0: from the bit width (1233 / 4096 is just
// above log10 2, so the guess is the count less one or the count itself)
// and one comparison.
inline int decimalDigits(uint32_t v) {
  const uint32_t w = v | 1;
  const int guess = ((32 - std::countl_zero(w)) * 1233) >> 12;
  return guess + 1 - (w < tenTo(guess) ? 1 : 0);
}

char* writeFiller(char* field, int32_t width) {
  if (width <= 0) return field;
  std::memset(field, '*', static_cast<std::size_t>(width));
  return field + width;
}

// The four last columns of a value below 10 000 with `count` digits (0
// for none: four blanks), from two digit pairs at once, the zeros in front
// blanked by a mask; as the bytes of a little-endian word.
inline uint32_t fourColumns(uint32_t v, int count) {
  char four[4];
  std::memcpy(four, &digitPairs[2 * (v / 100)], 2);
  std::memcpy(four + 2, &digitPairs[2 * (v % 100)], 2);
  uint32_t text;
  std::memcpy(&text, four, 4);
  static_assert(std::endian::native == std::endian::little);
  const uint32_t blanked = uint32_t((uint64_t(1) << (8 * (4 - count))) - 1);
  return (text & ~blanked) | (0x20202020u & blanked);
}

}  // namespace

char* writeIntegerField(char* field, int32_t value, int32_t width) {
  if (value >= 0 && value < 10000 && width >= 4) {
    // The usual one (a row, a column, a variable): its four last columns.
    const auto v = static_cast<uint32_t>(value);
    const uint32_t text = fourColumns(v, decimalDigits(v));
    char* const end = field + width;
    writeBlanks(field, width - 4);
    std::memcpy(end - 4, &text, 4);
    return end;
  }
  const bool negative = value < 0;
  const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : uint32_t(value);
  const int count = decimalDigits(magnitude);
  const int length = count + (negative ? 1 : 0);
  if (length > width) return writeFiller(field, width);
  char* end = field + width;
  writeBlanks(field, width - length);
  char* digits = writeDigitsBackwards(end, magnitude, count);
  if (negative) digits[-1] = '-';
  return end;
}

void appendIntegerField(std::string& out, int32_t value, int32_t width) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(std::max(width, 0)));
  writeIntegerField(out.data() + start, value, width);
}

void appendFixedFieldByExpansion(std::string& out, float value, int32_t width, int32_t decimals) {
  const int64_t d = std::max(decimals, 0);
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t biased = (bits >> 23) & 0xFF;
  const uint32_t fraction = bits & 0x7FFFFF;
  if (biased == 0xFF) return appendFiller(out, width);  // no digits for inf or NaN

  // The rounded value is `rounded` followed by `trailingZeros` zeros, in
  // units of the last decimal.
  uint64_t rounded = 0;
  int64_t trailingZeros = 0;
  bool minus = false;
  if (biased != 0 || fraction != 0) {
    uint32_t m = biased == 0 ? fraction : (fraction | 0x800000);
    int q = biased == 0 ? -149 : int(biased) - 150;
    // |x| lies in [2^b, 2^(b+1)), so 10^(e-1) <= |x| < 10^(e+1) for this e;
    // (b * 78913) >> 18 is floor(b * log10(2)) over the whole float range.
    int b = q + std::bit_width(m) - 1;
    int e = ((b * 78913) >> 18) + 1;
    uint64_t lead = scaledDigits(m, q, 8 - e);
    if (lead >= beyondLead) {
      lead /= 10;
      ++e;
    }
    if (e >= -d) {
      minus = (bits >> 31) != 0;  // kept also when the value rounds to zero
      int64_t n = std::min<int64_t>(e + d, shownDigits);
      rounded = lead / static_cast<uint64_t>(powers.ten[8 - n]);
      if (lead / static_cast<uint64_t>(powers.ten[7 - n]) % 10 >= 5) ++rounded;
      trailingZeros = e + d - n;
    }
  }

  int64_t significant = rounded == 0 ? 0 : digitCount(rounded) + trailingZeros;
  int64_t digitsShown = std::max(significant, d);
  int64_t length = (minus ? 1 : 0) + digitsShown + 1;
  if (length > width) return appendFiller(out, width);

  char roundedText[20];
  int roundedLength = 0;
  if (rounded != 0) {
    roundedLength = digitCount(rounded);
    uint64_t v = rounded;
    for (int i = roundedLength - 1; i >= 0; --i, v /= 10) roundedText[i] = char('0' + v % 10);
  }

  std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(width), ' ');
  char* p = out.data() + start + (width - length);
  if (minus) *p++ = '-';
  const int64_t leadingZeros = digitsShown - significant;
  const int64_t pointAt = digitsShown - d;
  for (int64_t i = 0; i < digitsShown; ++i) {
    if (i == pointAt) *p++ = '.';
    int64_t j = i - leadingZeros;
    *p++ = (j >= 0 && j < roundedLength) ? roundedText[j] : '0';
  }
  if (pointAt == digitsShown) *p++ = '.';
}

// The usual case, a normal value below 10^(7 - decimals) with up to six
// decimals: every digit shown lies at or above the last decimal, so the
// field is |value| x 10^decimals rounded half up, worked out exactly in
// 64-bit integers; the rest goes the general way.
//
// The bounds, for a normal float |value| = m / 2^shift with m < 2^24:
// - decimals up to 6: m * 10^(decimals + 1) < 2^24 * 10^7 < 2^48, so every
//   product below fits 64 bits with room to spare;
// - shift from 1 (|value| < 2^23, so a half unit 2^(shift - 1) exists) to
//   62 (the half unit and the sum m * 10^decimals + 2^(shift - 1) stay below
//   2^63);
// - from shift 40 on, |value| < 2^-16 lies below every 10^(7 - decimals) and
//   the shifted bound 10^(7 - decimals) * 2^shift would not fit: no test;
// - from shift 48 on, m * 10^(decimals + 1) < 2^48 never reaches 2^shift:
//   the value is below a tenth of the last decimal and shows no sign.
constexpr int32_t largestQuickDecimals = 6;
constexpr int leastQuickShift = 1;
constexpr int largestQuickShift = 62;
constexpr int shiftBelowEveryBound = 40;
constexpr int shiftBelowSignThreshold = 48;
static_assert(uint64_t(1) << 24 < (uint64_t(1) << 48) / 10'000'000);

namespace {

// Powers of ten that a float holds exactly, as the float's bits.
constexpr int largestExactFloatPower = 10;
constexpr std::array<uint32_t, largestExactFloatPower + 1> tenToAsFloatBits = [] {
  std::array<uint32_t, largestExactFloatPower + 1> bits{};
  for (int k = 0; k <= largestExactFloatPower; ++k)
    bits[k] = std::bit_cast<uint32_t>(float(tenTo(k)));
  return bits;
}();

// Whether a finite value is so large that its whole part alone fills the
// field: at |value| >= 10^(width - decimals - 1) the rounded value has at
// least width - decimals digits before the point, and with the point and
// the decimals the text passes the width. Compared by the bits (the order
// of non-negative floats is that of their bits), so no flag is raised.
inline bool wholePartCannotFit(uint32_t bits, int32_t width, int32_t decimals) {
  const int32_t wholeDigits = width - decimals - 1;
  const uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (decimals < 0 || wholeDigits < 0 || wholeDigits > largestExactFloatPower ||
      magnitude >= 0x7F800000u)
    return false;
  return magnitude >= tenToAsFloatBits[std::size_t(wholeDigits)];
}

// The quick path for `decimals` given at run time (an int32_t) or fixed when
// compiled (a std::integral_constant, for the program's three decimals:
// its divisions by powers of ten become multiplications).
template <typename Decimals>
char* writeFixedFieldQuickly(char* field, float value, int32_t width, Decimals decimalCount) {
  const int32_t decimals = decimalCount;
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t biased = (bits >> 23) & 0xFF;
  const int shift = 150 - int(biased);  // |value| = m / 2^shift
  const uint64_t m = (bits & 0x7FFFFF) | 0x800000;
  if (decimals < 0 || decimals > largestQuickDecimals || width <= 0 || biased == 0 ||
      shift < leastQuickShift || shift > largestQuickShift ||
      (shift < shiftBelowEveryBound && m >= (tenTo(shownDigits - decimals) << shift))) {
    if (wholePartCannotFit(bits, width, decimals)) return writeFiller(field, width);
    std::string text;
    appendFixedFieldByExpansion(text, value, width, decimals);
    std::memcpy(field, text.data(), text.size());
    return field + text.size();
  }

  // Below 10^(7 - decimals) before rounding: at most 10^7 after it.
  const uint32_t rounded =
      static_cast<uint32_t>((m * tenTo(decimals) + (uint64_t(1) << (shift - 1))) >> shift);
  // The sign shows once the value reaches a tenth of the last decimal.
  const bool minus = (bits >> 31) != 0 && shift < shiftBelowSignThreshold &&
                     m * tenTo(decimals + 1) >= (uint64_t(1) << shift);
  const int count = rounded == 0 ? 0 : decimalDigits(rounded);
  const int shown = std::max(count, int(decimals));
  const int length = (minus ? 1 : 0) + shown + 1;
  if (length > width) return writeFiller(field, width);

  // From the right: the decimals (zeros in front of a short value), the
  // point, the whole part.
  char* const end = field + width;
  writeBlanks(field, width - length);
  char* p = end;
  if (count >= decimals) {
    const uint32_t scale = static_cast<uint32_t>(tenTo(decimals));
    p = writeDigitsBackwards(p, rounded % scale, decimals);
    *--p = '.';
    p = writeDigitsBackwards(p, rounded / scale, count - decimals);
  } else {
    p = writeDigitsBackwards(p, rounded, count);
    p -= decimals - count;
    std::memset(p, '0', static_cast<std::size_t>(decimals - count));
    *--p = '.';
  }
  if (minus) p[-1] = '-';
  return end;
}

}  // namespace

char* writeFixedField(char* field, float value, int32_t width, int32_t decimals) {
  if (decimals == 3)
    return writeFixedFieldQuickly(field, value, width, std::integral_constant<int32_t, 3>());
  return writeFixedFieldQuickly(field, value, width, decimals);
}

IntegerColumns integerColumns(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  if (v >= 10000) return {0, false};
  const int count = 1 + int(v >= 10) + int(v >= 100) + int(v >= 1000);
  return {fourColumns(v, count), true};
}

char* writeIntegerFieldOverBlanks(char* field, int32_t value, int32_t width) {
  const IntegerColumns columns = integerColumns(value);
  if (!columns.usual || width < 4) return writeIntegerField(field, value, width);
  placeColumns(field + width, columns);
  return field + width;
}

namespace {

// ".000" to ".999", each as the bytes of a little-endian word.
constexpr std::array<uint32_t, 1000> pointAndThreeDecimals = [] {
  std::array<uint32_t, 1000> texts{};
  for (uint32_t i = 0; i < 1000; ++i)
    texts[i] = uint32_t('.') | uint32_t('0' + i / 100) << 8 | uint32_t('0' + i / 10 % 10) << 16 |
               uint32_t('0' + i % 10) << 24;
  return texts;
}();

constexpr int32_t threeDecimals = 3;
constexpr int32_t leastThreeDecimalWidth = 9;
constexpr uint32_t tenThousandBits = 0x461C4000u;  // 10^4
static_assert(std::bit_cast<float>(tenThousandBits) == 10000.0f);
// The least magnitude of the quick path's shifts; below it (zero, the
// subnormals and the normals below 2^-38) the value rounds to zero and, far
// below a tenth of the last decimal, shows no sign.
constexpr uint32_t leastQuickMagnitudeBits = uint32_t(150 - largestQuickShift) << 23;
static_assert(largestQuickShift > shiftBelowSignThreshold);

// The whole part of a value below 10^4 in its four columns, the zeros in
// front blanked, each as the bytes of a little-endian word: [0][w] for a
// value that shows no sign, [1][w] with a minus sign in front (which for
// four digits goes in the column before, not here). 80 KB, of which a
// node's values touch a few lines.
struct WholePartTexts {
  uint32_t text[2][10000];
};
constexpr WholePartTexts wholePartTexts = [] {
  WholePartTexts t{};
  for (uint32_t w = 0; w < 10000; ++w) {
    const int digits = int(w > 0) + int(w >= 10) + int(w >= 100) + int(w >= 1000);
    uint32_t text = 0x20202020u;
    uint32_t v = w;
    for (int column = 3; column > 3 - digits; --column, v /= 10)
      text = (text & ~(0xFFu << (8 * column))) | uint32_t('0' + v % 10) << (8 * column);
    t.text[0][w] = text;
    if (digits < 4) {
      const int signColumn = 3 - digits;
      text = (text & ~(0xFFu << (8 * signColumn))) | uint32_t('-') << (8 * signColumn);
    }
    t.text[1][w] = text;
  }
  return t;
}();

// The least magnitude that shows a sign, a tenth of the last decimal:
// the least float at or above 10^-4, found exactly in integers.
constexpr uint32_t leastSignedMagnitudeBits = [] {
  uint32_t bits = std::bit_cast<uint32_t>(1e-4f);
  const int shift = 150 - int(bits >> 23);
  const uint64_t m = (bits & 0x7FFFFF) | 0x800000;
  if (m * tenTo(threeDecimals + 1) < (uint64_t(1) << shift)) ++bits;
  return bits;
}();

}  // namespace

ThreeDecimalColumns threeDecimalColumns(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t magnitude = bits & 0x7FFFFFFFu;
  // Infinities and NaN compare above 10^4 by their bits too.
  if (magnitude >= tenThousandBits) return {0, false, false};
  if (magnitude < leastQuickMagnitudeBits)
    return {wholePartTexts.text[0][0] | uint64_t(pointAndThreeDecimals[0]) << 32, false, true};
  // The quick path's value, |value| = m / 2^shift, rounded half up.
  const int shift = 150 - int(magnitude >> 23);
  const uint64_t m = (magnitude & 0x7FFFFF) | 0x800000;
  const auto rounded =
      static_cast<uint32_t>((m * tenTo(threeDecimals) + (uint64_t(1) << (shift - 1))) >> shift);
  // Rounded up to 10^4 (five whole digits): not the usual value.
  if (rounded >= tenTo(shownDigits)) return {0, false, false};
  // The sign shows from a tenth of the last decimal on (m * 10^4 >= 2^shift).
  const bool minus = (bits >> 31) != 0 && magnitude >= leastSignedMagnitudeBits;
  const uint32_t whole = rounded / 1000;
  const uint64_t columns = uint64_t(wholePartTexts.text[minus ? 1 : 0][whole]) |
                           uint64_t(pointAndThreeDecimals[rounded % 1000]) << 32;
  return {columns, minus && whole >= 1000, true};
}

char* writeFixedFieldOverBlanks(char* field, float value, int32_t width, int32_t decimals) {
  if (decimals == threeDecimals && width >= leastThreeDecimalWidth) {
    const ThreeDecimalColumns columns = threeDecimalColumns(value);
    if (columns.usual) {
      placeColumns(field + width, columns);
      return field + width;
    }
  }
  return writeFixedField(field, value, width, decimals);
}

void appendFixedField(std::string& out, float value, int32_t width, int32_t decimals) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(std::max(width, 0)));
  writeFixedField(out.data() + start, value, width, decimals);
}

std::string integerField(int32_t value, int32_t width) {
  std::string text;
  appendIntegerField(text, value, width);
  return text;
}

std::string fixedField(float value, int32_t width, int32_t decimals) {
  std::string text;
  appendFixedField(text, value, width, decimals);
  return text;
}

}  // namespace cokmap
