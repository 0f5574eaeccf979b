/*
 * Keeps the findings as compile-time data and turns a code written in a call into a checked
 * position among them. The entries and their strings have static storage, so they can be passed on
 * by reference or view with no question of ownership. findingCatalogue gives the whole table to
 * code that lists it, while FindingCode searches it during compilation and later gives back one
 * entry by its index. The text functions declared at the end read the same entries, so a changed
 * severity or wording reaches the listing without a second edit, and the table's order is the
 * listing's order.
 */
#pragma once
// The catalogue of the check's findings: one entry per code, with its
// severity, what it means in one line and how to mend it. A finding is made
// from its entry (Findings::add takes a FindingCode, which only a code of
// this table can be, checked when the program is compiled); the option
// --list-findings prints the table, and the manual page lists every code.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace cokmap::findings {

// The order is part of the meaning: the values run 0, 1, 2 from the gravest to the mildest, and
// severityRange counts upwards through them. An entry from Error to Note therefore also covers
// Warning, as "missing-samples" and "neighbourhood" do. An enumerator put in between would appear
// in the text of every range that spans it, and reversing the order would leave the ranges with
// their first word alone.
enum class Severity { Error, Warning, Note };

// A plain aggregate, filled by position in the table, so the order of the fields must match the
// order of the values in every row. The two severities share a type, and the compiler cannot tell
// them apart if they change places. The table's array states its length: a new row needs that
// number raised by one, or the initializer does not compile, while a number larger than the rows
// would add blank entries at the end, which the listing would print too.
struct FindingEntry {
  // The key by which a finding is looked up, compared exactly, letter case and hyphens included.
  // It must be unique, since the search stops at the first match and a second entry of the same
  // code could not be reached through FindingCode. Its length also shapes the listing: the
  // longest, "data-covariance-indefinite", has 26 characters, so severities start after 28 columns
  // and the "mend:" lines are indented by 28. A longer code would shift both for all entries.
  std::string_view code;
  // The severity the finding has; a finding whose weight depends on how
  // much of the deck it touches ranges from `severity` down to `mildest`.
  Severity severity;
  // Equal to `severity` when the weight is fixed, and otherwise later in the enumeration, not
  // earlier. For "spherical-range" the pair is Error and Warning: an error for a variable, a
  // warning for a pair of variables. The entry gives just the two ends; which severity a
  // particular finding gets within them is not decided here.
  Severity mildest;
  // Printed after the severities on the same line and not wrapped, so it must hold no line break.
  // A long text is written as several adjacent literals which the compiler joins with nothing
  // between them: the space between two words has to stand inside one of the quotes, as at the end
  // of the first part of "duplicate-points".
  std::string_view meaning;  // what it says, in one line
  // May be empty for a finding that asks for no change; findingListing then writes no "mend:" line
  // for the entry. Otherwise it gets a line of its own below the meaning, so the same rule holds
  // as there: no line break inside, and a space within the quotes where two literals meet.
  std::string_view mend;     // how to mend the deck, in one line
};

