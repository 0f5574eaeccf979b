#include "solver/solver.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/avx2_target.h"
#include "core/real32.h"

namespace cokmap {

// Every stored value is the same single rounding of the same double
// expression as in the textbook loop order (row by row, right-hand side by
// right-hand side); only independent updates are reordered. In double,
// none of these operations can fault on finite single-precision operands;
// only a store can overflow, so neither the order of the updates nor how
// many one instruction takes can change which fault a node meets. Where an
// operand is not finite (a caller may pass one; with the traps masked, an
// earlier overflow may have made one) that argument fails, and the
// textbook order is kept.

namespace {

constexpr int32_t ld = systemCapacity;
// A work row of the substitutions: the NV values of one unknown (of each
// system substituted side by side), then zeros.
constexpr int32_t workLanes = substitutionLanes;
static_assert(workLanes % 4 == 0 && workLanes <= 16);

// How many of the `count` values are infinite or not a number (exponent
// all ones), by their bits: no floating-point operation, no flag.
int32_t nonFiniteCount(const float* values, int32_t count) {
  int32_t found = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    found += (bits & 0x7f800000u) == 0x7f800000u;
  }
  return found;
}

// How many of the `count` entries of a factors' row from `values` on have
// all the bits of `mask` equal to `pattern`, read four at a time: a last
// four that runs past `count` meets the row's padding (zeros).
inline int32_t matchesInFours(const float* values, int32_t count, uint32_t mask, uint32_t pattern) {
#if defined(__x86_64__)
  const __m128i m = _mm_set1_epi32(int(mask));
  const __m128i p = _mm_set1_epi32(int(pattern));
  __m128i found = _mm_setzero_si128();
  for (int32_t i = 0; i < count; i += 4) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
    found = _mm_sub_epi32(found, _mm_cmpeq_epi32(_mm_and_si128(bits, m), p));
  }
  found = _mm_add_epi32(found, _mm_shuffle_epi32(found, 0x4e));
  found = _mm_add_epi32(found, _mm_shuffle_epi32(found, 0xb1));
  return _mm_cvtsi128_si32(found);
#else
  int32_t found = 0;
  for (int32_t i = 0; i < count; i += 4) {
    uint32_t bits[4];
    std::memcpy(bits, values + i, sizeof bits);
    for (int32_t j = 0; j < 4; ++j) found += (bits[j] & mask) == pattern;
  }
  return found;
#endif
}

// The entries of the `count` from `values` on that are infinite or not a
// number, by their bits, four at a time (the padding is zeros, finite).
int32_t nonFiniteCountInFours(const float* values, int32_t count) {
  return matchesInFours(values, count, 0x7f800000u, 0x7f800000u);
}

// Whether row K of the factors has an exactly zero multiplier, for the
// substitutions' loops that need not test each one. Read four at a time by
// the bits (zero or negative zero): the zeros of the padding that the last
// four meets are taken off.
void markZeroMultipliers(SystemFactors& factors) {
  const int32_t n = factors.order;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t count = n - k;
    const int32_t zeros = matchesInFours(factors.row(k) + k + 1, count, 0x7fffffffu, 0);
    factors.zeroMultiplier[k] = zeros > (4 - count % 4) % 4;
  }
}

// The textbook elimination on the upper triangle, through a(row, column).
// Row I is updated with the unrounded quotient x(I) = a(K, I) / pivot;
// only the stored multiplier is single precision.
template <class Entry>
void referenceFactorise(Entry&& a, int32_t n) {
  double x[systemCapacity + 1];
  for (int32_t k = 1; k <= n; ++k) {
    const double pivot = a(k, k);
    if (pivot == 0) continue;
    for (int32_t i = k + 1; i <= n; ++i) x[i] = a(k, i) / pivot;
    for (int32_t j = k + 1; j <= n; ++j) {
      const double akj = a(k, j);
      for (int32_t i = k + 1; i <= j; ++i) a(i, j) = f32(a(i, j) - x[i] * akj);
      a(k, j) = f32(x[j]);
    }
  }
}

