// The findings about the neighbours the program keeps: a variable none of
// them has, and a neighbourhood decided by a tie.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "check/check.h"
#include "support/process.h"

namespace cokmap::check {

using findings::Finding;
using findings::formatText;
using findings::Severity;

namespace {

std::string guardDeck(const char* name) {
  return cokmap::testing::readFile(std::string(COKMAP_TEST_DATA) + "/guard/" + name);
}

std::string withInfluence(std::string deck, const std::string& influence) {
  const std::string from = " 2000\n", to = " " + influence + "\n";
  for (size_t at = deck.find(from); at != std::string::npos; at = deck.find(from, at + to.size()))
    deck.replace(at, from.size(), to);
  return deck;
}

// Variable 2 is sampled at 4 points in the north-east corner only: the 10
// nearest points of most nodes have none. The cause is the 10-point limit,
// so a wider influence changes nothing, and the advice says so.
TEST(NeighbourFindings, AVariableWithoutSampleAmongTheNeighboursIsAWarningWithTrueAdvice) {
  for (const char* influence : {"2000", "9000"}) {
    SCOPED_TRACE(influence);
    const CheckResult result =
        checkDeckText(withInfluence(guardDeck("heterotopic.dat"), influence), "het.dat", {});
    EXPECT_EQ(result.exitStatus, 0) << formatText(result.findings, "het.dat");
    const Finding* f = result.findings.find("node-variable-unsampled");
    ASSERT_NE(f, nullptr) << formatText(result.findings, "het.dat");
    EXPECT_EQ(f->severity, Severity::Warning);
    EXPECT_TRUE(f->message.starts_with(
        "15 of the 36 grid nodes keep neighbours of which none has a sample of variable 2 "))
        << f->message;
    EXPECT_EQ(f->variable, 2);
    // Variable 1 is sampled everywhere.
    EXPECT_EQ(std::count_if(result.findings.all().begin(), result.findings.all().end(),
                            [](const Finding& g) { return g.code == "node-variable-unsampled"; }),
              1);
    EXPECT_NE(f->message.find("(first: row 2, column 1)"), std::string::npos) << f->message;
    EXPECT_NE(f->message.find("keeps the 10 nearest eligible points"), std::string::npos);
    EXPECT_NE(f->advice.find("a wider INFLUENCE does not help"), std::string::npos) << f->advice;
    EXPECT_NE(f->advice.find("fewer variables"), std::string::npos) << f->advice;
    EXPECT_NE(f->advice.find("a grid that stays where the variable is sampled"), std::string::npos);
  }
}

// The advice names the cure, per-variable neighbourhoods, with the nodes it
// would leave: none where variable 2's samples are within reach of every
// node, 3 once the influence is 400. The survey of per-variable
// neighbourhoods (--per-variable) counts exactly those nodes, and finds
// nothing to say where they are none.
TEST(NeighbourFindings, TheAdviceNamesPerVariableNeighbourhoodsAndWhatTheyLeave) {
  struct Case {
    const char* influence;
    const char* cure;
    int64_t left;
  };
  for (const Case c :
       {Case{"2000", "every one of these nodes has samples of variable 2", 0},
        Case{"400", "3 of these nodes would still have no sample of variable 2", 3}}) {
    SCOPED_TRACE(c.influence);
    const std::string deck = withInfluence(guardDeck("heterotopic.dat"), c.influence);
    const CheckResult byDeck = checkDeckText(deck, "het.dat", {});
    const Finding* f = byDeck.findings.find("node-variable-unsampled");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(
        f->advice.starts_with("let each variable keep its own nearest samples: with "
                              "--per-variable 10 (cokmap-cv, cokmap-estimate, "
                              "per_variable= in Python) " +
                              std::string(c.cure)))
        << f->advice;
    CheckSettings settings;
    settings.perVariable = 4;
    const CheckResult perVariable = checkDeckText(deck, "het.dat", settings);
    const Finding* g = perVariable.findings.find("node-variable-unsampled");
    if (c.left == 0) {
      EXPECT_EQ(g, nullptr) << g->message;
      continue;
    }
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(
        g->message.starts_with("3 of the 36 grid nodes have no eligible sample of "
                               "variable 2 (first: row "))
        << g->message;
    EXPECT_NE(g->message.find("with --per-variable 4 each variable keeps its own"),
              std::string::npos);
    EXPECT_EQ(g->variable, 2);
  }
}

// Points on a lattice whose nodes are lattice points: at every node the
// 10th and the 11th nearest points lie at one distance (300 at the corner
// node: 9 points nearer, then two at 300). Moved off the lattice a little,
// no node has a tie.
std::string latticeDeck(double jitter) {
  std::string deck = "0 1 1 1\n6 6 650 650 100 100\n1 1 0.5 10 400 0 1 1000\n";
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      deck += std::to_string(10 + i + 0.3 * j) + " " + std::to_string(100 + 100 * i) + " " +
              std::to_string(100 + 100 * j + jitter * (i * 6 + j)) + "\n";
  return deck + "0 0 0 0\n";
}

TEST(NeighbourFindings, TiesAtTheLastPlaceKeptAreCountedWithTheFirstNode) {
  const CheckResult lattice = checkDeckText(latticeDeck(0), "lattice.dat", {});
  const Finding* tie = lattice.findings.find("neighbourhood-tie");
  ASSERT_NE(tie, nullptr) << formatText(lattice.findings, "lattice.dat");
  EXPECT_EQ(tie->severity, Severity::Note);
  EXPECT_TRUE(
      tie->message.starts_with("36 of the 36 grid nodes have points at exactly the same "
                               "distance at the 10th and the 11th place"))
      << tie->message;
  EXPECT_NE(tie->message.find("(first: row 1, column 1, distance 300)"), std::string::npos)
      << tie->message;
  EXPECT_NE(tie->message.find("decided by the deck's point order"), std::string::npos);

  const CheckResult moved = checkDeckText(latticeDeck(0.37), "moved.dat", {});
  EXPECT_FALSE(moved.findings.has("neighbourhood-tie")) << formatText(moved.findings, "moved.dat");
}

}  // namespace
}  // namespace cokmap::check
