// The coordinate reference system a deck records in the comment of its
// grid record (input/deck_crs.h), read from a deck file and written into a
// deck's text, so that a deck keeps its CRS through a file.

#include <pybind11/stl.h>

#include "input/deck_crs.h"
#include "input/deck_writer.h"
#include "python/bindings.h"

namespace cokmap::python {
namespace {

std::string deckTextWithCrs(const py::dict& tables, const std::vector<std::string>& names,
                            const std::string& crs) {
  DeckComments comments;
  if (!crs.empty()) comments.grid = std::string(deckCrsMark) + crs;
  return writeDeckText(tablesFromDict(tables), names, comments);
}

}  // namespace

void bindDeckCrs(py::module_& m) {
  m.def("deck_crs", &readDeckCrs, py::arg("path"),
        "The CRS the deck file `path` records, or an empty string.");
  m.def("deck_text_with_crs", &deckTextWithCrs, py::arg("tables"), py::arg("names"), py::arg("crs"),
        "The deck text of `tables` (as deck_text), its grid record recording `crs` when given.");
}

}  // namespace cokmap::python
