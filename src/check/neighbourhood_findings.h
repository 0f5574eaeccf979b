#pragma once
// The texts of the findings about the neighbours the program keeps at the
// nodes, kept together so that a catalogue of findings can take them over.

#include <cstdint>
#include <string>

namespace cokmap::check {

// Variable `variable`, which none of a node's kept neighbours has a sample of.
std::string unsampledNodesMessage(int64_t nodes, const std::string& among, int32_t variable,
                                  int32_t firstRow, int32_t firstColumn);
// The advice names the cure, per-variable neighbourhoods (`perVariable`
// points each), and the nodes it would leave without a sample of the
// variable: those where none of its samples is eligible.
std::string unsampledNodesAdvice(int32_t variable, int32_t perVariable, int64_t left);

// Under per-variable neighbourhoods: nodes where none of a variable's
// samples is eligible.
std::string perVariableUnsampledMessage(int64_t nodes, const std::string& among, int32_t variable,
                                        int32_t firstRow, int32_t firstColumn, int32_t perVariable);
std::string perVariableUnsampledAdvice(int32_t variable);

// A neighbourhood decided by a tie at the last place kept.
std::string tiedNodesMessage(int64_t nodes, const std::string& among, int32_t firstRow,
                             int32_t firstColumn, double distance);
std::string tiedNodesAdvice();

}  // namespace cokmap::check
