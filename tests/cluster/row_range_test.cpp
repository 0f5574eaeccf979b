// COKMAP_ROWS: a shard's rows, read by the program.

#include <gtest/gtest.h>

#include "app/row_range.h"
#include "cluster_support.h"
#include "core/run_error.h"

namespace cokmap::testing {
namespace {

// One struct serves both outcomes: with number 0 only rows is compared, otherwise only number and
// description are, so the field that does not apply stays "" or {}.
struct RangeCase {
  const char* text;
  int32_t number;           // 0: accepted
  const char* description;  // for a refused one
  RowRange rows;            // for an accepted one
};

// Two numbers split the refusals. 6101 means the text is not digits, one dash, digits; 6100 means
// it has that form but its numbers cannot be a range. Leading zeros are decimal, so 0007-0010 ends
// at row 10, not at octal 8. 99999999999-1 is both too large and reversed, and the size is what
// gets reported, with the text quoted as given.
TEST(RowRange, TextIsFirstDashLastOfPlainRowNumbers) {
  const RangeCase cases[] = {
      {"1-1", 0, "", {1, 1}},
      {"2-7", 0, "", {2, 7}},
      {"0007-0010", 0, "", {7, 10}},
      {"3-2", 6100, "row range 3-2 ends before it begins", {}},
      {"0-1", 6100, "row range 0-1 starts before row 1", {}},
      {"0-0", 6100, "row range 0-0 starts before row 1", {}},
      {"junk", 6101, "row range 'junk' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"", 6101, "row range '' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"5", 6101, "row range '5' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"1-", 6101, "row range '1-' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"-3", 6101, "row range '-3' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"+1-2", 6101, "row range '+1-2' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {" 1-2", 6101, "row range ' 1-2' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"1-2 ", 6101, "row range '1-2 ' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"1--2", 6101, "row range '1--2' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"1-2-3", 6101, "row range '1-2-3' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"1.0-2", 6101, "row range '1.0-2' is not FIRST-LAST (1-based rows, inclusive)", {}},
      {"99999999999-1", 6100, "row range '99999999999-1' has a row number above 2147483647", {}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string("COKMAP_ROWS='") + c.text + "'");
    if (c.number == 0) {
      const RowRange rows = parseRowRange(c.text);
      EXPECT_EQ(rows.first, c.rows.first);
      EXPECT_EQ(rows.last, c.rows.last);
      continue;
    }
    try {
      parseRowRange(c.text);
      // Reached only if nothing was thrown. ADD_FAILURE does not leave the test, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const RunError& error) {
      // The range is reported as if it were a failed READ of a file named COKMAP_ROWS; these
      // fields match the READ(COKMAP_ROWS) in the program's reports below.
      EXPECT_EQ(error.number(), c.number);
      EXPECT_EQ(error.statement(), Statement::Read);
      EXPECT_EQ(error.fileName(), "COKMAP_ROWS");
      EXPECT_EQ(error.description(), c.description);
    }
  }
}

TEST(RowRange, GridExtentBoundsTheRange) {
  EXPECT_NO_THROW(checkRowRange({1, 99}, 99));
  EXPECT_NO_THROW(checkRowRange({99, 99}, 99));
  EXPECT_NO_THROW(checkRowRange({}, 0));  // every row: nothing to check
  try {
    // Row 98 is inside the grid, so it is the end of the range alone that is refused.
    checkRowRange({98, 100}, 99);
    ADD_FAILURE() << "accepted";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 6100);
    EXPECT_EQ(error.description(), "row range 98-100 ends after the grid's last row, 99");
  }
  // Unlike the default range, 1-1 is refused on a grid of no rows: it ends after row 0.
  EXPECT_THROW(checkRowRange({1, 1}, 0), RunError);
}

// The program refuses a bad range with its own report before it creates
// any file: the directory holds only the deck afterwards.
TEST(RowRange, ProgramRefusesBadRangesBeforeCreatingFiles) {
  // 98-100 and 100-100 can be refused only once the deck has given its 99 rows, so reading the
  // deck must come before creating any file too.
  const struct {
    const char* rows;
    const char* report;
  } cases[] = {
      {"3-2",
       "\r\nrun-time error F6100: READ(COKMAP_ROWS)\r\n- row range 3-2 ends before it begins\r\n"},
      {"0-1",
       "\r\nrun-time error F6100: READ(COKMAP_ROWS)\r\n- row range 0-1 starts before row 1\r\n"},
      {"98-100",
       "\r\nrun-time error F6100: READ(COKMAP_ROWS)\r\n- row range 98-100 ends after the grid's "
       "last row, 99\r\n"},
      {"100-100",
       "\r\nrun-time error F6100: READ(COKMAP_ROWS)\r\n- row range 100-100 ends after the grid's "
       "last row, 99\r\n"},
      {"junk",
       "\r\nrun-time error F6101: READ(COKMAP_ROWS)\r\n- row range 'junk' is not FIRST-LAST "
       "(1-based rows, "
       "inclusive)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("COKMAP_ROWS=") + c.rows);
    // A new directory for each case, so a file left by one cannot be counted in the next.
    ScratchDirectory directory;
    fs::copy_file(exampleDeck("meuse.dat"), directory.path() / "meuse.dat");
    const ProcessResult result = runProcess(
        COKMAP_BINARY, directory.path(), {{"meuse.dat"}, std::nullopt, {{"COKMAP_ROWS", c.rows}}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, c.report);
    const auto files = directory.files();
    // Asserted, not expected: begin() of an empty container may not be dereferenced on the next
    // line.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "meuse.dat");
  }
}

// A deck the program cannot read fails as the whole run does, whatever the
// range says: the range is checked against a grid only once there is one.
TEST(RowRange, UnreadableDeckFailsAsTheWholeRun) {
  ScratchDirectory directory;
  writeFile(directory.path() / "bad.dat", "0 1 1 1\n3 3 300 300 100 100\n1 1 0 x 100 0 1 100\n");
  const ProcessResult whole =
      runProcess(COKMAP_BINARY, directory.path(), {{"bad.dat"}, std::nullopt, {}});
  // Both runs use one directory, so files left by the first would still be there for the second.
  // fs::remove returns false for a name that does not exist, so it does not matter which of them
  // were created.
  for (const char* name : {"TEMP.DAT", "WEIGHT.DAT", "VARI.DAT", "CONTOR.DAT"})
    fs::remove(directory.path() / name);
  const ProcessResult shard = runProcess(COKMAP_BINARY, directory.path(),
                                         {{"bad.dat"}, std::nullopt, {{"COKMAP_ROWS", "7-9"}}});
  // Fixed at 1 first, so that two runs agreeing on a wrong success cannot pass.
  EXPECT_EQ(whole.status, 1);
  EXPECT_EQ(shard.status, whole.status);
  EXPECT_EQ(shard.error, whole.error);
  EXPECT_EQ(shard.output, whole.output);
}

// Every row is the whole run; shards' rows laid end to end are too.
TEST(RowRange, AllRowsAreTheWholeRun) {
  const RunOutcome whole = wholeRun(exampleDeck("jura.dat"));
  ScratchDirectory directory;
  fs::copy_file(exampleDeck("jura.dat"), directory.path() / "jura.dat");
  auto environment = runEnvironment();
  // The grid's last row is 103: a lower end would leave rows out, a higher one would be refused.
  environment["COKMAP_ROWS"] = "1-103";
  const ProcessResult all =
      runProcess(COKMAP_BINARY, directory.path(), {{"jura.dat"}, std::nullopt, environment});
  expectSameRun({all.output, all.error, all.status, resultFiles(directory.path())}, whole);
}

}  // namespace
}  // namespace cokmap::testing
