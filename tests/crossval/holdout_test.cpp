// Validation at hold-out points: a point held out of the deck and given to
// --holdout is estimated exactly as the leave-one-out estimates it in the
// whole deck (the neighbour search leaves it out as if it were not there),
// so every field of its rows in the table is the same; the summary says
// what was validated.
#include "crossval/holdout.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "crossval/crossval_command.h"
#include "crossval/cv_fixtures.h"

namespace cokmap::crossval {
namespace {

using testing::readCsv;
using testing::ScratchDirectory;
using testing::syntheticDeck;

// What one run of the command leaves behind: its exit status and the full text of both output
// streams.
struct CvRun {
  int status = 0;
  std::string out, err;
};

// Runs the command on one thread with both streams captured, so a test can search the summary and
// the messages.
CvRun cv(std::vector<std::string> arguments) {
  std::ostringstream out, err;
  CvRun r;
  r.status = crossValidationMain(arguments, 1, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(Holdout, APointHeldOutIsEstimatedAsTheLeaveOneOutEstimatesIt) {
  ScratchDirectory dir;
  // 40 points of two variables, a tenth of the values missing (0).
  const std::string whole = syntheticDeck(40, 2, true);
  // Splits the whole deck into a deck without the held points and a CSV that holds them, so both
  // runs work from the same printed numbers.
  std::istringstream lines(whole);
  std::string line, kept, holdout = "x,y,a,b\n";
  const std::set<int> held = {5, 17, 30, 31};
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const int point = number - 5;  // the control, grid, two variogram and one pair record
    if (!held.count(point)) {
      kept += line + "\n";
      continue;
    }
    std::istringstream values(line);
    std::string a, b, y, x;
    // The fields stay text, so the CSV repeats the deck's digits without another rounding. A deck
    // record ends in y then x, while the CSV starts with x then y. A missing value, 0 in the deck,
    // becomes an empty field for a and NA for b, which exercises both spellings.
    values >> a >> b >> y >> x;
    holdout += x + "," + y + "," + (a == "0" ? "" : a) + "," + (b == "0" ? "NA" : b) + "\n";
  }
  cokmap::testing::writeFile(dir.path() / "whole.dat", whole);
  cokmap::testing::writeFile(dir.path() / "kept.dat", kept);
  cokmap::testing::writeFile(dir.path() / "held.csv", holdout);
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };

  const CvRun loo =
      cv({path("whole.dat"), "--names", "a,b", "-o", path("loo.csv"), "--no-pictures"});
  ASSERT_EQ(loo.status, 0) << loo.err;
  // Pictures stay on in this run, because the check for out-1.png below depends on them.
  const CvRun out = cv({path("kept.dat"), "--names", "a,b", "--holdout", path("held.csv"),
                        "--holdout-x", "x", "--holdout-y", "y", "-o", path("out.csv")});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.out.find("Hold-out validation of " + path("kept.dat") + " at the 4 points of " +
                         path("held.csv") +
                         ", 2 variables, each estimated from the deck's "
                         "samples"),
            std::string::npos)
      << out.out;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out-1.png"));

  const auto looRows = readCsv(cokmap::testing::readFile(dir.path() / "loo.csv"));
  const auto outRows = readCsv(cokmap::testing::readFile(dir.path() / "out.csv"));
  ASSERT_EQ(outRows.front(), looRows.front());
  std::vector<std::vector<std::string>> expected;
  // The set iterates in ascending order, which is also the order in which the loop above wrote the
  // CSV rows. Point 17, second in the set, is therefore hold-out point 2.
  const std::vector<int> order(held.begin(), held.end());
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::size_t r = 1; r < looRows.size(); ++r)
      if (looRows[r][0] == std::to_string(order[i])) {
        auto row = looRows[r];
        row[0] = std::to_string(i + 1);  // numbered as the hold-out points
        expected.push_back(row);
      }
  // Without this guard, a filter that matched no row would let two empty tables compare equal.
  ASSERT_FALSE(expected.empty());
  // Fields are compared as text, so one differing digit, an extra row or a changed row order fails
  // the test.
  EXPECT_EQ(std::vector(outRows.begin() + 1, outRows.end()), expected);

  const CvRun json =
      cv({path("kept.dat"), "--names", "a,b", "--holdout", path("held.csv"), "--holdout-x", "x",
          "--holdout-y", "y", "-o", path("j.csv"), "--no-pictures", "--format", "json"});
  EXPECT_NE(json.out.find("\"removal\": \"holdout\""), std::string::npos) << json.out;
}

// Each refusal must give its status, name the reason on the error stream and leave no table
// behind.
TEST(Holdout, BadHoldoutsAreRefusedWithAMessage) {
  ScratchDirectory dir;
  cokmap::testing::writeFile(dir.path() / "d.dat", syntheticDeck(20, 1, false));
  cokmap::testing::writeFile(dir.path() / "h.csv", "x,y,lead\n500,500,6\n");
  const std::string deck = (dir.path() / "d.dat").string(),
                    points = (dir.path() / "h.csv").string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // Two usable files, a deck of one variable and a CSV with the field lead, serve every case, so
  // the refusal comes from the options: a conflicting option, one coordinate field without the
  // other, no variable names, a name the CSV lacks, or no coordinate fields at all.
  const std::vector<Case> cases = {
      {{deck, "--holdout", points, "--keep-others"}, 2, "--keep-others leaves values out"},
      {{deck, "--holdout", points, "--holdout-x", "x"}, 2, "go together"},
      {{deck, "--holdout", points, "--per-variable", "5"}, 2, "estimates under the deck's rule"},
      {{deck, "--holdout", points, "--holdout-x", "x", "--holdout-y", "y"},
       2,
       "has no name to find its field by"},
      {{deck, "--holdout", points, "--holdout-x", "x", "--holdout-y", "y", "--names", "zinc"},
       2,
       "no field named zinc"},
      {{deck, "--holdout", points, "--names", "lead"}, 2, "no point geometry"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // All cases share one output path, so a table written by one of them would also fail the
    // checks of those after it.
    arguments.insert(arguments.end(), {"-o", (dir.path() / "cv.csv").string(), "--no-pictures"});
    const CvRun r = cv(arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "cv.csv"));
  }
}

}  // namespace
}  // namespace cokmap::crossval
