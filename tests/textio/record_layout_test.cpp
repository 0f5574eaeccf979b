/*
 * Checks two ways of turning a layout and a list of values into text records: formatRecords, which
 * walks the layout and may give several records, and RecordTemplate, which is built once for a
 * fixed count of values and writes one record into a caller's buffer. A table of hand-written
 * records pins down the walk. The template is then held to the walk, first on that table and then
 * on generated values, so the walk is the reference for both. Layouts that need more than one
 * record must be refused when the template is built.
 */
#include "textio/record_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace cokmap {
namespace {

using Item = LayoutItem;

std::vector<std::string> recordsOf(std::vector<LayoutItem> layout, std::vector<FieldValue> values) {
  std::vector<std::string> records;
  // The scratch string starts out filled, so text that formatRecords failed to clear would turn up
  // in a record and fail the comparison.
  std::string scratch = "left over from an earlier request";
  formatRecords(layout, values, scratch,
                [&records](std::string_view record) { records.emplace_back(record); });
  // The callback has copied each string_view into a string of its own, so the records do not
  // depend on scratch, which is gone after this return.
  return records;
}

struct LayoutCase {
  const char* name;
  std::vector<LayoutItem> layout;
  std::vector<FieldValue> values;
  std::vector<std::string> expected;
};

TEST(FormatRecords, WalksTheLayout) {
  // Records are counted by their ends. In the first case three breaks and the end of the walk
  // close four records: an empty one, the text with its 0, and two more empty ones. Trailing
  // blanks are left out of the expected strings, while blanks before written text are spelled out.
  const LayoutCase cases[] = {
      {"count block of the weight file: texts and breaks after the last field still run",
       {Item::recordBreak(), Item::blanks(19), Item::literal(" NO. OF ITERATIONS OF ART = "),
        Item::integerField(5), Item::recordBreak(), Item::recordBreak()},
       {int32_t{0}},
       {"", std::string(19, ' ') + " NO. OF ITERATIONS OF ART =     0", "", ""}},
      {"values run out inside a repeated field: the walk stops there",
       {Item::literal("A"), Item::integerField(3, 4), Item::literal("B")},
       {int32_t{1}, int32_t{2}},
       {"A  1  2"}},
      {"values left at the end of the layout start it again in a new record",
       {Item::integerField(2), Item::literal("|")},
       {int32_t{1}, int32_t{2}, int32_t{3}},
       {" 1|", " 2|", " 3|"}},
      {"repeated fixed-point fields after an integer field",
       {Item::integerField(4), Item::fixedField(10, 3, 2)},
       {int32_t{1}, 2.5f, -0.5f, int32_t{7}, 1.0f},
       {"   1     2.500     -.500", "   7     1.000"}},
      {"blanks before a record break or at the end are never written",
       {Item::literal("X"), Item::blanks(5), Item::recordBreak(), Item::literal("Y"),
        Item::blanks(3)},
       {},
       {"X", "Y"}},
      {"blanks appear when something follows them",
       {Item::blanks(3), Item::literal("Z"), Item::blanks(2), Item::integerField(2)},
       {int32_t{5}},
       {"   Z   5"}},
      {"blanks before a field whose value is missing are not written",
       {Item::literal("T"), Item::blanks(4), Item::fixedField(10, 3)},
       {},
       {"T"}},
      {"a leading record break gives an empty record first",
       {Item::recordBreak(), Item::literal("A")},
       {},
       {"", "A"}},
      {"an empty request still ends its one record", {}, {}, {""}},
      {"a layout without fields does not restart on values it cannot take",
       {Item::literal("T")},
       {int32_t{1}},
       {"T"}},
      {"a value of the other kind is converted",
       {Item::integerField(3), Item::fixedField(9, 3)},
       {-3.7f, int32_t{2}},
       {" -3    2.000"}},
      {"an overflowing field is filled and the walk goes on",
       {Item::integerField(4), Item::literal("!")},
       {int32_t{12345}},
       {"****!"}},
      {"a record longer than any before it, long blank runs included",
       {Item::blanks(300), Item::literal("A"), Item::blanks(37), Item::integerField(100, 3)},
       {int32_t{1}, int32_t{2}, int32_t{3}},
       {std::string(300, ' ') + "A" + std::string(37, ' ') + std::string(99, ' ') + "1" +
        std::string(99, ' ') + "2" + std::string(99, ' ') + "3"}},
  };
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(recordsOf(c.layout, c.values), c.expected) << c.name;
    // A template, where the layout makes one record of these values, writes
    // that record.
    std::optional<RecordTemplate> once;
    // The constructor throws for a layout that breaks or restarts its record. Such a case has been
    // checked by the walk above and is skipped here.
    try {
      once.emplace(c.layout, static_cast<int32_t>(c.values.size()));
    } catch (const std::invalid_argument&) {
      continue;
    }
    // The size is known before the values are. The question marks make a byte that write leaves
    // untouched visible, and the returned pointer must be the end of the buffer, so a record one
    // character short fails as well.
    std::string text(once->size(), '?');
    EXPECT_EQ(once->write(text.data(), c.values), text.data() + text.size()) << c.name;
    // Wrapping the text in a list also fails a template that accepts a case whose expected result
    // is several records.
    EXPECT_EQ(std::vector<std::string>{text}, c.expected) << c.name;
  }
}

