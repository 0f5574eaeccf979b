#pragma once
// The co-kriging variants at a target: with drift (universal co-kriging and
// external drift, gstat's form), simple co-kriging with known means, and
// block co-kriging, on the neighbours a policy keeps.
//
// Neighbours: those of PolicyEstimator (grid/policy_estimator.h). Under the
// deck's rule the program's list of at most 10 points, less those beyond
// the largest distance; a target with fewer than 3 is not solved
// (TooFewNeighbours). Per variable, each variable's own list
// (grid/per_variable_search.h); a target where no variable keeps a point
// is not solved. The unknowns are the weights of the (point, variable)
// pairs with a value: under the deck's rule each listed point's variables
// in list order, a missing sample of an undersampled deck left out; per
// variable, variable 1's list, then variable 2's, and so on.
//
// Covariances: the program's (model/covariance.h), every lag variable 1's
// anisotropic lag as in the program's system, each covariance a float as
// the program forms it. Everything after is this library's, not the
// program's arithmetic: the system is solved in double (Eigen), the
// covariances divided by the largest sill for conditioning. The
// covariance matrix C of the unknowns is factorised by Cholesky, and the
// drift's conditions through the Schur complement S = F'C^-1 F of their
// functions F; covariances that are not positive definite (a deck whose
// model is no valid coregionalisation) are solved with the conditions by
// a partially pivoted LU. A system is SingularSystem, no number, when S
// is not positive definite, when a squared Cholesky pivot of C or S is
// below 1e-13 times its row's diagonal entry, when the reciprocal
// condition estimate of the LU is below 1e-13, or when its solution is
// not finite. Results are stored as float.
//
// Drift: variable k's mean is sum_l beta_kl f_kl(x), f_k0 = 1 and its
// terms (variants/drift_spec.h). Estimating variable j, the weights of
// every variable k satisfy sum_i lambda_ki f_kl(x_i) = delta_jk f_jl(x0)
// for each of k's functions l; ordinary co-kriging is the case with no
// terms, one condition per variable. The variance is the universal
// co-kriging variance C_jj(0) - lambda'c0 - mu'f0. For conditioning, the
// functions of each variable are evaluated on coordinates centred on its
// unknowns' mean and scaled by their largest offset, and a covariate is
// centred and scaled the same way over them: an affine change of the
// drift's basis, under which the weights, the estimate and the variance
// do not change (the centring is skipped for a coordinate whose square or
// product appears without the coordinate's own first-order term, where it
// would change the drift). A covariate constant over a variable's points
// thus leaves a zero column, and a variable with fewer points than its
// functions a rank-deficient one: SingularSystem either way. x is the
// deck's X (WEST) coordinate, y its Y (NORTH).
//
// Simple co-kriging: no conditions; estimate m_j + sum lambda_ki (z_ki -
// m_k), variance C_jj(0) - lambda'c0 (gstat's beta).
//
// Block: the target is the mean over the block centred on it, discretised
// as variants/block_discretisation.h says (by default gstat's rule: Gauss-
// Legendre points each way, weighted by the products of their weights;
// or the centres of equal sub-cells). The right-hand sides are the
// point-to-block covariances (the weighted mean over the discretisation
// points), C_jj(0) in the variance becomes the block-to-block covariance
// (the weighted mean over all pairs of discretisation points, a point with
// itself included), and the coordinate drift at the target is the
// weighted mean of each function over the discretisation points (for the
// first-order terms, their value at the centre; for the second-order
// ones, the block mean of the trend, where gstat takes the centre's); a
// covariate's target value is the one passed in (one raster cell per
// node). gstat's rule for the pairs at zero lag is followed: with more
// than one discretisation point, a zero lag (a point with itself, or a
// data point on a discretisation point) is taken just beyond zero, so the
// nugget does not enter the block's covariances. A 1 x 1 block is the
// point: the same covariances, the nugget included, to the bit.
//
// Estimability: as PolicyEstimator's, a variable is estimable when it
// keeps at least the policy's smallest count of points with a value (else
// the rule's own least, 1). A target solved has the estimates and
// variances of every estimable variable; systemVariance is the variance
// above, and totalVariance their sum where every variable is estimable.
// Under the deck's rule the variance differs from the program's only where
// a neighbour misses a value (the program's variance drops that
// neighbour's terms; this is the variance of the system solved).
//
// Reuse: the matrix depends on nothing but the unknowns, so when a
// target's unknowns equal the last target's, its factors serve again and
// only the right-hand sides are formed and solved (the drift's centring
// and scaling depend on the unknowns alone as well).
//
// Threads: one estimator per thread, owning all its scratch. Once its
// buffers have grown to the largest system, a target allocates nothing
// (but the words of a problem that names a point, a variable or a
// covariate, and the LU of covariances that are not positive definite).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "grid/neighbourhood.h"
#include "grid/neighbourhood_policy.h"
#include "grid/policy_estimator.h"
#include "variants/variant.h"

