#include "deckmaker/variography.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "deckmaker/pair_sweep.h"

namespace cokmap::deckmaker {
namespace {

// gstat's fraction of the bounding-box diagonal for the default cutoff and
// its number of intervals for the default width.
constexpr double cutoffFraction = 0.33333;
constexpr double intervalCount = 15;

// Weighted sums over a variogram's bins at one range (g the unit structure,
// y the semivariance): all that the least squares of two sills, nugget c0
// and structured sill c of gamma ~ c0 + c g, takes from the bins.
struct BinSums {
  double w = 0, g = 0, gg = 0, y = 0, gy = 0, yy = 0;
  void add(double weight, double unit, double gamma) {
    w += weight;
    g += weight * unit;
    gg += weight * unit * unit;
    y += weight * gamma;
    gy += weight * unit * gamma;
    yy += weight * gamma * gamma;
  }
};

// The least-squares sills (nugget, structured sill) without their bounds,
// where the sums determine them.
std::optional<std::pair<double, double>> freeSills(const BinSums& s) {
  const double det = s.w * s.gg - s.g * s.g;
  if (!(det > 1e-14 * s.w * s.gg)) return std::nullopt;
  return std::pair{(s.gg * s.y - s.g * s.gy) / det, (s.w * s.gy - s.g * s.y) / det};
}

// A variogram's bins at one range, reduced so that a fit's every step costs
// a few operations whatever the number of bins: the weights and unit
// structures depend on the range alone, the least-squares updates are
// linear and the weighted error quadratic in the two sills.
struct RangeSums {
  BinSums all;  // every weighted bin: the updates and the sills' own fit
  // The error as weightedError takes it: the model is 0 at lag 0, not its
  // nugget, so bins there add their w y^2 whatever the sills, and the
  // quadratic is over the bins at positive lags alone. It is expanded about
  // a reference pair (the least-squares one where there is one), where the
  // residuals r = y - c0 - c g are small, so that a close fit's error is not
  // lost in the rounding of sums of squares much larger than itself.
  double c0 = 0, c = 0;
  double w = 0, g = 0, gg = 0;  // positive lags
  double r = 0, gr = 0, rr = 0;
  double zeroLag = 0;