// The textbook substitutions with the factors f(row, column), from the
// right-hand sides `b` into `w` (both by columns, leading dimension 100).
template <class Entry>
void referenceSubstitute(Entry&& f, int32_t n, int32_t nv, const float* b, float* w) {
  auto column = [](float* base, int32_t l) { return base + std::ptrdiff_t(l - 1) * ld - 1; };
  for (int32_t l = 1; l <= nv; ++l)
    for (int32_t r = 1; r <= n; ++r) w[(l - 1) * ld + (r - 1)] = b[(l - 1) * ld + (r - 1)];

  for (int32_t k = 1; k <= n; ++k) {
    const float pivot = f(k, k);
    for (int32_t l = 1; l <= nv; ++l) {
      float* const wl = column(w, l);
      const double bk = wl[k];
      for (int32_t i = k + 1; i <= n; ++i) {
        // A zero multiplier leaves the row as it is (even a negative zero).
        const float m = f(k, i);
        const float updated = f32(wl[i] - double(m) * bk);
        wl[i] = m != 0 ? updated : wl[i];
      }
      if (pivot != 0) wl[k] = f32(double(wl[k]) / pivot);
    }
  }

  for (int32_t k = n - 1; k >= 1; --k) {
    float chain[maxVariables];
    for (int32_t l = 1; l <= nv; ++l) chain[l - 1] = column(w, l)[k];
    for (int32_t i = k + 1; i <= n; ++i) {
      const float m = f(k, i);
      if (m == 0) continue;
      for (int32_t l = 1; l <= nv; ++l)
        chain[l - 1] = f32(chain[l - 1] - double(m) * column(w, l)[i]);
    }
    for (int32_t l = 1; l <= nv; ++l) column(w, l)[k] = chain[l - 1];
  }
}

