#include "textio/free_format_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_error.h"
#include "textio/byte_stream.h"

namespace cokmap {
namespace {

constexpr int32_t untouched = -1;

// A deck in memory and its reader; the bytes must outlive the source.
struct Deck {
  explicit Deck(std::string text)
      : bytes(std::move(text)), source(bytes), reader(source, "deck.dat") {}
  std::string bytes;
  MemorySource source;
  FreeFormatReader reader;

  std::vector<int32_t> readIntegers(std::size_t count) {
    std::vector<int32_t> values(count, untouched);
    std::vector<ReadTarget> targets(values.begin(), values.end());
    reader.readList(targets);
    return values;
  }

  // One request whose targets are spelled by kinds: i for an integer, r for a real.
  void readKinds(const char* kinds) {
    const std::size_t count = std::strlen(kinds);
    std::vector<int32_t> integers(count);
    std::vector<float> reals(count);
    std::vector<ReadTarget> targets;
    for (std::size_t i = 0; i < count; ++i) {
      if (kinds[i] == 'i') {
        targets.emplace_back(integers[i]);
      } else {
        targets.emplace_back(reals[i]);
      }
    }
    reader.readList(targets);
  }
};

// Hands out its bytes a few at a time, as a pipe may.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  std::size_t readBlock(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, chunk_, bytes_.size() - position_});
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

struct ValuesCase {
  const char* deck;
  std::vector<int32_t> expected;  // one request of this many integer targets
};

TEST(FreeFormatReader, SeparatorsNullsRepeatsAndSlash) {
  const ValuesCase cases[] = {
      {"1 2 3\n", {1, 2, 3}},
      {"1,2,3\n", {1, 2, 3}},
      {"1\t2 \t 3\n", {1, 2, 3}},
      {"  1 , 2 ,3\n", {1, 2, 3}},
      {"1,,3\n", {1, untouched, 3}},
      {"1, ,3\n", {1, untouched, 3}},
      {"1 , ,3\n", {1, untouched, 3}},
      {",2,3\n", {untouched, 2, 3}},
      {"   ,2,3\n", {untouched, 2, 3}},
      {"1\n\n   \n\t\n2\n3\n", {1, 2, 3}},
      // A comma opening a later line only separates.
      {"1\n,2\n,3\n", {1, 2, 3}},
      {"1 \n, 2 3\n", {1, 2, 3}},
      {"1,\n2,\n3\n", {1, 2, 3}},
      {"3*7\n", {7, 7, 7}},
      {"2*,9\n", {untouched, untouched, 9}},
      {"2* 9\n", {untouched, untouched, 9}},
      {"2*\n9\n", {untouched, untouched, 9}},
      {"1,2*5\n", {1, 5, 5}},
      {"4*\n", {untouched, untouched, untouched}},
      {"1*2*5 6\n", {5, 5, 6}},
      {"16#A*3\n", {3, 3, 3}},
      {"1 2/ 3\n", {1, 2, untouched}},
      {"1 /\n", {1, untouched, untouched}},
      {"1/2\n", {1, untouched, untouched}},
      {"/\n", {untouched, untouched, untouched}},
      {"2*5/ 8\n", {5, 5, untouched}},
      {"2*/ 8\n", {untouched, untouched, untouched}},
      {"- + 3\n", {0, 0, 3}},
      {"5l 16#ff #10\n", {5, 255, 16}},
      {"1 2 3", {1, 2, 3}},
      {"1\r\n2\r\n3\r\n", {1, 2, 3}},
      {"1\r 99 99\n2\r\n3\r", {1, 2, 3}},
      {"1 2 3\x1a\x1a\x1a", {1, 2, 3}},
      {"1 2\n3\n\x1a", {1, 2, 3}},
  };
  for (const ValuesCase& row : cases) {
    Deck deck(row.deck);
    EXPECT_EQ(deck.readIntegers(row.expected.size()), row.expected)
        << "deck \"" << row.deck << "\"";
  }
}

// Where the next request starts: the rest of the line is skipped unless
// the last value was itself ended by its line end.
TEST(FreeFormatReader, RequestsStartOnNewLines) {
  struct Case {
    const char* deck;
    std::vector<std::vector<int32_t>> requests;
  };
  const Case cases[] = {
      {"1 2 3 4 5\n6\n", {{1, 2, 3, 4}, {6}}},
      {"5\n7\n8\n", {{5}, {7}, {8}}},
      {"5,\n7\n", {{5}, {7}}},
      {"5 \n7 comment\n8\n", {{5, 7}, {8}}},
      {"5\n\n\n7 9\n8\n", {{5, 7}, {8}}},
      {"1 2/ 3\n4\n", {{1, 2, untouched}, {4}}},
      {"1 2 /\n4\n", {{1, 2, untouched}, {4}}},
      {"3*7\n8\n", {{7, 7}, {8}}},
      {"3*7 9\n8\n", {{7, 7}, {8}}},
      {"2*\n8\n", {{untouched}, {8}}},
      {"1 2 junk\r\n3\r\n", {{1, 2}, {3}}},
      {"1 2\r\n3 4\n", {{1}, {3}}},
      {"1\n2", {{1}, {2}}},
  };
  for (const Case& row : cases) {
    Deck deck(row.deck);
    for (std::size_t i = 0; i < row.requests.size(); ++i) {
      EXPECT_EQ(deck.readIntegers(row.requests[i].size()), row.requests[i])
          << "deck \"" << row.deck << "\", request " << i + 1;
    }
  }
}

TEST(FreeFormatReader, RepeatedValueIsConvertedForEachTargetKind) {
  Deck deck("3*2 1.5E1\n");
  int32_t a = 0, c = 0;
  float b = 0.0f, d = 0.0f;
  deck.reader.readList({a, b, c, d});
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 2.0f);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(d, 15.0f);
}

// A later readItems of the same request goes on with the same line, the
// same delimiter and the same pending repeat count.
TEST(FreeFormatReader, ReadItemsContinueTheRequest) {
  Deck deck("2 10 20 junk\n3*4 ,\n, 6 / 5\n9\n");
  int32_t k = 0;
  std::vector<int32_t> row(3, untouched);
  deck.reader.beginRead();
  deck.reader.readItems({k});
  for (int32_t i = 0; i < k; ++i) deck.reader.readItems({row[static_cast<std::size_t>(i)]});
  deck.reader.endRead();
  EXPECT_EQ(k, 2);
  EXPECT_EQ(row, (std::vector<int32_t>{10, 20, untouched}));

  // 3*4 then a blank and comma forming one separator, a null, 6 and a slash.
  std::vector<int32_t> v(7, untouched);
  deck.reader.beginRead();
  deck.reader.readItems({v[0], v[1]});
  deck.reader.readItems({v[2]});
  deck.reader.readItems({v[3]});
  deck.reader.readItems({v[4], v[5]});
  deck.reader.readItems({v[6]});
  deck.reader.endRead();
  EXPECT_EQ(v, (std::vector<int32_t>{4, 4, 4, untouched, 6, untouched, untouched}));

  EXPECT_EQ(deck.readIntegers(1), std::vector<int32_t>{9});
}

// Values, separators, CR LF pairs and Ctrl-Z runs cut by the 1024-byte
// blocks, whether the source fills whole blocks or trickles.
TEST(FreeFormatReader, RequestsSpanBlockBoundaries) {
  std::string text;
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 1500; ++i) {
    text += std::to_string(i * 7919);
    text += i % 5 == 0 ? "\r\n" : i % 3 == 0 ? " ,\t" : " ";
    expected.push_back(i * 7919);
  }
  text += std::string(3000, '\x1a');
  for (std::size_t chunk : {std::size_t{1024}, std::size_t{7}, std::size_t{1}}) {
    TrickleSource source(text, chunk);
    FreeFormatReader reader(source, "deck.dat");
    std::vector<int32_t> values(expected.size(), untouched);
    std::vector<ReadTarget> targets(values.begin(), values.end());
    reader.readList(targets);
    EXPECT_EQ(values, expected) << "chunks of " << chunk;
    int32_t more = 0;
    try {
      reader.readList({more});
      ADD_FAILURE() << "trailing Ctrl-Z read as text, chunks of " << chunk;
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), 6501) << "chunks of " << chunk;
    }
  }

  // One value laid across the first boundary.
  Deck straddling(std::string(1021, ' ') + "123456 7\n");
  EXPECT_EQ(straddling.readIntegers(2), (std::vector<int32_t>{123456, 7}));
}