// The node records' layouts, each with every count of values it takes:
// the template writes what the walk writes, for values of every size (the
// filler, negative zero, the integers' limits among them).
TEST(RecordTemplate, WritesTheWalksRecordForEveryValue) {
  // The kinds and widths matter together with the values below: 99999 fills a field of width 5 but
  // overflows one of width 4, and 1e6 with three decimals needs 11 characters, too many for widths
  // 9 and 10.
  const std::vector<LayoutItem> layouts[] = {
      {Item::blanks(1), Item::integerField(4, 2), Item::fixedField(9, 3, 8)},
      {Item::blanks(19), Item::fixedField(10, 3, 5)},
      {Item::integerField(5, 2), Item::fixedField(10, 3, 6)},
      {Item::blanks(9), Item::literal(" ROW = "), Item::integerField(5), Item::literal(" COL = "),
       Item::integerField(5), Item::literal(" VARIABLE = "), Item::integerField(5),
       Item::blanks(10), Item::literal(" VARIANCE = "), Item::fixedField(10, 3)},
  };
  const float reals[] = {0.0f,       -0.0f,    1.5f, -2.25f, 1e-4f, -4e-4f,
                         12345.678f, 99999.9f, 1e6f, -1e9f,  3e38f, 0.0005f};
  const int32_t integers[] = {0, 1, -1, 999, 1000, 99999, 100000, -99999, INT32_MIN, INT32_MAX};
  // A fixed seed and a plain remainder, not a library distribution, give the same values on every
  // platform, so a failure can be repeated.
  std::mt19937 random(37);
  for (const auto& layout : layouts) {
    int32_t fieldCount = 0;
    for (const LayoutItem& item : layout)
      if (item.kind == LayoutItem::Kind::IntegerField || item.kind == LayoutItem::Kind::FixedField)
        fieldCount += item.repeat;
    // The first layout has 2 + 8 = 10 fields, so counts 0 to 10 are tried. One more value would
    // start the layout again in a second record, which a template refuses.
    for (int32_t count = 0; count <= fieldCount; ++count) {
      // One template serves the 50 trials, so a write that left something behind for the next
      // would show up.
      const RecordTemplate once(layout, count);
      for (int trial = 0; trial < 50; ++trial) {
        std::vector<FieldValue> values;
        int32_t taken = 0;
        for (const LayoutItem& item : layout) {
          for (int32_t r = 0; r < item.repeat && taken < count; ++r) {
            if (item.kind == LayoutItem::Kind::IntegerField) {
              values.emplace_back(integers[random() % std::size(integers)]);
            } else if (item.kind == LayoutItem::Kind::FixedField) {
              values.emplace_back(reals[random() % std::size(reals)]);
            } else {
              // Blanks and literals take no value: leave the repeat loop without raising taken, so
              // that count limits fields alone.
              break;
            }
            ++taken;
          }
        }
        std::string text(once.size(), '?');
        once.write(text.data(), values);
        EXPECT_EQ(std::vector<std::string>{text}, recordsOf(layout, values))
            << "layout of " << fieldCount << " fields, " << count << " values";
      }
    }
  }
}

TEST(RecordTemplate, RefusesLayoutsOfMoreThanOneRecord) {
  // The break after the field opens a second record even though the single value fits in the
  // first; in the other layout it is the second value that does so.
  const std::vector<LayoutItem> broken = {Item::integerField(3), Item::recordBreak()};
  const std::vector<LayoutItem> restarted = {Item::integerField(3)};
  EXPECT_THROW(RecordTemplate(broken, 1), std::invalid_argument);
  EXPECT_THROW(RecordTemplate(restarted, 2), std::invalid_argument);
}

}  // namespace
}  // namespace cokmap
