#pragma once
// The drift of universal co-kriging and of co-kriging with external drift,
// as the companions' --drift option spells it and a deck records it.
//
// Each variable's mean is a constant plus its own drift terms (gstat's
// formula z ~ x + y, or z ~ elev): the coordinates to first or second
// order, and covariates. The option, given once for every variable or once
// per variable with its number first:
//
//   --drift x,y            first order in the coordinates, every variable
//   --drift x,y,x2,xy,y2   second order
//   --drift elev=dem.tif   the covariate elev: its values at the targets,
//                          and at the data points unless the samples carry
//                          a field elev, from the raster dem.tif (band 1,
//                          the cell that holds the location)
//   --drift 2:elev         variable 2 alone; its data values from the
//                          samples' field elev (no targets beyond the data)
//
// x is the deck's east-west coordinate (the one it calls west) and y its
// north coordinate, as gstat's x and y. The constant is always there and
// never written.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cokmap::variants {

enum class DriftKind {
  X,          // x
  Y,          // y
  XX,         // x2
  XY,         // xy
  YY,         // y2
  Covariate,  // NAME[=RASTER]
};

struct DriftTerm {
  DriftKind kind = DriftKind::X;
  // Covariate only: its name (a field of the samples when they carry it)
  // and the raster of its values, empty when none was given.
  std::string name;
  std::string raster;
  bool operator==(const DriftTerm&) const = default;
};

struct DriftSpec {
  // terms[K - 1]: variable K's terms beyond the constant, in the order
  // given; none for every variable is ordinary co-kriging.
  std::vector<std::vector<DriftTerm>> terms;

  bool empty() const;
  // The distinct covariates of every variable, first seen first.
  std::vector<DriftTerm> covariates() const;
  bool operator==(const DriftSpec&) const = default;
};

// The drift of the --drift options given, in order, for `variableCount`
// variables: an option without "K:" sets every variable's terms, one with
// it variable K's, a later option overriding an earlier one. Throws
// std::invalid_argument naming the option's text and what is wrong ("x3"
// is not a term, a variable number beyond the deck's, a term given twice,
// a covariate named twice with two rasters).
DriftSpec parseDrift(std::span<const std::string> options, int32_t variableCount);

// The options that give `spec` back through parseDrift: one when every
// variable has the same terms, else one per variable with terms ("2:x,y");
// empty for none.
std::vector<std::string> driftOptions(const DriftSpec& spec);

// One term as the option spells it ("x2", "elev=dem.tif", "elev").
std::string termText(const DriftTerm& term);

// The value of a term of `kind` at (x, y): x, y, x * x, x * y, y * y, or
// for a covariate `covariate`, its value there (inline: the estimator
// takes it at every discretisation point of every target).
inline double termValue(DriftKind kind, double x, double y, double covariate) {
  switch (kind) {
    case DriftKind::X: return x;
    case DriftKind::Y: return y;
    case DriftKind::XX: return x * x;
    case DriftKind::XY: return x * y;
    case DriftKind::YY: return y * y;
    case DriftKind::Covariate: break;
  }
  return covariate;
}
inline double termValue(const DriftTerm& term, double x, double y, double covariate) {
  return termValue(term.kind, x, y, covariate);
}

}  // namespace cokmap::variants
