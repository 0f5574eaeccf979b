// Values wider than the program's fixed fields: the check foresees them
// from the data and the sills, and what it foresees is what a run prints.

#include <gtest/gtest.h>

#include <string>

#include "check/check.h"
#include "support/process.h"

namespace cokmap::check {

using findings::Finding;
using findings::formatText;
using findings::Severity;

namespace {

using cokmap::testing::runProcess;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;

// One or two variables on four points, two nodes between them; the data of
// variable 1 are `scale` times 9.0 .. 9.9 and its sill is `sill`;
// variable 2, when present, holds small values with a sill of `sill2`. The
// range is shorter than any distance, so the nodes' variances reach the
// sills (a little beyond: the mean is estimated too) as they do far from
// the data.
std::string deckOf(double scale, double sill, double sill2 = 0) {
  const bool two = sill2 > 0;
  std::string deck = two ? "0 2 1 1\n" : "0 1 1 1\n";
  deck += "1 2 100 200 100 100\n";
  deck += "1 1 0 " + std::to_string(sill) + " 10 0 1 500\n";
  if (two) {
    deck += "2 1 0 " + std::to_string(sill2) + " 10 0 1 500\n";
    deck += "1 2 1 0 " + std::to_string(sill + sill2) + " 10 0 1 500\n";
  }
  const double values[4] = {9.0, 9.5, 9.9, 9.1};
  const char* places[4] = {"50 20", "90 60", "20 100", "70 170"};
  for (int p = 0; p < 4; ++p)
    deck += std::to_string(values[p] * scale) + (two ? " 1." + std::to_string(p) : "") + " " +
            places[p] + "\n";
  return deck + (two ? "0 0 0 0\n" : "0 0 0\n");
}

// Whether a run of the deck prints asterisks in its results.
bool runPrintsAsterisks(const std::string& deck) {
  ScratchDirectory scratch;
  writeFile(scratch.path() / "deck.dat", deck);
  const auto run = runProcess(COKMAP_BINARY, scratch.path(), {{"deck.dat"}, {}, {}});
  EXPECT_EQ(run.status, 0) << run.error;
  return cokmap::testing::resultsHoldAsterisks(run.output, scratch.path());
}

TEST(FieldWidths, TheCheckForeseesTheAsterisksOfTheRunAndThePowerToDivideBy) {
  struct Case {
    const char* what;
    std::string deck;
    int power;             // 0: no finding
    const char* says;      // a part of the message
    int32_t variable = 1;  // the variable the advice divides
  };
  const Case cases[] = {
      {"values of ten million", deckOf(1e6, 1), 2, "print as asterisks in the echo's 10 columns"},
      {"values of a hundred thousand", deckOf(1e5, 1), 1, "estimates like them print"},
      {"a sill wider than the files", deckOf(1, 4e7), 2, "wider than the 10 columns of VARI.DAT"},
      {"a sill wider than the console", deckOf(1, 2e5), 1, "wider than the console's 9 columns"},
      {"sills each within, their sum not", deckOf(1, 6e4, 7e4), 1, "the sum of the SILLs", 2},
      {"values and sills within the fields", deckOf(1e3, 5e4), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = checkDeckText(c.deck, "deck.dat", {});
    const Finding* f = result.findings.find("field-too-wide");
    EXPECT_EQ(runPrintsAsterisks(c.deck), c.power > 0);
    if (c.power == 0) {
      EXPECT_EQ(f, nullptr) << formatText(result.findings, "deck.dat");
      continue;
    }
    ASSERT_NE(f, nullptr) << formatText(result.findings, "deck.dat");
    EXPECT_EQ(f->severity, Severity::Warning);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(f->message.find(c.says), std::string::npos) << f->message;
    EXPECT_EQ(f->variable, c.variable);
    ASSERT_FALSE(f->values.empty());
    EXPECT_EQ(f->values.front(), (std::pair<std::string, double>("power", c.power)));
    const std::string power = c.power == 1 ? "10" : "10^" + std::to_string(c.power);
    EXPECT_NE(f->advice.find("by " + power + " (its SILL and NUGGET by 10^" +
                             std::to_string(2 * c.power) + ")"),
              std::string::npos)
        << f->advice;
  }
}

}  // namespace
}  // namespace cokmap::check