// Grouped as the manual page groups them: the deck's shape, parameters the
// program takes without a word, the model of coregionalization, the data,
// the neighbourhood and the grid.
inline constexpr std::array<FindingEntry, 64> findingTable{{
    // The deck's shape.
    {"deck-unreadable", Severity::Error, Severity::Error,
     "the program cannot read the deck; the findings after it say what looks wrong there",
     "see the findings after it, mend what they name and check again"},
    {"byte-order-mark", Severity::Error, Severity::Error,
     "the deck starts with a byte-order mark, which the reader takes as part of the first value",
     "save the deck as plain ASCII text (UTF-8 without BOM)"},
    {"header-line", Severity::Error, Severity::Error,
     "a line of words where a record was due: a deck has no header lines",
     "delete the line, or move the words after the last value of a record"},
    {"decimal-comma", Severity::Error, Severity::Error,
     "a number written with a decimal comma, which the reader takes as two values",
     "write decimals with a point (21.32)"},
    {"record-layout", Severity::Error, Severity::Error,
     "the reader stopped in a variogram or pair record: one is missing or one too many",
     "give NV variogram records and NV (NV - 1) / 2 pair records"},
    {"no-terminator", Severity::Error, Severity::Error,
     "the deck ends before its terminator record",
     "close the data with a record whose Y and X are 0"},
    {"extra-values", Severity::Error, Severity::Warning,
     "a line holds more values than its record takes, and the reader skips the rest",
     "give each record exactly its values (an error on data lines, a warning before them)"},
    {"sample-number-column", Severity::Error, Severity::Error,
     "every data line starts with a count 1, 2, 3 ...: a sample-number column read as a variable",
     "remove the sample-number column"},
    {"pair-record-as-data", Severity::Error, Severity::Error,
     "a pair record beyond those the variable count takes is read as the first data point",
     "delete the surplus pair record, or correct the variable count"},
    {"variogram-record-as-data", Severity::Error, Severity::Error,
     "a variogram record beyond those the variable count takes is read as the first data point",
     "delete the surplus variogram record, or correct the variable count"},
    {"missing-values", Severity::Error, Severity::Error,
     "a data record takes values from the next line: a value is missing on its own line",
     "give every data line its NV values, then Y, then X"},
    {"record-over-lines", Severity::Warning, Severity::Warning,
     "a record before the data takes its values from more than one line",
     "give the record all its values on one line"},
    {"after-terminator", Severity::Warning, Severity::Warning,
     "lines with numbers after the terminator record, which are never read",
     "a point at Y = 0 and X = 0 ends the data: move it, or shift the coordinates"},
    // Parameters the program takes without a word.
    {"art-off", Severity::Error, Severity::Error,
     "the ART switch is not 1: no system is solved and every estimate is 0",
     "set the fourth value of the control record to 1"},
    {"result-files-off", Severity::Note, Severity::Note,
     "the result-file switch is not 1: CONTOR.DAT, WEIGHT.DAT and VARI.DAT stay empty",
     "set the third value of the control record to 1 for the result files"},
    {"undersampled-switch", Severity::Note, Severity::Note,
     "the undersampled switch is neither 0 nor 1: only 1 makes zero values missing",
     "write 1 if zeros mark missing samples, else 0"},
    {"empty-grid", Severity::Error, Severity::Error,
     "the grid has no rows or no columns: no node is estimated",
     "give positive numbers of rows and columns"},
    {"zero-increment", Severity::Error, Severity::Error,
     "an increment of the grid is 0: its nodes fall on one line or one point",
     "give the cell sizes, increment on X before increment on Y"},
    {"negative-increment", Severity::Warning, Severity::Warning,
     "a negative increment: the grid lies beyond the maximum coordinate it names",
     "give positive increments; the maxima are the grid's north-east corner"},
    {"record-repeated", Severity::Warning, Severity::Warning,
     "two records for one variable or one pair: the later replaces the earlier",
     "check the K of each variogram record and the I and J of each pair record"},
    {"entry-left-zero", Severity::Error, Severity::Error,
     "a variable or pair has no record, or an all-zero one: its covariances are 0",
     "give one variogram record per variable and one pair record per pair I < J"},
    {"model-code", Severity::Note, Severity::Note,
     "a MODEL other than 1, 2 or 3, which acts as Spherical",
     "write 1 for Spherical, 2 for Gaussian, 3 for Linear"},
    {"zero-range-fault", Severity::Error, Severity::Error,
     "a Gaussian or Linear model with RANGE 0: the run stops with a floating-point fault",
     "give the RANGE at which the variogram reaches (about) its sill"},
    {"spherical-range", Severity::Error, Severity::Warning,
     "a Spherical model with RANGE 0 or below: every covariance of the entry is 0",
     "give a positive RANGE (an error for a variable, a warning for a pair)"},
    {"negative-sill", Severity::Error, Severity::Error, "a negative SILL",
     "give a positive SILL, the total sill with the nugget included"},
    {"nugget-above-sill", Severity::Error, Severity::Error,
     "NUGGET above SILL: the variogram falls with the lag",
     "SILL is the total sill, nugget included: give SILL >= NUGGET"},
    {"negative-nugget", Severity::Error, Severity::Error, "a negative NUGGET",
     "give a NUGGET of 0 or more"},
    {"zero-sill", Severity::Error, Severity::Error,
     "a variable's SILL and NUGGET are 0: every covariance is 0", "give the variable's sill"},
    {"linear-model", Severity::Warning, Severity::Warning,
     "the Linear model has no covariance: the set is judged on its slopes",
     "use a bounded model (Spherical or Gaussian) when the variogram levels off"},
    {"linear-influence", Severity::Note, Severity::Note,
     "the INFLUENCE written for a Linear variable is replaced by 0.45 x RANGE",
     "set RANGE so that 0.45 x RANGE is the search distance wanted"},
    {"zero-ratio", Severity::Warning, Severity::Warning,
     "RATIO 0: distances count only along the ANGLE direction", "RATIO 1 is no anisotropy"},
    {"no-influence", Severity::Error, Severity::Error,
     "INFLUENCE 0 or below: no point is ever eligible and every node is skipped",
     "give the search distance in coordinate units"},
    {"anisotropy-unused", Severity::Note, Severity::Note,
     "a variable's ANGLE and RATIO shape only its search: every covariance uses variable 1's",
     "give every variable variable 1's anisotropy, or put the most anisotropic first"},
    {"pair-fields-unused", Severity::Note, Severity::Note,
     "a pair record's ANGLE, RATIO or INFLUENCE has no effect",
     "change variable 1's or the variables' records to change the anisotropy or the search"},
    // The model of coregionalization.
    {"lmc-not-analysed", Severity::Note, Severity::Note,
     "the model of coregionalization is not analysed, for the errors above",
     "mend the errors above and check again"},
    {"cross-correlation", Severity::Error, Severity::Error,
     "a pair's zero-lag cross-correlation is beyond [-1, 1]",
     "the pair's SILL is the total sill of the sum of the two variables"},
    {"cross-correlation-value", Severity::Note, Severity::Note,
     "a pair's zero-lag cross-correlation, within [-1, 1]", ""},
    {"nugget-matrix", Severity::Error, Severity::Error,
     "the nugget matrix is not positive semi-definite",
     "see the pair findings for the NUGGET each pair would need"},
    {"nugget-matrix-valid", Severity::Note, Severity::Note,
     "the nugget matrix is positive semi-definite, and how close to its edge", ""},
    {"lmc-structured", Severity::Error, Severity::Error,
     "the structured part of the model of coregionalization is not positive semi-definite",
     "see the pair findings for the SILL each pair would need"},
    {"lmc-valid", Severity::Note, Severity::Note,
     "the structured part is positive semi-definite, how close to its edge and how it was judged",
     ""},
    {"lmc-pair-nugget", Severity::Error, Severity::Error,
     "a pair's NUGGET makes the nugget matrix invalid, and the interval it must lie in",
     "set the pair's NUGGET inside the interval"},
    {"lmc-pair-nugget-none", Severity::Note, Severity::Note,
     "no NUGGET of this pair alone makes the nugget matrix valid",
     "mend the other pairs' or the variables' nuggets"},
    {"lmc-pair-sill", Severity::Error, Severity::Error,
     "a pair's SILL makes the set invalid, and the interval it must lie in",
     "refit the variogram of the sum of the two variables, or set SILL inside the interval"},
    {"lmc-pair-sill-none", Severity::Note, Severity::Note,
     "no SILL of this pair alone makes the structured part valid",
     "mend the other pairs' or the variables' sills"},
    {"data-covariance", Severity::Note, Severity::Note,
     "the eigenvalues of the covariance matrix of the data under the deck's models", ""},
    {"data-covariance-indefinite", Severity::Error, Severity::Error,
     "the covariance matrix of the data is not positive semi-definite",
     "mend the model of coregionalization (see its findings)"},
    {"data-covariance-singular", Severity::Warning, Severity::Warning,
     "the covariance matrix of the data is singular or nearly so",
     "merge points at one location; give a Gaussian model a small nugget"},
    {"node-systems", Severity::Error, Severity::Warning,
     "grid nodes whose covariance block is not positive definite",
     "mend the model of coregionalization and merge points at one location (a warning with a "
     "Linear model)"},
    {"node-variable-unsampled", Severity::Warning, Severity::Warning,
     "grid nodes none of whose kept neighbours has a sample of a variable: no estimate of it there",
     "let each variable keep its own nearest samples (--per-variable N), sample the variable "
     "among the nearest points everywhere, use fewer variables, or keep the grid where it is "
     "sampled"},
    // The data.
    {"no-data", Severity::Error, Severity::Error, "the deck holds no data point",
     "data records come after the pair records: values, then Y, then X"},
    {"many-points", Severity::Note, Severity::Note,
     "more than the 500 data points the program's tables were sized for", ""},
    {"duplicate-points", Severity::Error, Severity::Error,
     "points at one location, one finding per location: every system that takes two of them is "
     "singular",
     "make the deck with cokmap-deck --duplicates mean, first or last, or a deck per survey when "
     "they are repeat surveys"},
    {"close-points", Severity::Warning, Severity::Warning,
     "points closer than 0.001 of the shortest range: systems that take both are nearly singular",
     "merge them, or add a nugget"},
    {"xy-swapped", Severity::Error, Severity::Warning,
     "points outside the grid would lie inside it with X and Y swapped",
     "write Y before X in the data records (an error when nearly every point is outside)"},
    {"point-out-of-reach", Severity::Warning, Severity::Warning,
     "points farther from every grid node than the search reaches, never used",
     "check their coordinates (Y before X) and the grid record"},
    {"missing-samples", Severity::Error, Severity::Note,
     "a variable's zero values, treated as missing in the undersampled case",
     "give the variable's samples (an error when every value is 0)"},
    {"field-too-wide", Severity::Warning, Severity::Warning,
     "values or sills too wide for the program's fixed fields of three decimals: asterisks",
     "divide the variable by the power of ten the finding names before making the deck"},
    {"zero-values", Severity::Warning, Severity::Warning,
     "exact zeros in a deck that is not undersampled: they are ordinary data",
     "turn the undersampled switch on if zeros mark missing samples"},
    {"far-values", Severity::Warning, Severity::Warning,
     "values far outside the rest of a variable's (beyond ten interquartile ranges from the "
     "quartiles): often a code for a missing sample, taken as data",
     "if they mark missing samples, make the deck with cokmap-deck --nodata CODE; else check "
     "them"},
    // The neighbourhood and the grid.
    {"neighbourhood", Severity::Error, Severity::Note,
     "how many nodes are skipped for fewer than 3 eligible points and how many keep the nearest "
     "10",
     "widen the INFLUENCE, or move the grid over the data (an error when every node is skipped, "
     "a warning when most are)"},
    {"influence-small", Severity::Warning, Severity::Warning,
     "an INFLUENCE hardly more than the spacing of the data: few nodes find 3 points",
     "an INFLUENCE of several data spacings, about the range, is usual"},
    {"neighbourhood-tie", Severity::Note, Severity::Note,
     "grid nodes whose 10th and 11th nearest points lie at one distance: the point order decides",
     "compare such nodes with another program only where the neighbourhoods agree"},
    {"influence-below-range", Severity::Note, Severity::Note,
     "an INFLUENCE much smaller than the RANGE: the systems leave out correlated points",
     "widen the INFLUENCE towards the RANGE"},
}};

