#include "check/program_model.h"

#include <utility>

#include "grid/grid_estimation.h"
#include "grid/neighbourhood.h"
#include "model/cokriging_system.h"
#include "model/covariance.h"
#include "textio/byte_stream.h"
#include "textio/file_layer.h"
#include "textio/free_format_reader.h"
#include "textio/run_error.h"

namespace cokmap::check {
namespace {

InputDeck readFrom(ByteSource& source, const std::string& name) {
  FreeFormatReader reader(source, name);
  InputDeck deck = readInputDeck(reader);
  if (deck.options.undersampled()) buildUndersampledList(deck);
  return deck;
}

InputDeck derived(InputDeck deck) {
  deriveGridOrigin(deck.grid);
  convertAnglesToRadians(deck);
  return deck;
}

}  // namespace

InputDeck readDeck(const std::string& path) {
  std::unique_ptr<DescriptorSource> source = openDeck(path);
  return readFrom(*source, path);
}

InputDeck readDeckText(const std::string& text, const std::string& name) {
  MemorySource source(text);
  return readFrom(source, name);
}

std::string readFailureReport(const std::exception& failure) {
  if (const auto* error = dynamic_cast<const RunError*>(&failure)) return runErrorReport(*error);
  return failure.what();
}

ProgramModel::ProgramModel(const InputDeck& deck)
    : deck_(derived(deck)),
      search_(std::make_unique<NeighbourSearch>(deck_)),
      system_(std::make_unique<CokrigingSystem>()) {}

ProgramModel::~ProgramModel() = default;

float ProgramModel::systemLag(float dx, float dy) const {
  const VariogramParams& first = deck_.variogram(1);
  return anisotropicLag(dx, dy, first.angle, first.ratio);
}

float ProgramModel::covariance(float lag, int32_t k, int32_t j) const {
  if (k == j) return cokmap::covariance(lag, k, deck_);
  if (k > j) std::swap(k, j);
  return crossCovariance(lag, pairSlot(k, j, deck_.variableCount()), k, j, deck_);
}

float ProgramModel::selectionDistance(float dx, float dy, int32_t k) const {
  return search_->variableDistance(dx, dy, k);
}

float ProgramModel::influence(int32_t k) const { return deck_.variogram(k).influence; }

float ProgramModel::nodeNorth(int32_t row) const { return cokmap::nodeNorth(deck_.grid, row); }
float ProgramModel::nodeWest(int32_t column) const {
  return cokmap::nodeWest(deck_.grid, column);
}

bool ProgramModel::missing(int32_t p, int32_t k) const {
  return deck_.options.undersampled() && deck_.point(p).values[k - 1] == 0.0f;
}

std::vector<int32_t> ProgramModel::neighbours(float north, float west) const {
  NeighbourList list;
  search_->selectNeighbours(north, west, list);
  return std::vector<int32_t>(list.pointIndex.begin(), list.pointIndex.begin() + list.count);
}

std::vector<double> ProgramModel::assembledCovariances(
    float north, float west, std::span<const int32_t> neighbours,
    std::vector<std::pair<int32_t, int32_t>>& kept) const {
  const int32_t nv = deck_.variableCount();
  const auto n = static_cast<int32_t>(neighbours.size());
  CokrigingSystem& system = *system_;
  setSystemSizes(system, n, nv);
  assembleSystem(system, deck_, north, west, neighbours);
  kept.clear();
  for (int32_t l = 1; l <= n; ++l)
    for (int32_t k = 1; k <= nv; ++k)
      if (!missing(neighbours[l - 1], k)) kept.emplace_back(l, k);
  const auto m = static_cast<int32_t>(kept.size());
  std::vector<double> block(std::size_t(m) * m);
  for (int32_t c = 0; c < m; ++c)
    for (int32_t r = 0; r < m; ++r)
      block[std::size_t(c) * m + r] =
          system.a((kept[r].first - 1) * nv + kept[r].second, (kept[c].first - 1) * nv + kept[c].second);
  return block;
}

}  // namespace cokmap::check
