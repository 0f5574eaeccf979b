// The data points: duplicates, points out of reach, swapped coordinates,
// zeros, values far outside the rest.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "check/check.h"
#include "check/far_values.h"
#include "check/program_model.h"

namespace cokmap::check {

using findings::deckNumber;
using findings::Finding;
using findings::Findings;
using findings::noAdvice;
using findings::Severity;
namespace {

std::string pointText(const InputDeck& deck, const DeckLayout& layout, int32_t p) {
  const DataPoint& d = deck.point(p);
  std::string s = "point " + std::to_string(p);
  // A point without a record in the layout is still described, just without its line.
  if (const RecordMap* r = layout.pointRecord(p))
    s += " (line " + std::to_string(r->firstLine()) + ")";
  s += " at X " + deckNumber(d.x) + ", Y " + deckNumber(d.y) + " values";
  for (int32_t k = 0; k < deck.variableCount(); ++k) s += " " + deckNumber(d.values[k]);
  return s;
}

// Returns the 1-based deck line where the point's record starts, or 0 when the layout has no
// record for it. checkFarValues tests for that 0 before it writes a line into its text.
int32_t pointLine(const DeckLayout& layout, int32_t p) {
  const RecordMap* r = layout.pointRecord(p);
  return r ? r->firstLine() : 0;
}

// The first `listed` of the pairs found, in order, and how many there
// were: a cluster of n close points has n^2 / 2 pairs, and only ten of them
// are ever shown.
class FirstPairs {
 public:
  static constexpr std::size_t listed = 10;
  // Every point of `a` with every point of `b` (two locations, each in
  // increasing order): the first ten pairs are among those of their first
  // ten points.
  void addAll(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    // The count covers the whole product, although the loops below offer at most 100 pairs to
    // keep(). Locations of 30 and 40 points add 1200 here.
    count_ += int64_t(a.size()) * int64_t(b.size());
    for (std::size_t i = 0; i < a.size() && i < listed; ++i)
      for (std::size_t j = 0; j < b.size() && j < listed; ++j) keep(a[i], b[j]);
  }
  const std::vector<std::pair<int32_t, int32_t>>& kept() const { return kept_; }
  int64_t count() const { return count_; }

 private:
  // Holds kept_ sorted and no longer than `listed`, whatever order the pairs arrive in. The
  // smaller point number goes first, so a pair reads the same from either side.
  void keep(int32_t a, int32_t b) {
    const std::pair<int32_t, int32_t> pair{std::min(a, b), std::max(a, b)};
    // Once the list is full, a pair that does not sort before the last one kept cannot be among
    // the first ten.
    if (kept_.size() == listed && !(pair < kept_.back())) return;
    kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), pair), pair);
    // The insertion may have made eleven; the last one is then the largest and drops out.
    if (kept_.size() > listed) kept_.pop_back();
  }
  std::vector<std::pair<int32_t, int32_t>> kept_;
  int64_t count_ = 0;
};

// Points at one location, found by sorting once and walking the runs of
// equal coordinates: one finding per location for the first ten (in the
// order of their first point), one for the rest.
void reportDuplicateGroups(Findings& findings, const InputDeck& deck, const DeckLayout& layout,
                           std::vector<std::vector<int32_t>> groups) {
  constexpr std::size_t listed = 10, shownPoints = 5;
  // Vectors compare element by element, and each group holds its points in increasing order, so
  // this sorts the groups by their first point. No point is in two groups, so the first elements
  // settle the order.
  std::sort(groups.begin(), groups.end());
  for (std::size_t g = 0; g < groups.size() && g < listed; ++g) {
    const std::vector<int32_t>& group = groups[g];
    std::string list;
    for (std::size_t i = 0; i < group.size() && i < shownPoints; ++i)
      list += (i ? "; " : "") + pointText(deck, layout, group[i]);
    if (group.size() > shownPoints)
      list += "; and " + std::to_string(group.size() - shownPoints) + " more";
    Finding& f = findings.add(
        Severity::Error, "duplicate-points",
        std::to_string(group.size()) + " points at one location: " + list +
            "; every system that takes two of them has two equal rows and is singular");
    // The finding sits on the second point's line, the first one that repeats a location. The
    // index is valid because checkPointSpacing passes on only groups of two or more points.
    f.line = pointLine(layout, group[1]);
    // The text shows up to five points, while the finding carries up to 20 of their numbers.
    f.points.assign(group.begin(), group.begin() + std::min<std::ptrdiff_t>(group.size(), 20));
  }
  // With 13 shared locations, ten have findings of their own by now and this last one speaks of
  // the 3 others and the sum of their points.
  if (groups.size() > listed) {
    int64_t points = 0;
    for (std::size_t g = listed; g < groups.size(); ++g) points += int64_t(groups[g].size());
    findings.add(Severity::Error, "duplicate-points",
                 std::to_string(groups.size() - listed) + " more locations hold " +
                     std::to_string(points) + " points");
  }
}

