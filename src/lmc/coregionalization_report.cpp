#include "lmc/coregionalization_report.h"

#include <cmath>
#include <string>

namespace cokmap::lmc {

using findings::Finding;
using findings::FindingCode;
using findings::Findings;
using findings::formatNumber;
using findings::noAdvice;

namespace {

std::string pairName(int32_t i, int32_t j) {
  return "pair (" + std::to_string(i) + "," + std::to_string(j) + ")";
}

std::string intervalText(double low, double high) {
  return "[" + (std::isinf(low) ? std::string("-inf") : formatNumber(low)) + ", " +
         (std::isinf(high) ? std::string("inf") : formatNumber(high)) + "]";
}

std::string frequencyText(double w) {
  if (std::isinf(w)) return "in the limit of high frequencies (the behaviour near lag 0)";
  if (w == 0) return "at frequency 0 (the behaviour at large lags)";
  return "at frequency " + formatNumber(w) + " rad per unit (wavelength " +
         formatNumber(2 * 3.14159265358979 / w) + ")";
}

// Pairs of the Linear model are judged on their slopes.
void reportLinearPairs(const CoregionalizationAnalysis& a, const DeckLayout& layout,
                       Findings& findings) {
  for (int32_t s = 1; s <= static_cast<int32_t>(a.pairs.size()); ++s) {
    if (a.pairs[s - 1].shape != VariogramModel::Linear || a.pairs[s - 1].vanishes) continue;
    // The entry model does not hold its variable numbers, so they are looked up through the pair
    // analysis with the same 1-based slot.
    for (const PairAnalysis& pa : a.pairAnalyses)
      if (pa.slot == s) {
        Finding& f = findings.add(
            "linear-model",
            pairName(pa.first, pa.second) +
                ": the Linear model has no covariance (the variogram of the sum grows without "
                "bound); the set is judged on its slopes",
            "use a bounded model when the variograms level off");
        f.line = layout.pairLine(pa.first, pa.second);
        f.pair = {pa.first, pa.second};
      }
  }
}

// The zero-lag cross-correlation of each pair, beyond [-1, 1] or not.
void reportCorrelations(const CoregionalizationAnalysis& a, const DeckLayout& layout,
                        Findings& findings) {
  for (const PairAnalysis& pa : a.pairAnalyses) {
    if (!pa.correlationDefined) continue;
    const bool beyond = std::fabs(pa.zeroLagCorrelation) > 1 + eigenTolerance;
    Finding& f = findings.add(
        beyond ? FindingCode("cross-correlation") : FindingCode("cross-correlation-value"),
        pairName(pa.first, pa.second) +
            ": zero-lag cross-correlation (S_p - S_i - S_j) / 2 / sqrt(S_i S_j) = " +
            formatNumber(pa.zeroLagCorrelation) + (beyond ? ", beyond [-1, 1]" : ""),
        beyond ? "the pair's SILL is the total sill of the SUM of the two variables: "
                 "S_i + S_j + 2 C_ij(0)"
               : noAdvice);
    f.line = layout.pairLine(pa.first, pa.second);
    f.pair = {pa.first, pa.second};
    f.values = {{"correlation", pa.zeroLagCorrelation}};
  }
}

// How the structured part was judged: on one sill matrix, or frequency by
// frequency.
std::string structureMethod(const CoregionalizationAnalysis& a) {
  return a.sharedStructure
             ? "every variable and pair shares the " + std::string(modelEntry(a.sharedShape).name) +
                   " model and the range " + formatNumber(a.sharedRange) +
                   ": a linear model of coregionalization, checked on its nugget and sill matrices"
             : "the entries differ in model or range: the structured part is checked on the "
               "spectral densities at " +
                   std::to_string(a.frequencyCount) + " frequencies from " +
                   formatNumber(a.lowestFrequency) + " to " + formatNumber(a.highestFrequency) +
                   " rad per unit and in their limits";
}

// The nugget matrix and the structured part, valid or not.
// How close to the edge of the positive semi-definite a valid matrix lies:
// its smallest scaled eigenvalue in the deck's 32-bit reals. One below 0
// within the tolerance is on the edge, and a program that wants every
// eigenvalue 0 or more (gstat's "not a legal model") refuses it.
std::string edgeText(double smallest, const char* what) {
  std::string text = ": smallest " + std::string(what) + " eigenvalue " + formatNumber(smallest);
  if (smallest < 0)
    return text + ", below 0 by no more than the rounding of the deck's 32-bit reals (the " +
           "check allows " + formatNumber(eigenTolerance) +
           "): on the edge, where a program that wants every eigenvalue 0 or more, as gstat " +
           "does (\"not a legal model\"), refuses it; cokmap-deck writes such a fit with its " +
           "cross parts shrunk to lie inside";
  return text;
}

void reportMatrices(const CoregionalizationAnalysis& a, Findings& findings) {
  const std::string how = structureMethod(a);
  if (a.nuggetValid) {
    Finding& f = findings.add("nugget-matrix-valid", "the nugget matrix is positive semi-definite" +
                                                         edgeText(a.nuggetSmallest, "scaled"));
    f.values = {{"smallest", a.nuggetSmallest}};
  } else {
    Finding& f = findings.add(
        "nugget-matrix",
        "the nugget matrix (the nuggets on its diagonal, (c0_p - c0_i - c0_j) / 2 off it) is not "
        "positive semi-definite: smallest scaled eigenvalue " +
            formatNumber(a.nuggetSmallest));
    f.values = {{"smallest", a.nuggetSmallest}};
  }
  if (a.structuredValid) {
    Finding& f =
        findings.add("lmc-valid", "the structured part is positive semi-definite" +
                                      edgeText(a.structuredSmallest, "relative") + "; " + how);
    f.values = {{"smallest", a.structuredSmallest}};
  } else {
    Finding& f = findings.add(
        "lmc-structured",
        "the structured part of the model of coregionalization is not positive semi-definite: "
        "smallest relative eigenvalue " +
            formatNumber(a.structuredSmallest) + " " +
            (a.sharedStructure ? std::string("of the sill matrix")
                               : frequencyText(a.worstFrequency)) +
            "; " + how);
    f.values = {{"smallest", a.structuredSmallest}, {"frequency", a.worstFrequency}};
  }
}

// A pair's NUGGET against the interval that keeps the nugget matrix valid,
// the rest of the set kept.
void reportPairNugget(const PairAnalysis& pa, const EntryModel& e, int32_t line,
                      Findings& findings) {
  const std::string who = pairName(pa.first, pa.second);
  const Interval& in = pa.nuggetInterval;
  const double nugget = e.vanishes ? 0 : e.nugget;
  Finding* f = nullptr;
  if (in.empty()) {
    f = &findings.add("lmc-pair-nugget-none",
                      who + ": no NUGGET of this pair alone makes the nugget matrix valid",
                      noAdvice);
  } else if (!in.contains(nugget)) {
    f = &findings.add("lmc-pair-nugget",
                      who + ": NUGGET " + formatNumber(nugget) +
                          " makes the nugget matrix invalid; with the other "
                          "entries kept it must lie within " +
                          intervalText(in.low, in.high),
                      "with SILL - NUGGET kept at " + formatNumber(e.structuredSill) +
                          ", SILL then lies within " +
                          intervalText(in.low + e.structuredSill, in.high + e.structuredSill));
    f->values = {{"low", in.low}, {"high", in.high}, {"nugget", nugget}};
  }
  if (f) {
    f->line = line;
    f->pair = {pa.first, pa.second};
  }
}

// A pair's SILL against the interval that keeps the structured part valid,
// its NUGGET and the rest of the set kept.
void reportPairSill(const PairAnalysis& pa, const EntryModel& e, int32_t line, Findings& findings) {
  const std::string who = pairName(pa.first, pa.second);
  const Interval& in = pa.sillInterval;
  const double sill = e.vanishes ? 0 : e.nugget + e.structuredSill;
  Finding* f = nullptr;
  if (in.empty()) {
    f = &findings.add("lmc-pair-sill-none",
                      who + ": no SILL of this pair alone makes the structured part valid",
                      noAdvice);
  } else {
    const double low = in.low + e.nugget;
    const double high = in.high + e.nugget;
    if (!(sill >= low && sill <= high)) {
      f = &findings.add("lmc-pair-sill",
                        who + ": SILL " + formatNumber(sill) +
                            " (the sum's total sill) makes the set invalid; with "
                            "its NUGGET " +
                            formatNumber(e.nugget) +
                            " and the other entries kept it must lie "
                            "within " +
                            intervalText(low, high),
                        "refit the variogram of the sum of the two variables, or set SILL inside "
                        "that interval");
      f->values = {{"low", low}, {"high", high}, {"sill", sill}};
    }
  }
  if (f) {
    f->line = line;
    f->pair = {pa.first, pa.second};
  }
}

}  // namespace

void reportCoregionalization(const CoregionalizationAnalysis& a, const InputDeck& deck,
                             const DeckLayout& layout, Findings& findings) {
  if (!a.analysed) {
    findings.add("lmc-not-analysed",
                 "the model of coregionalization is not analysed: " + a.notAnalysed);
    return;
  }
  reportLinearPairs(a, layout, findings);
  reportCorrelations(a, layout, findings);
  if (deck.variableCount() == 1) return;
  reportMatrices(a, findings);
  for (const PairAnalysis& pa : a.pairAnalyses) {
    const int32_t line = layout.pairLine(pa.first, pa.second);
    const EntryModel& e = a.pairs[pa.slot - 1];
    if (!a.nuggetValid) reportPairNugget(pa, e, line, findings);
    if (!a.structuredValid) reportPairSill(pa, e, line, findings);
  }
}

}  // namespace cokmap::lmc
