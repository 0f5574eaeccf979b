/*
 * Fills the plan's samples by narrowing one table in place. selectSamples takes the table from
 * memory or from readSamples, turns nodata values into missing ones, drops samples without a
 * value, then has resolveDuplicates merge or refuse shared locations. The counts per variable, the
 * warnings and the number checks come after that, so they see the merged samples. Failures leave
 * as a DeckError, by which time the plan may be partly filled.
 */
#include "deckmaker/sample_selection.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "companion/number_format.h"
#include "deckmaker/deck_error.h"
#include "deckmaker/unit_check.h"

namespace cokmap::deckmaker {
namespace {

std::string number(double value, int significant) {
  return companion::formatReal(value, significant);
}

// Gives text such as "(12.5, NA)" for the duplicate report.
std::string valuesText(const Sample& s) {
  std::string text = "(";
  for (std::size_t k = 0; k < s.values.size(); ++k) {
    if (k > 0) text += ", ";
    text += SampleTable::missing(s.values[k]) ? "NA" : number(s.values[k], 8);
  }
  return text + ")";
}

// Groups samples by their location as the deck holds it (32-bit reals):
// two samples the program cannot tell apart are duplicates.
void resolveDuplicates(SampleTable& table, DuplicateRule rule, std::vector<std::string>& report) {
  // Two X of 600000.01 and 600000.02 share a key when their Y agree, since 32-bit reals near
  // 600000 lie 0.0625 apart. Indices are appended in table order, so each group's front is its
  // earliest sample and its back the latest.
  std::map<std::pair<float, float>, std::vector<std::size_t>> groups;
  for (std::size_t p = 0; p < table.samples.size(); ++p)
    groups[{static_cast<float>(table.samples[p].x), static_cast<float>(table.samples[p].y)}]
        .push_back(p);
  std::vector<bool> dropped(table.samples.size(), false);
  std::vector<std::vector<std::size_t>> duplicates;
  for (auto& [where, members] : groups)
    if (members.size() > 1) duplicates.push_back(members);
  // The map yields groups by coordinate; sorting the index lists puts the report in the order of
  // each group's first sample.
  std::sort(duplicates.begin(), duplicates.end());
  for (const auto& members : duplicates) {
    const Sample& first = table.samples[members.front()];
    std::string line =
        "duplicate location (" + number(first.x, 10) + ", " + number(first.y, 10) + "):";
    for (std::size_t p : members)
      line += " " + table.samples[p].label + " " + valuesText(table.samples[p]);
    report.push_back(line);
    // Under Refuse the loop only gathers report lines, so the error thrown below can list every
    // duplicate location at once.
    if (rule == DuplicateRule::Refuse) continue;
    // The sample kept stands where the first one stood.
    if (rule == DuplicateRule::Last) {
      // Values and covariates move together, missing ones included; the coordinates stay those of
      // the first sample.
      table.samples[members.front()].values = table.samples[members.back()].values;
      table.samples[members.front()].covariates = table.samples[members.back()].covariates;
    }
    Sample& kept = table.samples[members.front()];
    if (rule == DuplicateRule::Mean) {
      // The variables' values and the covariates' alike.
      const auto mean = [&](auto field, std::size_t k) {
        // Missing entries count in neither sum nor divisor: 2, NA and 4 give 3. Writing the result
        // into the kept sample is harmless, because entry k is read for the whole group before it
        // is overwritten.
        double sum = 0;
        int count = 0;
        for (std::size_t p : members) {
          const double v = (table.samples[p].*field)[k];
          if (!SampleTable::missing(v)) {
            sum += v;
            ++count;
          }
        }
        // An entry missing in the whole group stays missing instead of becoming 0.
        return count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
      };
      for (std::size_t k = 0; k < kept.values.size(); ++k)
        kept.values[k] = mean(&Sample::values, k);
      for (std::size_t k = 0; k < kept.covariates.size(); ++k)
        kept.covariates[k] = mean(&Sample::covariates, k);
    }
    for (std::size_t m = 1; m < members.size(); ++m) {
      // The merged label names its origins, as in "row 3+row 7", whichever rule applied.
      kept.label += "+" + table.samples[members[m]].label;
      // Samples are only marked here, since erasing them now would shift the indices that later
      // groups hold.
      dropped[members[m]] = true;
    }
  }
  if (!duplicates.empty() && rule == DuplicateRule::Refuse) {
    std::string message = table.source + ": " + std::to_string(duplicates.size()) +
                          " location(s) hold more than one sample (the program cannot use two "
                          "samples at one place):";
    for (const auto& line : report) message += "\n  " + line;
    message +=
        "\nchoose how to resolve them: --duplicates mean (their mean), --duplicates first or "
        "--duplicates last (the first or the last in the source); samples of repeat surveys "
        "are better told apart: make a deck per survey from a source of its samples alone "
        "(ogr2ogr -where \"year = 1991\" survey.gpkg " +
        table.source + ")";
    throw DeckError(message);
  }
  std::vector<Sample> kept;
  for (std::size_t p = 0; p < table.samples.size(); ++p)
    if (!dropped[p]) kept.push_back(std::move(table.samples[p]));
  table.samples = std::move(kept);
}

}  // namespace

// Every sample must hold at least nv values, and the table nv names, because both are indexed
// directly.
void selectSamples(const DeckOptions& options, int nv, DeckPlan& plan) {
  if (options.samples) {
    // Samples in memory carry their covariates (SampleTable::covariateFields).
    plan.samples = *options.samples;
  } else {
    // The drift's covariates are read where the samples carry them.
    SampleSource source = options.source;
    for (const variants::DriftTerm& covariate : options.drift.covariates())
      source.covariateFields.push_back(covariate.name);
    plan.samples = readSamples(source, options.stopRequest);
  }
  SampleTable& table = plan.samples;
  if (!options.crs.empty()) table.crs = deckCrsText(options.crs, table.crs, plan.crsNote);
  // Must precede the filter and the merging: a sample holding nothing but nodata is then dropped,
  // and a mean leaves nodata values out.
  plan.nodataCounts = applyNodata(table, options.nodata);

  // Samples that carry none of the variables add nothing to any system.
  {
    // Done before duplicates are sought, so an empty sample sharing a location with a measured one
    // does not count as its duplicate.
    std::vector<Sample> kept;
    for (auto& s : table.samples)
      if (std::any_of(s.values.begin(), s.values.end(),
                      [](double v) { return !SampleTable::missing(v); }))
        kept.push_back(std::move(s));
    table.samples = std::move(kept);
  }
  resolveDuplicates(table, options.duplicates, plan.duplicateReport);
  // Counted after merging: four samples of which two share a location make three, which is enough.
  if (table.samples.size() < 3)
    throw DeckError(table.source + ": " + std::to_string(table.samples.size()) +
                    " sample(s) with values; at least 3 are needed");

  std::string why;  // what makes the deck undersampled
  for (int k = 0; k < nv; ++k) {
    int count = 0;
    for (const auto& s : table.samples) count += !SampleTable::missing(s.values[k]);
    if (count < 3)
      throw DeckError(table.source + ": variable " + table.names[k] + " has " +
                      std::to_string(count) + " value(s); at least 3 are needed");
    // With 10 samples and 8 values, 2 are missing; a single gap in one variable is enough to mark
    // the whole deck undersampled.
    const int missing = static_cast<int>(table.samples.size()) - count;
    if (missing > 0) {
      plan.undersampled = true;
      why += (why.empty() ? "" : ", ") + table.names[k] + " misses " + std::to_string(missing) +
             (missing == 1 ? " value" : " values");
    }
  }
  // Runs as a second loop because the refusal text receives why, which is complete only once all
  // variables have been counted.
  if (plan.undersampled)
    for (int k = 0; k < nv; ++k)
      if (const auto refusal = zeroRefusal(table, k, {options.nodata, plan.nodataCounts}, why))
        throw DeckError(*refusal);
  plan.sampleWarnings = unitWarnings(table);
  for (std::string& line :
       missingCodeWarnings(table, plan.undersampled, {options.nodata, plan.nodataCounts}))
    plan.sampleWarnings.push_back(std::move(line));
  for (const auto& s : table.samples) {
    const std::string where = table.source + ", " + s.label;
    if (deckReal(s.x, where + ", X") == 0.0f && deckReal(s.y, where + ", Y") == 0.0f)
      throw DeckError(where +
                      ": a sample at X = 0, Y = 0 would end the deck's data; shift the "
                      "coordinates");
    // The converted value is discarded, as the call serves only as a check; the plan keeps its
    // doubles. Missing values are passed over.
    for (int k = 0; k < nv; ++k)
      if (!SampleTable::missing(s.values[k])) deckReal(s.values[k], where + ", " + table.names[k]);
  }
}

}  // namespace cokmap::deckmaker