// One finding for each of the first ten close pairs, on the later point's
// line, and one for the rest.
void reportClosePairs(Findings& findings, const InputDeck& deck, const DeckLayout& layout,
                      const FirstPairs& pairs, double tolerance) {
  // kept() is sorted by the lower point number, then by the higher, so the findings come in deck
  // order.
  for (const auto& [first, second] : pairs.kept()) {
    Finding& f = findings.add(Severity::Warning, "close-points",
                              "points closer than 0.001 of the shortest range (" +
                                  deckNumber(tolerance) + "): " + pointText(deck, layout, first) +
                                  ", and " + pointText(deck, layout, second) +
                                  "; systems that take both are nearly singular");
    f.line = pointLine(layout, second);
    f.points = {first, second};
  }
  // count() includes the pairs already listed, so they are subtracted: a count of 1200 gives "1190
  // more pairs".
  if (pairs.count() > int64_t(FirstPairs::listed))
    findings.add(Severity::Warning, "close-points",
                 std::to_string(pairs.count() - int64_t(FirstPairs::listed)) +
                     " more pairs of very close points",
                 noAdvice);
}

// An upright rectangle. Both methods rely on each minimum being no larger than its maximum, which
// checkPointPlacement ensures with std::min and std::max; points on the edge count as inside.
struct Extent {
  double minX, maxX, minY, maxY;
  bool inside(double x, double y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
  // At most one of the two differences on an axis is positive, and 0 stands in when the point lies
  // between the sides. For a box from 0 to 10 both ways, the point (13, 14) gives dx 3, dy 4 and
  // the distance 5.
  double distance(double x, double y) const {
    const double dx = std::max({minX - x, 0.0, x - maxX});
    const double dy = std::max({minY - y, 0.0, y - maxY});
    return std::hypot(dx, dy);
  }
};

// Points at one location, and points closer than a small share of the
// shortest range by the lag the systems use.
void checkPointSpacing(const ProgramModel& model, const DeckLayout& layout, Findings& findings) {
  const InputDeck& deck = model.deck();
  const int32_t nv = deck.variableCount();
  const int32_t n = deck.pointCount();
  // Infinity stands for "no positive range seen"; it turns into a tolerance of 0 below. Ranges of
  // 0 or less are passed over, as they would otherwise pull the minimum down.
  double shortest = std::numeric_limits<double>::infinity();
  for (int32_t k = 1; k <= nv; ++k)
    if (deck.variogram(k).range > 0) shortest = std::min(shortest, double(deck.variogram(k).range));
  const double tolerance = std::isinf(shortest) ? 0 : 1e-3 * shortest;
  std::vector<int32_t> order(n);
  // Point numbers start at 1, so order[0] holds a point number and not an index.
  std::iota(order.begin(), order.end(), 1);
  // The point number is the last key, so points at equal coordinates come out in deck order. The
  // group sort, the choice of the second point and FirstPairs::addAll all depend on that.
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const DataPoint& p = deck.point(a);
    const DataPoint& q = deck.point(b);
    return std::tie(p.x, p.y, a) < std::tie(q.x, q.y, b);
  });
  // The runs of equal coordinates: each location's points, in deck order.
  std::vector<std::vector<int32_t>> locations;
  // Sorting has put equal coordinates side by side, so comparing each point with the one before it
  // finds the whole run. Coordinates must match exactly here; nearly equal ones are left to the
  // close-pair search.
  for (int32_t i = 0; i < n; ++i) {
    const DataPoint& p = deck.point(order[i]);
    if (i > 0 && p.x == deck.point(order[i - 1]).x && p.y == deck.point(order[i - 1]).y)
      locations.back().push_back(order[i]);
    else
      locations.push_back({order[i]});
  }
  std::vector<std::vector<int32_t>> groups;
  // The groups are copies, because the pair search below still needs the full list of locations.
  for (const std::vector<int32_t>& location : locations)
    if (location.size() > 1) groups.push_back(location);
  reportDuplicateGroups(findings, deck, layout, std::move(groups));

  const float ratio = deck.variogram(1).ratio;
  // The lag is at least min(1, ratio) times the plain distance.
  const double window = ratio > 0 ? tolerance / std::min(1.0f, std::fabs(ratio))
                                  : std::numeric_limits<double>::infinity();
  FirstPairs close;
  for (std::size_t a = 0; a < locations.size(); ++a)
    for (std::size_t b = a + 1; b < locations.size(); ++b) {
      // One point stands for its location, since all points there share their coordinates.
      const DataPoint& p = deck.point(locations[a].front());
      const DataPoint& q = deck.point(locations[b].front());
      // Locations are sorted by X, so each later b is at least this far away and the inner loop
      // can end. Y has no such order across different X, which is why the next test only skips one
      // location.
      if (double(q.x) - double(p.x) > window) break;
      if (std::fabs(double(q.y) - double(p.y)) > window) continue;  // the lag is longer still
      // The differences are taken in double and only then narrowed to the float that goes to
      // systemLag.
      const float dx = static_cast<float>(double(p.x) - double(q.x));
      const float dy = static_cast<float>(double(p.y) - double(q.y));
      // Written as a negated "<=" so that a lag that is not a number is skipped as well.
      if (!(model.systemLag(dx, dy) <= tolerance)) continue;
      close.addAll(locations[a], locations[b]);
    }
  reportClosePairs(findings, deck, layout, close, tolerance);
}

