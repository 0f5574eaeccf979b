#pragma once
// Leave-one-out cross-validation with the program's own estimation.
//
// Each data point p in turn is taken out of the data, and the node
// estimator of the grid walk estimates a node at p's location, NORTH = p's
// Y and WEST = p's X, with the data that remain: the same neighbour rules,
// the same system, the same solver, the same results. What "taken out"
// means:
//
//  - WholePoint: p leaves the table with all of its values. The neighbours
//    are chosen among the other points exactly as if p were not in the
//    table (the neighbour search's exclusion), and every sampled value of p
//    is validated from that one estimate.
//  - OneValue: one value of p at a time goes missing; p stays in the table
//    with its other values, so it is still chosen as a neighbour (it lies
//    at distance zero) and co-kriging can use them. The program can mark a
//    value as missing in one way only: a zero in an undersampled deck. So
//    the value is estimated from the deck that differs from the input in
//    that value, made zero, and in its undersampled switch, set to 1. When
//    the input deck is undersampled the switch is set already and its own
//    zeros stay missing, as they are in its map. When it is not, the switch
//    changes nothing else as long as the deck holds no exact zero: such a
//    zero would turn from a value into a missing sample, and no deck the
//    program reads keeps it a value while another value is missing, so a
//    deck with one is refused (firstOrdinaryZero).
//
// A value that is missing in an undersampled deck (an exact zero) is not
// validated. A point with fewer than 3 neighbours is not estimable, and so
// is a value of variable K where none of the kept neighbours has a sample
// of K (the program keeps the nearest points whatever they hold, and the
// system then gives no estimate of K); that is a result, not an error.
//
// Points are independent, so they are estimated on worker threads; the
// results come back in point order, identical for any thread count.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/run_error.h"
#include "core/run_interrupted.h"
#include "grid/neighbourhood.h"
#include "grid/neighbourhood_policy.h"
#include "model/derived_model.h"

namespace cokmap {
class NodeEstimator;
}

namespace cokmap::crossval {

enum class Removal { WholePoint, OneValue };

struct LeaveOneOutSettings {
  Removal removal = Removal::WholePoint;
  // How the neighbours are chosen (grid/neighbourhood_policy.h): under any
  // rule but the program's, a value is estimable where the policy makes
  // its variable estimable.
  NeighbourhoodPolicy policy;
  // Worker threads; less than 1 counts as 1.
  int32_t threads = 1;
  // Called on the calling thread now and then while the workers run, with
  // the points finished and the point count (for a progress line).
  std::function<void(int64_t done, int64_t total)> progress;
  // Read before each point: once set, the workers stop at their next point
  // and leaveOneOut throws RunInterrupted. The job is all or nothing, so
  // the points finished before are dropped with it. The callback above may
  // set it (it runs while the workers do).
  const StopRequest* stopRequest = nullptr;
};

// One validated value: value `variable` of point `point`, left out and
// estimated.
struct ValidatedValue {
  int32_t point = 0;     // from 1, as in the deck
  int32_t variable = 0;  // from 1
  float observed = 0;
  // false: fewer than 3 neighbours, or none with a sample of the variable
  // (or fewer than the policy's smallest count)
  bool estimable = false;
  float estimate = 0;  // the 32-bit estimate, when estimable
  float variance = 0;  // its co-kriging variance, when estimable
  // The neighbour count of the estimate (or of the failed selection); per
  // variable, the points kept for the variable.
  int32_t neighbours = 0;
  // The variance its solved system implies (grid/system_variance.h), when
  // estimable: the variance above unless a neighbour misses a value, as
  // the point itself does when its other values stay.
  float systemVariance = 0;
  Removal removal = Removal::WholePoint;  // how it was left out
};

// Whether one of the kept neighbours has a sample of variable k. The
// program keeps the nearest points whatever they hold: without a sample of
// k among them the system has no weight for k's unbiasedness condition, and
// what it gives for k is no estimate.
bool sampledAmong(const InputDeck& deck, const NeighbourList& neighbours, int32_t k);

// The deck's tables without its points: the start of a deck of other
// points under the same model.
InputDeck tablesOf(const InputDeck& deck);

// Fills `slot` with value k of point p, `observed`, from the estimate
// `estimator` made with `deck` (`estimable`: whether it gave one).
void recordEstimate(int32_t p, int32_t k, float observed, Removal removal, bool estimable,
                    const InputDeck& deck, const NodeEstimator& estimator, ValidatedValue& slot);

// estimate - observed, in double.
double estimationError(const ValidatedValue& value);
// The error divided by the square root of the variance that describes it:
// the co-kriging variance when the whole point was left out, the system
// variance when its other values stayed (the co-kriging variance then
// leaves out every term of the point itself, whose other values the
// estimate uses). Nothing when the value is not estimable or that variance
// is not positive.
std::optional<double> standardizedError(const ValidatedValue& value);

struct PointVariable {
  int32_t point = 0;
  int32_t variable = 0;
};

// In a deck that is not undersampled, the first point (and its first
// variable) with a value of exactly zero: a deck OneValue cannot validate.
std::optional<PointVariable> firstOrdinaryZero(const InputDeck& deck);

// The estimate at a point raised a floating-point fault: a node of the grid
// at that location stops the program with the same fault.
class PointFault : public std::exception {
 public:
  PointFault(int32_t point, FloatingPointFault fault);
  int32_t point() const { return point_; }
  const FloatingPointFault& fault() const { return fault_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int32_t point_;
  FloatingPointFault fault_;
  std::string message_;
};

// Validates every sampled value of every point of the index's model, in
// point order and, within a point, variable order. Throws PointFault for
// the lowest-numbered point whose estimate faults (checked again on the
// calling thread with the traps on, so the fault is the one the program
// meets), std::invalid_argument for OneValue on a deck that
// firstOrdinaryZero refuses, and RunInterrupted once settings.stopRequest
// is set.
std::vector<ValidatedValue> leaveOneOut(const NeighbourIndex& index,
                                        const LeaveOneOutSettings& settings = {});

}  // namespace cokmap::crossval
