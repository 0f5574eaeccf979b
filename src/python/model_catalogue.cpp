// The catalogue of variogram models seen from Python: the package names a
// model by its catalogue name and turns the name into the deck's code only
// where it builds the tables, so no code reaches its users.

#include <pybind11/stl.h>

#include "model/variogram_model.h"
#include "python/bindings.h"

namespace cokmap::python {
namespace {

// One (code, name, gstat name, influence follows the range) per model, in
// code order.
py::list modelList() {
  py::list models;
  for (const ModelEntry& entry : modelCatalogue())
    models.append(py::make_tuple(entry.code, std::string(entry.name), std::string(entry.gstatName),
                                 influenceFollowsRange(entry.code)));
  return models;
}

}  // namespace

void bindModelCatalogue(py::module_& m) {
  m.def("model_catalogue", &modelList,
        "(code, name, gstat name, influence follows the range) of every model, in code order.");
  m.def(
      "model_of_code", [](int32_t code) { return std::string(modelEntry(code).name); },
      py::arg("code"), "The name of the model a code stands for (an unknown code: Spherical).");
  m.def("influence_from_range", &influenceFromRange, py::arg("range"),
        "The influence the deck reader gives a Linear variable of this range.");
}

}  // namespace cokmap::python
