/*
 * Composes messages and advice from numbers the caller has already worked out; nothing here
 * searches for neighbours or reads a deck. One group of texts is for the deck's rule of 10 shared
 * points, the other for neighbourhoods kept per variable. In the messages `among` is pasted
 * straight after the node count, so it has to bring its own leading space. Rows and columns are
 * printed as they are given.
 */
#include "check/neighbourhood_findings.h"

#include "findings/findings.h"

namespace cokmap::check {

using findings::formatNumber;

// The 10 is written into the text, here and in the advice and the tie message, so a change to the
// number of points kept has to be made in each of them.
std::string unsampledNodesMessage(int64_t nodes, const std::string& among, int32_t variable,
                                  int32_t firstRow, int32_t firstColumn) {
  const std::string k = std::to_string(variable);
  return std::to_string(nodes) + among +
         " keep neighbours of which none has a sample of variable " + k + " (first: row " +
         std::to_string(firstRow) + ", column " + std::to_string(firstColumn) +
         "): the program keeps the 10 nearest eligible points whatever values they hold, so "
         "variable " +
         k +
         "'s unbiasedness row is all zero, the system is singular and what the "
         "run prints for variable " +
         k +
         " there is no estimate; cokmap-map makes those nodes "
         "nodata in its bands and the total variance, and cokmap-cv calls such values not "
         "estimable";
}

std::string unsampledNodesAdvice(int32_t variable, int32_t perVariable, int64_t left) {
  const std::string k = std::to_string(variable);
  // `left` picks the promise made: with 0 the text says every one of these nodes has samples of
  // the variable, with 3 it says "3 of these nodes would still have no sample", because more room
  // per variable cannot bring in a sample that is not eligible.
  return "let each variable keep its own nearest samples: with --per-variable " +
         std::to_string(perVariable) + " (cokmap-cv, cokmap-estimate, per_variable= in Python) " +
         (left == 0 ? std::string("every one of these nodes has samples of variable ") + k
                    : std::to_string(left) +
                          " of these nodes would still have no sample of "
                          "variable " +
                          k +
                          " (none of its samples is eligible "
                          "there)") +
         "; under the deck's rule a wider INFLUENCE does not help where 10 points are within "
         "reach already, since the same 10 are kept; what helps is a variable sampled among the "
         "nearest points everywhere (sample it more widely, or leave the sparse one out), fewer "
         "variables, or a grid that stays where the variable is sampled";
}

std::string perVariableUnsampledMessage(int64_t nodes, const std::string& among, int32_t variable,
                                        int32_t firstRow, int32_t firstColumn,
                                        int32_t perVariable) {
  // `perVariable` is only quoted: raising it would not help these nodes, since no sample of the
  // variable is eligible there at all.
  const std::string k = std::to_string(variable);
  return std::to_string(nodes) + among + " have no eligible sample of variable " + k +
         " (first: row " + std::to_string(firstRow) + ", column " + std::to_string(firstColumn) +
         "): with --per-variable " + std::to_string(perVariable) +
         " each variable keeps its own nearest samples, but none of variable " + k +
         "'s lies within the influence of every variable there, so those nodes get no estimate "
         "of variable " +
         k;
}

// Does not offer --per-variable as unsampledNodesAdvice does, because that rule is already in
// force when this finding arises.
std::string perVariableUnsampledAdvice(int32_t variable) {
  return "widen the INFLUENCE, or keep the grid where variable " + std::to_string(variable) +
         " is sampled";
}

std::string tiedNodesMessage(int64_t nodes, const std::string& among, int32_t firstRow,
                             int32_t firstColumn, double distance) {
  // The first node's distance is given so that the reader can find the two tied points, the last
  // one kept and the first one left out.
  return std::to_string(nodes) + among +
         " have points at exactly the same distance at the 10th and the 11th place of their "
         "neighbours (first: row " +
         std::to_string(firstRow) + ", column " + std::to_string(firstColumn) + ", distance " +
         formatNumber(distance) +
         "): which of them is kept is decided by the deck's point order, so another program, or "
         "the same data in another order, can keep another point there";
}

std::string tiedNodesAdvice() {
  return "common where samples lie on a lattice or have rounded coordinates; compare such "
         "nodes with another program only where the neighbourhoods agree";
}

}  // namespace cokmap::check
