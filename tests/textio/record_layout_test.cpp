/*
 * Runs small layouts through formatRecords and compares the complete list of records it hands
 * back. Each table row pairs a layout with the values to print and the exact text expected, so
 * padding, empty records and the point where the walk stops all count. A helper collects the
 * records of one request, and a single loop feeds it the rows, which share no state.
 */
#include "textio/record_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cokmap {
namespace {

using Item = LayoutItem;

std::vector<std::string> recordsOf(std::vector<LayoutItem> layout, std::vector<FieldValue> values) {
  std::vector<std::string> records;
  // Starts non-empty on purpose: no expected record contains this text, so a formatRecords that
  // appended to old scratch contents would fail the rows.
  std::string scratch = "left over from an earlier request";
  // The callback gets a view that does not own its characters, so each record is copied into a
  // string before the callback returns.
  formatRecords(layout, values, scratch,
                [&records](std::string_view record) { records.emplace_back(record); });
  return records;
}

struct LayoutCase {
  const char* name;
  // Field arguments are width, then decimals for fixed-point, then an optional repeat:
  // integerField(3, 4) given 1 and 2 writes "  1  2" and stops at the third repeat.
  std::vector<LayoutItem> layout;
  // The value's type need not match its field: -3.7f in integerField(3) comes out as " -3", cut
  // toward zero.
  std::vector<FieldValue> values;
  // One string per record, in order; an empty string is a record without text, not a missing one.
  std::vector<std::string> expected;
};

TEST(FormatRecords, WalksTheLayout) {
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
    // Comparing whole vectors also catches a missing or surplus record.
    EXPECT_EQ(recordsOf(c.layout, c.values), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace cokmap
