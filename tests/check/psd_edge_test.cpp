// How close to the edge of the positive semi-definite a model lies, as the
// check says it: a perfect correlation rounded a little beyond the edge in
// the deck's 32-bit reals is still legal here, but named as gstat would
// refuse it; an ordinary correlation is inside, with its eigenvalue.
#include <string>

#include <gtest/gtest.h>

#include "check/check.h"

namespace cokmap::check {
namespace {

std::string deckWithPairSill(const std::string& sill) {
  return "0 2 1 1\n10 10 1000 1000 100 100\n1 1 0 1.0 400 0 1 500\n2 1 0 4.0 400 0 1 500\n"
         "1 2 1 0 " +
         sill +
         " 400 0 1 500\n1.5 2.5 120 130\n1.7 2.1 300 410\n1.1 2.9 560 620\n1.3 2.2 780 240\n"
         "1.9 2.8 450 880\n1.2 2.4 820 700\n0 0 0 0\n";
}

TEST(PsdEdge, TheValidNoteSaysHowCloseToTheEdgeTheModelLies) {
  struct Case {
    const char* name;
    std::string pairSill;  // 9: the cross sill 2 = sqrt(1 x 4), a perfect correlation
    std::string words;     // in the lmc-valid note
    bool absent;           // words that must not be there
  };
  const std::vector<Case> cases = {
      {"inside", "8", "smallest relative eigenvalue 0.", false},
      {"rounded beyond it", "9.000002", "not a legal model", false},
      {"inside, no word of the edge", "8", "edge", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = checkDeckText(deckWithPairSill(c.pairSill), "edge.dat", {});
    const findings::Finding* valid = result.findings.find("lmc-valid");
    ASSERT_NE(valid, nullptr) << findings::formatText(result.findings, "edge.dat");
    EXPECT_EQ(valid->message.find(c.words) == std::string::npos, c.absent) << valid->message;
  }
}

}  // namespace
}  // namespace cokmap::check
