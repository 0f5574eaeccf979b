// The deck writer against the reader: a deck read, written and read again
// gives the same tables to the last bit and the same names, whatever the
// writer says of each record.

#include "input/deck_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "input/deck_file.h"
#include "input/variable_names.h"

using namespace cokmap;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Every deck the tests and the examples hold.
std::vector<fs::path> everyDeck() {
  const fs::path data = COKMAP_TEST_DATA;
  std::vector<fs::path> decks;
  for (const fs::path& root : {data, data.parent_path().parent_path() / "examples"})
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file() && entry.path().extension() == ".dat")
        decks.push_back(entry.path());
  std::sort(decks.begin(), decks.end());
  return decks;
}

void addBits(std::vector<uint32_t>& bits, const VariogramParams& v) {
  for (float f : {v.nugget, v.sill, v.range, v.angle, v.ratio, v.influence})
    bits.push_back(std::bit_cast<uint32_t>(f));
  bits.push_back(static_cast<uint32_t>(v.model));
}

// The tables down to the bit: the records before the data, then each point.
std::vector<uint32_t> headBits(const InputDeck& deck) {
  const RunOptions& o = deck.options;
  const GridSpec& g = deck.grid;
  std::vector<uint32_t> bits;
  for (int32_t i : {o.undersampledSwitch, o.variableCount, o.resultFileSwitch, o.artSwitch,
                    g.rowCount, g.columnCount, deck.pairCount})
    bits.push_back(static_cast<uint32_t>(i));
  for (float f : {g.maxY, g.maxX, g.incrementX, g.incrementY})
    bits.push_back(std::bit_cast<uint32_t>(f));
  for (const VariogramParams& v : deck.variograms) addBits(bits, v);
  for (const VariogramParams& v : deck.crossVariograms) addBits(bits, v);
  return bits;
}

std::vector<uint32_t> pointBits(const DataPoint& p) {
  std::vector<uint32_t> bits{std::bit_cast<uint32_t>(p.x), std::bit_cast<uint32_t>(p.y)};
  for (float v : p.values) bits.push_back(std::bit_cast<uint32_t>(v));
  return bits;
}

void expectSameTables(const InputDeck& read, const InputDeck& again) {
  EXPECT_EQ(headBits(again), headBits(read));
  ASSERT_EQ(again.pointCount(), read.pointCount());
  for (int32_t p = 1; p <= read.pointCount(); ++p)
    ASSERT_EQ(pointBits(again.point(p)), pointBits(read.point(p))) << "point " << p;
}

// Something to say of every record, with numbers, commas and line ends
// the reader must not take for values or the names' reader for a name.
DeckComments commentsOn(const InputDeck& deck) {
  DeckComments c;
  c.control = "control: 1 2 3";
  c.grid = "grid, 4 5\n6 7\r\n8";
  for (int32_t k = 1; k <= deck.variableCount(); ++k)
    c.variograms.push_back("fitted to 15 bins, variable 9: not a name");
  for (int32_t s = 1; s <= deck.pairCount; ++s) c.pairs.push_back("pair " + std::to_string(s));
  for (int32_t p = 1; p <= deck.pointCount(); ++p) c.points.push_back("row " + std::to_string(p));
  c.terminator = "terminator: 0 0";
  return c;
}

TEST(DeckWriter, EveryDeckReadWrittenAndReadAgainGivesTheSameTablesAndNames) {
  // Each deck with its own names, then with names of every form the
  // companions read (an expression, a comma inside parentheses) and a
  // comment on every record.
  const Names given = {"zinc", "log(lead)", "pow(cu, 2)", "elev/1e3", "Cd"};
  const std::vector<fs::path> decks = everyDeck();
  ASSERT_GE(decks.size(), 20u);
  for (const fs::path& path : decks) {
    SCOPED_TRACE(path.string());
    const InputDeck read = readDeckFile(path.string());
    const int32_t nv = read.variableCount();
    const Names own = readVariableNames(path.string());
    const Names others(given.begin(), given.begin() + nv);
    const struct {
      const Names& names;
      DeckComments comments;
    } writings[] = {{own, {}}, {others, commentsOn(read)}};
    for (const auto& w : writings) {
      const std::string text = writeDeckText(read, w.names, w.comments);
      expectSameTables(read, readDeckText(text, "again.dat"));
      Names expected = w.names;
      expected.resize(static_cast<std::size_t>(nv));
      EXPECT_EQ(variableNamesOfText(text, "again.dat"), expected) << text.substr(0, 400);
    }
  }
}

TEST(DeckWriter, NamesThatWouldReadBackAsOthersAreLeftOut) {
  InputDeck deck;
  deck.options = {0, 5, 1, 1};
  deck.grid = {1, 1, 10, 10, 1, 1};
  deck.pairCount = 10;
  deck.points.push_back({1, 2, {1, 2, 3, 4, 5}});
  const Names names = {"a,b", "x\ny", "f(a", "", " c"};
  DeckComments comments;
  comments.variograms = {"", "", "fitted", "", ""};
  const std::string text = writeDeckText(deck, names, comments);
  EXPECT_EQ(variableNamesOfText(text, "d.dat"), Names(5));
  EXPECT_NE(text.find("0 0 0 0 0 0 0   fitted\n"), std::string::npos) << text;
  expectSameTables(deck, readDeckText(text, "d.dat"));
}

TEST(DeckWriter, RealsReadBackToTheSameBits) {
  for (float value : {0.0f, -0.0f, 0.1f, 1.0f / 3, 1e-38f, 1e-45f, 3.4028235e38f, -123456.79f,
                      std::numeric_limits<float>::denorm_min(), 16777217.0f, 897.0f}) {
    InputDeck deck;
    deck.options = {0, 1, 1, 1};
    deck.grid = {1, 1, value, value, 1, 1};
    deck.variograms[0] = {value, value, value, value, value, value, 1};
    deck.points.push_back({1, value, {value}});
    SCOPED_TRACE(realText(value));
    expectSameTables(deck, readDeckText(writeDeckText(deck, {}), "d.dat"));
  }
  EXPECT_EQ(realText(0.1f), "0.1");
  EXPECT_EQ(realText(897.0f), "897");
  EXPECT_EQ(realText(-0.0f), "-0");
}

}  // namespace
