/*
 * Turns the text of a shard's row range into numbers and holds them against the grid. The work is
 * in two steps because the text can be judged at once, while the row count is known only after the
 * deck has been read. Both steps fail with the same kind of read error, so a caller gets either a
 * usable range or an exception.
 */
#include "app/row_range.h"

#include <charconv>
#include <string>

#include "core/run_error.h"

namespace cokmap {
namespace {

RunError rowError(int32_t number, const std::string& description) {
  return RunError(number, Statement::Read, rowRangeVariable, description);
}

std::string rangeText(RowRange rows) {
  return std::to_string(rows.first) + "-" + std::to_string(rows.last);
}

// A row number: decimal digits only (no sign, no blanks), within int32.
bool parseRow(std::string_view text, int32_t& row, bool& tooLarge) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  // from_chars accepts a minus sign, hence the digit test before it. On overflow it leaves row
  // unchanged and reports out of range, which is kept apart from malformed text.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), row);
  tooLarge = error == std::errc::result_out_of_range;
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

RowRange parseRowRange(std::string_view text) {
  const std::string quoted = "'" + std::string(text) + "'";
  const std::size_t dash = text.find('-');
  RowRange rows;
  bool firstTooLarge = false;
  bool lastTooLarge = false;
  const bool firstRead =
      dash != std::string_view::npos && parseRow(text.substr(0, dash), rows.first, firstTooLarge);
  const bool lastRead =
      dash != std::string_view::npos && parseRow(text.substr(dash + 1), rows.last, lastTooLarge);
  // Tested before the malformed case because parseRow also returns false on overflow: 1-2147483648
  // has to give 6100, not 6101.
  if (firstTooLarge || lastTooLarge)
    throw rowError(6100, "row range " + quoted + " has a row number above 2147483647");
  if (!firstRead || !lastRead)
    throw rowError(6101, "row range " + quoted + " is not FIRST-LAST (1-based rows, inclusive)");
  if (rows.first < 1) throw rowError(6100, "row range " + rangeText(rows) + " starts before row 1");
  if (rows.last < rows.first)
    throw rowError(6100, "row range " + rangeText(rows) + " ends before it begins");
  return rows;
}

void checkRowRange(RowRange rows, int32_t rowCount) {
  if (rows.everyRow()) return;
  if (rowCount < 1)
    throw rowError(6100,
                   "row range " + rangeText(rows) + " is outside the grid, which has no rows");
  // Testing the end is enough, since parseRowRange has ensured 1 <= first <= last. Rows 3-12 of a
  // 10-row grid are refused, not cut to 3-10.
  if (rows.last > rowCount)
    throw rowError(6100, "row range " + rangeText(rows) + " ends after the grid's last row, " +
                             std::to_string(rowCount));
}

}  // namespace cokmap