// Points outside the grid: X and Y swapped, or beyond every node's search.
void checkPointPlacement(const ProgramModel& model, const DeckLayout& layout, Findings& findings) {
  const InputDeck& deck = model.deck();
  const int32_t nv = deck.variableCount();
  const int32_t n = deck.pointCount();
  const GridSpec& g = deck.grid;
  // A grid without rows or columns has no extent or nodes to compare with, so both placement
  // checks are left out.
  if (g.rowCount > 0 && g.columnCount > 0) {
    // The far edge is the maximum less the full width of the grid: a maximum X of 100 with 10
    // columns of 5 gives 50. Extent gets the two edges through min and max, so a negative
    // increment still makes a proper box.
    const double x0 = double(g.maxX) - double(g.columnCount) * g.incrementX;
    const double y0 = double(g.maxY) - double(g.rowCount) * g.incrementY;
    const Extent cells{std::min(x0, double(g.maxX)), std::max(x0, double(g.maxX)),
                       std::min(y0, double(g.maxY)), std::max(y0, double(g.maxY))};
    // The first and last nodes on each axis span the box that holds the nodes. The swap test uses
    // the cell box, while the reach test measures from this one.
    const double w1 = model.nodeWest(1), w2 = model.nodeWest(g.columnCount);
    const double n1 = model.nodeNorth(1), n2 = model.nodeNorth(g.rowCount);
    const Extent nodes{std::min(w1, w2), std::max(w1, w2), std::min(n1, n2), std::max(n1, n2)};
    // The farthest any search ellipse reaches from its node.
    double reach = std::numeric_limits<double>::infinity();
    for (int32_t k = 1; k <= nv; ++k) {
      const VariogramParams& v = model.deck().variogram(k);
      // The influence is stretched by 1 / |ratio| when the ratio is below 1: an influence of 100
      // reaches 200 at a ratio of 0.5 and stays 100 at a ratio of 2. A ratio of 0 gives infinity,
      // which leaves the minimum as it was.
      const double r = std::fabs(v.ratio) > 0
                           ? v.influence * std::max(1.0, 1.0 / std::fabs(v.ratio))
                           : std::numeric_limits<double>::infinity();
      reach = std::min(reach, r);
    }
    int32_t inside = 0, swappedInside = 0;
    std::vector<int32_t> far;
    for (int32_t p = 1; p <= n; ++p) {
      const DataPoint& d = deck.point(p);
      // Both counts are over the same points; the second tests each with its coordinates
      // exchanged.
      inside += cells.inside(d.x, d.y);
      swappedInside += cells.inside(d.y, d.x);
      if (nodes.distance(d.x, d.y) > reach) far.push_back(p);
    }
    // The division needs n above 0, which checkData ensures by returning early for a deck without
    // points.
    const double share = double(inside) / n;
    const double swappedShare = double(swappedInside) / n;
    bool swapped = false;
    // A swap is reported only when at least 90% of the points fit the grid exchanged and fewer
    // than half fit as they stand. With 200 points, 190 fitting exchanged and 10 as given (0.05)
    // is an error; with 60 as given (0.3) it is a warning.
    if (swappedShare >= 0.9 && share < 0.5) {
      swapped = true;
      Finding& f =
          findings.add(share < 0.1 ? Severity::Error : Severity::Warning, "xy-swapped",
                       std::to_string(n - inside) + " of " + std::to_string(n) +
                           " points lie outside the grid (X " + deckNumber(cells.minX) + " to " +
                           deckNumber(cells.maxX) + ", Y " + deckNumber(cells.minY) + " to " +
                           deckNumber(cells.maxY) + "), but " + std::to_string(swappedInside) +
                           " would lie inside with X and Y swapped",
                       "a data record ends with Y, then X: swap the last two columns");
      f.line = pointLine(layout, 1);
    }
    // Swapped coordinates put points far from the grid too, so the out-of-reach finding is held
    // back when the swap has been reported.
    if (!far.empty() && !swapped) {
      std::string list;
      for (std::size_t i = 0; i < far.size() && i < 5; ++i)
        list += (i ? "; " : "") + pointText(deck, layout, far[i]);
      Finding& f = findings.add(
          Severity::Warning, "point-out-of-reach",
          std::to_string(far.size()) + " point" + (far.size() == 1 ? " lies" : "s lie") +
              " farther from every grid node than the search reaches (" + deckNumber(reach) +
              ") and will never be used: " + list + (far.size() > 5 ? "; ..." : ""));
      f.line = pointLine(layout, far.front());
      for (std::size_t i = 0; i < far.size() && i < 20; ++i) f.points.push_back(far[i]);
    }
  }
}