  double error(double nugget, double partialSill) const {
    const double dn = nugget - c0;
    const double ds = partialSill - c;
    const double e = rr - 2 * dn * r - 2 * ds * gr + dn * dn * w + 2 * dn * ds * g + ds * ds * gg;
    return zeroLag + std::max(e, 0.0);
  }
};

RangeSums rangeSums(VariogramModel kind, double range, std::span<const VariogramBin> bins) {
  RangeSums s;
  std::vector<double> weights(bins.size()), units(bins.size());
  BinSums positive;
  for (std::size_t k = 0; k < bins.size(); ++k) {
    const VariogramBin& bin = bins[k];
    const double w = binWeight(bin);
    weights[k] = w;
    if (w == 0) continue;
    const double g = unitStructure(kind, range, bin.distance);
    units[k] = g;
    s.all.add(w, g, bin.gamma);
    if (bin.distance == 0.0)
      s.zeroLag += w * bin.gamma * bin.gamma;
    else
      positive.add(w, g, bin.gamma);
  }
  s.w = positive.w;
  s.g = positive.g;
  s.gg = positive.gg;
  if (const auto free = freeSills(positive)) {
    std::tie(s.c0, s.c) = *free;
  } else if (positive.w > 0) {
    s.c0 = positive.y / positive.w;
  }
  for (std::size_t k = 0; k < bins.size(); ++k) {
    if (weights[k] == 0 || bins[k].distance == 0.0) continue;
    const double residual = bins[k].gamma - s.c0 - s.c * units[k];
    s.r += weights[k] * residual;
    s.gr += weights[k] * units[k] * residual;
    s.rr += weights[k] * residual * residual;
  }
  return s;
}

// Weighted least squares of gamma ~ c0 * 1 + c * g with c0, c >= 0.
struct SillFit {
  double nugget = 0;
  double partialSill = 0;
  double error = std::numeric_limits<double>::infinity();
};

SillFit twoSills(const BinSums& s) {
  auto error = [&](double c0, double c) {
    // sum w (y - c0 - c g)^2, expanded; clamped at zero against rounding.
    const double e =
        s.yy - 2 * c0 * s.y - 2 * c * s.gy + c0 * c0 * s.w + 2 * c0 * c * s.g + c * c * s.gg;
    return std::max(e, 0.0);
  };
  SillFit best;
  auto consider = [&](double c0, double c) {
    if (!(c0 >= 0) || !(c >= 0)) return;
    const double e = error(c0, c);
    if (e < best.error) best = {c0, c, e};
  };
  if (s.w == 0) return {0, 0, 0};
  if (const auto free = freeSills(s)) consider(free->first, free->second);
  consider(std::max(s.y / s.w, 0.0), 0.0);
  if (s.gg > 0) consider(0.0, std::max(s.gy / s.gg, 0.0));
  consider(0.0, 0.0);
  return best;
}

SillFit fitTwoSills(VariogramModel kind, double range, std::span<const VariogramBin> bins) {
  BinSums s;
  for (const auto& bin : bins) {
    const double w = binWeight(bin);
    if (w == 0) continue;
    s.add(w, unitStructure(kind, range, bin.distance), bin.gamma);
  }
  return twoSills(s);
}

// Each variable's scale: the root of the mean of its direct semivariances
// (about its sill). Errors and the cut to a legal matrix are taken on the
// variables divided by their scales, so that neither the range chosen nor
// the matrices depend on the units a variable is measured in.
Eigen::VectorXd variableScales(const VariogramMatrix& variograms) {
  Eigen::VectorXd scales = Eigen::VectorXd::Ones(variograms.count);
  for (int i = 0; i < variograms.count; ++i) {
    double sum = 0;
    const auto bins = variograms.at(i, i);
    for (const auto& bin : bins) sum += bin.gamma;
    if (!bins.empty() && sum > 0) scales(i) = std::sqrt(sum / static_cast<double>(bins.size()));
  }
  return scales;
}

// The model's total error in the variables' units and divided by their
// scales, each entry's from its sums (row-major upper triangle, as the
// variograms).
void measureErrors(Coregionalization& model, const std::vector<RangeSums>& sums,
                   const Eigen::VectorXd& scales) {
  model.error = 0;
  model.scaledError = 0;
  const int n = static_cast<int>(scales.size());
  std::size_t entry = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      const double error = sums[entry++].error(model.nugget(i, j), model.structure(i, j));
      model.error += error;
      model.scaledError += error / (scales(i) * scales(i) * scales(j) * scales(j));
    }
  }
}

}  // namespace

double bestRange(double cutoff, const std::function<double(double)>& f) {
  const double low = std::log(cutoff / 1000);
  const double high = std::log(cutoff * 100);
  constexpr int steps = 400;
  std::vector<double> logs(steps + 1), values(steps + 1);
  int best = 0;
  for (int k = 0; k <= steps; ++k) {
    logs[k] = low + (high - low) * k / steps;
    values[k] = f(std::exp(logs[k]));
    if (values[k] < values[best]) best = k;
  }
  double a = logs[std::max(best - 1, 0)];
  double b = logs[std::min(best + 1, steps)];
  double bestLog = logs[best];
  double bestValue = values[best];
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double c = b - ratio * (b - a);
  double d = a + ratio * (b - a);
  double fc = f(std::exp(c));
  double fd = f(std::exp(d));
  for (int iteration = 0; iteration < 100 && b - a > 1e-13; ++iteration) {
    if (fc < fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - ratio * (b - a);
      fc = f(std::exp(c));
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + ratio * (b - a);
      fd = f(std::exp(d));
    }
    if (fc < bestValue) {
      bestValue = fc;
      bestLog = c;
    }
    if (fd < bestValue) {
      bestValue = fd;
      bestLog = d;
    }
  }
  return std::exp(bestLog);
}

LocationBox boundingBox(std::span<const Location> locations) {
  const double inf = std::numeric_limits<double>::infinity();
  LocationBox box{inf, inf, -inf, -inf};
  for (const auto& p : locations) {
    box.minX = std::min(box.minX, p.x);
    box.maxX = std::max(box.maxX, p.x);
    box.minY = std::min(box.minY, p.y);
    box.maxY = std::max(box.maxY, p.y);
  }
  return box;
}

