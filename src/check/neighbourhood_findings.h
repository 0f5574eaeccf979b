#pragma once
// The texts of the findings about the neighbours the program keeps at the
// nodes, kept together so that a catalogue of findings can take them over.

#include <cstdint>
#include <string>

namespace cokmap::check {

// Variable `variable`, which none of a node's kept neighbours has a sample of.
std::string unsampledNodesMessage(int64_t nodes, const std::string& among, int32_t variable,
                                  int32_t firstRow, int32_t firstColumn);
std::string unsampledNodesAdvice();

// A neighbourhood decided by a tie at the last place kept.
std::string tiedNodesMessage(int64_t nodes, const std::string& among, int32_t firstRow,
                             int32_t firstColumn, double distance);
std::string tiedNodesAdvice();

}  // namespace cokmap::check
