#include "deckmaker/pair_sweep.h"

#include <algorithm>
#include <limits>

#include <Eigen/Core>

#include "deckmaker/samples.h"

namespace cokmap::deckmaker {
namespace {

// Bins are closed above: a distance of exactly k widths belongs to bin k,
// counted from 1; zero distance goes to the first bin. `fraction` is the
// distance divided by the width.
std::size_t binIndex(double distance, double fraction) {
  // The quotient is not negative, so truncation is its floor.
  const auto whole = static_cast<int64_t>(fraction);
  if (distance > 0.0 && fraction == static_cast<double>(whole))
    return static_cast<std::size_t>(whole - 1);
  return static_cast<std::size_t>(whole);
}

// A squared distance above which no pair lies within the cutoff: the
// cutoff's square with a margin far wider than the roundings of the square,
// the sum and the root, so that no pair the exact test (the rounded root
// against the cutoff) keeps is rejected by it. Where the square would leave
// the normal numbers there is no limit, and every pair takes the exact test.
double squaredLimit(double cutoff) {
  if (!(cutoff > 1e-150 && cutoff < 1e150)) return std::numeric_limits<double>::infinity();
  return cutoff * cutoff * (1 + 1e-12);
}

// The variograms that share their pairs (the same variables and window)
// share their distance sums and counts too.
struct PairGroups {
  struct Group {
    uint32_t variables = 0;
    int window = -1;
    std::size_t begin = 0;  // its variograms: members[begin, end)
    std::size_t end = 0;
  };
  std::vector<Group> groups;
  std::vector<std::size_t> members;  // variogram indices, group by group
  std::vector<std::size_t> groupOf;  // per variogram

  explicit PairGroups(std::span<const PairVariogram> variograms) : groupOf(variograms.size()) {
    for (std::size_t v = 0; v < variograms.size(); ++v) {
      const auto same = [&](const Group& g) {
        return g.variables == variograms[v].variables && g.window == variograms[v].window;
      };
      auto it = std::find_if(groups.begin(), groups.end(), same);
      if (it == groups.end()) {
        groups.push_back({variograms[v].variables, variograms[v].window});
        it = groups.end() - 1;
      }
      groupOf[v] = static_cast<std::size_t>(it - groups.begin());
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
      groups[g].begin = members.size();
      for (std::size_t v = 0; v < variograms.size(); ++v)
        if (groupOf[v] == g) members.push_back(v);
      groups[g].end = members.size();
    }
  }
};

// The columns the variograms read, packed sample by sample, and for each
// variogram in the groups' order (the order of the sums of gamma) the
// places of its two columns in a packed row.
struct PackedRows {
  std::size_t width = 0;
  std::vector<double> rows;
  std::vector<std::size_t> firstOf;
  std::vector<std::size_t> secondOf;

  PackedRows(const PairTable& table, std::span<const PairVariogram> variograms,
             const PairGroups& grouping)
      : firstOf(variograms.size()), secondOf(variograms.size()) {
    std::vector<std::size_t> packedOf(table.columns.size(), 0);
    std::vector<std::size_t> used;
    for (const auto& v : variograms)
      for (int c : {v.first, v.second})
        if (std::find(used.begin(), used.end(), static_cast<std::size_t>(c)) == used.end())
          used.push_back(static_cast<std::size_t>(c));
    for (std::size_t u = 0; u < used.size(); ++u) packedOf[used[u]] = u;
    width = used.size();
    const std::size_t n = table.x.size();
    rows.resize(n * width);
    for (std::size_t s = 0; s < n; ++s)
      for (std::size_t u = 0; u < width; ++u) rows[s * width + u] = table.columns[used[u]][s];
    for (std::size_t m = 0; m < variograms.size(); ++m) {
      const PairVariogram& v = variograms[grouping.members[m]];
      firstOf[m] = packedOf[static_cast<std::size_t>(v.first)];
      secondOf[m] = packedOf[static_cast<std::size_t>(v.second)];
    }
  }
};

// The sums of the bins, bin-major so that one pair's sums lie side by
// side: of gamma per variogram in the groups' order, of the distances and
// the counts of pairs per group.
struct BinSums {
  std::size_t binCount = 0;
  std::vector<double> gamma;
  std::vector<double> distance;
  std::vector<int64_t> count;

