/*
 * Fits a least-squares trend to each variable that has drift terms and returns a copy of the table
 * holding what the fit leaves. Each variable is treated on its own: the rows where it has a value
 * are gathered, a design matrix is built from a constant and the terms, and its rank is checked
 * before solving. The row list then carries the residuals back to their samples. A variable with
 * too few values or an undetermined trend ends the whole call with an error.
 */
#include "deckmaker/drift_residuals.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

using variants::DriftKind;
using variants::DriftTerm;

// The value of `term` at sample p.
double termValue(const DriftTerm& term, const Sample& s, std::size_t p,
                 const std::vector<DriftTerm>& covariates, const variants::CovariateTable& table) {
  double covariate = 0;
  if (term.kind == DriftKind::Covariate) {
    // The position of the name among the covariates is also the index of its column in the table.
    const auto c = std::find_if(covariates.begin(), covariates.end(),
                                [&](const DriftTerm& t) { return t.name == term.name; });
    covariate = table.values[static_cast<std::size_t>(c - covariates.begin())][p];
  }
  return variants::termValue(term, s.x, s.y, covariate);
}

}  // namespace

SampleTable driftResiduals(const SampleTable& table, const variants::DriftSpec& spec,
                           const variants::CovariateTable& covariates) {
  // Starting from a copy leaves missing values and variables without terms as they were.
  SampleTable residuals = table;
  const std::vector<DriftTerm> named = spec.covariates();
  for (std::size_t k = 0; k < spec.terms.size() && k < table.names.size(); ++k) {
    const std::vector<DriftTerm>& terms = spec.terms[k];
    if (terms.empty()) continue;
    std::vector<std::size_t> rows;
    for (std::size_t p = 0; p < table.samples.size(); ++p)
      if (!SampleTable::missing(table.samples[p].values[k])) rows.push_back(p);
    const auto n = static_cast<Eigen::Index>(rows.size());
    const auto columns = static_cast<Eigen::Index>(terms.size()) + 1;
    std::string trend = "1";
    for (const DriftTerm& t : terms)
      trend += "+" + (t.kind == DriftKind::Covariate ? t.name : termText(t));
    // One value more than the coefficients is required: a trend on x and y has 3, so 4 values are
    // the least. With 3 the fit would pass through them all and leave only zeros.
    if (n <= columns)
      throw DeckError("--drift: variable " + table.names[k] + " has " + std::to_string(n) +
                      " values, too few for the " + std::to_string(columns) +
                      " coefficients of its trend " + trend + " and a residual");
    Eigen::MatrixXd design(n, columns);
    Eigen::VectorXd z(n);
    for (Eigen::Index i = 0; i < n; ++i) {
      const std::size_t p = rows[static_cast<std::size_t>(i)];
      const Sample& s = table.samples[p];
      z(i) = s.values[k];
      design(i, 0) = 1;
      for (std::size_t t = 0; t < terms.size(); ++t)
        design(i, static_cast<Eigen::Index>(t) + 1) = termValue(terms[t], s, p, named, covariates);
    }
    // Each column divided by its largest magnitude, so that the rank is
    // judged on columns of one size (x2 of coordinates near 1e5 against
    // the constant); the residuals do not change.
    for (Eigen::Index j = 0; j < columns; ++j) {
      // A column of zeros is left alone, as dividing it would give NaN; the rank test then refuses
      // it.
      const double scale = design.col(j).cwiseAbs().maxCoeff();
      if (scale > 0 && std::isfinite(scale)) design.col(j) /= scale;
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(design);
    qr.setThreshold(1e-10);
    // A covariate equal to 5 at all the rows scales to ones and repeats the constant column, so
    // the rank is 1 of 2.
    if (qr.rank() < columns)
      throw DeckError("--drift: variable " + table.names[k] + ": its samples do not determine " +
                      "the trend " + trend + " (a term constant over them, or terms that " +
                      "repeat one another)");
    // The coefficients belong to the scaled columns, so they must be multiplied by the same scaled
    // matrix.
    const Eigen::VectorXd fitted = design * qr.solve(z);
    for (Eigen::Index i = 0; i < n; ++i)
      residuals.samples[rows[static_cast<std::size_t>(i)]].values[k] = z(i) - fitted(i);
  }
  return residuals;
}

}  // namespace cokmap::deckmaker
