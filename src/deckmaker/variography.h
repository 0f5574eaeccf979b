#pragma once
// Experimental variograms and the models fitted to them.
//
// The experimental variograms follow gstat's definitions, so that the two
// agree bin for bin: omnidirectional, bins (0, w], (w, 2w], ... closed
// above, pairs at zero distance in the first bin, pairs farther apart than
// the cutoff left out, bins without pairs left out; per bin the pair count,
// the mean distance and half the mean squared difference. The fitted models
// use the program's parameters directly: the nugget, the sill WITH the
// nugget, and a range at which the Gaussian reaches 95 % of its structured
// sill (gamma = c0 + c (1 - exp(-3 h^2 / a^2))).

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "core/run_interrupted.h"
#include "model/variogram_model.h"

namespace cokmap::deckmaker {

struct Location {
  double x = 0;
  double y = 0;
};

// The locations' bounding box; with none, every minimum +infinity and
// every maximum -infinity.
struct LocationBox {
  double minX = 0;
  double minY = 0;
  double maxX = 0;
  double maxY = 0;
};
LocationBox boundingBox(std::span<const Location> locations);

struct VariogramBin {
  int64_t pairCount = 0;
  double distance = 0;  // mean distance of the bin's pairs
  double gamma = 0;     // semivariance (cross-semivariance for two variables)
  // When positive, the distance the bin's weight N / d^2 is taken at in
  // place of `distance`: a directional bin whose model is evaluated at its
  // anisotropic lag keeps the weight of its own distance, as gstat's fit does.
  double weightDistance = 0;
};

struct BinSettings {
  double cutoff = 0;
  double width = 0;
};

// gstat's defaults: the cutoff is 0.33333 times the diagonal of the
// locations' bounding box (1 when the box is a point), the width a
// fifteenth of the cutoff.
BinSettings defaultBins(std::span<const Location> locations);

// Direct variogram of `values` at `locations` (same length, no missing
// values), accumulated in gstat's order so the sums round alike. Every
// pair of locations is visited (deckmaker/pair_sweep.h makes many
// variograms in one visit), so a large table takes long: `stop` is read
// before each location's pairs, and once it is set the variogram throws
// RunInterrupted.
std::vector<VariogramBin> experimentalVariogram(std::span<const Location> locations,
                                                std::span<const double> values,
                                                const BinSettings& bins,
                                                const StopRequest* stop = nullptr);

// Cross-variogram of two variables measured at the same locations:
// half the mean of (a_i - a_j)(b_i - b_j) over unordered pairs.
std::vector<VariogramBin> experimentalCrossVariogram(std::span<const Location> locations,
                                                     std::span<const double> a,
                                                     std::span<const double> b,
                                                     const BinSettings& bins,
                                                     const StopRequest* stop = nullptr);

// The fitted models are the program's; names, codes and unit shapes come
// from its catalogue (model/variogram_model.h), whose names are literals
// and so end in a NUL.
inline const char* modelName(VariogramModel kind) { return modelEntry(kind).name.data(); }
// gstat's names: "Sph", "Gau", "Lin".
inline const char* modelShortName(VariogramModel kind) { return modelEntry(kind).gstatName.data(); }
// A model by the catalogue's name, gstat's name or its code, in any case.
bool parseVariogramModel(const std::string& text, VariogramModel& kind);

// The unit structure g(h) for h > 0: the catalogue's unit shape at h / a
// (Spherical 1.5 h/a - 0.5 (h/a)^3 up to a, then 1; Gaussian
// 1 - exp(-3 h^2/a^2); Linear h / a, no sill).
double unitStructure(VariogramModel kind, double range, double lag);

struct FittedModel {
  VariogramModel kind = VariogramModel::Spherical;
  double nugget = 0;
  double partialSill = 0;  // structured part; for Linear, the rise over one range
  double range = 0;
  double sill() const { return nugget + partialSill; }
  double gamma(double lag) const;  // 0 at lag 0, as the program's model
};

// gstat's default weights: pair count / distance^2. Bins whose mean
// distance is zero carry no weight (gstat refuses to fit them).
double binWeight(const VariogramBin& bin);

// Weighted squared error of a model against an experimental variogram.
double weightedError(const FittedModel& model, std::span<const VariogramBin> bins);

struct FitLimits {
  double cutoff = 0;  // the experimental variograms' cutoff: scales the range search
};

// Weighted least squares with nugget >= 0 and structured sill >= 0. For a
// given range the two are linear and solved exactly; the range (not for
// Linear, whose range only scales the slope and is `linearRange`) is found
// by a dense logarithmic scan refined by golden sections, so the fit is the
// profile's best minimum rather than the first one a local search meets.
FittedModel fitVariogram(VariogramModel kind, std::span<const VariogramBin> bins,
                         const FitLimits& limits, double linearRange);

// The range that minimises `f` over a logarithmic scan from cutoff / 1000
// to 100 cutoffs, refined by golden sections between the best point's
// neighbours.
double bestRange(double cutoff, const std::function<double(double)>& f);

// The same fit with the range held fixed.
FittedModel fitSills(VariogramModel kind, double range, std::span<const VariogramBin> bins);

// The weighted error of that fit against the same bins, as weightedError
// takes it, from sums over the bins made once.
double fitSillsError(VariogramModel kind, double range, std::span<const VariogramBin> bins);

// How the one range of a linear model of coregionalization is chosen.
enum class RangeFit {
  // The range of the first variable's own fit, the sills of every entry
  // then fitted at it: gstat's workflow (fit.variogram of the first
  // variable, then fit.lmc), so its maps are the ones the user compares
  // with. Free of the units; the order of the variables decides.
  First,
  // The range that minimises the total weighted error of every direct and
  // cross variogram in the variables' own units: free of the order, but a
  // variable with large numbers outweighs the others.
  Joint,
  // The same total with each variable divided by its scale: free of both
  // the order and the units.
  Scaled,
};
const char* rangeFitName(RangeFit fit);  // "first", "joint", "scaled"
bool parseRangeFit(const std::string& text, RangeFit& fit);

// A linear model of coregionalization: gamma_ij(h) = B0_ij [h > 0] + B1_ij g(h)
// with one structure kind and range for every entry, B0 and B1 positive
// semi-definite.
struct Coregionalization {
  VariogramModel kind = VariogramModel::Spherical;
  double range = 0;
  RangeFit rangeFit = RangeFit::First;  // how the range was chosen
  Eigen::MatrixXd nugget;               // B0
  Eigen::MatrixXd structure;            // B1
  int iterations = 0;
  // Total weighted squared error over all entries, in the variables' units.
  double error = 0;
  // The same with each entry's divided by the squared scales of its two
  // variables (unit-free).
  double scaledError = 0;
  FittedModel entry(int i, int j) const;  // the direct (i == j) or cross model
};

// `variograms(i, j)` for i <= j: the direct and cross experimental variograms.
struct VariogramMatrix {
  int count = 0;
  std::vector<std::vector<VariogramBin>> entries;  // row-major upper triangle, i <= j
  std::span<const VariogramBin> at(int i, int j) const;
  std::vector<VariogramBin>& at(int i, int j);
};

// Goulard and Voltz's algorithm: each matrix in turn is the weighted
// least-squares solution with the other held, then cut to its nearest
// positive semi-definite matrix (negative eigenvalues set to zero, on the
// variables divided by their scales); until the total error stops falling.
Coregionalization fitCoregionalizationAtRange(VariogramModel kind, double range,
                                              const VariogramMatrix& variograms);

// The range too is chosen (Linear: `linearRange`): by `choice`, with the
// same scan as a single fit over the total error of the algorithm above for
// Joint and Scaled. A first variable whose own fit has no structure (pure
// nugget) has no range to give; Scaled chooses then, and `rangeFit` says so.
Coregionalization fitCoregionalization(VariogramModel kind, const VariogramMatrix& variograms,
                                       const FitLimits& limits, double linearRange,
                                       RangeFit choice);

// The nearest positive semi-definite matrix of a symmetric one.
Eigen::MatrixXd nearestPositiveSemidefinite(const Eigen::MatrixXd& matrix);

}  // namespace cokmap::deckmaker
