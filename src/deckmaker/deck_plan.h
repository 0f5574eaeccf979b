#pragma once
// What cokmap-deck is asked for and what it decides: the options of the
// command, the grid record and the plan of the deck, before anything is
// written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/command_frame.h"
#include "deckmaker/anisotropy_fit.h"
#include "deckmaker/directional_variograms.h"
#include "deckmaker/missing_codes.h"
#include "deckmaker/samples.h"
#include "deckmaker/variography.h"
#include "deckmaker/variography_work.h"
#include "model/deck_tables.h"

namespace cokmap::deckmaker {

enum class DuplicateRule { Refuse, Mean, First, Last };

struct DeckOptions {
  companion::CommandRequest request = companion::CommandRequest::Run;
  SampleSource source;
  std::string deckPath;
  std::optional<std::array<double, 2>> cell;    // DX, DY
  std::optional<std::array<double, 4>> extent;  // XMIN, YMIN, XMAX, YMAX
  std::optional<double> cutoff;
  std::optional<double> width;
  std::vector<VariogramModel> models;  // empty: Spherical; one: for all; else one per variable
  bool independent = false;
  bool pairSumPanels = false;           // the picture shows the pair sums, not gstat's layout
  std::optional<double> range;          // held fixed instead of fitted (not for Linear)
  RangeFit rangeFit = RangeFit::First;  // the coregionalization's range, unless held
  std::optional<double> influence;
  std::vector<VariogramDirection> directions;  // empty: omnidirectional only
  AnisotropyRequest anisotropy;                // none: angle 0, ratio 1
  DuplicateRule duplicates = DuplicateRule::Refuse;
  NodataCodes nodata;  // values taken as missing, for all or per variable
  std::string crs;     // --crs: the coordinates' CRS, over the samples' own
  std::string plotPath;
  std::string variogramsPath;
  std::string variogramMapPath;     // the variogram maps' picture
  std::string variogramMapCsvPath;  // their numbers
  bool variogramMaps() const { return !variogramMapPath.empty() || !variogramMapCsvPath.empty(); }
  // The pair visits the variography may take (none: unlimited), and the
  // samples it takes at most, drawn at random by the seed.
  std::optional<double> pairBudget = defaultPairBudget;
  std::optional<int64_t> subsample;
  uint64_t seed = 1;
  bool force = false;
  bool quiet = false;
  // Read while the variograms are computed (their cost grows with the
  // square of the sample count); once set, planDeck throws RunInterrupted.
  const StopRequest* stopRequest = nullptr;
  // When given, counts the pairs the omnidirectional and directional sweeps
  // visit, for a caller that reports progress (the variogram maps' sweep
  // is not counted).
  VariographyProgress* progress = nullptr;
  // Samples held in memory (the Python module's arrays), taken in place of
  // reading `source`, whose variables name them; their labels and source
  // name the samples in messages.
  const SampleTable* samples = nullptr;
};

// The grid record: node (i, j) lies at Y = maxY - (i - 1/2) incY and
// X = maxX - (columns - j + 1/2) incX, so the cells cover
// [maxX - columns incX, maxX] x [maxY - rows incY, maxY].
struct GridRecord {
  int32_t rowCount = 0;
  int32_t columnCount = 0;
  double maxY = 0;
  double maxX = 0;
  double incrementX = 0;
  double incrementY = 0;
};

// One variogram that was computed and fitted, as the CSV and the picture
// show it.
struct VariogramReport {
  std::string name;  // "zinc" or "zinc+copper"
  std::vector<VariogramBin> bins;
  FittedModel model;
  double error = 0;  // weighted squared error of the model against the bins
  // The bins the model was fitted to, when not `bins`: the directional bins
  // of an anisotropic fit.
  std::size_t fittedBinCount = 0;
  // A variable's part of a coregionalization beside its own fit to the same
  // bins (by the same weights, so both meet the bins on their weighted
  // mean): the own fit's weighted error, the bins' weighted sum of squares
  // (the scale of both errors), and the two models at the shortest lag,
  // where the kriging variance of near points is made.
  struct OwnFit {
    double error = 0;
    double binSquares = 0;
    double lag = 0;
    double own = 0;
    double common = 0;
  };
  std::optional<OwnFit> ownFit = std::nullopt;
};

// Everything the job decided, before anything is written.
struct DeckPlan {
  SampleTable samples;  // after merging duplicates
  // The samples the variography took when --subsample thinned them; the
  // deck holds every one.
  std::optional<SampleTable> subset;
  std::vector<std::string> duplicateReport;
  std::string crsNote;                // --crs over another CRS of the samples' own
  std::vector<int64_t> nodataCounts;  // per variable: values --nodata took as missing
  // Warnings on the samples: variables in different units (unit_check.h),
  // values that look like a missing-value code (missing_codes.h).
  std::vector<std::string> sampleWarnings;
  GridRecord grid;
  BinSettings bins;
  bool undersampled = false;
  std::vector<FittedModel> variables;    // one per variable
  std::vector<FittedModel> pairs;        // one per pair slot (sum variograms)
  std::vector<double> influences;        // one per variable
  std::vector<VariogramReport> reports;  // directs, then pair sums in slot order
  std::optional<Coregionalization> coregionalization;
  // The fraction the pair records' cross parts were shrunk by so that the
  // rounded model stays positive semi-definite (rounded_model.h); 0: none.
  double crossShrink = 0;
  // The directional variograms (one matrix per direction, directs and
  // crosses) and the anisotropy every variable's record carries.
  VariogramMatrix experimental;  // omnidirectional directs and crosses
  std::vector<VariogramDirection> directions;
  std::vector<VariogramMatrix> directional;
  Anisotropy anisotropy;
  bool anisotropyFitted = false;
  // A fitted anisotropy whose range along the major axis lies beyond the
  // cutoff: the bins do not resolve it, and the deck keeps the isotropic
  // model (the omnidirectional fit).
  struct UnresolvedAnisotropy {
    Anisotropy fitted;
    double majorRange = 0;
  };
  std::optional<UnresolvedAnisotropy> unresolvedAnisotropy;
  // Variable 1's own fits to the directional variograms nearest the fitted
  // axes: how far the data bear the ratio out.
  struct AxisFits {
    double majorAngle = 0, minorAngle = 0;  // the directions' angles
    double majorRange = 0, minorRange = 0;
  };
  std::optional<AxisFits> axisFits;
  // The check command's analysis of the set (--independent): its errors,
  // which make the exit status 1, and its warnings and notes.
  std::vector<std::string> findings;
  std::vector<std::string> analysisNotes;
  // Values the run would print as asterisks (the check's field-too-wide
  // warnings, in its form), printed whatever the options.
  std::vector<std::string> fieldWidthWarnings;
  std::string deckText;
  InputDeck asRead;  // the deck text read back by the program's own reader
};

// The samples the variograms are computed from.
inline const SampleTable& variographySamples(const DeckPlan& plan) {
  return plan.subset ? *plan.subset : plan.samples;
}

}  // namespace cokmap::deckmaker
