/*
 * Searches for the angle and ratio under which directional variogram bins, pooled into one set,
 * are fitted with the least weighted error, and reads a user's anisotropy from text.
 * anisotropicBins rescales the distances, Criterion turns one candidate into an error at its best
 * range, and fitAnisotropy scans candidates with it. anisotropicRange builds the same Criterion,
 * so its range is the one the search weighed. The variograms must run parallel to the directions,
 * and a fit needs at least one matrix.
 */
#include "deckmaker/anisotropy_fit.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "companion/number_format.h"
#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

constexpr double degree = 3.14159265358979323846 / 180.0;
// The ratios searched: 1 to 20, the longest axis at most twenty times the shortest.
constexpr double maxRatio = 20;

std::string number(double value) { return companion::formatReal(value, 6); }

// The criterion for one anisotropy: the best over the range of the errors
// the range choice weighs.
struct Criterion {
  VariogramModel kind;
  // Held by reference, like the variograms and limits below: a Criterion must not outlive the
  // arguments of the call that builds it.
  const std::vector<VariogramDirection>& directions;
  const std::vector<VariogramMatrix>& variograms;
  const FitLimits& limits;
  double linearRange;
  RangeFit choice;
  std::vector<double> weights;  // per variable: 1, or 1 / scale^4

  // The total error at `range` of the variables judged, on the bins of
  // `anisotropy`.
  std::function<double(double)> total(const Anisotropy& anisotropy) const {
    // The returned function outlives this call and must be copyable, so it shares the bins; they
    // are pooled once per anisotropy, not once per range tried.
    auto bins =
        std::make_shared<VariogramMatrix>(anisotropicBins(directions, variograms, anisotropy));
    const int last = choice == RangeFit::First ? 0 : bins->count - 1;
    return [this, bins, last](double range) {
      double sum = 0;
      for (int k = 0; k <= last; ++k)
        sum += weights[k] * fitSillsError(kind, range, bins->at(k, k));
      return sum;
    };
  }

  // The range the criterion takes with `anisotropy`: the profile's best.
  double range(const Anisotropy& anisotropy) const {
    return bestRange(limits.cutoff, total(anisotropy));
  }

  double operator()(const Anisotropy& anisotropy) const {
    const auto error = total(anisotropy);
    if (kind == VariogramModel::Linear) return error(linearRange);
    return error(bestRange(limits.cutoff, error));
  }
};

}  // namespace

std::string Anisotropy::gstatText() const {
  // fmod keeps the sign of its dividend: an angle of 120 gives -30, which is lifted to 150.
  double p = std::fmod(90.0 - angle, 180.0);
  if (p < 0) p += 180.0;
  return "anis = c(" + number(p) + ", " + number(1.0 / ratio) + ")";
}

AnisotropyRequest parseAnisotropy(const std::string& text) {
  AnisotropyRequest request;
  if (text == "none") return request;
  if (text == "auto") {
    request.mode = AnisotropyRequest::Mode::Auto;
    return request;
  }
  const auto comma = text.find(',');
  double angle = 0, ratio = 0;
  if (comma == std::string::npos || !parseNumber(text.substr(0, comma), angle) ||
      !parseNumber(text.substr(comma + 1), ratio))
    throw DeckError("--anisotropy: \"" + text + "\" is not auto, none or ANGLE,RATIO");
  // Written as a negation so that a NaN is refused along with zero and negative ratios.
  if (!(ratio > 0))
    throw DeckError("--anisotropy " + text + ": the ratio must be positive (got " + number(ratio) +
                    ")");
  // The deck holds both in single precision: a value beyond its range
  // would be written as an infinity, a ratio below it as 0.
  constexpr double largest = std::numeric_limits<float>::max();
  // For a floating type, min() is the smallest positive normal value, not the most negative one;
  // the angle, which may be negative, is tested by its magnitude instead.
  constexpr double least = std::numeric_limits<float>::min();
  if (!(std::fabs(angle) <= largest))
    throw DeckError("--anisotropy " + text + ": the angle " + number(angle) +
                    " is beyond the deck's single precision (at most " + number(largest) + ")");
  if (!(ratio <= largest) || ratio < least)
    throw DeckError("--anisotropy " + text + ": the ratio " + number(ratio) +
                    " is beyond the deck's single precision (" + number(least) + " to " +
                    number(largest) + ")");
  request.mode = AnisotropyRequest::Mode::Fixed;
  request.fixed = {angle, ratio};
  return request;
}

// With angle 0 and ratio 2, a unit step east gives 1 and a unit step north gives 2: distances
// across the axis count double, so the range there is half.
double anisotropicStretch(const Anisotropy& anisotropy, double angle) {
  const double t = (angle - anisotropy.angle) * degree;
  const double along = std::cos(t);
  const double across = anisotropy.ratio * std::sin(t);
  return std::sqrt(along * along + across * across);
}

