#pragma once
// What the variography will cost, counted before it starts, and the draw of
// the samples it may be given instead of all of them. Every sweep visits
// every pair of its samples and adds each pair within the cutoff to each of
// its variograms, one after the other (the sums must keep their order), so
// its time grows with pairs x variograms and nothing shortens it; a count
// beyond the budget is refused before any pair is visited.

#include <atomic>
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

// The pairs n(n-1)/2 of the samples, and what each costs in the sweeps: in
// each sweep 4 for its distance and bin (about what four variograms' sums
// cost), and 1 for each variogram it is tested for and added to: nv^2
// omnidirectional ones (per variable pair a direct, a cross and a pair-sum
// variogram); in the directional sweep one per direction's window and its
// nv(nv+1)/2 directs and crosses; the maps take each pair in both orders,
// each added to nv maps.
struct VariographyWork {
  double pairs = 0;
  double perPair = 0;
  double work() const { return pairs * perPair; }
};

VariographyWork variographyWork(const VariographyRequest& request);

// The pairs the sweeps of a run have visited, for a report of progress
// that another thread reads while they run: `total` (0 until the samples
// are chosen) is the pairs of every sweep the run makes.
struct VariographyProgress {
  std::atomic<int64_t> visited{0};
  std::atomic<int64_t> total{0};
};

// The pair visits a run may take without --max-pairs: 20 000 samples of
// one variable, 8 300 of five. At the cutoff over the whole diagonal (the
// slowest) the whole run, the check of the written deck included, takes
// 4 to 5 s in a Release build on a shared 15-core machine.
inline constexpr double defaultPairBudget = 1e9;

// Throws companion::UsageError, before any pair is visited, when `work`
// exceeds `budget` (none: unlimited). The message names the samples file,
// the samples, the work and the budget, and the two ways on.
void checkVariographyBudget(const std::string& source, int64_t samples, const VariographyWork& work,
                            std::optional<double> budget);

// `count` samples of `table` (all when it holds no more), drawn at random
// by `seed` the same way on every platform, in the table's order.
SampleTable subsampleOf(const SampleTable& table, int64_t count, uint64_t seed);

}  // namespace cokmap::deckmaker
