// Every solver kernel this processor runs gives the reference kernel's bits:
// weights, pivots and multipliers, on many random systems of every order
// and variable count, with the awkward values the rounding rules single out
// (exact and negative zeros, zero pivots, removed unknowns, values near the
// ends of the single-precision range), and the same fault where one occurs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/fault_trap.h"
#include "core/run_error.h"
#include "solver/solver.h"

namespace cokmap {
namespace {

struct Solved {
  CokrigingSystem system;
  WeightMatrix weights;
  SolverScratch scratch;
  std::optional<FaultKind> fault;
};

// Solves a copy of `input` with `kernel`, traps on, and keeps the fault.
std::unique_ptr<Solved> solveWith(const CokrigingSystem& input, SolverKernel kernel) {
  auto run = std::make_unique<Solved>();
  run->system = input;
  run->weights.values.fill(-3.25f);
  installFaultHandler();
  try {
    FaultTrapScope traps;
    solveSystem(run->system, run->weights, run->scratch, kernel);
    throwIfFaulted();
  } catch (const FloatingPointFault& fault) {
    run->fault = fault.kind();
  }
  return run;
}

uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// What the random systems look like.
enum class Shape {
  Dominant,     // a symmetric, diagonally dominant matrix
  Signed,       // entries of every sign and size, exact and negative zeros among them
  Cokriging,    // covariances of random points, constraint rows, removed unknowns
  Coincident,   // repeated groups of rows: exact zero pivots
  Overflowing,  // multipliers that overflow single precision
};

const char* nameOf(Shape shape) {
  switch (shape) {
    case Shape::Dominant: return "dominant";
    case Shape::Signed: return "signed";
    case Shape::Cokriging: return "cokriging";
    case Shape::Coincident: return "coincident";
    case Shape::Overflowing: return "overflowing";
  }
  return "?";
}

void randomSystem(CokrigingSystem& s, Shape shape, int32_t order, int32_t nv,
                  std::mt19937& random) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 9);
  s.sizes.order = order;
  s.sizes.variableCount = nv;
  // Whatever lies outside the leading block must not matter.
  s.matrix.fill(std::numeric_limits<float>::quiet_NaN());
  s.rightHandSides.fill(std::numeric_limits<float>::infinity());
  auto set = [&s](int32_t r, int32_t c, float v) { s.a(r, c) = s.a(c, r) = v; };
  const int32_t n = order / std::max(nv, 1);  // points, in the cokriging shape
  std::vector<float> x(std::size_t(order) + 1), y(std::size_t(order) + 1);
  for (int32_t r = 1; r <= order; ++r) {
    x[r] = 100 * unit(random);
    y[r] = 100 * unit(random);
  }
  for (int32_t c = 1; c <= order; ++c) {
    for (int32_t r = 1; r <= c; ++r) {
      float v = unit(random);
      switch (shape) {
        case Shape::Dominant: v = r == c ? float(order) + 1 + unit(random) : v; break;
        case Shape::Signed: {
          const int kind = pick(random);
          if (kind == 0) v = 0.0f;
          if (kind == 1) v = -0.0f;
          if (kind == 2) v *= 1e-38f;
          if (kind == 3) v *= 1e20f;
          break;
        }
        case Shape::Cokriging: {
          // Point blocks from one isotropic spherical model, then the
          // constraint rows and columns.
          const int32_t pr = (r - 1) / nv, pc = (c - 1) / nv;
          const int32_t kr = (r - 1) % nv, kc = (c - 1) % nv;
          if (pr < n - 1 && pc < n - 1) {
            const double h =
                std::hypot(double(x[pr + 1]) - x[pc + 1], double(y[pr + 1]) - y[pc + 1]);
            const double q = h / 150;
            const double rho = q < 1 ? 1 - 1.5 * q + 0.5 * q * q * q : 0;
            v = float((kr == kc ? 2.0 : 0.6) * rho + (h == 0 && kr == kc ? 0.1 : 0));
          } else if (pr < n - 1 || pc < n - 1) {
            v = kr == kc ? 1.0f : 0.0f;
          } else {
            v = 0.0f;
          }
          break;
        }
        case Shape::Coincident: {
          // g(r) g(c) with exact products: every pivot after the first is
          // exactly zero, but where a diagonal is raised.
          const float g[] = {1.0f, 2.0f, 0.5f, -1.0f};
          v = g[r % 4] * g[c % 4] + (r == c && r % 3 == 0 ? 1.0f : 0.0f);
          break;
        }
        case Shape::Overflowing:
          v = r == c ? (r == 1 ? 1e-30f : 1e10f) : 1e8f * (1 + unit(random));
          break;
      }
      set(r, c, v);
    }
  }
  if (shape == Shape::Cokriging) {
    // A few removed unknowns: row and column zero, 1.0E10 on the diagonal.
    for (int32_t r = 1; r <= order - nv; ++r) {
      if (pick(random) != 0) continue;
      for (int32_t i = 1; i <= order; ++i) set(r, i, 0.0f);
      s.a(r, r) = 1.0e10f;
    }
  }
  for (int32_t l = 1; l <= nv; ++l) {
    for (int32_t r = 1; r <= order; ++r) {
      float v = unit(random);
      if (shape == Shape::Signed && pick(random) < 2) v = pick(random) == 0 ? -0.0f : 0.0f;
      if (shape == Shape::Cokriging && r > order - nv) v = r - (order - nv) == l ? 1.0f : 0.0f;
      s.b(r, l) = v;
    }
  }
}

