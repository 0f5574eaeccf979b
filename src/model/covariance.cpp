#include "model/covariance.h"

#include <cmath>

#include "core/real32.h"
#include "model/variogram_model.h"

namespace cokmap {

namespace {

// The square root of 3 as the single-precision constant 1.7320508: the
// Gaussian model reaches 95 % of its sill at its range.
constexpr double sqrtThree = 1.7320508f;

// Keeps a quotient alive past the zero-lag test: its division must happen
// (and fault on a zero range) even when the lag makes it unused.
inline void keep(double value) {
#if defined(__x86_64__)
  asm volatile("" : : "x"(value));
#else
  volatile double sink = value;
  (void)sink;
#endif
}

}  // namespace

float sphericalCovariance(double h, const VariogramParams& p) {
  // Tested before anything else: a range of 0 or below gives 0 everywhere,
  // zero lag included, and never divides.
  if (!(p.range > h)) return 0;
  const double q = h / p.range;
  const float gamma =
      h == 0 ? 0.0f : f32(p.nugget + (double(p.sill) - p.nugget) * (1.5 * q - 0.5 * q * q * q));
  return f32(double(p.sill) - gamma);
}

float gaussianCovariance(double h, const VariogramParams& p) {
  const double r = h / (p.range / sqrtThree);
  keep(r);
  const float gamma =
      h == 0 ? 0.0f : f32(p.nugget + (double(p.sill) - p.nugget) * (1 - std::exp(-r * r)));
  return f32(double(p.sill) - gamma);
}

float linearCovariance(double h, const VariogramParams& p) {
  // The slope is stored in single precision before it is used.
  const float slope = f32((double(p.sill) - p.nugget) / p.range);
  keep(slope);
  const float gamma = h == 0 ? 0.0f : f32(p.nugget + double(slope) * h);
  return f32(double(p.sill) - gamma);
}

Direction Direction::of(float angle) {
  return Direction{std::cos(double(angle)), std::sin(double(angle))};
}

float anisotropicLag(float dx, float dy, const Direction& direction, float ratio) {
  const double along = dx * direction.cosine + dy * direction.sine;
  const double across = dy * direction.cosine - dx * direction.sine;
  const double scaled = ratio * across;
  return f32(std::sqrt(along * along + scaled * scaled));
}

float anisotropicLag(float dx, float dy, float angle, float ratio) {
  return anisotropicLag(dx, dy, Direction::of(angle), ratio);
}

float covarianceValue(float lag, const VariogramParams& params) {
  // A switch on the catalogue's model rather than a call through its
  // pointer: this is the innermost call of the assembly, and the compiler
  // inlines the three functions here.
  switch (modelOf(params.model)) {
    case VariogramModel::Gaussian: return gaussianCovariance(lag, params);
    case VariogramModel::Linear: return linearCovariance(lag, params);
    case VariogramModel::Spherical: break;
  }
  return sphericalCovariance(lag, params);
}

float covariance(float lag, int32_t k, const InputDeck& deck) {
  return covarianceValue(lag, deck.variogram(k));
}

float crossCovariance(float lag, int32_t slot, int32_t first, int32_t second,
                      const InputDeck& deck) {
  // Evaluated one after the other in this order: it decides which fault of
  // a zero range is met first.
  const double cp = covarianceValue(lag, deck.crossVariogram(slot));
  const double ci = covariance(lag, first, deck);
  const double cj = covariance(lag, second, deck);
  return f32(0.5 * ((cp - ci) - cj));
}

}  // namespace cokmap