// Ctrl-Z is ignored only at the very end, however long the run before
// other bytes follow.
TEST(FreeFormatReader, CtrlZBeforeOtherBytesIsText) {
  Deck deck("1" + std::string(2000, '\x1a') + "\n");
  try {
    deck.readIntegers(1);
    FAIL() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 6101);
  }
}

struct ErrorCase {
  std::string deck;
  const char* kinds;  // one request: i for an integer target, r for a real
  int32_t number;
};

TEST(FreeFormatReader, ErrorsStopTheRequestWithTheDeckName) {
  const ErrorCase cases[] = {
      {"", "i", 6501},
      {"\n\n  \n", "i", 6501},
      {"1 2\n", "iii", 6501},
      {"1 2 3", "iiii", 6501},
      {"1,\n", "ii", 6501},
      {"3*\n", "iiii", 6501},
      {"1.0\n", "i", 6101},
      {"5x\n", "i", 6101},
      {std::string(257, '1') + "\n", "i", 6101},
      {"2147483648\n", "i", 6100},
      {"-2147483648\n", "i", 6100},
      {"37#1\n", "i", 6303},
      {"16#1#1\n", "i", 6302},
      {"1.5E\n", "r", 6103},
      {"1.5,E3\n", "rr", 6103},
      {"1." + std::string(99, '5') + "\n", "r", 6103},
      {std::string(300, '1') + "\n", "r", 6103},
      {"..5\n", "r", 6102},
      {"1E39\n", "r", 6104},
      {"'abc'\n", "i", 6504},
      {"'it''s'\n", "r", 6504},
      {"'two\nlines'\n", "r", 6504},
      {"(1.0,2.0)\n", "r", 6504},
      {"(1.0,\n2.0)\n", "r", 6504},
      {"2*'a'\n", "ii", 6504},
      {"'open\n", "i", 6501},
      {"'open''\n", "i", 6501},
      {"(1.0,2.0\n", "r", 6501},
      {"0*5\n", "i", 6502},
      {"*5\n", "i", 6502},
      {"-*5\n", "r", 6502},
      {"-2*5\n", "i", 6502},
      {"1.5*2\n", "r", 6101},
      {"99999999999*2\n", "r", 6100},
      {"2*3*5\n", "iiiiii", 6503},
      {"2**5\n", "ii", 6503},
      {"1**5\n", "ii", 6502},
  };
  for (const ErrorCase& row : cases) {
    Deck deck(row.deck);
    try {
      deck.readKinds(row.kinds);
      ADD_FAILURE() << "no error for deck \"" << row.deck << "\"";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), row.number) << "deck \"" << row.deck << "\"";
      EXPECT_EQ(error.statement(), Statement::Read);
      EXPECT_EQ(error.fileName(), "deck.dat");
      // The standard words open every description.
      EXPECT_EQ(error.description().rfind(errorDescription(row.number), 0), 0u)
          << error.description();
    }
  }
}

