// The deck's record rules that the whole-run golden files do not show.

#include <gtest/gtest.h>

#include "input/input_deck.h"
#include "model/derived_model.h"
#include "core/run_error.h"

using namespace cokmap;

namespace {

InputDeck readDeck(const std::string& text) {
  MemorySource source(text);
  FreeFormatReader reader(source, "deck.dat");
  return readInputDeck(reader);
}

// Reads `text` and returns the error it stops with (number 0 for none).
RunError readFailure(const std::string& text) {
  try {
    readDeck(text);
  } catch (const RunError& error) {
    return error;
  }
  return RunError(0, Statement::Read, "", "");
}

TEST(InputDeck, FillsTablesInRecordOrder) {
  // Grid record: maxY before maxX, incrementX before incrementY; variogram
  // records in any order of K.
  InputDeck deck = readDeck(
      "1 2 1 1\n"
      "4 3 500 1000 100 50\n"
      "2 2 1 15 400 45 2 260\n"
      "1 1 2 40 300 0 1 250\n"
      "1 2 1 4 75 380 0 1 0\n"
      "10 20 150 50\n"
      "0 0 0 0\n");
  EXPECT_EQ(deck.options.undersampledSwitch, 1);
  EXPECT_EQ(deck.variableCount(), 2);
  EXPECT_EQ(deck.grid.rowCount, 4);
  EXPECT_EQ(deck.grid.columnCount, 3);
  EXPECT_EQ(deck.grid.maxY, 500.0f);
  EXPECT_EQ(deck.grid.maxX, 1000.0f);
  EXPECT_EQ(deck.grid.incrementX, 100.0f);
  EXPECT_EQ(deck.grid.incrementY, 50.0f);
  EXPECT_EQ(deck.variogram(1).model, 1);
  EXPECT_EQ(deck.variogram(1).range, 300.0f);
  EXPECT_EQ(deck.variogram(2).angle, 45.0f);
  EXPECT_EQ(deck.variogram(2).ratio, 2.0f);
  EXPECT_EQ(deck.pairCount, 1);
  EXPECT_EQ(deck.crossVariogram(1).sill, 75.0f);
  ASSERT_EQ(deck.pointCount(), 1);
  EXPECT_EQ(deck.point(1).values[0], 10.0f);
  EXPECT_EQ(deck.point(1).values[1], 20.0f);
  EXPECT_EQ(deck.point(1).y, 150.0f);
  EXPECT_EQ(deck.point(1).x, 50.0f);
}

TEST(InputDeck, LinearModelTakesItsInfluenceFromTheRange) {
  InputDeck deck = readDeck(
      "0 3 1 1\n1 1 0 0 1 1\n"
      "1 3 0 1 250 0 1 999\n2 3 0 1 100 0 1 999\n3 1 0 1 250 0 1 999\n"
      "1 2 3 0 1 250 0 1 77\n1 3 3 0 1 250 0 1 77\n2 3 3 0 1 250 0 1 77\n"
      "0 0 0 0 0\n");
  EXPECT_EQ(deck.variogram(1).influence, 112.5f);
  EXPECT_EQ(deck.variogram(2).influence, 45.0f);
  EXPECT_EQ(deck.variogram(3).influence, 999.0f);
  // Pairs keep the influence they give.
  EXPECT_EQ(deck.crossVariogram(1).influence, 77.0f);
}

TEST(InputDeck, PairRecordsLandInTheirSlotsThroughAPersistingStagingRecord) {
  // (2,3) first, then (1,2) with every parameter unset (the previous pair's
  // values repeat), then (1,3) setting only its sill.
  InputDeck deck = readDeck(
      "0 3 1 1\n1 1 0 0 1 1\n"
      "1 1 0 1 10 0 1 5\n2 1 0 1 10 0 1 5\n3 1 0 1 10 0 1 5\n"
      "2 3 2 7 70 700 0 1 0\n"
      "1 2 /\n"
      "1 3 , , , 33 /\n"
      "0 0 0 0 0\n");
  EXPECT_EQ(deck.crossVariogram(3).model, 2);
  EXPECT_EQ(deck.crossVariogram(3).sill, 70.0f);
  EXPECT_EQ(deck.crossVariogram(1).model, 2);
  EXPECT_EQ(deck.crossVariogram(1).nugget, 7.0f);
  EXPECT_EQ(deck.crossVariogram(1).range, 700.0f);
  EXPECT_EQ(deck.crossVariogram(2).nugget, 7.0f);
  EXPECT_EQ(deck.crossVariogram(2).sill, 33.0f);
  EXPECT_EQ(deck.crossVariogram(2).range, 700.0f);
}

TEST(InputDeck, UnsetVariogramFieldsKeepTheEntrysEarlierValues) {
  // A second record for K = 1 replaces only the fields it sets; an unset K
  // repeats the previous record's.
  InputDeck deck = readDeck(
      "0 3 1 1\n1 1 0 0 1 1\n"
      "1 2 1 11 300 10 2 250\n"
      "1 , , , 22 /\n"
      ", , , 33 /\n"
      "1 2 1 0 1 1 0 1 1\n1 3 1 0 1 1 0 1 1\n2 3 1 0 1 1 0 1 1\n"
      "0 0 0 0 0\n");
  EXPECT_EQ(deck.variogram(1).model, 2);
  EXPECT_EQ(deck.variogram(1).nugget, 1.0f);
  EXPECT_EQ(deck.variogram(1).sill, 33.0f);
  EXPECT_EQ(deck.variogram(1).range, 300.0f);
  EXPECT_EQ(deck.variogram(2).sill, 0.0f);
}

TEST(InputDeck, DataRecordsAndTheTerminator) {
  const std::string oneVariable = "0 1 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n";
  struct Case {
    const char* data;
    int32_t points;
  };
  const Case cases[] = {
      {"5 0 1000\n0 0 0\n", 1},           // Y = 0 with X set is a point
      {"5 1000 0\n0 0 0\n", 1},           // so is X = 0 with Y set
      {"5 -0 -0.0\n7 1 1\n", 0},          // negative zeros end the data
      {"5 /\n7 1 1\n", 0},                // ended early: both coordinates unset
      {"1 2 3\n0 0 0\nnever read\n", 1},  // nothing after the terminator is read
  };
  for (const Case& c : cases) EXPECT_EQ(readDeck(oneVariable + c.data).pointCount(), c.points) << c.data;
}

TEST(InputDeck, TerminatorTakesItsValuesBeforeItsCoordinates) {
  // With NV = 2 a line of two zeros supplies the values; the coordinates
  // come from the next line, which here makes it a point.
  InputDeck deck = readDeck(
      "0 2 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n2 1 0 1 1 0 1 1\n1 2 1 0 1 1 0 1 1\n"
      "0 0\n10 20\n0 0 0 0\n");
  ASSERT_EQ(deck.pointCount(), 1);
  EXPECT_EQ(deck.point(1).y, 10.0f);
  EXPECT_EQ(deck.point(1).x, 20.0f);
}

TEST(InputDeck, NoFixedCapOnThePointCount) {
  std::string text = "0 1 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n";
  for (int p = 1; p <= 2000; ++p) text += "1 " + std::to_string(p) + " 3\n";
  text += "0 0 0\n";
  EXPECT_EQ(readDeck(text).pointCount(), 2000);
}

TEST(InputDeck, CountsOutsideTheTablesStopTheRun) {
  struct Case {
    const char* deck;
    const char* description;
  };
  const Case cases[] = {
      {"0 7 1 1\n", "variable count 7 is outside 1 to 5"},
      {"0 0 1 1\n", "variable count 0 is outside 1 to 5"},
      {"0 1 1 1\n1 1 0 0 1 1\n6 1 0 1 1 0 1 1\n", "variogram record for variable 6 is outside 1 to 5"},
      {"0 1 1 1\n1 1 0 0 1 1\n, 1 0 1 1 0 1 1\n", "variogram record for variable 0 is outside 1 to 5"},
      {"0 2 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n2 1 0 1 1 0 1 1\n2 1 1 0 1 1 0 1 1\n",
       "variable pair 2, 1 is not within 1 <= I < J <= 2"},
      {"0 2 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n2 1 0 1 1 0 1 1\n1 3 1 0 1 1 0 1 1\n",
       "variable pair 1, 3 is not within 1 <= I < J <= 2"},
      {"0 2 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n2 1 0 1 1 0 1 1\n/\n",
       "variable pair 0, 0 is not within 1 <= I < J <= 2"},
  };
  for (const Case& c : cases) {
    RunError error = readFailure(c.deck);
    EXPECT_EQ(error.number(), 6101) << c.deck;
    EXPECT_EQ(error.statement(), Statement::Read) << c.deck;
    EXPECT_EQ(error.fileName(), "deck.dat") << c.deck;
    EXPECT_EQ(error.description(), c.description) << c.deck;
  }
}

TEST(InputDeck, AVariableAboveNvLandsInItsEntry) {
  InputDeck deck = readDeck("0 1 1 1\n1 1 0 0 1 1\n4 2 0 9 1 0 1 1\n0 0 0\n");
  EXPECT_EQ(deck.variograms[3].sill, 9.0f);
  EXPECT_EQ(deck.variogram(1).sill, 0.0f);
}

TEST(InputDeck, Derivations) {
  InputDeck deck = readDeck(
      "1 3 1 1\n1 10 500 1000 100 100\n"
      "1 1 0 1 1 45 1 1\n2 1 0 1 1 90 1 1\n3 1 0 1 1 0 1 1\n"
      "1 2 1 0 1 1 30 1 1\n1 3 1 0 1 1 30 1 1\n2 3 1 0 1 1 30 1 1\n"
      "0 5 0 1 1\n1 2 3 2 2\n0 0 -0.0 3 3\n0 0 0 0 0\n");
  const DerivedModel model(deck);
  EXPECT_EQ(std::vector<int32_t>(model.undersampledPoints().begin(), model.undersampledPoints().end()),
            (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(model.grid().originX, -50.0f);
  EXPECT_EQ(model.grid().originY, 550.0f);
  EXPECT_EQ(model.variable(1).angle, 0.785398066f);
  EXPECT_EQ(model.variable(2).angle, 1.57079613f);
  EXPECT_EQ(deck.variogram(1).angle, 45.0f);  // the tables keep the degrees they print
  EXPECT_EQ(deck.crossVariogram(1).angle, 30.0f);
}

}  // namespace