namespace portable {

struct Quad {
  double v[4];
};
inline Quad load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline Quad loadDoubles(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store(float* p, Quad q) {
  for (int i = 0; i < 4; ++i) p[i] = f32(q.v[i]);
}
inline void storeDoubles(double* p, Quad q) {
  for (int i = 0; i < 4; ++i) p[i] = q.v[i];
}
inline Quad splat(double d) { return {{d, d, d, d}}; }
inline Quad sub(Quad a, Quad b) {
  return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
}
inline Quad mul(Quad a, Quad b) {
  return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
inline Quad div(Quad a, Quad b) {
  return {{a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3]}};
}
inline Quad rounded(Quad q) {
  return {{double(f32(q.v[0])), double(f32(q.v[1])), double(f32(q.v[2])), double(f32(q.v[3]))}};
}

#include "solver/solver_kernel.inc"

// `work` holds unknown r's NV values at work + r * workLanes, lanes past NV
// zero.
// Forward: row K's multipliers update the rows below K (a zero multiplier
// leaves its row as it is, even a negative zero), then row K is divided by
// its pivot unless that is zero. Back: each unknown is a chain of roundings
// in row order, the NV chains side by side in the lanes.
void substituteRows(const SystemFactors& factors, int32_t nv, float* work) {
  const int32_t n = factors.order;
  const int32_t quads = (nv + 3) / 4;
  auto row = [&factors](int32_t r) { return factors.row(r); };
  auto unknown = [work](int32_t r) { return work + std::ptrdiff_t(r) * workLanes; };

  for (int32_t k = 1; k <= n; ++k) {
    const float* const rowK = row(k);
    float* const wk = unknown(k);
    Quad bk[workLanes / 4];
    for (int32_t q = 0; q < quads; ++q) bk[q] = load(wk + 4 * q);
    const bool test = factors.zeroMultiplier[k];
    for (int32_t i = k + 1; i <= n; ++i) {
      if (test && rowK[i] == 0) continue;
      const Quad m = splat(rowK[i]);
      float* const wi = unknown(i);
      for (int32_t q = 0; q < quads; ++q) store(wi + 4 * q, sub(load(wi + 4 * q), mul(m, bk[q])));
    }
    if (rowK[k] != 0) {
      const Quad pivot = splat(rowK[k]);
      for (int32_t q = 0; q < quads; ++q) store(wk + 4 * q, div(load(wk + 4 * q), pivot));
    }
  }

  for (int32_t k = n - 1; k >= 1; --k) {
    const float* const rowK = row(k);
    float* const wk = unknown(k);
    Quad chain[workLanes / 4];
    for (int32_t q = 0; q < quads; ++q) chain[q] = load(wk + 4 * q);
    const bool test = factors.zeroMultiplier[k];
    for (int32_t i = k + 1; i <= n; ++i) {
      if (test && rowK[i] == 0) continue;
      const Quad m = splat(rowK[i]);
      const float* const wi = unknown(i);
      for (int32_t q = 0; q < quads; ++q)
        chain[q] = rounded(sub(chain[q], mul(m, load(wi + 4 * q))));
    }
    for (int32_t q = 0; q < quads; ++q) store(wk + 4 * q, chain[q]);
  }
}

}  // namespace portable

#if defined(__x86_64__)

namespace sse2 {

struct Quad {
  __m128d lo, hi;
};
inline Quad load(const float* p) {
  const __m128 f = _mm_loadu_ps(p);
  return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
}
inline Quad loadDoubles(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
inline void store(float* p, Quad q) {
  _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(q.lo), _mm_cvtpd_ps(q.hi)));
}
inline void storeDoubles(double* p, Quad q) {
  _mm_storeu_pd(p, q.lo);
  _mm_storeu_pd(p + 2, q.hi);
}
inline Quad splat(double d) { return {_mm_set1_pd(d), _mm_set1_pd(d)}; }
inline Quad sub(Quad a, Quad b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
inline Quad mul(Quad a, Quad b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
inline Quad div(Quad a, Quad b) { return {_mm_div_pd(a.lo, b.lo), _mm_div_pd(a.hi, b.hi)}; }

#include "solver/solver_kernel.inc"

// The substitutions are chains of dependent roundings, so their speed is
// the latency of a subtraction and two conversions: two-lane instructions
// have the shorter one on the processors measured. Both x86 kernels
// substitute with this: P pairs of lanes (NV up to 2 P), each pair a chain
// of its own.
inline __m128d loadPair(const float* p) {
  return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
}
inline void storePair(float* p, __m128d v) {
  _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(_mm_cvtpd_ps(v)));
}

template <int P>
void substitutePairsForward(const SystemFactors& factors, float* work) {
  const int32_t n = factors.order;
  auto row = [&factors](int32_t r) { return factors.row(r); };
  auto unknown = [work](int32_t r) { return work + std::ptrdiff_t(r) * workLanes; };

  for (int32_t k = 1; k <= n; ++k) {
    const float* const rowK = row(k);
    float* const wk = unknown(k);
    __m128d bk[P];
    for (int p = 0; p < P; ++p) bk[p] = loadPair(wk + 2 * p);
    const bool test = factors.zeroMultiplier[k];
    for (int32_t i = k + 1; i <= n; ++i) {
      if (test && rowK[i] == 0) continue;
      const __m128d m = _mm_set1_pd(rowK[i]);
      float* const wi = unknown(i);
      for (int p = 0; p < P; ++p)
        storePair(wi + 2 * p, _mm_sub_pd(loadPair(wi + 2 * p), _mm_mul_pd(m, bk[p])));
    }
    if (rowK[k] != 0) {
      const __m128d pivot = _mm_set1_pd(rowK[k]);
      for (int p = 0; p < P; ++p) storePair(wk + 2 * p, _mm_div_pd(loadPair(wk + 2 * p), pivot));
    }
  }
}

template <int P>
void substitutePairsBack(const SystemFactors& factors, float* work) {
  const int32_t n = factors.order;
  auto row = [&factors](int32_t r) { return factors.row(r); };
  auto unknown = [work](int32_t r) { return work + std::ptrdiff_t(r) * workLanes; };

  for (int32_t k = n - 1; k >= 1; --k) {
    const float* const rowK = row(k);
    float* const wk = unknown(k);
    __m128d chain[P];
    for (int p = 0; p < P; ++p) chain[p] = loadPair(wk + 2 * p);
    const bool test = factors.zeroMultiplier[k];
    for (int32_t i = k + 1; i <= n; ++i) {
      if (test && rowK[i] == 0) continue;
      const __m128d m = _mm_set1_pd(rowK[i]);
      const float* const wi = unknown(i);
      for (int p = 0; p < P; ++p)
        chain[p] =
            _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(chain[p], _mm_mul_pd(m, loadPair(wi + 2 * p)))));
    }
    for (int p = 0; p < P; ++p) storePair(wk + 2 * p, chain[p]);
  }
}

