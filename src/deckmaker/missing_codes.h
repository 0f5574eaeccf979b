#pragma once
// Missing values written as numbers. A source may mark a missing sample by
// a code (-9999, 0) where a text source leaves the field empty or writes NA
// or NaN (those are missing already): the codes given by --nodata are taken
// as missing, zeros an undersampled deck would read as missing are refused
// with the cure that fits them, and values that look like a code are
// warned of, naming their rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "deckmaker/samples.h"

namespace cokmap::deckmaker {

// The codes of --nodata: empty, none; one, every variable's; else one per
// variable, nothing for a variable without one.
using NodataCodes = std::vector<std::optional<double>>;

// "V" or "V1,V2,..." (GDAL's -srcnodata), "none" for a variable without a
// code; throws DeckError naming the item that is neither.
NodataCodes parseNodata(const std::string& text);

// Variable k's code (0-based), if it has one.
std::optional<double> nodataOf(const NodataCodes& codes, int k);

// Throws DeckError when the codes are neither one nor one per variable.
void checkNodataCount(const NodataCodes& codes, int variables);

// Every value equal to its variable's code becomes missing; returns how
// many per variable.
std::vector<int64_t> applyNodata(SampleTable& table, const NodataCodes& codes);

// The codes given and how many values each took, per variable.
struct NodataUse {
  NodataCodes given;
  std::vector<int64_t> taken;
};

// The option that adds `code` as variable k's to the codes that took
// values, as the user types it: "--nodata 0" when no other variable has a
// value `code` or another code in use, else one per variable
// ("--nodata -9999,0").
std::string nodataOption(const SampleTable& table, const NodataUse& use, int k, double code);

// Variable k's values as a --vars item shifted by `constant`: "elev+1000",
// "(log(zinc))+10".
std::string shiftedVariable(const std::string& name, double constant);

// The refusal of variable k's zeros, which an undersampled deck reads as
// missing: every such row counted and the first few named, with the cure
// that fits: --nodata 0 first when the zeros look like a code (many of
// them, or no other value near zero), a shift only when they are true
// values. Nothing when the variable has no zero. `why` says what makes the
// deck undersampled.
std::optional<std::string> zeroRefusal(const SampleTable& table, int k, const NodataUse& use,
                                       const std::string& why);

// Warnings, one per variable, of values that look like a missing-value
// code: values far outside the rest (check::farValues), and in a deck that
// is not undersampled zeros far below or above every other value; each
// names the rows and, when they share one value, the --nodata that takes
// them as missing.
std::vector<std::string> missingCodeWarnings(const SampleTable& table, bool undersampled,
                                             const NodataUse& use);

}  // namespace cokmap::deckmaker
