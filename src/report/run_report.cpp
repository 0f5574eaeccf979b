/*
 * Writes the opening of the console report by pairing constant record layouts with lists of values
 * and handing both to writeRecords. A layout fixes the text, blanks and field widths; the values
 * carry no names, so they meet the fields purely by position. printReportHeader goes through the
 * deck once and shares one row layout between the two variogram tables, while printResultsHeading
 * stands apart so that its caller can choose the moment. Nothing is kept between calls, and the
 * deck is only read.
 */
#include "report/run_report.h"

#include <vector>

namespace cokmap {
namespace {

using L = LayoutItem;

// The layouts are laid out by hand, a line of source to a record of the
// report where it fits.
// clang-format off

// The leading "1" is the console's new-page control.
constexpr LayoutItem bannerLayout[] = {
    L::literal("1"), L::literal(" *******************"), L::blanks(10),
    L::literal(" CO-KRIGING PROGRAM"), L::blanks(10), L::literal(" ***************"),
    L::recordBreak(), L::recordBreak()};

constexpr LayoutItem undersampledLayout[] = {
    L::blanks(24), L::literal(" UNDERSAMPLED CASE"), L::recordBreak(), L::recordBreak()};

// Takes two integers, then four reals, with Y before X for the maxima but X before Y for the
// increments. Two reals swapped in the caller's list would still print, each under the other's
// label.
constexpr LayoutItem gridSummaryLayout[] = {
    L::blanks(24), L::literal(" NO OF ROWS IN KRIGED ARRAY = "), L::blanks(10), L::integerField(5),
    L::recordBreak(),
    L::blanks(24), L::literal(" NO OF COLS IN KRIGED ARRAY = "), L::blanks(10), L::integerField(5),
    L::recordBreak(),
    L::blanks(24), L::literal(" MAXIMUM Y COORDINATE       = "), L::blanks(5), L::fixedField(10, 3),
    L::recordBreak(),
    L::blanks(24), L::literal(" MAXIMUM X COORDINATE       = "), L::blanks(5), L::fixedField(10, 3),
    L::recordBreak(),
    L::blanks(24), L::literal(" INCREMENT ON X             = "), L::blanks(5), L::fixedField(10, 3),
    L::recordBreak(),
    L::blanks(24), L::literal(" INCREMENT ON Y             = "), L::blanks(5), L::fixedField(10, 3),
    L::recordBreak(), L::recordBreak()};

constexpr LayoutItem variableCountLayout[] = {
    L::blanks(24), L::literal(" A TOTAL OF "), L::integerField(2),
    L::literal(" VARIABLE(S) WILL BE ESTIMATED"), L::recordBreak(), L::recordBreak()};

// The labels follow the order of the values in printParameterRow, and their spacing is set by
// hand. A change of field width or order in parameterRowLayout therefore has to be carried into
// this heading and the cross-variogram one.
constexpr LayoutItem variogramHeadingLayout[] = {
    L::blanks(9), L::literal("********* VARIOGRAM AND CROSS-VARIOGRAM PARAMETERS"), L::blanks(4),
    L::literal("*******"), L::recordBreak(), L::recordBreak(),
    L::blanks(19), L::literal("SINGLE VARIABLE (VARIOGRAM) PARAMETERS"), L::recordBreak(),
    L::literal(" VARIABLE"), L::blanks(1), L::literal(" NUGGET"), L::blanks(5), L::literal("SILL"),
    L::blanks(7), L::literal("RANGE"), L::blanks(6), L::literal("ANGLE"), L::blanks(6),
    L::literal(" RATIO"), L::blanks(5), L::literal(" INFLUENCE"), L::blanks(1), L::literal("  MODEL"),
    L::recordBreak()};

// Unlike the single-variable heading, "RATIO" has no leading blank here and
// "MODEL" three; both headings are printed as they always were.
constexpr LayoutItem crossVariogramHeadingLayout[] = {
    L::recordBreak(), L::recordBreak(),
    L::blanks(19), L::literal(" INTER-VARIABLE (CROSS-VARIOGRAM) PARAMETERS"), L::recordBreak(),
    L::literal(" VARIABLE"), L::blanks(1), L::literal(" NUGGET"), L::blanks(5), L::literal("SILL"),
    L::blanks(7), L::literal("RANGE"), L::blanks(6), L::literal("ANGLE"), L::blanks(6),
    L::literal("RATIO"), L::blanks(5), L::literal(" INFLUENCE"), L::blanks(1), L::literal("   MODEL"),
    L::recordBreak()};

// Eight values fill a row: 5 columns for the number, six reals of 10 columns each, then 10 for the
// model, 75 columns in all.
constexpr LayoutItem parameterRowLayout[] = {
    L::integerField(5), L::fixedField(10, 3, 6), L::integerField(10)};

constexpr LayoutItem dataHeadingLayout[] = {
    L::recordBreak(), L::recordBreak(),
    L::blanks(29), L::literal(" ***  INPUT DATA  ***"), L::recordBreak(),
    L::blanks(9), L::literal(" X-COORD"), L::blanks(3), L::literal(" Y-COORD"), L::blanks(23),
    L::literal(" DATA VALUES"), L::recordBreak(), L::recordBreak()};

// X, Y and the NV values: the walk stops when the values run out.
constexpr LayoutItem dataRowLayout[] = {L::blanks(4), L::fixedField(10, 3, 7)};

constexpr LayoutItem resultsHeadingLayout[] = {
    L::recordBreak(), L::recordBreak(),
    L::blanks(19), L::literal(" **** ** ***   KRIGING RESULTS   *** ** ****"), L::recordBreak(),
    L::blanks(2), L::literal("ROW"), L::blanks(1), L::literal("COL"), L::blanks(4),
    L::literal("NORTH"), L::blanks(5), L::literal("WEST"), L::blanks(25),
    L::literal("DATA ESTIMATES"), L::blanks(6), L::literal(" VARIANCE"), L::recordBreak()};
// clang-format on

void printParameterRow(Channel& console, int32_t number, const VariogramParams& p) {
  writeRecords(console, parameterRowLayout,
               {number, p.nugget, p.sill, p.range, p.angle, p.ratio, p.influence, p.model});
}

}  // namespace

void printReportHeader(Channel& console, const InputDeck& deck) {
  const int32_t nv = deck.variableCount();
  writeRecords(console, bannerLayout, {});
  if (deck.options.undersampled()) writeRecords(console, undersampledLayout, {});
  const GridSpec& grid = deck.grid;
  writeRecords(
      console, gridSummaryLayout,
      {grid.rowCount, grid.columnCount, grid.maxY, grid.maxX, grid.incrementX, grid.incrementY});
  writeRecords(console, variableCountLayout, {nv});

  writeRecords(console, variogramHeadingLayout, {});
  for (int32_t k = 1; k <= nv; ++k) printParameterRow(console, k, deck.variogram(k));
  // A single variable has no pair, so the whole cross table is left out, heading included. In this
  // table the number under VARIABLE is the slot of the pair, counted from 1 to pairCount, not a
  // variable's number.
  if (nv != 1) {
    writeRecords(console, crossVariogramHeadingLayout, {});
    for (int32_t slot = 1; slot <= deck.pairCount; ++slot)
      printParameterRow(console, slot, deck.crossVariogram(slot));
  }

  writeRecords(console, dataHeadingLayout, {});
  std::vector<FieldValue> row;
  for (const DataPoint& point : deck.points) {
    // assign drops the previous point's values while the vector's storage is reused. The row then
    // holds 2 + NV values: with NV = 3 it fills five of the seven fields, 4 + 5 * 10 = 54 columns.
    // Values are indexed from 0 here, unlike the variograms above, which count from 1.
    row.assign({point.x, point.y});
    for (int32_t k = 0; k < nv; ++k) row.emplace_back(point.values[k]);
    writeRecords(console, dataRowLayout, row);
  }
}

void printResultsHeading(Channel& console) { writeRecords(console, resultsHeadingLayout, {}); }

}  // namespace cokmap
