/*
 * Builds the _cokmap extension module: sets its docstring and two constants, then passes the same
 * module object to the bind functions in turn.
 */
#include "core/version.h"
#include "python/bindings.h"

PYBIND11_MODULE(_cokmap, m) {
  m.doc() = "The program's library: deck reader, estimator and companions (see cokmap).";
  m.attr("__version__") = cokmap::versionText;
  m.attr("max_variables") = cokmap::maxVariables;
  cokmap::python::bindDeck(m);
  cokmap::python::bindEstimation(m);
  cokmap::python::bindCompanions(m);
  cokmap::python::bindVariantEstimation(m);
  cokmap::python::bindModelCatalogue(m);
  cokmap::python::bindDeckCrs(m);
}
