#pragma once
// What the variography will cost, counted before it starts, and the draw of
// the samples it may be given instead of all of them. Every sweep visits
// every pair of its samples and adds each pair within the cutoff to each of
// its variograms, one after the other (the sums must keep their order), so
// its time grows with pairs x variograms and nothing shortens it; a count
// beyond the budget is refused before any pair is visited.

#include <cstdint>
#include <optional>
#include <string>

namespace cokmap::deckmaker {

struct SampleTable;

// The sweeps a run makes: the omnidirectional variograms always, the
// directional ones for each direction, the variogram maps when asked for.
struct VariographyRequest {
  int64_t samples = 0;
  int variables = 1;
  int directions = 0;
  bool variogramMaps = false;
};

// The pairs n(n-1)/2 of the samples, and the variograms the sweeps add
// each pair to: per variable pair a direct, a cross and a pair-sum
// variogram (nv^2 in all), per direction nv(nv+1)/2 directs and crosses,
// and per variable a map, which takes each pair in both orders (counted
// twice). Each sweep counts one more for the distances it works out.
struct VariographyWork {
  double pairs = 0;
  double variograms = 0;
  double work() const { return pairs * variograms; }
};

VariographyWork variographyWork(const VariographyRequest& request);

// The budget of pair visits (pairs x variograms) a run may take without
// --max-pairs: about 5 s of variography and fit in a Release build.
inline constexpr double defaultPairBudget = 2.5e9;

// Throws companion::UsageError, before any pair is visited, when `work`
// exceeds `budget` (none: unlimited). The message names the samples file,
// the samples, the work and the budget, and the two ways on.
void checkVariographyBudget(const std::string& source, int64_t samples,
                            const VariographyWork& work, std::optional<double> budget);

// `count` samples of `table` (all when it holds no more), drawn at random
// by `seed` the same way on every platform, in the table's order.
SampleTable subsampleOf(const SampleTable& table, int64_t count, uint64_t seed);

}  // namespace cokmap::deckmaker