BinSettings defaultBins(std::span<const Location> locations) {
  const LocationBox b = boundingBox(locations);
  const double diagonal = locations.empty() ? 0.0
                                            : std::sqrt((b.maxX - b.minX) * (b.maxX - b.minX) +
                                                        (b.maxY - b.minY) * (b.maxY - b.minY));
  BinSettings bins;
  bins.cutoff = diagonal == 0.0 ? 1.0 : diagonal * cutoffFraction;
  bins.width = bins.cutoff / intervalCount;
  return bins;
}

std::vector<VariogramBin> experimentalVariogram(std::span<const Location> locations,
                                                std::span<const double> values,
                                                const BinSettings& bins, const StopRequest* stop) {
  // The cross-variogram of a variable with itself: the same products, so
  // the same sums to the bit.
  return experimentalCrossVariogram(locations, values, values, bins, stop);
}

std::vector<VariogramBin> experimentalCrossVariogram(std::span<const Location> locations,
                                                     std::span<const double> a,
                                                     std::span<const double> b,
                                                     const BinSettings& bins,
                                                     const StopRequest* stop) {
  const PairVariogram cross{0, 1};
  return pairVariograms(pairTableOf(locations, {a, b}), {&cross, 1}, {}, bins, stop).front();
}

bool parseVariogramModel(const std::string& text, VariogramModel& kind) {
  const auto lower = [](std::string_view word) {
    std::string t;
    for (char c : word) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string t = lower(text);
  for (const ModelEntry& m : modelCatalogue()) {
    if (t == lower(m.name) || t == lower(m.gstatName) || t == std::to_string(m.code)) {
      kind = m.model;
      return true;
    }
  }
  return false;
}

double unitStructure(VariogramModel kind, double range, double lag) {
  return modelEntry(kind).unitShape(lag / range);
}

double FittedModel::gamma(double lag) const {
  if (lag == 0.0) return 0.0;
  return nugget + partialSill * unitStructure(kind, range, lag);
}

double binWeight(const VariogramBin& bin) {
  const double d = bin.weightDistance > 0 ? bin.weightDistance : bin.distance;
  if (d == 0.0) return 0.0;
  return static_cast<double>(bin.pairCount) / (d * d);
}

double weightedError(const FittedModel& model, std::span<const VariogramBin> bins) {
  double total = 0;
  for (const auto& bin : bins) {
    const double residual = bin.gamma - model.gamma(bin.distance);
    total += binWeight(bin) * residual * residual;
  }
  return total;
}

FittedModel fitSills(VariogramModel kind, double range, std::span<const VariogramBin> bins) {
  const SillFit fit = fitTwoSills(kind, range, bins);
  return {kind, fit.nugget, fit.partialSill, range};
}

double fitSillsError(VariogramModel kind, double range, std::span<const VariogramBin> bins) {
  const RangeSums sums = rangeSums(kind, range, bins);
  const SillFit fit = twoSills(sums.all);
  return sums.error(fit.nugget, fit.partialSill);
}

FittedModel fitVariogram(VariogramModel kind, std::span<const VariogramBin> bins,
                         const FitLimits& limits, double linearRange) {
  if (kind == VariogramModel::Linear) return fitSills(kind, linearRange, bins);
  const double range =
      bestRange(limits.cutoff, [&](double a) { return fitTwoSills(kind, a, bins).error; });
  return fitSills(kind, range, bins);
}

Eigen::MatrixXd nearestPositiveSemidefinite(const Eigen::MatrixXd& matrix) {
  const Eigen::MatrixXd symmetric = (matrix + matrix.transpose()) / 2;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(symmetric);
  Eigen::VectorXd values = solver.eigenvalues().cwiseMax(0.0);
  Eigen::MatrixXd result =
      solver.eigenvectors() * values.asDiagonal() * solver.eigenvectors().transpose();
  return (result + result.transpose()) / 2;
}

std::span<const VariogramBin> VariogramMatrix::at(int i, int j) const {
  if (i > j) std::swap(i, j);
  return entries[static_cast<std::size_t>(i * count - i * (i - 1) / 2 + (j - i))];
}

std::vector<VariogramBin>& VariogramMatrix::at(int i, int j) {
  if (i > j) std::swap(i, j);
  if (entries.size() < static_cast<std::size_t>(count * (count + 1) / 2))
    entries.resize(static_cast<std::size_t>(count * (count + 1) / 2));
  return entries[static_cast<std::size_t>(i * count - i * (i - 1) / 2 + (j - i))];
}

FittedModel Coregionalization::entry(int i, int j) const {
  return {kind, nugget(i, j), structure(i, j), range};
}

Coregionalization fitCoregionalizationAtRange(VariogramModel kind, double range,
                                              const VariogramMatrix& variograms) {
  const int n = variograms.count;
  Coregionalization model;
  model.kind = kind;
  model.range = range;
  model.nugget = Eigen::MatrixXd::Zero(n, n);
  model.structure = Eigen::MatrixXd::Zero(n, n);
  const Eigen::VectorXd scales = variableScales(variograms);
  const Eigen::MatrixXd scale = scales.asDiagonal();
  const Eigen::MatrixXd unscale = scales.cwiseInverse().asDiagonal();

  std::vector<RangeSums> sums;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) sums.push_back(rangeSums(kind, range, variograms.at(i, j)));

  // The weighted least-squares value of one entry of one matrix with the
  // other matrix held: sum w g (gamma - other) / sum w g^2, with g = 1 for
  // the nugget's turn.
  auto update = [&](bool nuggetTurn) {
    Eigen::MatrixXd& target = nuggetTurn ? model.nugget : model.structure;
    const Eigen::MatrixXd& other = nuggetTurn ? model.structure : model.nugget;
    std::size_t entry = 0;
    for (int i = 0; i < n; ++i) {
      for (int j = i; j < n; ++j) {
        const BinSums& s = sums[entry++].all;
        const double numerator = nuggetTurn ? s.y - other(i, j) * s.g : s.gy - other(i, j) * s.g;
        const double denominator = nuggetTurn ? s.w : s.gg;
        target(i, j) = target(j, i) = denominator > 0 ? numerator / denominator : 0.0;
      }
    }
    target = scale * nearestPositiveSemidefinite(unscale * target * unscale) * scale;
  };

  Coregionalization best = model;
  best.scaledError = std::numeric_limits<double>::infinity();
  int sinceBest = 0;
  constexpr int maxIterations = 5000;
  for (int iteration = 1; iteration <= maxIterations; ++iteration) {
    update(false);
    update(true);
    measureErrors(model, sums, scales);
    model.iterations = iteration;
    // Weighted entries make the cut to the nearest matrix only nearly a
    // descent step, so keep the best pair seen and stop once it holds. The
    // unit-free error judges, as the cut is made on the scaled variables.
    if (model.scaledError < best.scaledError * (1 - 1e-13)) {
      best = model;
      sinceBest = 0;
    } else if (++sinceBest >= 20) {
      break;
    }
  }
  return best;
}

