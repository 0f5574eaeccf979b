#pragma once
// The extension module cokmap._cokmap: the program's library seen from
// Python. The tables of a deck cross the boundary as a dict of plain values
// and float32 arrays (deck_tables.cpp), so the Python layer keeps the deck
// as a value of its own and every call rebuilds the exact InputDeck.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "model/deck_tables.h"

namespace cokmap::python {

namespace py = pybind11;

// The tables of `deck` as the dict the Python layer keeps.
py::dict tablesToDict(const InputDeck& deck);
// The deck the dict describes, value for value. Throws py::value_error
// when a field is missing or has the wrong shape.
InputDeck tablesFromDict(const py::dict& tables);

// Raises the exception class `name` of cokmap._errors with `arguments`.
[[noreturn]] void raiseError(const char* name, const py::tuple& arguments);

// The thread count of a call: `threads` when given (at least 1), else the
// program's own setting (COKMAP_THREADS, else every hardware thread).
int32_t threadCount(const py::object& threads);

void bindDeck(py::module_& m);
void bindEstimation(py::module_& m);
void bindCompanions(py::module_& m);

}  // namespace cokmap::python
