#pragma once
// Samples read from a vector source: coordinates and up to five numeric
// variables per sample, a missing value held as NaN.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/run_interrupted.h"

namespace cokmap::deckmaker {

inline constexpr int maxDeckVariables = 5;

// One requested variable: a field of the source taken as it is, or an
// expression of its fields ("log(zinc)", "V/1000", "sqrt(A)", "A+1") in the
// arithmetic of field_expression.h, evaluated by OGR's SQL engine in its
// SQLite dialect, every numeric field a real (so V/1000 does not divide
// integers). The text is the variable's name.
struct VariableRequest {
  std::string expression;
  std::string name() const { return expression; }
};

// "A,log(B),pow(C, 2)" -> three requests, cut at commas outside
// parentheses; throws DeckError on an empty item or unbalanced parentheses.
std::vector<VariableRequest> parseVariableList(const std::string& text);

struct SampleSource {
  std::string path;
  std::string layer;   // empty: the first layer
  std::string xField;  // both empty: the features' point geometry
  std::string yField;
  std::vector<VariableRequest> variables;
  // Fields read beside the variables, as they are, where the source has
  // them: the covariates of a drift (variants/drift_spec.h) whose data
  // values the samples carry.
  std::vector<std::string> covariateFields;
};

struct Sample {
  double x = 0;
  double y = 0;
  std::vector<double> values;      // one per variable, NaN when missing
  std::string label;               // where it came from: "row 12" or "feature 7"
  std::vector<double> covariates{};  // one per SampleTable::covariateFields, NaN when missing
};

struct SampleTable {
  std::string source;              // the path as given
  std::string crs;                 // "EPSG:28992", a WKT name, or empty
  std::vector<std::string> names;  // the variables' names, "log(zinc)" style
  // The fields of SampleSource::covariateFields the source has, in order.
  std::vector<std::string> covariateFields;
  std::vector<Sample> samples;

  int variableCount() const { return static_cast<int>(names.size()); }
  static bool missing(double value) { return std::isnan(value); }
};

// Reads every feature of the source's layer. Throws DeckError naming the
// file, the row or feature and the field for: a source GDAL cannot open, a
// missing field, a value that is not a number, a feature without a point
// geometry, a missing coordinate; and naming the expression for one the SQL
// engine refuses (its own message), one that gives text, or one that gives
// no value (log of 0, sqrt of a negative, a division by zero) at a sample
// that has a value in every numeric field. Where a sample misses a field
// the expression gives no value, and the value is missing. An expression
// outside the arithmetic of field_expression.h is refused (DeckError)
// before any sample is read. A stop request is honoured between samples
// (RunInterrupted), while they are read and while an expression is
// evaluated.
SampleTable readSamples(const SampleSource& source, const StopRequest* stopRequest = nullptr);

// The CRS --crs names, as the deck records it: its authority code when
// GDAL identifies one (EPSG:21781), else the text on one line. Throws
// DeckError for one GDAL and PROJ do not know. A CRS of the samples' own
// (`own`) that is another is named in `note`.
std::string deckCrsText(const std::string& given, const std::string& own, std::string& note);

// Strict, locale-free number text: optional sign, digits, point, exponent.
// Returns false for anything else, for infinities and for NaN.
bool parseNumber(const std::string& text, double& value);

// Empty text, "NA" and "NaN" are the missing-value marks of text sources.
bool isMissingText(const std::string& text);

}  // namespace cokmap::deckmaker
