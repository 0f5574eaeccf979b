// A variable sampled at far fewer points than the best-sampled one gets a
// note naming the option that keeps it in the neighbourhoods; one sampled
// at a third or more does not.

#include <gtest/gtest.h>

#include <cmath>

#include "deckmaker/sparse_variables.h"

namespace cokmap::deckmaker {
namespace {

// 30 samples: A everywhere, B at every `bEvery`-th, C at every `cEvery`-th.
SampleTable table(int bEvery, int cEvery) {
  SampleTable t;
  t.source = "s.csv";
  t.names = {"A", "B", "C"};
  for (int i = 0; i < 30; ++i)
    t.samples.push_back({double(i),
                         double(i % 7),
                         {1.0, i % bEvery == 0 ? 2.0 : NAN, i % cEvery == 0 ? 3.0 : NAN},
                         "row " + std::to_string(i + 2)});
  return t;
}

TEST(CrowdedOutNotes, OnlyForAVariableWithUnderAThirdOfTheDensestsValues) {
  EXPECT_TRUE(crowdedOutNotes(table(1, 3)).empty());  // C at 10 of 30: a third exactly
  const auto notes = crowdedOutNotes(table(2, 5));    // B at 15, C at 6
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(
      notes[0].starts_with("note: C has values at 6 of the 30 samples (A at 30): the "
                           "deck's rule keeps the 10 nearest points of any variable"))
      << notes[0];
  EXPECT_NE(notes[0].find("estimate with --per-variable 10 (cokmap-cv, cokmap-estimate, "
                          "per_variable= in Python)"),
            std::string::npos);
  EXPECT_EQ(crowdedOutNotes(table(4, 6)).size(), 2u);
}

}  // namespace
}  // namespace cokmap::deckmaker