  // As many bins as floor(cutoff / width) + 1; the last one catches a
  // distance equal to the cutoff when the quotient rounds above a whole
  // number.
  BinSums(const BinSettings& bins, const PairGroups& grouping)
      : binCount(static_cast<std::size_t>(std::floor(bins.cutoff / bins.width) + 1)),
        gamma(binCount * grouping.members.size(), 0.0),
        distance(binCount * grouping.groups.size(), 0.0),
        count(binCount * grouping.groups.size(), 0) {}
};

// Each variogram's bins (in the order asked for) from the sums; a bin
// without pairs is left out.
std::vector<std::vector<VariogramBin>> binsOfSums(const PairGroups& grouping, const BinSums& sums) {
  const std::size_t variogramCount = grouping.members.size();
  const std::size_t groupCount = grouping.groups.size();
  const std::size_t binCount = sums.binCount;
  const std::vector<double>& gamma = sums.gamma;
  const std::vector<double>& distance = sums.distance;
  const std::vector<int64_t>& count = sums.count;
  std::vector<std::vector<VariogramBin>> result(variogramCount);
  for (std::size_t m = 0; m < variogramCount; ++m) {
    const std::size_t v = grouping.members[m];
    const std::size_t g = grouping.groupOf[v];
    for (std::size_t k = 0; k < binCount; ++k) {
      const int64_t pairs = count[k * groupCount + g];
      if (pairs == 0) continue;
      const auto p = static_cast<double>(pairs);
      result[v].push_back(
          {pairs, distance[k * groupCount + g] / p, gamma[k * variogramCount + m] / (2.0 * p)});
    }
  }
  return result;
}

// Adds every pair of samples within the cutoff to the sums of its bin.
// Per sample, its pairs with the samples before it, a block at a time so
// that the block's scratch stays in the first-level cache: the squared
// distances in vector instructions (Eigen's, as the compiler may not
// reorder what can fault here), the pairs that may lie within the cutoff
// gathered in order, their roots and quotients by the width again in
// vector instructions (correctly rounded, as the scalar ones), then each
// pair's sums in order. Kept out of line, and the groups read through a
// plain pointer: either way otherwise the sweep takes some 3 to 10 % more
// instructions (callgrind, gcc 12).
[[gnu::noinline]] void sweepPairs(const PairTable& table, std::span<const DirectionWindow> windows,
                                  const BinSettings& bins, const PairGroups& grouping,
                                  const PackedRows& packed, BinSums& sums, const StopRequest* stop,
                                  VariographyProgress* progress) {
  const std::size_t n = table.x.size();
  const std::size_t groupCount = grouping.groups.size();
  const std::size_t variogramCount = grouping.members.size();
  const std::size_t width = packed.width;
  const double* rows = packed.rows.data();
  const std::size_t* firstOf = packed.firstOf.data();
  const std::size_t* secondOf = packed.secondOf.data();
  const PairGroups::Group* groups = grouping.groups.data();
  const double limit = squaredLimit(bins.cutoff);
  const Eigen::Map<const Eigen::ArrayXd> x(table.x.data(), static_cast<Eigen::Index>(n));
  const Eigen::Map<const Eigen::ArrayXd> y(table.y.data(), static_cast<Eigen::Index>(n));
  constexpr Eigen::Index block = 256;
  Eigen::ArrayXd squared(block), nearSquared(block), nearDistance(block), nearFraction(block);
  std::vector<std::size_t> near(block);
  std::vector<double> difference(width);
  std::vector<char> inWindow(windows.size());
  const uint32_t* present = table.present.data();
  double* gammaSums = sums.gamma.data();
  double* distanceSums = sums.distance.data();
  int64_t* counts = sums.count.data();
  const double cutoff = bins.cutoff;
  for (std::size_t i = 0; i < n; ++i) {
    throwIfStopRequested(stop);
    if (progress != nullptr)
      progress->visited.fetch_add(static_cast<int64_t>(i), std::memory_order_relaxed);
    const double xi = x[static_cast<Eigen::Index>(i)];
    const double yi = y[static_cast<Eigen::Index>(i)];
    const double* rowI = rows + i * width;
    for (Eigen::Index start = 0; start < static_cast<Eigen::Index>(i); start += block) {
      const Eigen::Index size = std::min(block, static_cast<Eigen::Index>(i) - start);
      squared.head(size) =
          (xi - x.segment(start, size)).square() + (yi - y.segment(start, size)).square();
      Eigen::Index candidates = 0;
      {
        const double* from = squared.data();
        std::size_t* index = near.data();
        double* to = nearSquared.data();
        for (Eigen::Index j = 0; j < size; ++j) {
          index[candidates] = static_cast<std::size_t>(start + j);
          to[candidates] = from[j];
          candidates += !(from[j] > limit);
        }
      }
      nearDistance.head(candidates) = nearSquared.head(candidates).sqrt();
      nearFraction.head(candidates) = nearDistance.head(candidates) / bins.width;
      for (Eigen::Index t = 0; t < candidates; ++t) {
        const double d = nearDistance[t];
        if (d > cutoff) continue;
        const std::size_t j = near[static_cast<std::size_t>(t)];
        const std::size_t k = binIndex(d, nearFraction[t]);
        double* gammaBin = gammaSums + k * variogramCount;
        double* distanceBin = distanceSums + k * groupCount;
        int64_t* countBin = counts + k * groupCount;
        const uint32_t both = present[i] & present[j];
        for (std::size_t w = 0; w < windows.size(); ++w)
          inWindow[w] = windows[w].holds(xi - table.x[j], yi - table.y[j], d);
        const double* rowJ = rows + j * width;
        for (std::size_t u = 0; u < width; ++u) difference[u] = rowI[u] - rowJ[u];
        for (std::size_t g = 0; g < groupCount; ++g) {
          const PairGroups::Group& group = groups[g];
          if ((both & group.variables) != group.variables) continue;
          if (group.window >= 0 && !inWindow[static_cast<std::size_t>(group.window)]) continue;
          distanceBin[g] += d;
          ++countBin[g];
          for (std::size_t m = group.begin; m < group.end; ++m)
            gammaBin[m] += difference[firstOf[m]] * difference[secondOf[m]];
        }
      }
    }
  }
}

}  // namespace

PairTable pairTableOf(const SampleTable& table) {
  PairTable pairs;
  const auto nv = static_cast<std::size_t>(table.variableCount());
  pairs.columns.resize(nv);
  for (const auto& s : table.samples) {
    pairs.x.push_back(s.x);
    pairs.y.push_back(s.y);
    uint32_t present = 0;
    for (std::size_t k = 0; k < nv; ++k) {
      pairs.columns[k].push_back(s.values[k]);
      if (!SampleTable::missing(s.values[k])) present |= 1u << k;
    }
    pairs.present.push_back(present);
  }
  return pairs;
}

PairTable pairTableOf(std::span<const Location> locations,
                      std::initializer_list<std::span<const double>> columns) {
  PairTable pairs;
  for (const auto& p : locations) {
    pairs.x.push_back(p.x);
    pairs.y.push_back(p.y);
  }
  for (const auto& c : columns) pairs.columns.emplace_back(c.begin(), c.end());
  pairs.present.assign(locations.size(), 1u);
  return pairs;
}

std::vector<std::vector<VariogramBin>> pairVariograms(const PairTable& table,
                                                      std::span<const PairVariogram> variograms,
                                                      std::span<const DirectionWindow> windows,
                                                      const BinSettings& bins,
                                                      const StopRequest* stop,
                                                      VariographyProgress* progress) {
  if (variograms.empty()) return {};
  const PairGroups grouping(variograms);
  const PackedRows packed(table, variograms, grouping);
  BinSums sums(bins, grouping);
  sweepPairs(table, windows, bins, grouping, packed, sums, stop, progress);
  return binsOfSums(grouping, sums);
}

}  // namespace cokmap::deckmaker