// Where the description says the error is: the line the value began on,
// the value as written (escaped, cut), and the line the end of the file
// came after. No context is set, so nothing is said of what was read.
TEST(FreeFormatReader, DescriptionsSayWhere) {
  struct Case {
    std::string deck;
    const char* kinds;
    const char* description;
  };
  const Case cases[] = {
      {"1 2\n3 4\n5 2l.4\n", "iiiiir", "invalid real \"2l.4\" on line 3"},
      {"\n\n1\n\n2x\n", "ii", "invalid integer \"2x\" on line 5"},
      // The value's own line, not the line after the line end that ended it.
      {"1\r\n2.5\r\n", "ii", "invalid integer \"2.5\" on line 2"},
      {"1 2\n", "iii", "end of file encountered after line 1"},
      {"1 2", "iii", "end of file encountered after line 1"},
      {"1\n\n\n", "ii", "end of file encountered after line 3"},
      {"", "i", "end of file encountered: the deck is empty"},
      {"\x1a\x1a", "i", "end of file encountered: the deck is empty"},
      {"\xEF\xBB\xBF"
       "0 1\n",
       "ii", "invalid integer \"\\xEF\\xBB\\xBF0\" on line 1"},
      {"1\xC2\xA0"
       "5\n",
       "r", "invalid real \"1\\xC2\\xA05\" on line 1"},
      {"a\"b\\c\x7F\n", "r", "invalid real \"a\\\"b\\\\c\\x7F\" on line 1"},
      {std::string(40, '7') + "x\n", "i",
       "invalid integer \"77777777777777777777777777777777...\" on line 1"},
      {std::string(31, '7') + "x\n", "i",
       "invalid integer \"7777777777777777777777777777777x\" on line 1"},
      // The cut counts the escapes: the report stays within two lines.
      {std::string(40, '\x01') + "\n", "i",
       "invalid integer \"\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01...\" on line 1"},
      // A repeated value is shown as written, count and all.
      {"2*1.5\n", "ri", "invalid integer \"2*1.5\" on line 1"},
      {"1\n0*5\n", "ii", "repeat count less than 1 in \"0*\" on line 2"},
      {"2*3*5\n", "iii", "invalid repeat count in \"2*3*\" on line 1"},
      {"1.5*2\n", "r", "invalid integer \"1.5*\" on line 1"},
      {"99999999999\n", "i", "integer overflow \"99999999999\" on line 1"},
      {"..5\n", "r", "invalid number \"..5\" on line 1"},
      {"1E39\n", "r", "real overflow \"1E39\" on line 1"},
      {"37#1\n", "i", "base out of range \"37#1\" on line 1"},
      {"16#1#1\n", "i", "invalid base form \"16#1#1\" on line 1"},
      {"1\n'it''s'\n", "ii", "invalid number: quoted text 'it''s' on line 2"},
      {"'two\nlines'\n", "r", "invalid number: quoted text 'two\\nlines' on line 1"},
      {"(1.0,\n2.0)\n", "r", "invalid number: pair (1.0,\\n2.0) on line 1"},
      {"1\n'open\n\n", "ii",
       "end of file encountered after line 3 in the quoted text opened on line 2"},
      {"(1.0,2.0\n", "r", "end of file encountered after line 1 in the pair opened on line 1"},
  };
  for (const Case& row : cases) {
    Deck deck(row.deck);
    try {
      deck.readKinds(row.kinds);
      ADD_FAILURE() << "no error for deck \"" << row.deck << "\"";
    } catch (const RunError& error) {
      EXPECT_EQ(error.description(), row.description) << "deck \"" << row.deck << "\"";
    }
  }
}