// Zeros: missing samples, or values that might have been meant so.
void checkZeroValues(const InputDeck& deck, const DeckLayout& layout, Findings& findings) {
  const int32_t nv = deck.variableCount();
  const int32_t n = deck.pointCount();
  for (int32_t k = 1; k <= nv; ++k) {
    std::vector<int32_t> zeros;
    // Variables count from 1 while `values` is indexed from 0.
    for (int32_t p = 1; p <= n; ++p)
      if (deck.point(p).values[k - 1] == 0.0f) zeros.push_back(p);
    // In an undersampled deck a zero means "missing", so each variable gets a finding with its
    // count. It is a note, unless all n values are 0 and the variable has nothing left to work
    // with; then it is an error.
    if (deck.options.undersampled()) {
      Finding& f = findings.add(
          zeros.size() == std::size_t(n) ? Severity::Error : Severity::Note, "missing-samples",
          "variable " + std::to_string(k) + ": " + std::to_string(zeros.size()) + " of " +
              std::to_string(n) + " values are 0 and so treated as missing" +
              (zeros.size() == std::size_t(n) ? ": the variable has no sample" : ""),
          zeros.size() == std::size_t(n) ? "give the variable's samples" : noAdvice);
      f.variable = k;
    } else if (!zeros.empty()) {
      std::string list;
      for (std::size_t i = 0; i < zeros.size() && i < 5; ++i)
        list += (i ? ", " : "") + std::to_string(zeros[i]);
      Finding& f = findings.add(
          Severity::Warning, "zero-values",
          "variable " + std::to_string(k) + ": " + std::to_string(zeros.size()) + " value" +
              (zeros.size() == 1 ? " is" : "s are") + " exactly 0 (point" +
              (zeros.size() == 1 ? " " : "s ") + list + (zeros.size() > 5 ? ", ..." : "") +
              "); the deck is not undersampled, so they are ordinary data",
          "if 0 marks a missing sample, set the first value of the control record to 1");
      f.variable = k;
      f.line = pointLine(layout, zeros.front());
      for (std::size_t i = 0; i < zeros.size() && i < 20; ++i) f.points.push_back(zeros[i]);
    }
  }
}

