/*
 * Prices a variography run in pair visits, refuses one that exceeds its limit, and draws a smaller
 * set of samples. The price comes from the request's counts alone; the budget check compares it
 * with the limit and, on refusal, works back to the largest sample count that would fit. The draw
 * depends only on its arguments.
 */
#include "deckmaker/variography_work.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "companion/command_error.h"
#include "deckmaker/samples.h"

namespace cokmap::deckmaker {
namespace {

// A whole count as digits, however large.
std::string whole(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  return std::string(buffer, result.ptr);
}

// The most samples whose pairs, at `perPair` each, stay within `budget`.
int64_t samplesWithin(double perPair, double budget) {
  // Solves n(n-1)/2 * perPair = budget for n; the loops then correct any rounding. With perPair 5
  // and budget 1e9 this gives 20000, costing 999950000, while 20001 would cost 1000050000.
  auto n = static_cast<int64_t>((1 + std::sqrt(1 + 8 * budget / perPair)) / 2);
  const auto cost = [&](int64_t m) {
    return static_cast<double>(m) * static_cast<double>(m - 1) / 2 * perPair;
  };
  while (n > 2 && cost(n) > budget) --n;
  while (cost(n + 1) <= budget) ++n;
  // One pair needs two samples, so 2 is returned even when that pair alone exceeds the budget.
  return std::max<int64_t>(n, 2);
}

}  // namespace

VariographyWork variographyWork(const VariographyRequest& r) {
  constexpr double sweep = 4;
  const auto n = static_cast<double>(r.samples);
  const double nv = r.variables;
  VariographyWork w;
  w.pairs = n * (n - 1) / 2;
  // Two variables, four directions and maps give 8 + 20 + 8 = 36 per pair.
  w.perPair = sweep + nv * nv;
  if (r.directions > 0) w.perPair += sweep + r.directions * (1 + nv * (nv + 1) / 2);
  if (r.variogramMaps) w.perPair += sweep + 2 * nv;
  return w;
}

void checkVariographyBudget(const std::string& source, int64_t samples, const VariographyWork& work,
                            std::optional<double> budget) {
  if (!budget || !(work.work() > *budget)) return;
  throw companion::UsageError(
      source + ": " + std::to_string(samples) + " samples give " + whole(work.pairs) + " pairs x " +
      whole(work.perPair) + " = " + whole(work.work()) +
      " pair visits (4 per pair in each sweep, 1 per variogram), more than the limit of " +
      whole(*budget) + "; thin the samples for the variograms with --subsample " +
      std::to_string(samplesWithin(work.perPair, *budget)) +
      " or fewer (the deck keeps every sample), or allow the long run with --max-pairs " +
      whole(work.work()) + " or --max-pairs unlimited");
}

SampleTable subsampleOf(const SampleTable& table, int64_t count, uint64_t seed) {
  const std::size_t n = table.samples.size();
  // Beyond this check m < n, so the modulus n - k below cannot reach zero.
  if (count < 0 || static_cast<std::size_t>(count) >= n) return table;
  const auto m = static_cast<std::size_t>(count);
  // A partial shuffle by the engine's own numbers (its sequence is fixed by
  // the standard; the library's distributions are not), then the table's
  // order again.
  std::mt19937_64 engine(seed);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t k = 0; k < m; ++k) {
    // Picks from positions k to n - 1 only; those before k are already drawn, so no sample
    // repeats.
    const std::size_t pick = k + static_cast<std::size_t>(engine() % (n - k));
    std::swap(order[k], order[pick]);
  }
  order.resize(m);
  std::sort(order.begin(), order.end());
  SampleTable subset;
  subset.source = table.source;
  subset.crs = table.crs;
  subset.names = table.names;
  for (std::size_t p : order) subset.samples.push_back(table.samples[p]);
  return subset;
}

}  // namespace cokmap::deckmaker
