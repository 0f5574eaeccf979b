/*
 * Turns a deck's tables into the values the estimation reads, nearly all of them in the
 * constructor: the grid origin, each variable's direction from its angle, whether a covariance can
 * fault, and which points lack a sample. Only the pair table waits until pointPairTable is first
 * called. The model reads points and values through its pointer to the deck, so a deck changed
 * later would no longer match what was derived from it.
 */
#include "model/derived_model.h"

#include "core/real32.h"
#include "model/cokriging_system.h"
#include "model/variogram_model.h"

namespace cokmap {

namespace {

// Both constants are single-precision values: the factor is 0.0174532905.
constexpr float degreesToRadians = 0.01745329f;

GridGeometry gridGeometry(const GridSpec& table) {
  GridGeometry grid;
  grid.rowCount = table.rowCount;
  grid.columnCount = table.columnCount;
  grid.incrementX = table.incrementX;
  grid.incrementY = table.incrementY;
  // The origin is half a cell beyond the first node on both axes.
  grid.originX =
      f32(double(table.maxX) - (double(table.columnCount) + 0.5) * double(table.incrementX));
  // With maxY 100 and incrementY 10 the origin is 105, and nodeNorth puts row 1 at 95.
  grid.originY = f32(double(table.incrementY) / 2.0 + double(table.maxY));
  return grid;
}

bool noCovarianceCanFault(const InputDeck& deck) {
  const int32_t nv = deck.variableCount();
  for (int32_t k = 1; k <= nv; ++k)
    if (!parametersCannotFault(deck.variogram(k))) return false;
  for (int32_t slot = 1; slot <= nv * (nv - 1) / 2; ++slot)
    if (!parametersCannotFault(deck.crossVariogram(slot))) return false;
  return true;
}

}  // namespace

DerivedModel::DerivedModel(const InputDeck& deck)
    : deck_(&deck),
      undersampled_(deck.options.undersampled()),
      covariancesCannotFault_(noCovarianceCanFault(deck)),
      grid_(gridGeometry(deck.grid)) {
  // Only the variables' own angles turn into radians; pair records keep
  // theirs, which nothing uses.
  for (int32_t k = 0; k < deck.variableCount() && k < maxVariables; ++k) {
    const VariogramParams& v = deck.variograms[k];
    VariableGeometry& g = variables_[k];
    g.angle = f32(double(v.angle) * double(degreesToRadians));
    g.direction = Direction::of(g.angle);
    g.ratio = v.ratio;
    g.influence = v.influence;
  }
  if (!undersampled_) return;
  for (int32_t p = 1; p <= deck.pointCount(); ++p) {
    for (int32_t k = 1; k <= deck.variableCount(); ++k) {
      if (isMissing(p, k)) {
        undersampledPoints_.push_back(p);
        break;
      }
    }
  }
}

// Defined here, where PointPairTable is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
DerivedModel::~DerivedModel() = default;

const PointPairTable* DerivedModel::pointPairTable() const {
  // Where the table does not apply, the pointer stays null and the question is not asked again.
  std::call_once(pointPairsBuilt_, [this] {
    if (PointPairTable::appliesTo(*this)) pointPairs_ = std::make_unique<PointPairTable>(*this);
  });
  return pointPairs_.get();
}

float nodeNorth(const GridGeometry& grid, int32_t row) {
  return f32(double(grid.originY) - double(row) * double(grid.incrementY));
}

float nodeWest(const GridGeometry& grid, int32_t column) {
  return f32(double(column) * double(grid.incrementX) + double(grid.originX));
}

}  // namespace cokmap