// The weights, and the upper triangle (pivots and multipliers), bit for bit.
void expectSameBits(const Solved& expected, const Solved& actual, const std::string& what) {
  const int32_t order = expected.system.sizes.order;
  const int32_t nv = expected.system.sizes.variableCount;
  ASSERT_EQ(actual.fault, expected.fault) << what;
  if (expected.fault) return;  // a faulted solve leaves its arrays half done
  int32_t differences = 0;
  for (int32_t l = 1; l <= nv; ++l)
    for (int32_t r = 1; r <= order; ++r)
      if (bitsOf(actual.weights.w(r, l)) != bitsOf(expected.weights.w(r, l)) && ++differences <= 3)
        ADD_FAILURE() << what << ": W(" << r << ", " << l << ") " << actual.weights.w(r, l)
                      << " instead of " << expected.weights.w(r, l);
  for (int32_t c = 1; c <= order; ++c)
    for (int32_t r = 1; r <= c; ++r)
      if (bitsOf(actual.system.a(r, c)) != bitsOf(expected.system.a(r, c)) && ++differences <= 3)
        ADD_FAILURE() << what << ": A(" << r << ", " << c << ") " << actual.system.a(r, c)
                      << " instead of " << expected.system.a(r, c);
  EXPECT_EQ(differences, 0) << what;
  EXPECT_EQ(std::memcmp(actual.system.rightHandSides.data(), expected.system.rightHandSides.data(),
                        sizeof expected.system.rightHandSides),
            0)
      << what << ": the right-hand sides changed";
  for (int32_t l = 1; l <= maxVariables; ++l)
    for (int32_t r = 1; r <= systemCapacity; ++r)
      if (r > order || l > nv) {
        ASSERT_EQ(actual.weights.w(r, l), -3.25f) << what << ": W outside the block";
      }
}

std::vector<SolverKernel> fastKernels() {
  std::vector<SolverKernel> kernels;
  for (SolverKernel kernel : {SolverKernel::Portable, SolverKernel::Sse2, SolverKernel::Avx2})
    if (solverKernelRuns(kernel)) kernels.push_back(kernel);
  return kernels;
}

TEST(SolverKernels, TheFastestRunsHereAndIsNotTheReference) {
  EXPECT_TRUE(solverKernelRuns(fastestSolverKernel()));
  EXPECT_NE(fastestSolverKernel(), SolverKernel::Reference);
}

void PrintTo(Shape shape, std::ostream* os) { *os << nameOf(shape); }

class SolverKernelTest : public ::testing::TestWithParam<Shape> {};

