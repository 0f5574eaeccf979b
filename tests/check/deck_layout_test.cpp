// The layout the check reports is recorded while the program's own reader
// reads, so its values are the tables' values, fields left unset included.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "check/deck_shape.h"
#include "check/program_model.h"
#include "core/run_error.h"
#include "input/deck_file.h"
#include "input/input_deck.h"
#include "model/variogram_model.h"

namespace cokmap::check {
namespace {

std::vector<double> fieldsOf(const VariogramParams& p) {
  return {double(p.model), p.nugget, p.sill, p.range, p.angle, p.ratio, p.influence};
}

std::vector<double> recordValues(const RecordMap& r, std::size_t from) {
  std::vector<double> values;
  for (std::size_t i = from; i < r.values.size(); ++i) values.push_back(r.values[i].value);
  return values;
}

// Every record's values against the tables the reader filled: the last
// record for a variable or a pair is the one the tables keep.
void expectLayoutIsTheTables(const DeckLayout& layout, const InputDeck& deck,
                             const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(layout.complete);
  const RunOptions& o = deck.options;
  EXPECT_EQ(recordValues(layout.records.at(0), 0),
            (std::vector<double>{double(o.undersampledSwitch), double(o.variableCount),
                                 double(o.resultFileSwitch), double(o.artSwitch)}));
  const GridSpec& g = deck.grid;
  EXPECT_EQ(recordValues(layout.records.at(1), 0),
            (std::vector<double>{double(g.rowCount), double(g.columnCount), g.maxY, g.maxX,
                                 g.incrementX, g.incrementY}));
  std::map<int32_t, const RecordMap*> variogramRecords;
  std::map<int32_t, const RecordMap*> pairRecords;
  const int32_t nv = deck.variableCount();
  int32_t points = 0;
  for (const RecordMap& r : layout.records) {
    // The counts the check judges lines by are those the reader reads.
    EXPECT_EQ(std::ssize(r.values), recordValueCount(r.kind, nv))
        << "record " << r.ordinal << " of kind " << int(r.kind);
    if (r.kind == DeckRecord::Variogram) variogramRecords[int32_t(r.value(0))] = &r;
    if (r.kind == DeckRecord::Pair)
      pairRecords[pairSlot(int32_t(r.value(0)), int32_t(r.value(1)), nv)] = &r;
    if (r.kind == DeckRecord::Data) {
      ++points;
      const DataPoint& p = deck.point(r.ordinal);
      std::vector<double> expected(p.values.begin(), p.values.begin() + nv);
      expected.push_back(p.y);
      expected.push_back(p.x);
      EXPECT_EQ(recordValues(r, 0), expected) << "data record " << r.ordinal;
    }
  }
  EXPECT_EQ(points, deck.pointCount());
  for (const auto& [k, r] : variogramRecords) {
    std::vector<double> expected = fieldsOf(deck.variogram(k));
    // The Linear model's influence is the reader's own, from the range.
    if (influenceFollowsRange(deck.variogram(k).model)) expected.back() = r->value(7);
    EXPECT_EQ(recordValues(*r, 1), expected) << "variable " << k;
  }
  for (const auto& [slot, r] : pairRecords)
    EXPECT_EQ(recordValues(*r, 2), fieldsOf(deck.crossVariogram(slot))) << "pair slot " << slot;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DeckLayoutFromTheReader, EveryShippedDeckMatchesItsTables) {
  std::vector<std::filesystem::path> decks;
  for (const char* root : {COKMAP_TEST_DATA, COKMAP_EXAMPLES})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.path().extension() == ".dat" &&
          entry.path().string().find("/expected/") == std::string::npos)
        decks.push_back(entry.path());
  ASSERT_GE(decks.size(), 20u);
  int read = 0;
  for (const std::filesystem::path& path : decks) {
    const std::string text = fileText(path);
    InputDeck deck;
    try {
      deck = readDeckText(text, "deck.dat");
    } catch (const RunError& error) {
      // A deck the program refuses: the layout stops with the same words.
      const DeckLayout layout = mapDeck(text, "deck.dat");
      EXPECT_FALSE(layout.complete) << path;
      EXPECT_EQ(layout.stopReason, error.description()) << path;
      continue;
    }
    ++read;
    expectLayoutIsTheTables(mapDeck(text, "deck.dat"), deck, path.string());
  }
  EXPECT_GE(read, 20);
}

// Unset fields: a pair record's keep the previous pair record's values (one
// staging record), a variogram record's keep the entry's, a data record's
// are 0.
TEST(DeckLayoutFromTheReader, UnsetFieldsHoldWhatTheProgramHolds) {
  const std::string text =
      "0 3 1 1\n"
      "2 2 10 10 5 5\n"
      "1 1 0.1 1 40 0 1 50\n"
      "2 1 0.2 2 40 0 1 50\n"
      "3 1 0.3 3 40 0 1 50\n"
      "2 3 2 7 70 700 0 1 0\n"
      "1 2 /\n"
      "1 3 1 2* 40 0 1 50\n"
      "2 , , 5 5 5\n"
      "0 0 0 0 0\n";
  const InputDeck deck = readDeckText(text, "deck.dat");
  const DeckLayout layout = mapDeck(text, "deck.dat");
  expectLayoutIsTheTables(layout, deck, "unset fields");
  const RecordMap* pair12 = nullptr;
  for (const RecordMap& r : layout.records)
    if (r.kind == DeckRecord::Pair && r.ordinal == 2) pair12 = &r;
  ASSERT_NE(pair12, nullptr);
  EXPECT_TRUE(pair12->values[3].null);
  EXPECT_EQ(pair12->value(3), 7);   // nugget
  EXPECT_EQ(pair12->value(4), 70);  // sill
  EXPECT_EQ(deck.crossVariogram(pairSlot(1, 2, 3)).sill, 70.0f);
  const RecordMap* point = layout.pointRecord(1);
  ASSERT_NE(point, nullptr);
  EXPECT_TRUE(point->values[1].null);
  EXPECT_EQ(point->value(1), 0);
}

}  // namespace
}  // namespace cokmap::check
