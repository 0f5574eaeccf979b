/*
 * Counts the values present for each variable in one pass over the samples, then writes one note
 * for each variable whose count falls under crowdedShare of the largest.
 */
#include "deckmaker/sparse_variables.h"

#include <algorithm>

namespace cokmap::deckmaker {

std::vector<std::string> crowdedOutNotes(const SampleTable& table) {
  const int nv = table.variableCount();
  std::vector<int> counts(static_cast<std::size_t>(nv), 0);
  for (const Sample& s : table.samples)
    for (int k = 0; k < nv; ++k) counts[std::size_t(k)] += !SampleTable::missing(s.values[k]);
  // Without variables max_element returns end(), and reading the count at that index would run
  // past the vector.
  if (counts.empty()) return {};
  const auto densest = std::max_element(counts.begin(), counts.end()) - counts.begin();
  const int most = counts[std::size_t(densest)];
  std::vector<std::string> notes;
  for (int k = 0; k < nv; ++k) {
    const int count = counts[std::size_t(k)];
    // Strict: against 155 values the bound is about 51.67, so 51 is noted and 52 is not. The
    // densest variable never passes, nor does any when all counts are 0.
    if (!(count < crowdedShare * most)) continue;
    const std::string& name = table.names[std::size_t(k)];
    notes.push_back("note: " + name + " has values at " + std::to_string(count) + " of the " +
                    std::to_string(table.samples.size()) + " samples (" +
                    table.names[std::size_t(densest)] + " at " + std::to_string(most) +
                    "): the deck's rule keeps the 10 nearest points of any variable, so " + name +
                    " is crowded out of most neighbourhoods; estimate with --per-variable 10 "
                    "(cokmap-cv, cokmap-estimate, per_variable= in Python), each variable "
                    "keeping its own nearest samples, and compare the two by cokmap-cv with "
                    "and without it");
  }
  return notes;
}

}  // namespace cokmap::deckmaker
