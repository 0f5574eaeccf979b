#pragma once
// Validation at points held out of the deck: each point of a vector source
// (any GDAL/OGR source) is estimated from the deck's samples as a grid node
// at its location would be, and set against its own values, with the
// same table, summary and pictures as the leave-one-out.
//
// The points take their values from the fields the variables are named by
// (the deck's names, or --names); an empty field, a null, NA or NaN is a
// missing value, not validated. They are held as the points of a deck of
// their own beside the input's tables (`points`), so the table and the
// pictures place them where they are.

#include <string>
#include <vector>

#include "crossval/leave_one_out.h"
#include "model/deck_tables.h"

namespace cokmap::crossval {

struct HoldoutSource {
  std::string path;
  std::string xField;  // both empty: the features' point geometry
  std::string yField;
};

// The hold-out points as a deck: `deck`'s tables, the source's points (a
// missing value written 0, the deck undersampled when one is missing).
// Throws companion::CommandError naming the file, the feature and the
// field: a source GDAL cannot open, a variable without a name or without
// its field, a value that is not a number, a feature without coordinates.
InputDeck readHoldout(const HoldoutSource& source, const InputDeck& deck,
                      const std::vector<std::string>& names);

// Estimates every point of `points` (readHoldout's) from the samples of
// `index`'s model and validates its values, in point order; the values'
// point numbers are `points`'. Throws PointFault for the first point whose
// estimate faults, RunInterrupted once the stop request is set.
std::vector<ValidatedValue> validateHoldout(const NeighbourIndex& index, const InputDeck& points,
                                            const LeaveOneOutSettings& settings = {});

}  // namespace cokmap::crossval