Coregionalization fitCoregionalization(VariogramModel kind, const VariogramMatrix& variograms,
                                       const FitLimits& limits, double linearRange,
                                       RangeFit choice) {
  if (kind == VariogramModel::Linear) {
    Coregionalization model = fitCoregionalizationAtRange(kind, linearRange, variograms);
    model.rangeFit = choice;
    return model;
  }
  double range = 0;
  if (choice == RangeFit::First) {
    const FittedModel own = fitVariogram(kind, variograms.at(0, 0), limits, linearRange);
    // A structure under a millionth of the sill is rounding on a flat
    // variogram, and its range means nothing.
    if (own.partialSill > 1e-6 * own.sill())
      range = own.range;
    else
      choice = RangeFit::Scaled;
  }
  if (choice != RangeFit::First) {
    const bool scaled = choice == RangeFit::Scaled;
    range = bestRange(limits.cutoff, [&](double a) {
      const Coregionalization model = fitCoregionalizationAtRange(kind, a, variograms);
      return scaled ? model.scaledError : model.error;
    });
  }
  Coregionalization model = fitCoregionalizationAtRange(kind, range, variograms);
  model.rangeFit = choice;
  return model;
}

const char* rangeFitName(RangeFit fit) {
  switch (fit) {
    case RangeFit::Joint: return "joint";
    case RangeFit::Scaled: return "scaled";
    case RangeFit::First: break;
  }
  return "first";
}

bool parseRangeFit(const std::string& text, RangeFit& fit) {
  for (const RangeFit candidate : {RangeFit::First, RangeFit::Joint, RangeFit::Scaled}) {
    if (text == rangeFitName(candidate)) {
      fit = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace cokmap::deckmaker
