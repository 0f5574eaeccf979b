// Decks between the program's tables and Python: the reader, the tables as
// a dict, and the deck text that the reader reads back to the same tables.

#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "app/run_sequence.h"
#include "core/run_error.h"
#include "core/thread_setting.h"
#include "input/deck_writer.h"
#include "input/input_deck.h"
#include "input/variable_names.h"
#include "model/derived_model.h"
#include "python/bindings.h"
#include "textio/file_layer.h"
#include "textio/free_format_reader.h"

namespace cokmap::python {
namespace {

// Carries a deck both ways between file, InputDeck and Python dict. Going out, readDeck parses the
// file and passes the deck to tablesToDict; coming back, deckText passes the dict through
// tablesFromDict, which checks it, to the deck writer. Both directions rely on the same positions
// inside the switches, grid and variogram tuples, so a change to one side needs the same change on
// the other. A missing sample is NaN in Python and a marker value in the deck. The helpers for
// errors, stop requests and thread counts call into Python, so their caller must hold the GIL.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

py::tuple variogramTuple(const VariogramParams& v) {
  return py::make_tuple(v.model, v.nugget, v.sill, v.range, v.angle, v.ratio, v.influence);
}

// Takes the seven values by position, in the order variogramTuple packs them. Nothing names them,
// so two floats given in the wrong order are accepted silently.
VariogramParams variogramFrom(const py::handle& item) {
  const auto t = item.cast<py::tuple>();
  if (t.size() != 7)
    throw py::value_error("a variogram is (model, nugget, sill, range, angle, ratio, influence)");
  VariogramParams v;
  v.model = t[0].cast<int32_t>();
  v.nugget = t[1].cast<float>();
  v.sill = t[2].cast<float>();
  v.range = t[3].cast<float>();
  v.angle = t[4].cast<float>();
  v.ratio = t[5].cast<float>();
  v.influence = t[6].cast<float>();
  return v;
}

// The line a reader's report names: the value's line when the description
// gives one. The deck's own refusals (6101) come after a whole record was
// read, the reader then at the start of the next line, except a variogram
// record's K, refused as soon as it is read, on its own line.
int64_t reportedLine(const RunError& error, const FreeFormatReader& reader) {
  static const std::regex line(R"((?:on|after) line ([0-9]+))");
  std::smatch match;
  if (std::regex_search(error.description(), match, line)) return std::stoll(match[1].str());
  if (error.description().starts_with("variogram record for variable")) return reader.lineNumber();
  return std::max<int64_t>(1, reader.lineNumber() - 1);
}

py::dict readDeck(const std::string& path) {
  InputDeck deck;
  {
    // Declared before the reader, which reads from it, so that it is destroyed after it.
    std::unique_ptr<DescriptorSource> source;
    // Stays empty when openDeck throws, which is how the handler knows there is no line to report
    // and gives 0.
    std::optional<FreeFormatReader> reader;
    try {
      source = openDeck(path);
      reader.emplace(*source, path);
      deck = readInputDeck(*reader);
    } catch (const RunError& e) {
      const int64_t line = reader ? reportedLine(e, *reader) : 0;
      std::string message =
          e.fileName() + ": F" + std::to_string(e.number()) + ": " + e.description();
      // The line is appended only when the description does not already hold one, so the message
      // never states it twice.
      if (line > 0 && !std::regex_search(e.description(), std::regex("line [0-9]")))
        message += " (line " + std::to_string(line) + ")";
      raiseError("DeckError", py::make_tuple(message, py::bytes(runErrorReport(e)), e.number(),
                                             line, e.description(), e.fileName()));
    }
  }
  py::dict tables = tablesToDict(deck);
  // The names come from a separate pass over the file, made once the deck itself was accepted.
  // tablesFromDict ignores this key; deckText takes the names as its own argument.
  tables["names"] = readVariableNames(path);
  return tables;
}

std::string deckText(const py::dict& tables, const std::vector<std::string>& names) {
  return writeDeckText(tablesFromDict(tables), names);
}

}  // namespace

// Never returns. The exception class is looked up by name in the Python module and called with the
// tuple's items as its arguments; error_already_set then picks up the error just set and carries
// it through the C++ frames.
void raiseError(const char* name, const py::tuple& arguments) {
  const py::object type = py::module_::import("cokmap._errors").attr(name);
  const py::object error = type(*arguments);
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

// On true, Python's error indicator is set and the caller must end by throwing error_already_set.
// The callable's return value is ignored: it stops the work only by raising.
bool pythonAsksToStop(const py::object& progress, int64_t done, int64_t count) {
  // Comes before the None test so that Ctrl-C works without a progress callable.
  if (PyErr_CheckSignals() != 0) return true;
  if (progress.is_none()) return false;
  try {
    progress(done, count);
  } catch (py::error_already_set& e) {
    // Catching moved the error out of Python's indicator; without putting it back, the caller
    // would have no exception to throw.
    e.restore();
    return true;
  }
  return false;
}

int32_t threadCount(const py::object& threads) {
  if (threads.is_none()) return threadsFromEnvironment();
  // Read as 64 bits so that 5000000000 meets the range message below; the narrowing after the
  // check loses nothing.
  const int64_t n = threads.cast<int64_t>();
  if (n < 1 || n > 1024)
    throw py::value_error("threads must be 1 to 1024, got " + std::to_string(n));
  return static_cast<int32_t>(n);
}

py::dict tablesToDict(const InputDeck& deck) {
  py::dict d;
  const RunOptions& o = deck.options;
  d["switches"] =
      py::make_tuple(o.undersampledSwitch, o.variableCount, o.resultFileSwitch, o.artSwitch);
  const GridSpec& g = deck.grid;
  d["grid"] = py::make_tuple(g.rowCount, g.columnCount, g.maxY, g.maxX, g.incrementX, g.incrementY);
  const int32_t nv = deck.variableCount();
  py::list variograms;
  // The deck's accessors count from 1 and the lists from 0, so variable 1 is variograms[0]; the
  // pairs shift the same way.
  for (int32_t k = 1; k <= nv; ++k) variograms.append(variogramTuple(deck.variogram(k)));
  d["variograms"] = variograms;
  py::list pairs;
  for (int32_t s = 1; s <= deck.pairCount; ++s)
    pairs.append(variogramTuple(deck.crossVariogram(s)));
  d["pairs"] = pairs;
  const py::ssize_t n = deck.pointCount();
  py::array_t<float> x(n), y(n), values({n, py::ssize_t(nv)});
  auto xs = x.mutable_unchecked<1>();
  auto ys = y.mutable_unchecked<1>();
  auto vs = values.mutable_unchecked<2>();
  const bool undersampled = deck.options.undersampled();
  for (py::ssize_t p = 0; p < n; ++p) {
    xs(p) = deck.points[p].x;
    ys(p) = deck.points[p].y;
    for (int32_t k = 0; k < nv; ++k) {
      const float value = deck.points[p].values[k];
      // Whether a value marks a missing sample depends on the undersampled switch, so the same
      // number can be data in another deck.
      vs(p, k) = marksMissingSample(undersampled, value) ? nan : value;
    }
  }
  d["x"] = x;
  d["y"] = y;
  d["values"] = values;
  return d;
}

InputDeck tablesFromDict(const py::dict& tables) {
  InputDeck deck;
  const auto switches = tables["switches"].cast<py::tuple>();
  if (switches.size() != 4) throw py::value_error("switches: expects four integers");
  deck.options.undersampledSwitch = switches[0].cast<int32_t>();
  deck.options.variableCount = switches[1].cast<int32_t>();
  deck.options.resultFileSwitch = switches[2].cast<int32_t>();
  deck.options.artSwitch = switches[3].cast<int32_t>();
  // This count sizes every check that follows and bounds the writes into the deck's per-variable
  // places, so it is validated first.
  const int32_t nv = deck.variableCount();
  if (nv < 1 || nv > maxVariables)
    throw py::value_error("the deck has " + std::to_string(nv) +
                          " variables; the program estimates 1 to 5");
  const auto grid = tables["grid"].cast<py::tuple>();
  if (grid.size() != 6) throw py::value_error("grid: expects six values");
  deck.grid = {grid[0].cast<int32_t>(), grid[1].cast<int32_t>(), grid[2].cast<float>(),
               grid[3].cast<float>(),   grid[4].cast<float>(),   grid[5].cast<float>()};
  const auto variograms = tables["variograms"].cast<py::list>();
  if (int32_t(variograms.size()) != nv)
    throw py::value_error("expects one variogram per variable (" + std::to_string(nv) + "), got " +
                          std::to_string(variograms.size()));
  for (int32_t k = 0; k < nv; ++k) deck.variograms[k] = variogramFrom(variograms[k]);
  const auto pairs = tables["pairs"].cast<py::list>();
  // Each unordered pair has one variogram: 3 variables need 2 * 3 / 2 = 3, and a single variable
  // needs an empty list.
  if (int32_t(pairs.size()) != (nv - 1) * nv / 2)
    throw py::value_error("expects one pair variogram per pair of variables (" +
                          std::to_string((nv - 1) * nv / 2) + "), got " +
                          std::to_string(pairs.size()));
  deck.pairCount = int32_t(pairs.size());
  for (int32_t s = 0; s < deck.pairCount; ++s) deck.crossVariograms[s] = variogramFrom(pairs[s]);
  // Converts other numeric types and layouts to contiguous 32-bit floats, so float64 input loses
  // precision here. ensure gives a null array instead of throwing when it cannot convert.
  const auto x = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(tables["x"]);
  const auto y = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(tables["y"]);
  const auto values =
      py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(tables["values"]);
  // The order matters: null arrays are ruled out before ndim is asked, and the dimensions before
  // shape(1). The unchecked accessors below rely on all of it.
  if (!x || !y || !values || x.ndim() != 1 || y.ndim() != 1 || values.ndim() != 2 ||
      x.shape(0) != y.shape(0) || values.shape(0) != x.shape(0) || values.shape(1) != nv)
    throw py::value_error("x and y must be of shape (n,) and values of shape (n, NV)");
  const py::ssize_t n = x.shape(0);
  auto xs = x.unchecked<1>();
  auto ys = y.unchecked<1>();
  auto vs = values.unchecked<2>();
  const bool undersampled = deck.options.undersampled();
  deck.points.resize(std::size_t(n));
  for (py::ssize_t p = 0; p < n; ++p) {
    deck.points[p].x = xs(p);
    deck.points[p].y = ys(p);
    for (int32_t k = 0; k < nv; ++k) {
      const float value = vs(p, k);
      // Only an undersampled deck can express a gap; elsewhere the marker would be read back as an
      // ordinary value, so NaN is refused.
      if (std::isnan(value) && !undersampled)
        throw py::value_error("a missing value (NaN) needs an undersampled deck");
      deck.points[p].values[k] = std::isnan(value) ? heldMissingSample : value;
    }
  }
  return deck;
}

// The names argument of deck_text is a Python sequence of strings, converted to a std::vector by
// the pybind11/stl.h include; without that header the call would fail at run time, not at compile
// time.
void bindDeck(py::module_& m) {
  m.def("read_deck", &readDeck, py::arg("path"),
        "The tables of the deck file `path`, read by the program's reader.");
  m.def("variable_label", &variableLabel, py::arg("names"), py::arg("k"),
        "What the companions call variable k (from 1) of the names a deck gives: its name, or "
        "\"variable K\".");
  m.def("deck_text", &deckText, py::arg("tables"), py::arg("names"),
        "The deck text of `tables`, one record a line, read back to the same tables; each "
        "non-empty name in the comment of its variable's record.");
}

}  // namespace cokmap::python
