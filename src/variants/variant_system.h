#pragma once
// The co-kriging system of a variant at one target, for VariantEstimator
// (variants/variant_estimator.h states its arithmetic): the unknowns the
// policy's neighbours give, the matrix of their covariances and drift
// conditions, its factors (kept for the next target with the same
// unknowns), and the solution of the right-hand sides of every variable.
// One per estimator: it owns its scratch.

#include <Eigen/Dense>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "grid/neighbourhood.h"
#include "grid/neighbourhood_policy.h"
#include "grid/per_variable_search.h"
#include "grid/policy_estimator.h"
#include "model/cokriging_system.h"
#include "variants/block_discretisation.h"
#include "variants/variant.h"

namespace cokmap::variants {

class VariantSystem {
 public:
  // A variant without variantProblem; `index` and `data` (the covariates
  // at the data points, in `covariates` order) must outlive the system.
  VariantSystem(const NeighbourIndex& index, const NeighbourhoodPolicy& policy,
                const Variant& variant, const std::vector<DriftTerm>& covariates,
                const CovariateTable& data, int32_t estimators);
  VariantSystem(const VariantSystem&) = delete;
  VariantSystem& operator=(const VariantSystem&) = delete;

  // The neighbour search of a target, into the unknowns; false when it
  // has too few (the deck's rule's least, or no point per variable).
  // With `missingPoint` (0 for none), value `missingVariable` of that
  // point is taken as missing, the point keeping its other values.
  bool select(float north, float west, std::span<const int32_t> excluded, int32_t missingPoint,
              int32_t missingVariable, TargetEstimate& result);
  // The first point an unknown uses without a value of a covariate it
  // needs, with that covariate (0, -1 when none).
  std::pair<int32_t, int32_t> missingCovariate() const;
  // Why the system is singular, in words.
  std::string singularReason(const std::vector<DriftTerm>& covariates) const;
  // Forms (or reuses) the factors and solves at the target; false for a
  // singular system.
  bool solve(float north, float west, std::span<const double> targetCovariates);
  // After solve(): the estimates and variances of the variables with at
  // least `least` unknowns, their counts, and the total.
  void results(TargetEstimate& result, int32_t least) const;
  // The unknowns of each variable alone (nothing estimable).
  void counts(TargetEstimate& result) const {
    for (int32_t j = 1; j <= nv_; ++j)
      result.variables[std::size_t(j - 1)].neighbours = count_[std::size_t(j - 1)];
  }
  int64_t reused() const { return reused_; }

 private:
  // A drift term as the system evaluates it: its kind and, for a covariate,
  // its column of the tables.
  struct Term {
    DriftKind kind;
    int32_t covariate;
  };

  void assembleMatrix();
  void assembleRightHandSides(float north, float west, std::span<const double> targetCovariates);
  void setDriftScales();
  // The kept factors of the matrix; false when it is singular.
  bool factorise();
  // The solution of every right-hand side, into x.
  void substitute(Eigen::Map<Eigen::MatrixXd>& x);
  // Function l (0 the constant) of variable k at (x, y), the covariates
  // `values` of the location.
  double drift(int32_t k, int32_t l, double x, double y, const double* values) const;
  double driftAt(int32_t k, int32_t l, int32_t point) const;
  // The point-to-target covariances of `point`, NV x NV row by row.
  void blockAt(float north, float west, int32_t point, double* block);

  const NeighbourIndex& index_;
  const DerivedModel& model_;
  const InputDeck& deck_;
  const NeighbourhoodPolicy policy_;
  const CovariateTable& data_;
  const int32_t nv_;
  const bool simple_;
  std::array<double, maxVariables> means_{};
  std::array<std::vector<Term>, maxVariables> terms_;
  std::array<bool, maxVariables> centreX_{}, centreY_{};
  // The block's discretisation (the target alone for a point), and
  // whether a zero lag is taken just beyond zero.
  std::vector<DiscretisationPoint> discretisation_;
  bool zeroEffect_ = false;
  // C_jj(0), or the block-to-block covariance.
  std::array<double, maxVariables> targetCovariance_{};
  // The covariances are divided by it in the system.
  double scale_ = 1;

  // The searches.
  NeighbourScratch scratch_;
  NeighbourList list_;
  std::optional<VariableBuckets> buckets_;
  VariableLists lists_;
  std::optional<PairCovariances> pairs_;

  // The unknowns: their points and variables; their distinct points, each
  // with its unknowns.
  struct Slot {
    int32_t point;
    int32_t count;
    std::array<int32_t, maxVariables> unknowns;
  };
  std::vector<int32_t> point_, variable_;
  std::vector<int32_t> slotOfPoint_;
  std::vector<Slot> slots_;
  std::array<int32_t, maxVariables> count_{};  // unknowns per variable
  // Variable k's drift columns start at column firstColumn_[k - 1] (after
  // the unknowns), 1 + its terms of them, when it has unknowns.
  std::array<int32_t, maxVariables> firstColumn_{};
  int32_t weights_ = 0, order_ = 0;
  // Each variable's centring and scaling of the coordinates and of its
  // covariate terms (over its unknowns).
  struct DriftScale {
    double cx = 0, cy = 0, length = 1;
    std::vector<double> centre, spread;
  };
  std::array<DriftScale, maxVariables> driftScale_;

  // The kept factors' unknowns.
  std::vector<int32_t> keptPoint_, keptVariable_;
  bool keptValid_ = false;
  bool keptSingular_ = false;
  int64_t reused_ = 0;

  std::vector<double> matrix_, rhs_, solution_;
  // The covariances' Cholesky factor L (in the lower triangle of their
  // block of matrix_) and, with conditions, G = L^-1 F and the factor of
  // S = G'G (F'C^-1 F); where the covariances are not positive definite
  // (a model that is no valid coregionalisation), the LU factors of the
  // whole system.
  bool cholesky_ = true;
  std::vector<double> g_, schur_, diagonal_;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu_;
  std::vector<float> blockScratch_;
};

}  // namespace cokmap::variants
