#pragma once
// How far a covariance matrix is from singular, whatever the variables'
// units.
//
// The eigenvalues of a covariance matrix scale with the variances of its
// variables: a variable in millimetres beside one in metres spreads them a
// million times wider, and a test of the smallest against the largest then
// calls a sound model singular. The matrix scaled to unit variances,
// D^-1/2 C D^-1/2 with D its diagonal, has the same sign of definiteness
// (it is congruent to C) and the same eigenvalues under any change of
// units, so that is the matrix whose smallest eigenvalue, relative to its
// largest, is judged.

#include <Eigen/Dense>

namespace cokmap::check {

// The smallest eigenvalue of `c` scaled to unit variances, over the
// largest. Where a diagonal entry is not positive the scaling is not
// defined, and `c`'s own eigenvalues are taken.
double relativeSmallestEigenvalue(const Eigen::MatrixXd& c);

}  // namespace cokmap::check