template <int P>
void substitutePairs(const SystemFactors& factors, float* work) {
  substitutePairsForward<P>(factors, work);
  substitutePairsBack<P>(factors, work);
}

void substituteInPairs(const SystemFactors& factors, int32_t nv, float* work) {
  switch ((nv + 1) / 2) {
    case 1: return substitutePairs<1>(factors, work);
    case 2: return substitutePairs<2>(factors, work);
    case 3: return substitutePairs<3>(factors, work);
    case 4: return substitutePairs<4>(factors, work);
    case 5: return substitutePairs<5>(factors, work);
    case 6: return substitutePairs<6>(factors, work);
    case 7: return substitutePairs<7>(factors, work);
    default: return substitutePairs<8>(factors, work);
  }
}

void substituteBackInPairs(const SystemFactors& factors, int32_t nv, float* work) {
  switch ((nv + 1) / 2) {
    case 1: return substitutePairsBack<1>(factors, work);
    case 2: return substitutePairsBack<2>(factors, work);
    case 3: return substitutePairsBack<3>(factors, work);
    case 4: return substitutePairsBack<4>(factors, work);
    case 5: return substitutePairsBack<5>(factors, work);
    case 6: return substitutePairsBack<6>(factors, work);
    case 7: return substitutePairsBack<7>(factors, work);
    default: return substitutePairsBack<8>(factors, work);
  }
}

}  // namespace sse2

// The four-lane kernel, only called where the processor has AVX2.
COKMAP_AVX2_BEGIN

namespace avx2 {

struct Quad {
  __m256d v;
};
inline Quad load(const float* p) { return {_mm256_cvtps_pd(_mm_loadu_ps(p))}; }
inline Quad loadDoubles(const double* p) { return {_mm256_loadu_pd(p)}; }
inline void store(float* p, Quad q) { _mm_storeu_ps(p, _mm256_cvtpd_ps(q.v)); }
inline void storeDoubles(double* p, Quad q) { _mm256_storeu_pd(p, q.v); }
inline Quad splat(double d) { return {_mm256_set1_pd(d)}; }
inline Quad sub(Quad a, Quad b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline Quad mul(Quad a, Quad b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline Quad div(Quad a, Quad b) { return {_mm256_div_pd(a.v, b.v)}; }

#include "solver/solver_kernel.inc"

// The forward substitution's updates of one step are independent of each
// other, so there the number of instructions counts, not their latency:
// Q quads of lanes (NV up to 4 Q) take one four-lane update each. The back
// substitution stays in pairs (sse2::substitutePairs' second half), whose
// chains are latency-bound.
template <int Q>
void substituteForward(const SystemFactors& factors, float* work) {
  const int32_t n = factors.order;
  auto unknown = [work](int32_t r) { return work + std::ptrdiff_t(r) * workLanes; };
  for (int32_t k = 1; k <= n; ++k) {
    const float* const rowK = factors.row(k);
    float* const wk = unknown(k);
    __m256d bk[Q];
    for (int q = 0; q < Q; ++q) bk[q] = load(wk + 4 * q).v;
    const bool test = factors.zeroMultiplier[k];
    for (int32_t i = k + 1; i <= n; ++i) {
      if (test && rowK[i] == 0) continue;
      const __m256d m = _mm256_set1_pd(rowK[i]);
      float* const wi = unknown(i);
      for (int q = 0; q < Q; ++q)
        store(wi + 4 * q, {_mm256_sub_pd(load(wi + 4 * q).v, _mm256_mul_pd(m, bk[q]))});
    }
    if (rowK[k] != 0) {
      const __m256d pivot = _mm256_set1_pd(rowK[k]);
      for (int q = 0; q < Q; ++q) store(wk + 4 * q, {_mm256_div_pd(load(wk + 4 * q).v, pivot)});
    }
  }
}

}  // namespace avx2

COKMAP_AVX2_END

#endif  // __x86_64__

void factoriseRows(SystemFactors& factors, SolverKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case SolverKernel::Avx2: return avx2::factoriseRows(factors);
    case SolverKernel::Sse2: return sse2::factoriseRows(factors);
#endif
    default: return portable::factoriseRows(factors);
  }
}

void substituteRows(const SystemFactors& factors, int32_t nv, float* work, SolverKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case SolverKernel::Avx2:
      // One or two variables fill a pair: nothing to gain from quads.
      if (nv <= 2) return sse2::substituteInPairs(factors, nv, work);
      switch ((nv + 3) / 4) {
        case 1: avx2::substituteForward<1>(factors, work); break;
        case 2: avx2::substituteForward<2>(factors, work); break;
        case 3: avx2::substituteForward<3>(factors, work); break;
        default: avx2::substituteForward<4>(factors, work); break;
      }
      return sse2::substituteBackInPairs(factors, nv, work);
    case SolverKernel::Sse2: return sse2::substituteInPairs(factors, nv, work);
#endif
    default: return portable::substituteRows(factors, nv, work);
  }
}

