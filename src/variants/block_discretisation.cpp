/*
 * Turns a block into weighted points by dividing each side on its own, into Gauss-Legendre nodes
 * or equal cells, and multiplying the two sides out into a grid.
 */
#include "variants/block_discretisation.h"

#include <cmath>
#include <numbers>

namespace cokmap::variants {

std::vector<std::pair<double, double>> gaussLegendre(int32_t n) {
  if (n == 1) return {{0.0, 1.0}};
  std::vector<std::pair<double, double>> nodes(static_cast<std::size_t>(n));
  // Newton's iteration on the Legendre polynomial P_n from the usual first
  // guess of each root; the nodes are symmetric, so half are found.
  for (int32_t i = 0; i < (n + 1) / 2; ++i) {
    double x = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
    double derivative = 1;
    for (int32_t step = 0; step < 100; ++step) {
      double p0 = 1, p1 = x;
      for (int32_t k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      // Here p1 is P_n(x) and p0 is P_(n-1)(x), enough to give the slope.
      derivative = n * (x * p1 - p0) / (x * x - 1);
      const double change = p1 / derivative;
      x -= change;
      if (std::fabs(change) < 1e-16) break;
    }
    // Halved nodes and weights fit a side of length 1 centred on 0: n = 2 gives -0.289 and 0.289,
    // weighing 0.5 each.
    const double weight = 1 / ((1 - x * x) * derivative * derivative);  // 2 / (...) halved
    nodes[std::size_t(i)] = {-x / 2, weight};
    nodes[std::size_t(n - 1 - i)] = {x / 2, weight};
  }
  // For odd n the middle root is its own mirror; this clears its rounding residue.
  if (n % 2 == 1) nodes[std::size_t(n / 2)].first = 0;
  return nodes;
}

std::vector<DiscretisationPoint> discretise(const BlockSupport& block) {
  auto side = [&block](int32_t n) {
    if (block.quadrature == BlockQuadrature::GaussLegendre) return gaussLegendre(n);
    std::vector<std::pair<double, double>> centres;
    // For n = 4 the centres are -0.375, -0.125, 0.125 and 0.375, weighing 0.25 each.
    for (int32_t i = 0; i < n; ++i)
      centres.emplace_back(n == 1 ? 0.0 : (i + 0.5) / n - 0.5, 1.0 / n);
    return centres;
  };
  const auto across = side(block.across), down = side(block.down);
  std::vector<DiscretisationPoint> points;
  // The width varies fastest: column i of row j is point j * across.size() + i.
  for (const auto& [y, wy] : down)
    for (const auto& [x, wx] : across)
      points.push_back({x * block.width, y * block.height, wx * wy});
  return points;
}

}  // namespace cokmap::variants
