#pragma once
// The points over which a block's covariances and drift are averaged.
//
// Gauss-Legendre (gstat's rule for a rectangular block, which it applies
// with 4 points each way): across x down points at the Gauss-Legendre
// nodes of each side, weighted by the products of their weights. Regular:
// the centres of across x down equal sub-cells, equally weighted. Either
// way the offsets are from the block's centre, x along the width and y
// along the height, the weights summing to 1; one point each way is the
// centre itself, with weight 1.

#include <cstdint>
#include <vector>

#include "variants/variant.h"

namespace cokmap::variants {

struct DiscretisationPoint {
  double dx = 0, dy = 0;
  double weight = 1;
};

std::vector<DiscretisationPoint> discretise(const BlockSupport& block);

// The n Gauss-Legendre nodes on [-1/2, 1/2] in increasing order with their
// weights (summing to 1).
std::vector<std::pair<double, double>> gaussLegendre(int32_t n);

}  // namespace cokmap::variants
