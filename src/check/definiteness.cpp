/*
 * Divides the smallest eigenvalue of a matrix, scaled to unit diagonal where possible, by its
 * largest.
 */
#include "check/definiteness.h"

#include <cmath>

namespace cokmap::check {

double relativeSmallestEigenvalue(const Eigen::MatrixXd& c) {
  const Eigen::Index m = c.rows();
  if (m == 0) return 1.0;
  const Eigen::VectorXd diagonal = c.diagonal();
  Eigen::MatrixXd judged = c;
  if ((diagonal.array() > 0.0).all()) {
    const Eigen::VectorXd scale = diagonal.array().rsqrt();
    judged = scale.asDiagonal() * c * scale.asDiagonal();
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(judged, Eigen::EigenvaluesOnly);
  const double smallest = solver.eigenvalues()(0);
  const double largest = solver.eigenvalues()(m - 1);
  // Without a positive largest eigenvalue the quotient would mislead: -4 over -2 gives 2, so the
  // negative value itself is returned.
  return largest > 0 ? smallest / largest : smallest;
}

}  // namespace cokmap::check