auto factorEntry(SystemFactors& factors) {
  return [&factors](int32_t r, int32_t c) -> float& {
    return factors.rows[std::size_t(r - 1) * SystemFactors::stride + std::size_t(c - 1)];
  };
}

}  // namespace

bool solverKernelRuns(SolverKernel kernel) {
  switch (kernel) {
    case SolverKernel::Reference:
    case SolverKernel::Portable: return true;
#if defined(__x86_64__)
    case SolverKernel::Sse2: return true;
    case SolverKernel::Avx2: return __builtin_cpu_supports("avx2");
#endif
    default: return false;
  }
}

SolverKernel fastestSolverKernel() {
  static const SolverKernel fastest = [] {
    for (SolverKernel kernel : {SolverKernel::Avx2, SolverKernel::Sse2})
      if (solverKernelRuns(kernel)) return kernel;
    return SolverKernel::Portable;
  }();
  return fastest;
}

void factoriseSystem(const CokrigingSystem& system, SystemFactors& factors, SolverKernel kernel) {
  const int32_t n = system.sizes.order;
  constexpr int32_t stride = SystemFactors::stride;
  factors.order = n;
  for (int32_t c = 1; c <= n; ++c) {
    const float* const column = system.matrix.data() + std::ptrdiff_t(c - 1) * ld - 1;
    float* const target = factors.rows.data() + (c - 1);
    for (int32_t r = 1; r <= c; ++r) target[std::ptrdiff_t(r - 1) * stride] = column[r];
  }
  factoriseInPlace(factors, kernel);
}

void factoriseInPlace(SystemFactors& factors, SolverKernel kernel) {
  const int32_t n = factors.order;
  int32_t nonFinite = 0;
  for (int32_t r = 1; r <= n; ++r) {
    float* const row = factors.row(r);
    for (int32_t c = n + 1; c <= n + 3; ++c) row[c] = 0.0f;
    nonFinite += nonFiniteCountInFours(row + r, n - r + 1);
  }
  factors.finite = nonFinite == 0;
  if (kernel == SolverKernel::Reference || !factors.finite) {
    referenceFactorise(factorEntry(factors), n);
  } else {
    factoriseRows(factors, kernel);
  }
  markZeroMultipliers(factors);
}

