#pragma once
// Is the deck's set of variograms a valid model of coregionalization?
//
// The pair entries describe the variogram of the sum of two variables, so
// the cross-covariance of a pair is C_ij = (C_p - C_i - C_j) / 2. Each
// entry splits into a nugget (a jump at the origin) and a structured part
// (its sill above the nugget times one correlation shape); the set is
// valid when the NV x NV nugget matrix is positive semi-definite and the
// matrix of the structured parts' spectral densities is positive
// semi-definite at every frequency. Lags are the ones the systems use,
// after variable 1's anisotropy, so the densities are isotropic.

#include <cstdint>
#include <string>
#include <vector>

#include "lmc/spectral.h"
#include "model/deck_tables.h"
#include "model/variogram_model.h"

namespace cokmap::lmc {

// One entry (a variable or a pair sum) as the analysis sees it.
struct EntryModel {
  VariogramModel shape = VariogramModel::Spherical;
  double nugget = 0;          // jump at the origin
  double structuredSill = 0;  // SILL - NUGGET
  double range = 0;
  bool vanishes = false;  // Spherical with RANGE <= 0: every covariance is 0
  bool faults = false;    // Gaussian or Linear with RANGE 0: the run stops
};

EntryModel entryModel(const VariogramParams& params);

// A closed interval of values; empty when low > high.
struct Interval {
  double low = 0;
  double high = 0;
  bool empty() const { return low > high; }
  bool contains(double v) const { return v >= low && v <= high; }
};

struct PairAnalysis {
  int32_t first = 0;
  int32_t second = 0;
  int32_t slot = 0;
  double zeroLagCorrelation = 0;  // (S_p - S_i - S_j) / 2 / sqrt(S_i S_j)
  bool correlationDefined = false;
  // The pair's NUGGET that keeps the nugget matrix valid (its SILL - NUGGET
  // kept), and its SILL that keeps the structured part valid (its NUGGET
  // kept); filled when that part is not valid.
  Interval nuggetInterval;
  Interval sillInterval;
};

struct CoregionalizationAnalysis {
  bool analysed = false;
  std::string notAnalysed;            // why not
  std::vector<EntryModel> variables;  // entry k-1 for variable k
  std::vector<EntryModel> pairs;      // entry s-1 for slot s
  bool sharedStructure = false;       // one shape and one range throughout
  VariogramModel sharedShape = VariogramModel::Spherical;
  double sharedRange = 0;
  bool hasLinear = false;

  bool nuggetValid = true;
  double nuggetSmallest = 0;  // smallest eigenvalue of the scaled nugget matrix
  bool structuredValid = true;
  double structuredSmallest = 0;  // smallest relative eigenvalue over the frequencies
  double worstFrequency = 0;      // where it was found (radians per unit; inf: the limit)
  int32_t frequencyCount = 0;     // frequencies examined
  double lowestFrequency = 0, highestFrequency = 0;
  std::vector<PairAnalysis> pairAnalyses;

  bool valid() const { return analysed && nuggetValid && structuredValid; }
};

// Relative tolerance of the positive semi-definite test.
inline constexpr double eigenTolerance = 1e-6;

CoregionalizationAnalysis analyseCoregionalization(const InputDeck& deck);

// The frequency grid used when the entries do not share one structure,
// for the entries' ranges (positive, at least one).
std::vector<double> frequencyGrid(const std::vector<double>& ranges);

}  // namespace cokmap::lmc
