/*
 * Caches packed factor triangles in sets of two places, found by hashing the ordered neighbour
 * list. A header and its triangle share one index, so a place's position in headers_ also locates
 * its floats. Keeping and restoring both stamp the place from one rising counter, and the lower
 * stamp in a set is the one to be overwritten.
 */
#include "grid/factor_store.h"

#include <algorithm>
#include <cstring>

namespace cokmap {

namespace {

// The packed rows are copied four floats at a time: a row's last four may
// run past its end, into the next row (copied after it), the rows' padding
// or a place's spare floats.
constexpr std::size_t spareFloats = 4;

// A count of 5 copies 8 floats, so both buffers must reach up to three floats past the row.
inline void copyInFours(float* to, const float* from, int32_t count) {
  for (int32_t i = 0; i < count; i += 4) std::memcpy(to + i, from + i, 4 * sizeof(float));
}

}  // namespace

std::size_t FactorStore::capacityFor(int32_t estimators) {
  // One estimator's share of 4 MiB is cut to 2 MiB, 8 get 512 KiB each, and 64 are raised from 64
  // to 128 KiB each.
  const std::size_t share = sharedBytes / std::size_t(std::max(estimators, 1));
  return std::clamp(share, leastBytes, maxBytes);
}

FactorStore::FactorStore(int32_t variableCount, std::size_t bytes) : nv_(variableCount) {
  const std::size_t order = std::size_t(nv_) * (maxNeighbours + 1);
  triangleFloats_ = order * (order + 1) / 2 + spareFloats;
  const std::size_t placeBytes = sizeof(Header) + sizeof(float) * triangleFloats_;
  // Sets of two places, as many as a power of two that the budget holds.
  while ((std::size_t(2) << (largestBits_ + 1)) * placeBytes <= bytes) ++largestBits_;
  resize(std::min(leastSetBits, largestBits_));
}

void FactorStore::resize(int32_t bits) {
  bits_ = bits;
  const std::size_t places = std::size_t(2) << bits;
  // Fresh headers carry stamp 0, which marks each place empty. Pointers to earlier headers are
  // dead after this.
  headers_.assign(places, Header{});
  triangles_.reset(new float[places * triangleFloats_]);
  keptSinceResize_ = 0;
}

std::size_t FactorStore::setOf(std::span<const int32_t> points) const {
  uint64_t h = points.size();
  for (const int32_t p : points) h = (h ^ uint32_t(p)) * 0x9E3779B97F4A7C15ull;
  // The top bits pick the set, as the multiplications mix upwards. Zero bits need their own case
  // because shifting a 64-bit value by 64 is undefined.
  return bits_ == 0 ? 0 : std::size_t(h >> (64 - bits_));
}

FactorStore::Header* FactorStore::find(std::span<const int32_t> points) {
  Header* const set = headers_.data() + 2 * setOf(points);
  for (int32_t way = 0; way < 2; ++way) {
    Header& place = set[way];
    // Different lists can share a set, so the whole list is compared, not just its hash.
    if (place.stamp != 0 && place.count == int32_t(points.size()) &&
        std::equal(points.begin(), points.end(), place.points.begin()))
      return &place;
  }
  return nullptr;
}

void FactorStore::keep(std::span<const int32_t> points, const SystemFactors& factors) {
  // With 16 places the 17th keep grows the store to 64. This must precede the search, since
  // resizing replaces the headers.
  if (++keptSinceResize_ > headers_.size() && bits_ < largestBits_)
    resize(std::min(bits_ + 2, largestBits_));
  Header* place = find(points);
  if (place == nullptr) {
    Header* const set = headers_.data() + 2 * setOf(points);
    // An empty place has stamp 0, so it is filled before a used one is given up.
    place = set[0].stamp <= set[1].stamp ? &set[0] : &set[1];
  }
  const int32_t n = factors.order;
  place->stamp = ++uses_;
  place->count = int32_t(points.size());
  std::copy(points.begin(), points.end(), place->points.begin());
  place->finite = factors.finite;
  std::copy_n(factors.zeroMultiplier.begin(), n + 1, place->zeroMultiplier.begin());
  float* packed = triangles_.get() + std::size_t(place - headers_.data()) * triangleFloats_;
  // Rows must go in ascending order, each overwriting the previous one's overrun. For n = 3 they
  // start at floats 0, 3 and 5.
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t length = n - r + 1;
    copyInFours(packed, factors.row(r) + r, length);
    packed += length;
  }
}

bool FactorStore::restore(std::span<const int32_t> points, SystemFactors& factors) {
  Header* const place = find(points);
  if (place == nullptr) return false;
  place->stamp = ++uses_;
  // The order is not stored but rebuilt from the list's length, so kept factors must have had
  // exactly this order.
  const int32_t n = nv_ * (place->count + 1);
  factors.order = n;
  factors.finite = place->finite;
  std::copy_n(place->zeroMultiplier.begin(), n + 1, factors.zeroMultiplier.begin());
  const float* packed = triangles_.get() + std::size_t(place - headers_.data()) * triangleFloats_;
  for (int32_t r = 1; r <= n; ++r) {
    float* const row = factors.row(r);
    const int32_t length = n - r + 1;
    copyInFours(row + r, packed, length);
    // Clears what the copy in fours may have left past the order, so it has to follow the copy.
    for (int32_t c = n + 1; c <= n + 3; ++c) row[c] = 0.0f;
    packed += length;
  }
  return true;
}

}  // namespace cokmap