void substituteSystem(const SystemFactors& factors, const CokrigingSystem& system,
                      WeightMatrix& weights, SolverKernel kernel) {
  const int32_t n = factors.order;
  const int32_t nv = system.sizes.variableCount;
  const float* const b = system.rightHandSides.data();
  float* const w = weights.values.data();
  bool finite = factors.finite;
  for (int32_t l = 0; l < nv; ++l) finite &= nonFiniteCount(b + l * ld, n) == 0;
  if (kernel == SolverKernel::Reference || !finite) {
    auto f = [&factors](int32_t r, int32_t c) { return factors.at(r, c); };
    return referenceSubstitute(f, n, nv, b, w);
  }
  // The lanes the kernel reads: pairs on x86, but quads where AVX2 takes
  // three variables or more forward; fours elsewhere.
  const bool pairs = kernel == SolverKernel::Sse2 || (kernel == SolverKernel::Avx2 && nv <= 2);
  const int32_t lanesRead = pairs ? (nv + 1) / 2 * 2 : (nv + 3) / 4 * 4;
  alignas(32) float work[(systemCapacity + 1) * workLanes];
  for (int32_t l = 0; l < nv; ++l)
    for (int32_t r = 1; r <= n; ++r) work[std::ptrdiff_t(r) * workLanes + l] = b[l * ld + (r - 1)];
  for (int32_t l = nv; l < lanesRead; ++l)
    for (int32_t r = 1; r <= n; ++r) work[std::ptrdiff_t(r) * workLanes + l] = 0.0f;
  substituteRows(factors, nv, work, kernel);
  for (int32_t l = 0; l < nv; ++l)
    for (int32_t r = 1; r <= n; ++r) w[l * ld + (r - 1)] = work[std::ptrdiff_t(r) * workLanes + l];
}

void substituteSystems(const SystemFactors& factors,
                       std::span<const CokrigingSystem* const> systems,
                       std::span<WeightMatrix* const> weights, SolverKernel kernel) {
  const auto count = static_cast<int32_t>(systems.size());
  if (count == 0) return;
  const int32_t n = factors.order;
  const int32_t nv = systems[0]->sizes.variableCount;
  const int32_t lanes = count * nv;
  bool finite = factors.finite;
  for (const CokrigingSystem* system : systems)
    for (int32_t l = 0; l < nv; ++l)
      finite &= nonFiniteCount(system->rightHandSides.data() + l * ld, n) == 0;
  // Each set alone where the textbook order rules or the lanes do not suffice.
  if (kernel == SolverKernel::Reference || !finite || lanes > workLanes) {
    for (int32_t i = 0; i < count; ++i) substituteSystem(factors, *systems[i], *weights[i], kernel);
    return;
  }
  // Set i takes lanes i NV .. i NV + NV - 1; every lane is a chain of its own.
  const bool pairs = kernel == SolverKernel::Sse2 || (kernel == SolverKernel::Avx2 && lanes <= 2);
  const int32_t lanesRead = pairs ? (lanes + 1) / 2 * 2 : (lanes + 3) / 4 * 4;
  alignas(32) float work[(systemCapacity + 1) * workLanes];
  for (int32_t i = 0; i < count; ++i) {
    const float* const b = systems[i]->rightHandSides.data();
    for (int32_t l = 0; l < nv; ++l)
      for (int32_t r = 1; r <= n; ++r)
        work[std::ptrdiff_t(r) * workLanes + i * nv + l] = b[l * ld + (r - 1)];
  }
  for (int32_t l = lanes; l < lanesRead; ++l)
    for (int32_t r = 1; r <= n; ++r) work[std::ptrdiff_t(r) * workLanes + l] = 0.0f;
  substituteRows(factors, lanes, work, kernel);
  for (int32_t i = 0; i < count; ++i) {
    float* const w = weights[i]->values.data();
    for (int32_t l = 0; l < nv; ++l)
      for (int32_t r = 1; r <= n; ++r)
        w[l * ld + (r - 1)] = work[std::ptrdiff_t(r) * workLanes + i * nv + l];
  }
}

void solveSystem(CokrigingSystem& system, WeightMatrix& weights, SolverScratch& scratch,
                 SolverKernel kernel) {
  const int32_t n = system.sizes.order;
  if (kernel == SolverKernel::Reference) {
    float* const a = system.matrix.data();
    auto entry = [a](int32_t r, int32_t c) -> float& {
      return a[std::size_t(c - 1) * ld + (r - 1)];
    };
    referenceFactorise(entry, n);
    return referenceSubstitute(entry, n, system.sizes.variableCount, system.rightHandSides.data(),
                               weights.values.data());
  }
  SystemFactors& factors = scratch.factors;
  factoriseSystem(system, factors, kernel);
  // The multipliers and pivots replace the upper triangle, as in place.
  for (int32_t r = 1; r <= n; ++r)
    for (int32_t c = r; c <= n; ++c) system.a(r, c) = factors.at(r, c);
  substituteSystem(factors, system, weights, kernel);
}

}  // namespace cokmap