// The caller's context names the target that failed, also across the
// readItems of one request, and an end of file before a request's first
// value gets the caller's note.
TEST(FreeFormatReader, DescriptionsNameWhatIsRead) {
  static constexpr std::string_view fields[] = {"A", "B", "C"};
  const ReadContext context{"the record", 4, fields, "nothing follows"};
  struct Case {
    std::string deck;
    std::size_t targets;
    const char* description;
  };
  const Case cases[] = {
      {"x\n", 3, "invalid integer \"x\" on line 1 while reading A of the record 4"},
      {"1,,x\n", 3, "invalid integer \"x\" on line 1 while reading C of the record 4"},
      {"1 2 3 x\n", 4, "invalid integer \"x\" on line 1 while reading the record 4"},
      {"1 2\n", 3, "end of file encountered after line 1 while reading C of the record 4"},
      {"\n", 3,
       "end of file encountered after line 1 while reading A of the record 4: nothing follows"},
      {"", 3, "end of file encountered: the deck is empty"},
  };
  for (const Case& row : cases) {
    Deck deck(row.deck);
    deck.reader.setContext(context);
    std::vector<int32_t> values(row.targets);
    std::vector<ReadTarget> targets(values.begin(), values.end());
    try {
      deck.reader.readList(targets);
      ADD_FAILURE() << "no error for deck \"" << row.deck << "\"";
    } catch (const RunError& error) {
      EXPECT_EQ(error.description(), row.description) << "deck \"" << row.deck << "\"";
    }
  }

  // Renamed between the two readItems of one request: the second target
  // keeps its place.
  Deck split("1 x\n");
  int32_t first = 0, second = 0;
  split.reader.setContext({"record", 1, fields, {}});
  split.reader.beginRead();
  split.reader.readItems({first});
  split.reader.setContext({"the record of", first, fields, {}});
  try {
    split.reader.readItems({second});
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.description(),
              "invalid integer \"x\" on line 1 while reading B of the record of 1");
  }
}

// A device failure mid-deck says on which line it came.
TEST(FreeFormatReader, ReadFailureSaysWhere) {
  class FailingSource : public ByteSource {
   public:
    std::size_t readBlock(char* buffer, std::size_t capacity) override {
      if (served_) throw runError(6500, Statement::Read, "deck.dat");
      served_ = true;
      const std::string_view text = "1\n2\n";
      const std::size_t n = std::min(capacity, text.size());
      std::memcpy(buffer, text.data(), n);
      return n;
    }

   private:
    bool served_ = false;
  } source;
  FreeFormatReader reader(source, "deck.dat");
  int32_t a = 0, b = 0, c = 0;
  try {
    reader.readList({a, b, c});
    FAIL() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 6500);
    EXPECT_EQ(error.fileName(), "deck.dat");
    EXPECT_EQ(error.description(), "read error on line 3");
  }
}

TEST(FreeFormatReader, FailedConversionLeavesTheTarget) {
  Deck deck("7 1.0\n");
  int32_t a = untouched, b = untouched;
  EXPECT_THROW(deck.reader.readList({a, b}), RunError);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, untouched);
}

}  // namespace
}  // namespace cokmap
