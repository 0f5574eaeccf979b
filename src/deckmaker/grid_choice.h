#pragma once
// The grid of the deck: from the cell size and the extent asked for, or from
// the samples' bounding box.

#include <array>
#include <optional>
#include <span>
#include <string>

#include "deckmaker/deck_plan.h"

namespace cokmap::deckmaker {

// With an extent: its west and south sides stay, its east and north sides
// grow to whole cells. Without one: the samples' bounding box, its sides
// moved out to multiples of the cell size. Throws DeckError for a cell that
// is not positive or an extent without nodes.
GridRecord gridFor(const std::array<double, 2>& cell,
                   const std::optional<std::array<double, 4>>& extent,
                   std::span<const Location> samples);

// What the grid's cells cover, as the deck's comment and the summary say
// it: "X 178000 to 182000, Y 329000 to 334000".
std::string gridCover(const GridRecord& grid);

// A round cell size giving about 100 cells along the longer side of the box.
double defaultCellSize(std::span<const Location> samples);

}  // namespace cokmap::deckmaker