TEST_P(SolverKernelTest, EveryKernelGivesTheReferenceBits) {
  const Shape shape = GetParam();
  std::mt19937 random(20240601u + static_cast<unsigned>(shape));
  auto input = std::make_unique<CokrigingSystem>();
  int32_t faults = 0;
  for (int32_t trial = 0; trial < 300; ++trial) {
    const int32_t nv = 1 + trial % maxVariables;
    // Mostly the orders nodes pose (up to 55), sometimes the storage's limit.
    const int32_t order = trial % 29 == 0 ? systemCapacity : nv * (1 + trial / 5 % 11);
    randomSystem(*input, shape, order, nv, random);
    const auto expected = solveWith(*input, SolverKernel::Reference);
    faults += expected->fault.has_value();
    for (SolverKernel kernel : fastKernels()) {
      const std::string what = std::string(nameOf(shape)) + " trial " + std::to_string(trial) +
                               ", order " + std::to_string(order) + ", NV " + std::to_string(nv) +
                               ", kernel " + std::to_string(static_cast<int>(kernel));
      expectSameBits(*expected, *solveWith(*input, kernel), what);
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The overflowing shape must reach its fault; the shapes of real
  // systems must not.
  if (shape == Shape::Overflowing) {
    EXPECT_GT(faults, 0);
  } else if (shape != Shape::Signed) {
    EXPECT_EQ(faults, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SolverKernelTest,
                         ::testing::Values(Shape::Dominant, Shape::Signed, Shape::Cokriging,
                                           Shape::Coincident, Shape::Overflowing),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST(SolverKernels, FactorsServeAgainForOtherRightHandSides) {
  std::mt19937 random(7);
  auto first = std::make_unique<CokrigingSystem>();
  randomSystem(*first, Shape::Cokriging, 33, 3, random);
  auto second = std::make_unique<CokrigingSystem>(*first);
  for (int32_t l = 1; l <= 3; ++l)
    for (int32_t r = 1; r <= 30; ++r)
      second->b(r, l) = std::uniform_real_distribution<float>(0, 2)(random);
  for (SolverKernel kernel : fastKernels()) {
    auto factors = std::make_unique<SystemFactors>();
    factoriseSystem(*first, *factors, kernel);
    for (const CokrigingSystem* rhs : {first.get(), second.get()}) {
      WeightMatrix kept;
      substituteSystem(*factors, *rhs, kept, kernel);
      const auto fresh = solveWith(*rhs, SolverKernel::Reference);
      for (int32_t l = 1; l <= 3; ++l)
        for (int32_t r = 1; r <= 33; ++r)
          ASSERT_EQ(bitsOf(kept.w(r, l)), bitsOf(fresh->weights.w(r, l)))
              << "W(" << r << ", " << l << ")";
    }
  }
}

// Several nodes of one list substituted side by side: each set of weights
// is the one its node gets alone, for every count of variables and of
// nodes up to the lanes (and past them), in every shape of system.
TEST(SolverKernels, NodesSideBySideGetTheirOwnWeights) {
  std::mt19937 random(11);
  for (Shape shape : {Shape::Dominant, Shape::Signed, Shape::Cokriging, Shape::Coincident})
    for (int32_t nv = 1; nv <= 5; ++nv)
      for (int32_t count = 1; count <= substitutionLanes / nv + 1; ++count) {
        const int32_t order = nv * (1 + int32_t(random() % 10) + 1);
        std::vector<std::unique_ptr<CokrigingSystem>> systems;
        systems.push_back(std::make_unique<CokrigingSystem>());
        randomSystem(*systems[0], shape, order, nv, random);
        for (int32_t i = 1; i < count; ++i) {
          systems.push_back(std::make_unique<CokrigingSystem>(*systems[0]));
          for (int32_t l = 1; l <= nv; ++l)
            for (int32_t r = 1; r <= order; ++r)
              systems[i]->b(r, l) = std::uniform_real_distribution<float>(-2, 2)(random);
        }
        std::vector<const CokrigingSystem*> inputs;
        std::vector<std::unique_ptr<WeightMatrix>> together;
        std::vector<WeightMatrix*> outputs;
        for (auto& system : systems) {
          inputs.push_back(system.get());
          together.push_back(std::make_unique<WeightMatrix>());
          outputs.push_back(together.back().get());
        }
        for (SolverKernel kernel : fastKernels()) {
          auto factors = std::make_unique<SystemFactors>();
          factoriseSystem(*systems[0], *factors, kernel);
          substituteSystems(*factors, inputs, outputs, kernel);
          for (int32_t i = 0; i < count; ++i) {
            WeightMatrix alone;
            substituteSystem(*factors, *systems[i], alone, kernel);
            for (int32_t l = 1; l <= nv; ++l)
              for (int32_t r = 1; r <= order; ++r)
                ASSERT_EQ(bitsOf(together[i]->w(r, l)), bitsOf(alone.w(r, l)))
                    << nameOf(shape) << ", NV " << nv << ", " << count << " nodes, node " << i
                    << ": W(" << r << ", " << l << ")";
          }
        }
      }
}

TEST(SolverKernels, OperandsThatAreNotFiniteKeepTheTextbookOrder) {
  // With an infinite or NaN entry, which operation faults first depends on
  // the order: every kernel then takes the textbook one, and meets the
  // same fault (or the same bits, traps off).
  std::mt19937 random(11);
  auto input = std::make_unique<CokrigingSystem>();
  for (float odd : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    for (int32_t place = 0; place < 3; ++place) {
      randomSystem(*input, Shape::Dominant, 12, 2, random);
      if (place == 0) input->a(3, 7) = odd;
      if (place == 1) input->a(5, 5) = odd;
      if (place == 2) input->b(4, 2) = odd;
      const auto expected = solveWith(*input, SolverKernel::Reference);
      for (SolverKernel kernel : fastKernels()) {
        const auto actual = solveWith(*input, kernel);
        ASSERT_EQ(actual->fault, expected->fault) << "place " << place;
        if (expected->fault) continue;
        for (int32_t l = 1; l <= 2; ++l)
          for (int32_t r = 1; r <= 12; ++r)
            ASSERT_EQ(bitsOf(actual->weights.w(r, l)), bitsOf(expected->weights.w(r, l)))
                << "place " << place;
      }
    }
  }
}

}  // namespace
}  // namespace cokmap
