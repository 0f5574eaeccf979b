// The check guards the map: a deck with an error-level finding of the check
// makes no map, and --no-check maps it anyway.

#include <gtest/gtest.h>

#include "mapping/map_support.h"

namespace cokmap::mapping::testing {
namespace {

using cokmap::testing::runProcess;
using cokmap::testing::ScratchDirectory;

struct GuardedDeck {
  const char* file;  // under tests/data/guard
  const char* code;  // the check's finding that stops the map
};

// A data line repeated (two points at one location: singular systems), and
// gstat's cross-variogram sill pasted as the pair record, which holds the
// variogram of the sum (the model is then no model of coregionalization).
const GuardedDeck guardedDecks[] = {
    {"duplicated_line.dat", "[duplicate-points]"},
    {"gstat_cross_sill.dat", "[lmc-pair-sill]"},
};

TEST(Guard, TheCheckStopsTheMapAndNoCheckMapsAnyway) {
  for (const GuardedDeck& row : guardedDecks) {
    SCOPED_TRACE(row.file);
    ScratchDirectory scratch;
    const fs::path deck = scratch.path() / row.file;
    fs::copy_file(fs::path(COKMAP_TEST_DATA) / "guard" / row.file, deck);
    // The program itself runs the deck without a word: the results exist.
    ASSERT_EQ(runProcess(COKMAP_BINARY, scratch.path(), {{deck.string()}, {}, {}}).status, 0);
    const auto before = scratch.files();

    const CommandResult refused = runMap({deck.string(), scratch.path().string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("cokmap-map: " + deck.string() +
                                        ": the check (cokmap-check) finds "))
        << refused.err;
    EXPECT_NE(refused.err.find("nothing written (--no-check maps it anyway)\n"), std::string::npos);
    // The findings as cokmap-check prints them: "DECK[:LINE]: error: ... [code]".
    EXPECT_NE(refused.err.find("\n" + deck.string()), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(std::string(row.code) + "\n"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find(": note: "), std::string::npos) << refused.err;
    EXPECT_EQ(scratch.files(), before);

    const CommandResult forced =
        runMap({deck.string(), scratch.path().string(), "--no-check", "--no-pictures"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "cokmap-map: --no-check: " + deck.string() +
                              " is mapped without the check's analysis\n");
    EXPECT_TRUE(fs::exists(scratch.path() / "cokmap.tif"));
  }
}

TEST(Guard, ASoundDeckIsMappedWithoutAWordFromTheCheck) {
  ScratchDirectory scratch;
  copyRun("grid_nv2_undersampled", scratch.path());
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string(), "--no-pictures"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace cokmap::mapping::testing