namespace cokmap::variants {

class VariantSystem;

// What stands in the way at a target (per node, not a wrong number).
enum class TargetProblem : uint8_t {
  None,
  TooFewNeighbours,  // under the deck's rule fewer than 3; per variable none
  SingularSystem,    // a covariate constant over the neighbours, fewer points than drift terms
  MissingCovariate,  // a point the system uses, or the target, has no value of a covariate
};

class VariantEstimator {
 public:
  // `index` must outlive the estimator; `policy` must have no
  // policyProblem. Throws std::invalid_argument with variantProblem's text
  // for a variant that cannot be. `estimators`: how many run together (one
  // per thread), for the share of memory each keeps.
  VariantEstimator(const NeighbourIndex& index, const NeighbourhoodPolicy& policy,
                   const Variant& variant, CovariateTable dataCovariates = {},
                   int32_t estimators = 1);
  ~VariantEstimator();
  VariantEstimator(const VariantEstimator&) = delete;
  VariantEstimator& operator=(const VariantEstimator&) = delete;

  // Estimates at (north, west), the points in `excluded` (sorted 1-based
  // point numbers) left out as if they were not in the table.
  // `targetCovariates`: the covariates at the target, in covariates()
  // order (none needed without covariates; a wrong count throws
  // std::invalid_argument). Returns result().solved; problem() says why
  // not.
  bool estimate(float north, float west, std::span<const double> targetCovariates = {},
                std::span<const int32_t> excluded = {});
  // Leave-one-out: point `point` (1-based) estimated from the others at its
  // own place, its own covariate values (from the table) as the target's.
  bool estimateLeftOut(int32_t point);
  // Leave one value out: value `variable` of point `point` taken as
  // missing, the point keeping its other values (and its place among the
  // neighbours of the other variables), estimated at the point's place
  // with its own covariate values. Under the deck's rule the list is the
  // one with the point in it (values do not choose neighbours), its
  // unknown of that variable left out.
  bool estimateWithoutValue(int32_t point, int32_t variable);

  const TargetEstimate& result() const { return result_; }
  TargetProblem problem() const { return problem_; }
  // The problem in words, naming the point, the variable or the covariate
  // ("point 17 has no value of covariate 'elev'", "covariate 'elev' is
  // constant over the 10 points of variable 1: the drift cannot be
  // resolved"); empty without a problem.
  const std::string& problemText() const { return problemText_; }

  // The covariates the estimator reads, in the order of the tables.
  const std::vector<DriftTerm>& covariates() const { return covariates_; }
  const Variant& variant() const { return variant_; }
  const NeighbourhoodPolicy& policy() const { return policy_; }
  // Targets whose factors were kept from the target before.
  int64_t reusedCount() const;

 private:
  bool fail(TargetProblem problem, std::string_view text);
  bool estimateAt(float north, float west, std::span<const double> targetCovariates,
                  std::span<const int32_t> excluded, int32_t missingPoint, int32_t missingVariable,
                  int32_t targetPoint);

  const NeighbourIndex& index_;
  NeighbourhoodPolicy policy_;
  Variant variant_;
  CovariateTable data_;
  std::vector<DriftTerm> covariates_;
  std::vector<double> leftOutCovariates_;
  std::unique_ptr<VariantSystem> system_;
  TargetEstimate result_;
  TargetProblem problem_ = TargetProblem::None;
  std::string problemText_;
};

}  // namespace cokmap::variants
