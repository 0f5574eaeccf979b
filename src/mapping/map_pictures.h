#pragma once
// One picture per band: the band in its colour ramp (viridis for
// estimates, magma for variances), nodata as stripes, the data points on
// top (a point without a value of the band's variable drawn as a ring),
// north up, coordinate ticks, a legend bar and a title naming the band and
// the deck.

#include <filesystem>

#include "companion/pending_outputs.h"
#include "draw/draw.h"
#include "mapping/deck_grid.h"
#include "mapping/result_files.h"

namespace cokmap::mapping {

// "estimate 1" -> "estimate_1": a band's description as a file name.
std::string fileStem(const std::string& description);

// The map of band `band`, as drawPictures draws it (tests look at its pixels).
draw::MapPicture bandMap(const DeckGrid& deck, const ResultBands& bands, size_t band);

// Draws every band to "<description>.png" in `directory`, under temporary
// names added to `outputs`.
void drawPictures(const DeckGrid& deck, const ResultBands& bands,
                  const std::filesystem::path& directory, companion::PendingOutputs& outputs);

}  // namespace cokmap::mapping