// Values far outside the rest of a variable's, as a code for a missing
// sample is (-9999 among values of 10 to 500); the zeros of an undersampled
// deck are missing and take no part.
void checkFarValues(const InputDeck& deck, const DeckLayout& layout, Findings& findings) {
  constexpr std::size_t shown = 5;
  for (int32_t k = 1; k <= deck.variableCount(); ++k) {
    // The two vectors run in parallel: points[i] is the number of the point that gave values[i].
    // Zeros skipped in an undersampled deck make the positions drift from the point numbers, so an
    // index into `values` has to go through `points`.
    std::vector<double> values;
    std::vector<int32_t> points;
    for (int32_t p = 1; p <= deck.pointCount(); ++p) {
      const float v = deck.point(p).values[k - 1];
      if (deck.options.undersampled() && v == 0.0f) continue;
      values.push_back(v);
      points.push_back(p);
    }
    const FarValues far = farValues(values);
    if (far.indices.empty()) continue;
    std::string list;
    // Stays true while the far values all equal the first one, as a single missing-sample code
    // would. Two values of -9999 keep it true; -9999 beside 1000000 makes it false, and the advice
    // then names no value.
    bool oneCode = true;
    for (std::size_t i = 0; i < far.indices.size(); ++i) {
      const std::size_t at = far.indices[i];
      oneCode = oneCode && values[at] == values[far.indices.front()];
      // The loop goes on past the five values shown because oneCode has to look at the rest.
      if (i >= shown) continue;
      list += (i ? ", " : "") + std::string("point ") + std::to_string(points[at]);
      if (const int32_t line = pointLine(layout, points[at]))
        list += " (line " + std::to_string(line) + ")";
      list += " with " + deckNumber(values[at]);
    }
    if (far.indices.size() > shown)
      list += " and " + std::to_string(far.indices.size() - shown) + " more";
    Finding& f = findings.add(
        Severity::Warning, "far-values",
        "variable " + std::to_string(k) + ": " + std::to_string(far.indices.size()) + " of " +
            std::to_string(values.size()) +
            (far.indices.size() == 1 ? " values lies" : " values lie") +
            " far outside the rest, more than ten interquartile ranges beyond the quartiles " +
            deckNumber(far.lowerQuartile) + " and " + deckNumber(far.upperQuartile) + ": " + list,
        oneCode ? "if " + deckNumber(values[far.indices.front()]) +
                      " marks a missing sample, make the deck again with cokmap-deck --nodata " +
                      deckNumber(values[far.indices.front()]) + "; else check the values"
                : std::string("if they mark missing samples, leave them out of the source; else "
                              "check them"));
    f.variable = k;
    f.line = pointLine(layout, points[far.indices.front()]);
    for (std::size_t i = 0; i < far.indices.size() && i < 20; ++i)
      f.points.push_back(points[far.indices[i]]);
  }
}

}  // namespace

void checkData(const ProgramModel& model, const DeckLayout& layout, Findings& findings) {
  const InputDeck& deck = model.deck();
  const int32_t n = deck.pointCount();
  // Returning here keeps the checks below from running on an empty deck, where the shares in
  // checkPointPlacement would divide by 0 and checkZeroValues would take 0 zeros out of 0 points
  // for a variable without samples.
  if (n == 0) {
    findings.add(Severity::Error, "no-data", "the deck holds no data point before its terminator");
    return;
  }
  if (n > 500)
    findings.add(Severity::Note, "many-points",
                 std::to_string(n) +
                     " data points: more than the 500 the program's tables were first sized "
                     "for, which means nothing for the run: its tables take any number");
  // The checks share nothing but `findings`, to which they append, so their order decides only the
  // order of the findings.
  checkPointSpacing(model, layout, findings);
  checkPointPlacement(model, layout, findings);
  checkZeroValues(deck, layout, findings);
  checkFarValues(deck, layout, findings);
}

}  // namespace cokmap::check