// A view of the table, not a copy: it stays valid for the whole run, and its elements cannot be
// changed through it. The span's type does not carry the number of entries, so callers that loop
// over it need no edit when the table grows. Entries come in the order in which they are written
// above, grouped by subject and not sorted by code or severity.
inline std::span<const FindingEntry> findingCatalogue() { return findingTable; }

// A finding's code: only a code of the catalogue converts, checked when
// the program is compiled ("decimal-comma" in a call of Findings::add).
class FindingCode {
 public:
  // Left without `explicit` on purpose of use: a literal such as "decimal-comma" converts by
  // itself where a FindingCode is expected, here to index 3. Being consteval, it accepts constant
  // expressions alone, so a code put together at run time does not compile. Renaming a code in the
  // table therefore stops the build at each call that still uses the old name, which makes such a
  // rename easy to follow through.
  consteval FindingCode(const char* code) : index_(indexOf(code)) {}
  // Needs no range check: there is no default constructor, so index_ comes from a successful
  // search or from a copy of another FindingCode. The reference points into the static table and
  // not into this object, so it may be kept after the FindingCode is gone.
  const FindingEntry& entry() const { return findingTable[index_]; }

 private:
  // A linear search, whose cost falls on the compiler and not on the running program. Taking a
  // string_view makes the comparison one of text and length, where comparing two char pointers
  // would compare addresses. Whole codes must agree: "neighbourhood" gives 60 and is not confused
  // with "neighbourhood-tie" at 62.
  static consteval std::size_t indexOf(std::string_view code) {
    // Counts from 0 in table order, so "deck-unreadable" is found at 0 in the first step and
    // "influence-below-range" at 63 in the last.
    for (std::size_t i = 0; i < findingTable.size(); ++i)
      if (findingTable[i].code == code) return i;
    // Reached when no entry matched. A throw cannot be part of a constant expression, so
    // evaluating it makes the compilation fail at the call that named the unknown code; no
    // exception is ever raised at run time, and there is nothing to catch. It also stands in for a
    // return value after the loop, so no index has to be reserved to mean "not found".
    throw "not a code of the finding catalogue";
  }
  // The position in findingTable, below its size. It shifts when entries are inserted or
  // reordered, so it holds within one build of the program; anything written out or compared
  // between builds should use the entry's code instead. Keeping the index and not the entry makes
  // the object as small as one std::size_t, cheap to pass by value.
  std::size_t index_;
};

// The severities an entry's findings can have: "error", "error or warning".
std::string severityRange(const FindingEntry& entry);

// The catalogue as the option --list-findings prints it: each code with its
// severities on one line, its meaning and how to mend it indented below.
std::string findingListing();

}  // namespace cokmap::findings
