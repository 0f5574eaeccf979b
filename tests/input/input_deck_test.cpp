// The deck's record rules that the whole-run golden files do not show.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/run_error.h"
#include "input/deck_file.h"
#include "input/input_deck.h"
#include "model/derived_model.h"

using namespace cokmap;

namespace {

InputDeck readDeck(const std::string& text) { return readDeckText(text, "deck.dat"); }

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
  for (const Case& c : cases)
    EXPECT_EQ(readDeck(oneVariable + c.data).pointCount(), c.points) << c.data;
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

// Every error a deck can produce, with the description it gets: the
// standard words first, then the line, the value as written and what was
// being read. The three count checks keep descriptions of their own.
TEST(InputDeck, EveryErrorADeckCanProduce) {
  // Two Gaussian variables, one pair record, one point, the terminator.
  const std::string control = "0 2 1 1\n";
  const std::string grid = "6 6 600 600 100 100\n";
  const std::string variograms = "1 2 2 40 400 0 1 250\n2 2 1 15 400 0 1 260\n";
  const std::string pair = "1 2 2 3 87.291 400 0 1 0\n";
  const std::string head = control + grid + variograms + pair;  // lines 1 to 5
  const std::string nv3 =
      "0 3 1 1\n" + grid + "1 1 0 1 1 0 1 1\n2 1 0 1 1 0 1 1\n3 1 0 1 1 0 1 1\n1 2 1 0 1 1 0 1 1\n";
  struct Case {
    std::string deck;
    int32_t number;
    const char* description;
  };
  const Case cases[] = {
      // The control record.
      {"", 6501, "end of file encountered: the deck is empty"},
      {"\xEF\xBB\xBF"
       "0 2 1 1\n",
       6101,
       "invalid integer \"\\xEF\\xBB\\xBF0\" on line 1 while reading the undersampled switch of "
       "the control record"},
      {"0 2.0 1 1\n", 6101,
       "invalid integer \"2.0\" on line 1 while reading NV of the control record"},
      {"0 2 yes 1\n", 6101,
       "invalid integer \"yes\" on line 1 while reading the result-file switch of the control "
       "record"},
      {"0 2 1\n", 6501,
       "end of file encountered after line 1 while reading the ART switch of the control record"},
      {"0 7 1 1\n", 6101, "variable count 7 is outside 1 to 5"},
      {"0 0 1 1\n", 6101, "variable count 0 is outside 1 to 5"},
      // The grid record.
      {control + "6.5 6 600 600 100 100\n", 6101,
       "invalid integer \"6.5\" on line 2 while reading the row count of the grid record"},
      {control + "3000000000 6 600 600 100 100\n", 6100,
       "integer overflow \"3000000000\" on line 2 while reading the row count of the grid record"},
      {control + "6 37#6 600 600 100 100\n", 6303,
       "base out of range \"37#6\" on line 2 while reading the column count of the grid record"},
      {control + "6 8#6#6 600 600 100 100\n", 6302,
       "invalid base form \"8#6#6\" on line 2 while reading the column count of the grid record"},
      {control + "6 6 6OO 600 100 100\n", 6103,
       "invalid real \"6OO\" on line 2 while reading max Y of the grid record"},
      {control + "6 6 600 1E39 100 100\n", 6104,
       "real overflow \"1E39\" on line 2 while reading max X of the grid record"},
      {control + "6 6 600 600 ..1 100\n", 6102,
       "invalid number \"..1\" on line 2 while reading the increment on X of the grid record"},
      {control + "6 6 600 600 100\n\n", 6501,
       "end of file encountered after line 3 while reading the increment on Y of the grid record"},
      // Variogram records: by place until K is read, then by variable.
      {control + grid + "x 2 2 40 400 0 1 250\n", 6101,
       "invalid integer \"x\" on line 3 while reading K of variogram record 1"},
      {control + grid + "1 2 2 40 400 0 1 250\n2 2.5 1 15 400 0 1 260\n", 6101,
       "invalid integer \"2.5\" on line 4 while reading the model of the variogram record of "
       "variable 2"},
      {control + grid + "2 2 2 40 400 0 1 25O\n", 6103,
       "invalid real \"25O\" on line 3 while reading the influence of the variogram record of "
       "variable 2"},
      {control + grid + "1 2 'two' 40 400 0 1 250\n", 6504,
       "invalid number: quoted text 'two' on line 3 while reading the nugget of the variogram "
       "record of variable 1"},
      {control + grid + "1 2 2 'forty\n", 6501,
       "end of file encountered after line 3 in the quoted text opened on line 3 while reading the "
       "sill of the variogram record of variable 1"},
      {control + grid + "1 2 2 40 400 0 1 250\n", 6501,
       "end of file encountered after line 3 while reading K of variogram record 2"},
      {"0 1 1 1\n1 1 0 0 1 1\n6 1 0 1 1 0 1 1\n", 6101,
       "variogram record for variable 6 is outside 1 to 5"},
      {"0 1 1 1\n1 1 0 0 1 1\n, 1 0 1 1 0 1 1\n", 6101,
       "variogram record for variable 0 is outside 1 to 5"},
      // Pair records: a missing one shows as a data record read in its place.
      {control + grid + variograms + "62.845 35.328 35.2 478\n0 0 0 0\n", 6101,
       "invalid integer \"62.845\" on line 5 while reading I of pair record 1"},
      {control + grid + variograms + "1 2 2 3 ..5 400 0 1 0\n", 6102,
       "invalid number \"..5\" on line 5 while reading the sill of pair record 1"},
      {nv3 + "1 3 x\n", 6101,
       "invalid integer \"x\" on line 7 while reading the model of pair record 2"},
      {nv3, 6501, "end of file encountered after line 6 while reading I of pair record 2"},
      {"0 2 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n2 1 0 1 1 0 1 1\n2 1 1 0 1 1 0 1 1\n", 6101,
       "variable pair 2, 1 is not within 1 <= I < J <= 2"},
      {"0 2 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n2 1 0 1 1 0 1 1\n1 3 1 0 1 1 0 1 1\n", 6101,
       "variable pair 1, 3 is not within 1 <= I < J <= 2"},
      {"0 2 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n2 1 0 1 1 0 1 1\n/\n", 6101,
       "variable pair 0, 0 is not within 1 <= I < J <= 2"},
      // Data records, numbered as their points would be.
      {head + "zinc,lead,y,x\n", 6103,
       "invalid real \"zinc\" on line 6 while reading value 1 of data record 1"},
      {head + "62.845;35.328;35.2;478\n", 6103,
       "invalid real \"62.845;35.328;35.2;478\" on line 6 while reading value 1 of data record 1"},
      {head + "62.845 35.328 35.2 478\n52.5 34.07 38g.4 224.7\n", 6103,
       "invalid real \"38g.4\" on line 7 while reading Y of data record 2"},
      {head + "62.845 35.328 35.2 4E40\n", 6104,
       "real overflow \"4E40\" on line 6 while reading X of data record 1"},
      {head + "0*5 35.328 35.2 478\n", 6502,
       "repeat count less than 1 in \"0*\" on line 6 while reading value 1 of data record 1"},
      {head + "2*3*5 35.2 478\n", 6503,
       "invalid repeat count in \"2*3*\" on line 6 while reading value 1 of data record 1"},
      {head + "62.845 35.328 (35.2, 478)\n", 6504,
       "invalid number: pair (35.2, 478) on line 6 while reading Y of data record 1"},
      {head + "62.845 35.328 35.2 478\n", 6501,
       "end of file encountered after line 6 while reading value 1 of data record 2: the "
       "terminator record (Y and X zero) is missing"},
      {head + "62.845 35.328\n35.2\n", 6501,
       "end of file encountered after line 7 while reading X of data record 1"},
      {"0 1 1 1\n1 1 0 0 1 1\n1 1 0 1 1 0 1 1\n5\xC2\xA0"
       "10 20\n",
       6103, "invalid real \"5\\xC2\\xA010\" on line 4 while reading value 1 of data record 1"},
  };
  for (const Case& c : cases) {
    RunError error = readFailure(c.deck);
    EXPECT_EQ(error.number(), c.number) << c.deck;
    EXPECT_EQ(error.statement(), Statement::Read) << c.deck;
    EXPECT_EQ(error.fileName(), "deck.dat") << c.deck;
    EXPECT_EQ(error.description(), c.description) << c.deck;
    // With "- " before it, a description fits two lines of a terminal.
    EXPECT_LE(error.description().size() + 2, 160u) << c.deck;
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
  EXPECT_EQ(
      std::vector<int32_t>(model.undersampledPoints().begin(), model.undersampledPoints().end()),
      (std::vector<int32_t>{1, 3}));
  // Exact zeros of an undersampled deck are missing, a negative zero too;
  // the same zeros with the switch off are values.
  const std::vector<std::array<bool, 3>> missing{
      {true, false, true}, {false, false, false}, {true, true, true}};
  InputDeck switchedOff = deck;
  switchedOff.options.undersampledSwitch = 0;
  const DerivedModel sampled(switchedOff);
  for (int32_t p = 1; p <= 3; ++p)
    for (int32_t k = 1; k <= 3; ++k) {
      EXPECT_EQ(model.isMissing(p, k), missing[p - 1][k - 1]) << p << ' ' << k;
      EXPECT_FALSE(sampled.isMissing(p, k)) << p << ' ' << k;
    }
  EXPECT_EQ(model.grid().originX, -50.0f);
  EXPECT_EQ(model.grid().originY, 550.0f);
  EXPECT_EQ(model.variable(1).angle, 0.785398066f);
  EXPECT_EQ(model.variable(2).angle, 1.57079613f);
  EXPECT_EQ(deck.variogram(1).angle, 45.0f);  // the tables keep the degrees they print
  EXPECT_EQ(deck.crossVariogram(1).angle, 30.0f);
}

}  // namespace
