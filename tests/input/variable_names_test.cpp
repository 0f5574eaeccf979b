// The variables' names a deck gives in its comments: where the reader
// finds them, and that the program's tables do not see them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/run_error.h"
#include "input/deck_file.h"
#include "input/variable_names.h"
#include "support/process.h"

using namespace cokmap;

namespace {

using Names = std::vector<std::string>;

// Completes each two-variable deck: the one pair record, one point with values 10 and 20 at Y 150,
// X 50, and the terminator. What comes before it must end with a line end, or the pair record
// would run on in the comment.
const std::string tail = "1 2 1 1 4 300 0 1 250\n10 20 150 50\n0 0 0 0\n";

TEST(VariableNames, FoundOnTheLineWhereEachVariogramRecordEnds) {
  struct Case {
    const char* what;
    std::string head;  // control, grid and variogram records
    // Entry k - 1 is the name of variable k, whatever the order of the records; an empty string
    // means no name was found.
    Names names;
  };
  // A name ends at a comma outside parentheses or at a CR, and blanks around it are dropped:
  // "pow(cu, 2) , more" gives "pow(cu, 2)".
  const Case cases[] = {
      {"as cokmap-deck writes them",
       "0 2 1 1   control\n4 3 500 1000 100 50   grid\n"
       "1 1 2 40 300 0 1 250   variable 1: log(zinc), linear model of coregionalization "
       "(Goulard-Voltz, weights N/h^2; range of log(zinc)'s own fit): Spherical\n"
       "2 1 1 15 300 0 1 250   variable 2: MG1\n",
       {"log(zinc)", "MG1"}},
      {"records in another order of K, a comma inside parentheses",
       "0 2 1 1\n4 3 500 1000 100 50\n2 1 1 15 300 0 1 250 variable 2:pow(cu, 2) , more\n"
       "1 1 2 40 300 0 1 250\n",
       {"", "pow(cu, 2)"}},
      {"a record over two lines: its name on the second",
       "0 2 1 1\n4 3 500 1000 100 50\n1 1 2 40\n300 0 1 250 variable 1: A\n"
       "2 1 1 15 300 0 1 250 variable 1: B\n",
       {"A", ""}},
      {"a CR ends the line for the reader, and for the name",
       "0 2 1 1\r\n4 3 500 1000 100 50\r\n1 1 2 40 300 0 1 250 variable 1: Zn\r\n"
       "2 1 1 15 300 0 1 250 variable 2: Cu\rhidden\n",
       {"Zn", "Cu"}},
      {"no comments: no names",
       "0 2 1 1\n4 3 500 1000 100 50\n1 1 2 40 300 0 1 250\n"
       "2 1 1 15 300 0 1 250\n",
       {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.head + tail;
    EXPECT_EQ(variableNamesOfText(text, "deck.dat"), c.names);
    // The file reader finds the same.
    cokmap::testing::ScratchDirectory scratch;
    cokmap::testing::writeFile(scratch.path() / "deck.dat", text);
    EXPECT_EQ(readVariableNames((scratch.path() / "deck.dat").string()), c.names);
  }
}

TEST(VariableNames, TheProgramsTablesAreTheSameWithAndWithout) {
  const std::string bare =
      "0 2 1 1\n4 3 500 1000 100 50\n1 1 2 40 300 0 1 250\n"
      "2 1 1 15 300 0 1 250\n" +
      tail;
  const std::string named =
      "0 2 1 1\n4 3 500 1000 100 50\n1 1 2 40 300 0 1 250   variable 1: A\n"
      "2 1 1 15 300 0 1 250   variable 2: log(B), fitted\n" +
      tail;
  const InputDeck a = readDeckText(bare, "deck.dat");
  const InputDeck b = readDeckText(named, "deck.dat");
  // The influence is the last field before the comment, so it would be the first to suffer if the
  // comment were taken for input.
  for (int32_t k = 1; k <= 2; ++k) {
    EXPECT_EQ(a.variogram(k).sill, b.variogram(k).sill);
    EXPECT_EQ(a.variogram(k).influence, b.variogram(k).influence);
  }
  // The pair record follows a commented line; equal sills show that reading resumes at its start.
  EXPECT_EQ(a.crossVariogram(1).sill, b.crossVariogram(1).sill);
  // Asserted, because point(1) below needs a point in both decks.
  ASSERT_EQ(a.pointCount(), 1);
  ASSERT_EQ(b.pointCount(), 1);
  EXPECT_EQ(a.point(1).values, b.point(1).values);
}

TEST(VariableNames, ADeckTheReaderRefusesThrowsAsTheProgramWould) {
  // NV = 9 is outside 1 to 5, so the first record already stops the reader.
  EXPECT_THROW(variableNamesOfText("0 9 1 1\n", "deck.dat"), RunError);
}

TEST(VariableNames, LabelsListsAndTheNamesOption) {
  EXPECT_EQ(variableLabel({"Zn", ""}, 1), "Zn");
  // Variables count from 1, and an empty name falls back to the number just as a missing entry
  // does.
  EXPECT_EQ(variableLabel({"Zn", ""}, 2), "variable 2");
  EXPECT_EQ(variableLabel({}, 3), "variable 3");
  // Only commas outside parentheses separate names, so "max(c, d)" stays one name.
  EXPECT_EQ(splitNameList(" a , log(b),max(c, d) "), (Names{"a", "log(b)", "max(c, d)"}));
  EXPECT_EQ(splitNameList("a,log(b"), (Names{"a", "log(b"}));  // left for the caller to refuse
  EXPECT_EQ(parseNamesOption("Zn,Cu"), (Names{"Zn", "Cu"}));
  // An empty name between two commas is refused, not skipped.
  EXPECT_THROW(parseNamesOption("Zn,,Cu"), std::invalid_argument);
  // An empty string means that the counts agree.
  EXPECT_EQ(namesCountProblem({"Zn", "Cu"}, 2), "");
  EXPECT_EQ(namesCountProblem({"Zn"}, 2), "--names gives 1 name for a deck of 2 variables");
}

}  // namespace
