// Parameters the program takes without a word.

#include <cmath>
#include <map>
#include <optional>

#include "check/check.h"
#include "model/variogram_model.h"

namespace cokmap::check {

using findings::deckNumber;
using findings::Finding;
using findings::FindingCode;
using findings::Findings;
using findings::Severity;

namespace {

// Names a pair the same way in every finding: pairName(1, 2) gives "pair (1,2)".
std::string pairName(int32_t i, int32_t j) {
  return "pair (" + std::to_string(i) + "," + std::to_string(j) + ")";
}

// True only when every field is exactly 0; one nonzero field, even an ANGLE alone, sends the entry
// on to the detailed checks.
bool allZero(const VariogramParams& p) {
  return p.model == 0 && p.nugget == 0 && p.sill == 0 && p.range == 0 && p.angle == 0 &&
         p.ratio == 0 && p.influence == 0;
}

// The checks that apply to variables and pair sums alike.
void checkEntry(const VariogramParams& p, const std::string& who, bool isVariable, int32_t line,
                Findings& findings, int32_t variable, std::pair<int32_t, int32_t> pair) {
  // The severity of the catalogue entry, unless it depends on the entry.
  auto add = [&](FindingCode code, std::string message,
                 std::optional<std::string> advice = std::nullopt,
                 std::optional<Severity> severity = std::nullopt) {
    // A severity passed by the caller wins over the catalogue's; without one the code's own entry
    // decides. `who` goes in front here, so the messages below start with the fault itself.
    Finding& f = findings.add(severity.value_or(code.entry().severity), code, who + ": " + message,
                              std::move(advice));
    f.line = line;
    // One of these two is a placeholder: a variable's entry comes with pair (0,0), a pair's entry
    // with variable 0.
    f.variable = variable;
    f.pair = pair;
    return &f;
  };
  // The checks below go by this shape and not by the raw code, so an entry with an unknown code is
  // still judged as the model it acts as.
  const VariogramModel shape = modelOf(p.model);
  // The entry's advice lists the model catalogue's codes (a test holds the
  // two together).
  if (!isKnownModelCode(p.model))
    add("model-code", "MODEL " + std::to_string(p.model) + " is not a model code and acts as " +
                          std::string(modelEntry(p.model).name));
  if (shape != VariogramModel::Spherical && p.range == 0) {
    add("zero-range-fault",
        "a " + std::string(modelEntry(shape).name) +
            " model with RANGE 0: the run will stop with a floating-point fault at the first "
            "system",
        "give the RANGE, the distance at which the variogram reaches (about) its sill");
    // The sill and nugget are not looked at: the run stops at the first system whatever they hold.
    return;
  }
  // Written as !(range > 0) so that a NaN range is caught too; range <= 0 would be false for it.
  if (shape == VariogramModel::Spherical && !(p.range > 0)) {
    // The pair entry describes the sum of two variables, so the cross-covariance is (C_sum - C_i -
    // C_j) / 2. With C_sum 0, C_i 2 and C_j 4 it is -3: wrong but still computable, hence a
    // warning, whereas a variable without covariance makes its systems singular and is an error.
    add("spherical-range",
        "a Spherical model with RANGE " + deckNumber(p.range) +
            ": every covariance of this entry is 0" +
            (isVariable ? ", so every system of this variable is singular"
                        : ", so the cross-covariance is -(C_i + C_j) / 2 at every lag"),
        "give a positive RANGE", isVariable ? Severity::Error : Severity::Warning);
    // With every covariance 0, findings on the sill and nugget would add nothing.
    return;
  }
  // The else keeps one cause to one finding: SILL -1 with NUGGET 0 is reported as a negative sill
  // only, although the nugget is also above it. SILL 5 with NUGGET 7 reaches the second branch,
  // with a structured part of -2.
  if (p.sill < 0)
    add("negative-sill", "SILL " + deckNumber(p.sill) + " is negative",
        "a sill is a variance: give a positive SILL (the total sill, nugget included)");
  else if (p.nugget > p.sill)
    add("nugget-above-sill",
        "NUGGET " + deckNumber(p.nugget) + " is larger than SILL " + deckNumber(p.sill) +
            ": the structured part SILL - NUGGET is negative, so the variogram falls with the lag");
  // Stands apart from the chain above, so a negative nugget is reported beside a negative sill.
  if (p.nugget < 0) add("negative-nugget", "NUGGET " + deckNumber(p.nugget) + " is negative");
  // Reached only by entries with some other field set, such as a RANGE of 100, because
  // checkVariables reports all-zero entries itself and skips this function for them.
  if (isVariable && p.sill == 0 && p.nugget == 0)
    add("zero-sill", "SILL and NUGGET are 0: every covariance is 0");
}

// The switches of the control record.
void checkControlRecord(const RunOptions& o, int32_t control, Findings& findings) {
  if (!o.solve()) {
    Finding& f = findings.add(
        "art-off",
        "the ART switch is " + std::to_string(o.artSwitch) +
            ": the systems are never solved, so every estimate is 0 and every variance is "
            "meaningless");
    f.line = control;
  }
  if (!o.resultFiles()) {
    Finding& f = findings.add(
        "result-files-off",
        "the result-file switch is " + std::to_string(o.resultFileSwitch) +
            ": CONTOR.DAT, WEIGHT.DAT and VARI.DAT stay empty (the console report still has "
            "every node)");
    f.line = control;
  }
  // Both 0 and 1 are plain settings and pass in silence; a 2, which could be meant as "on", is
  // reported because it acts as off.
  if (o.undersampledSwitch != 0 && o.undersampledSwitch != 1) {
    Finding& f = findings.add("undersampled-switch",
                              "the undersampled switch is " + std::to_string(o.undersampledSwitch) +
                                  ": only exactly 1 turns it on, so zero values are ordinary data");
    f.line = control;
  }
}

// The grid record: its size and its increments.
void checkGridRecord(const GridSpec& g, int32_t grid, Findings& findings) {
  // One count at or below 0 is enough: 20 rows by 0 columns has no node. The increments are still
  // checked afterwards.
  if (g.rowCount <= 0 || g.columnCount <= 0) {
    Finding& f = findings.add("empty-grid",
                              "the grid has " + std::to_string(g.rowCount) + " rows and " +
                                  std::to_string(g.columnCount) + " columns: no node is estimated",
                              "give positive numbers of rows and columns (the first two values)");
    f.line = grid;
  }
  // Zero is tested first, so increments of 0 and -5 give the zero finding alone.
  if (g.incrementX == 0 || g.incrementY == 0) {
    Finding& f = findings.add("zero-increment",
                              "an increment of the grid is 0: its nodes fall on one line or point");
    f.line = grid;
  } else if (g.incrementX < 0 || g.incrementY < 0) {
    Finding& f =
        findings.add("negative-increment",
                     "a negative increment: the grid lies beyond the maximum coordinate it names");
    f.line = grid;
  }
}

// Records given twice leave another entry without one.
void checkRepeatedRecords(const DeckLayout& layout, Findings& findings) {
  // Groups the first line of each record by the entry it fills. The maps are ordered, so the
  // findings come out by ascending variable and pair, whatever the order of the records.
  std::map<int32_t, std::vector<int32_t>> variogramLines;
  std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> pairLines;
  for (const RecordMap& r : layout.records) {
    if (r.kind == DeckRecord::Variogram)
      variogramLines[static_cast<int32_t>(r.value(0))].push_back(r.firstLine());
    if (r.kind == DeckRecord::Pair)
      pairLines[{static_cast<int32_t>(r.value(0)), static_cast<int32_t>(r.value(1))}].push_back(
          r.firstLine());
  }
  for (const auto& [k, lines] : variogramLines)
    if (lines.size() > 1) {
      Finding& f = findings.add("record-repeated",
                                "variogram records for variable " + std::to_string(k) +
                                    " at lines " + std::to_string(lines[0]) + " and " +
                                    std::to_string(lines[1]) + ": the later replaces the earlier",
                                "check the K of each variogram record");
      // The finding points at the second record, while its message names the first one too.
      f.line = lines[1];
      f.variable = k;
    }
  for (const auto& [ij, lines] : pairLines)
    if (lines.size() > 1) {
      Finding& f = findings.add("record-repeated",
                                pairName(ij.first, ij.second) + " has records at lines " +
                                    std::to_string(lines[0]) + " and " + std::to_string(lines[1]) +
                                    ": the later replaces the earlier",
                                "check the I and J of each pair record");
      f.line = lines[1];
      f.pair = ij;
    }
}

// Each variable's variogram entry, with what the program makes of its
// Linear influence and its anisotropy.
void checkVariables(const InputDeck& deck, const DeckLayout& layout, Findings& findings) {
  const int32_t nv = deck.variableCount();
  // Variable 1 is the reference for the anisotropy test at the end of the loop, since all
  // covariances use its ANGLE and RATIO.
  const VariogramParams& first = deck.variogram(1);
  for (int32_t k = 1; k <= nv; ++k) {
    const VariogramParams& p = deck.variogram(k);
    const int32_t line = layout.variogramLine(k);
    const std::string who = "variable " + std::to_string(k);
    if (line == 0 || allZero(p)) {
      Finding& f =
          findings.add("entry-left-zero",
                       who + ": " +
                           (line == 0 ? "no variogram record fills this entry"
                                      : "the variogram record is all zeros") +
                           ", so every covariance of the variable is 0",
                       "give one variogram record per variable, K from 1 to " + std::to_string(nv));
      f.line = line;
      f.variable = k;
      continue;
    }
    checkEntry(p, who, true, line, findings, k, {0, 0});
    const VariogramModel shape = modelOf(p.model);
    auto add = [&](FindingCode code, std::string message,
                   std::optional<std::string> advice = std::nullopt) {
      Finding& f = findings.add(code, who + ": " + message, std::move(advice));
      f.line = line;
      f.variable = k;
      return &f;
    };
    // A Linear entry with RANGE 0 has already been reported by checkEntry, and the formula in this
    // message would divide by it. With SILL 10, NUGGET 2 and RANGE 100, C(50) is 8 - 4 = 4 and
    // C(150) is 8 - 12 = -4.
    if (shape == VariogramModel::Linear && p.range != 0) {
      add("linear-model",
          "the Linear model has no covariance: the variogram grows without bound, and the "
          "program's C(h) = SILL - NUGGET - (SILL - NUGGET) h / RANGE turns negative beyond "
          "RANGE " +
              deckNumber(p.range) +
              "; the systems stay sound only through their unbiasedness conditions, and the set "
              "is judged on its slopes");
      // The deck entry already holds the replaced influence, so the written one has to come from
      // the record itself, where value 0 is K and value 7 the INFLUENCE. With RANGE 100 the entry
      // holds about 45, and a record that says 60 is reported.
      for (const RecordMap& r : layout.records)
        if (r.kind == DeckRecord::Variogram && static_cast<int32_t>(r.value(0)) == k &&
            r.value(7) != p.influence)
          add("linear-influence", "the INFLUENCE " + deckNumber(r.value(7)) +
                                      " written for a Linear variable is replaced by "
                                      "0.45 x RANGE = " +
                                      deckNumber(p.influence));
    }
    // Only variable 1's ratio enters the covariances, so only there does the message add that the
    // systems become singular.
    if (p.ratio == 0)
      add("zero-ratio",
          "RATIO 0: distances count only along the ANGLE direction, so points on one line across "
          "it are at distance 0" +
              std::string(k == 1 ? " and make the systems singular" : ""));
    // NaN needs its own test because NaN <= 0 is false.
    if (p.influence <= 0 || std::isnan(p.influence))
      add("no-influence", "INFLUENCE " + deckNumber(p.influence) +
                              ": no point is ever eligible, every node is skipped");
    // Either field differing from variable 1 is enough: with RATIO 0.5 there and 1 here, equal
    // angles do not prevent the finding. RATIO 0 is left out because it has its own finding above.
    if (k > 1 && (p.angle != first.angle || p.ratio != first.ratio) && p.ratio != 0)
      add("anisotropy-unused",
          "ANGLE " + deckNumber(p.angle) + " and RATIO " + deckNumber(p.ratio) +
              " only shape this variable's search ellipse: every covariance, of every variable, "
              "uses variable 1's ANGLE " +
              deckNumber(first.angle) + " and RATIO " + deckNumber(first.ratio),
          "give every variable variable 1's anisotropy, or put the most anisotropic variable "
          "first");
  }
}

// Each pair's entry, with its fields the systems never use.
void checkPairs(const InputDeck& deck, const DeckLayout& layout, Findings& findings) {
  const int32_t nv = deck.variableCount();
  const VariogramParams& first = deck.variogram(1);
  // Visits each pair once with I < J: three variables give (1,2), (1,3) and (2,3), and a single
  // variable gives none.
  for (int32_t i = 1; i <= nv; ++i)
    for (int32_t j = i + 1; j <= nv; ++j) {
      const VariogramParams& p = deck.crossVariogram(pairSlot(i, j, nv));
      const int32_t line = layout.pairLine(i, j);
      const std::string who = pairName(i, j);
      // As for the variables, an empty entry gets this one finding and skips the rest.
      if (line == 0 || allZero(p)) {
        Finding& f = findings.add(
            "entry-left-zero",
            who + ": " +
                (line == 0 ? "no pair record fills this entry" : "the pair record is all zeros") +
                ", so the pair's cross-covariance is -(C_i + C_j) / 2",
            "give one pair record for each pair I < J, with the variogram of the sum of the two");
        f.line = line;
        f.pair = {i, j};
        continue;
      }
      checkEntry(p, who, false, line, findings, 0, {i, j});
      bool influenceKnown = p.influence == 0;
      for (int32_t k = 1; k <= nv; ++k)
        influenceKnown = influenceKnown || p.influence == deck.variogram(k).influence;
      // ANGLE 0 and RATIO 0 or 1 are taken as fields left at a neutral value, so they are not
      // reported even where variable 1 differs.
      const bool angleUnused = p.angle != 0 && p.angle != first.angle;
      const bool ratioUnused = p.ratio != 0 && p.ratio != 1 && p.ratio != first.ratio;
      if (angleUnused || ratioUnused || !influenceKnown) {
        // Lists just the fields that triggered the finding, with a comma only between them, as in
        // "ANGLE 30, INFLUENCE 60".
        std::string fields;
        if (angleUnused) fields += "ANGLE " + deckNumber(p.angle);
        if (ratioUnused)
          fields += std::string(fields.empty() ? "" : ", ") + "RATIO " + deckNumber(p.ratio);
        if (!influenceKnown)
          fields +=
              std::string(fields.empty() ? "" : ", ") + "INFLUENCE " + deckNumber(p.influence);
        Finding& f = findings.add(
            "pair-fields-unused",
            who + ": " + fields +
                " have no effect: the systems use variable 1's anisotropy, and neighbours are "
                "chosen by the variables' influences",
            "to change the anisotropy or the search, change variable 1's or the variables' "
            "records");
        f.line = line;
        f.pair = {i, j};
      }
    }
}

}  // namespace

// The groups run in this order whatever the earlier ones find, so a deck with an empty grid still
// has its variograms judged. The deck supplies the values in force, the layout the lines and the
// records as written.
void checkParameters(const InputDeck& deck, const DeckLayout& layout, Findings& findings) {
  checkControlRecord(deck.options, layout.controlLine(), findings);
  checkGridRecord(deck.grid, layout.gridLine(), findings);
  checkRepeatedRecords(layout, findings);
  checkVariables(deck, layout, findings);
  checkPairs(deck, layout, findings);
}

}  // namespace cokmap::check
