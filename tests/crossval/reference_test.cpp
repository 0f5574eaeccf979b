// The leave-one-out of the reference decks, against tables computed
// independently of this code: estimates and variances to the bit.

#include <gtest/gtest.h>

#include <cmath>

#include "crossval/cv_fixtures.h"
#include "crossval/leave_one_out.h"

namespace cokmap::crossval {
namespace {

using namespace testing;

// Runs leaveOneOut with its default settings on each named deck and walks the values in step with
// the rows of that deck's cv.csv, so the order of the values matters as well as their content. The
// parameter is a directory name that must exist under both conformance and crossval in the test
// data.
class ReferenceLeaveOneOut : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceLeaveOneOut, EstimatesAndVariancesAreTheReferenceBits) {
  const std::string name = GetParam();
  const InputDeck deck = readDeckFile((testData() / "conformance" / name / "deck.dat").string());
  const auto reference =
      readCsv(cokmap::testing::readFile(testData() / "crossval" / name / "cv.csv"));
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  const std::vector<ValidatedValue> values = leaveOneOut(index);

  ASSERT_EQ(reference.front().size(), 10u);
  // The extra row is the header. This has to be an ASSERT, since the loop indexes reference[i + 1]
  // for every value.
  ASSERT_EQ(values.size() + 1, reference.size()) << "one row per validated value";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ValidatedValue& v = values[i];
    const auto& row = reference[i + 1];
    // Rows are numbered as in the CSV file, from 1 with the header: value 0 is row 2.
    SCOPED_TRACE("row " + std::to_string(i + 2) + ": point " + row[0] + ", variable " + row[3]);
    EXPECT_EQ(std::to_string(v.point), row[0]);
    EXPECT_EQ(std::to_string(v.variable), row[3]);
    EXPECT_TRUE(sameBits(model.point(v.point).x, readFloat(row[1])));
    EXPECT_TRUE(sameBits(model.point(v.point).y, readFloat(row[2])));
    EXPECT_TRUE(sameBits(v.observed, readFloat(row[4])));
    EXPECT_EQ(std::to_string(v.neighbours), row[9]);
    EXPECT_EQ(v.estimable, !row[5].empty());
    // Empty fields must not reach readFloat, because std::stof throws on them.
    if (!v.estimable) {
      for (int f = 5; f <= 8; ++f) EXPECT_EQ(row[f], "");
      continue;
    }
    EXPECT_TRUE(sameBits(v.estimate, readFloat(row[5]))) << v.estimate << " vs " << row[5];
    EXPECT_TRUE(sameBits(v.variance, readFloat(row[6]))) << v.variance << " vs " << row[6];
    // The errors are the reference's own doubles at 9 digits.
    EXPECT_NEAR(estimationError(v), std::stod(row[7]), 1e-8 * std::fabs(std::stod(row[7])) + 1e-12);
    ASSERT_TRUE(standardizedError(v).has_value());
    // Rounding to 9 digits shifts a number by at most 5e-9 of its size, within the 1e-8 allowed;
    // the 1e-12 leaves room when the reference is zero.
    EXPECT_NEAR(*standardizedError(v), std::stod(row[8]),
                1e-8 * std::fabs(std::stod(row[8])) + 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, ReferenceLeaveOneOut,
                         ::testing::Values("nv2_gaussian", "undersampled_nv2"));

}  // namespace
}  // namespace cokmap::crossval