VariogramMatrix anisotropicBins(const std::vector<VariogramDirection>& directions,
                                const std::vector<VariogramMatrix>& variograms,
                                const Anisotropy& anisotropy) {
  VariogramMatrix pooled;
  pooled.count = variograms.empty() ? 0 : variograms.front().count;
  for (int i = 0; i < pooled.count; ++i) {
    for (int j = i; j < pooled.count; ++j) {
      auto& target = pooled.at(i, j);
      for (std::size_t d = 0; d < directions.size(); ++d) {
        const double stretch = anisotropicStretch(anisotropy, directions[d].angle());
        for (VariogramBin bin : variograms[d].at(i, j)) {
          // The order matters: the weight's distance is taken before the stretch, or the weights
          // would shift with each candidate anisotropy. The bin is a copy, so the caller's
          // variograms stay as they were.
          bin.weightDistance = bin.distance;
          bin.distance *= stretch;
          target.push_back(bin);
        }
      }
    }
  }
  return pooled;
}

namespace {

Criterion criterionFor(VariogramModel kind, const std::vector<VariogramDirection>& directions,
                       const std::vector<VariogramMatrix>& variograms, const FitLimits& limits,
                       double linearRange, RangeFit choice) {
  const int nv = variograms.front().count;
  std::vector<double> weights(static_cast<std::size_t>(nv), 1.0);
  if (choice == RangeFit::Scaled) {
    // Each variable on its scale: the root of its mean semivariance.
    const VariogramMatrix pooled = anisotropicBins(directions, variograms, {});
    for (int k = 0; k < nv; ++k) {
      double sum = 0;
      const auto bins = pooled.at(k, k);
      for (const auto& bin : bins) sum += bin.gamma;
      // Semivariances of 2, 4 and 6 have the mean 4 and give the weight 1/16. Without bins, or
      // with a sum that is not positive, the weight stays 1 and nothing is divided by zero.
      const double scale2 = bins.empty() || !(sum > 0) ? 1.0 : sum / double(bins.size());
      weights[static_cast<std::size_t>(k)] = 1.0 / (scale2 * scale2);
    }
  }
  return Criterion{kind, directions, variograms, limits, linearRange, choice, weights};
}

}  // namespace

double anisotropicRange(VariogramModel kind, const std::vector<VariogramDirection>& directions,
                        const std::vector<VariogramMatrix>& variograms, const FitLimits& limits,
                        double linearRange, RangeFit choice, const Anisotropy& anisotropy) {
  if (kind == VariogramModel::Linear) return linearRange;
  return criterionFor(kind, directions, variograms, limits, linearRange, choice).range(anisotropy);
}

Anisotropy fitAnisotropy(VariogramModel kind, const std::vector<VariogramDirection>& directions,
                         const std::vector<VariogramMatrix>& variograms, const FitLimits& limits,
                         double linearRange, RangeFit choice) {
  const Criterion criterion =
      criterionFor(kind, directions, variograms, limits, linearRange, choice);

  // A scan of the half turn by 10 degrees and of the ratios on a
  // logarithmic scale, then two scans ten times finer around the best point.
  Anisotropy best;
  // The isotropic model is scored first and a candidate must beat it strictly, so with equal
  // errors the ratio stays 1.
  double bestError = criterion(best);
  auto scan = [&](double angleLow, double angleStep, int angleSteps, double logRatioLow,
                  double logRatioStep, int ratioSteps) {
    for (int a = 0; a <= angleSteps; ++a) {
      for (int r = 0; r <= ratioSteps; ++r) {
        const double logRatio = logRatioLow + r * logRatioStep;
        // Ratios outside 1 to 20 are skipped, not clamped; the small tolerance keeps the last step
        // when twelve twelfths of log(20) round to just above it.
        if (logRatio < 0 || logRatio > std::log(maxRatio) + 1e-12) continue;
        // An axis repeats after a half turn: refining around 0 starts at -10, which becomes 170.
        double angle = std::fmod(angleLow + a * angleStep, 180.0);
        if (angle < 0) angle += 180.0;
        const Anisotropy candidate{angle, std::exp(logRatio)};
        const double error = criterion(candidate);
        if (error < bestError) {
          bestError = error;
          best = candidate;
        }
      }
    }
  };
  const double ratioStep = std::log(maxRatio) / 12;
  // 18 angles from 0 to 170 and 13 ratios from 1 to 20, each about 1.28 times the one before.
  scan(0, 10, 17, 0, ratioStep, 12);
  const Anisotropy coarse = best;
  // Reaches one coarse step to either side, in 21 angles a degree apart and 11 ratios a fifth of
  // the coarse logarithmic step apart.
  scan(coarse.angle - 10, 1, 20, std::log(coarse.ratio) - ratioStep, ratioStep / 5, 10);
  const Anisotropy middle = best;
  scan(middle.angle - 1, 0.1, 20, std::log(middle.ratio) - ratioStep / 5, ratioStep / 50, 10);
  // Without an elongation the angle means nothing: say 0.
  if (best.ratio == 1.0) best.angle = 0;
  return best;
}

}  // namespace cokmap::deckmaker
