// A node's covariance term forms only the diagonal it is read for, unless
// an off-diagonal sum might overflow: there the node meets that fault
// exactly where the whole block meets it.

#include "grid/node_results.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/fault_trap.h"
#include "core/real32.h"

namespace cokmap {
namespace {

constexpr int32_t nv = 2;
constexpr int32_t n = 3;

struct TermCase {
  const char* name;
  float rhsOfVariable1;  // right-hand sides in the rows of variable 1
  float rhsOfVariable2;
  float weightOfVariable1;  // weights of the estimate of variable 1
  float weightOfVariable2;
};

// Only the term (1, 2) overflows: 1e20 x 1e20; its diagonal neighbours
// are 1e20 x 1e-30 and 1e-30 x 1e20.
const TermCase termCases[] = {
    {"usual", 0.8f, 0.3f, 0.25f, 0.4f},
    {"off_diagonal_overflows", 1e20f, 1e-30f, 1e-30f, 1e20f},
    {"large_but_finite", 1e18f, 1e18f, 1e18f, 1e18f},
    {"near_the_bound", 1e17f, 1e-3f, 1e-3f, 1e19f},
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << c.name; }

struct Outcome {
  std::optional<FaultKind> fault;
  float diagonal[nv];
};

// The whole block in the loop order (L, K, K2, K3), one rounding per
// addition, as the term was always formed.
Outcome wholeBlock(const CokrigingSystem& system, const WeightMatrix& weights) {
  FaultTrapScope traps;
  // Kept in memory: a sum never read again might not be formed at all.
  volatile float term[nv][nv] = {};
  for (int32_t l = 1; l <= n; ++l)
    for (int32_t k = 1; k <= nv; ++k)
      for (int32_t k2 = 1; k2 <= nv; ++k2)
        for (int32_t k3 = 1; k3 <= nv; ++k3)
          term[k - 1][k2 - 1] =
              f32(double(term[k - 1][k2 - 1]) + double(system.b((l - 1) * nv + k, k3)) *
                                                    double(weights.w((l - 1) * nv + k3, k2)));
  return {takeFault(), {term[0][0], term[1][1]}};
}

Outcome nodeResults(const InputDeck& deck, const CokrigingSystem& system,
                    const WeightMatrix& weights, const NeighbourList& list) {
  FaultTrapScope traps;
  NodeResult result;
  computeNodeResults(deck, system, weights, list, result);
  const std::optional<FaultKind> fault = takeFault();
  return {fault, {result.covarianceTerm.at(1, 1), result.covarianceTerm.at(2, 2)}};
}

class CovarianceTermTest : public ::testing::TestWithParam<TermCase> {};

TEST_P(CovarianceTermTest, FaultsAndDiagonalAsTheWholeBlock) {
  const TermCase& c = GetParam();
  installFaultHandler();
  InputDeck deck;
  deck.options.variableCount = nv;
  NeighbourList list;
  list.count = n;
  for (int32_t l = 1; l <= n; ++l) {
    deck.points.push_back(DataPoint{});
    list.pointIndex[l - 1] = l;
  }
  auto system = std::make_unique<CokrigingSystem>();
  auto weights = std::make_unique<WeightMatrix>();
  setSystemSizes(*system, n, nv);
  for (int32_t l = 1; l <= n; ++l)
    for (int32_t k3 = 1; k3 <= nv; ++k3) {
      // Rows of unknown (l, k3): one value per variable, a shade apart per
      // neighbour so that the sums round.
      const float shade = 1.0f + 0.1f * float(l);
      const int32_t r = (l - 1) * nv + k3;
      const float rhs = k3 == 1 ? c.rhsOfVariable1 : c.rhsOfVariable2;
      for (int32_t k = 1; k <= nv; ++k) system->b(r, k) = rhs * shade;
      weights->w(r, 1) = c.weightOfVariable1 * shade;
      weights->w(r, 2) = c.weightOfVariable2 * shade;
    }
  const Outcome expected = wholeBlock(*system, *weights);
  const Outcome got = nodeResults(deck, *system, *weights, list);
  EXPECT_EQ(got.fault, expected.fault);
  if (!expected.fault) {
    EXPECT_EQ(got.diagonal[0], expected.diagonal[0]);
    EXPECT_EQ(got.diagonal[1], expected.diagonal[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Terms, CovarianceTermTest, ::testing::ValuesIn(termCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cokmap
