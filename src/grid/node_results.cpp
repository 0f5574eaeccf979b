#include "grid/node_results.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/real32.h"
#include "grid/record_buffer.h"
#include "textio/fixed_field.h"

namespace cokmap {
namespace {

using L = LayoutItem;

// Two integers and up to eight reals: with five variables a row holds north, west, five estimates
// and the total, which is eight.
constexpr LayoutItem consoleRowLayout[] = {L::blanks(1), L::integerField(4, 2),
                                           L::fixedField(9, 3, 8)};
constexpr LayoutItem weightSumLayout[] = {L::blanks(19), L::fixedField(10, 3, 5)};
// Six reals suffice here because the coordinates are left out: five estimates and the total.
constexpr LayoutItem contorLayout[] = {L::integerField(5, 2), L::fixedField(10, 3, 6)};
constexpr LayoutItem countLayout[] = {
    L::recordBreak(),   L::blanks(19),    L::literal(" NO. OF ITERATIONS OF ART = "),
    L::integerField(5), L::recordBreak(), L::recordBreak()};
constexpr LayoutItem varianceLayout[] = {
    L::blanks(9),          L::literal(" ROW = "), L::integerField(5),
    L::literal(" COL = "), L::integerField(5),    L::literal(" VARIABLE = "),
    L::integerField(5),    L::blanks(10),         L::literal(" VARIANCE = "),
    L::fixedField(10, 3)};

// The solver is direct: nothing counts iterations, and the line shows 0.
constexpr int32_t iterationCount = 0;

// The count block is the same for every node: its records, formatted once.
const std::vector<std::string>& countRecords() {
  // A local static is initialised once, on the first call, even if several threads arrive
  // together; later calls only read it.
  static const std::vector<std::string> records = [] {
    std::vector<std::string> formatted;
    std::string scratch;
    const FieldValue count[] = {iterationCount};
    formatRecords(countLayout, count, scratch,
                  [&formatted](std::string_view record) { formatted.emplace_back(record); });
    return formatted;
  }();
  return records;
}

// A node's records of NV variables, each worked out once as a template.
struct NodeTemplates {
  RecordTemplate console;
  RecordTemplate weight;
  RecordTemplate contor;
  RecordTemplate variance;
};

// The longest of the records (the console row of five variables, 99).
constexpr std::size_t longestNodeRecord = 128;

const NodeTemplates& nodeTemplates(int32_t nv) {
  static const std::array<NodeTemplates, maxVariables> templates = [] {
    auto make = [](int32_t k) {
      NodeTemplates made{RecordTemplate(consoleRowLayout, 5 + k),
                         RecordTemplate(weightSumLayout, k), RecordTemplate(contorLayout, 3 + k),
                         RecordTemplate(varianceLayout, 4)};
      for (const RecordTemplate* once : {&made.console, &made.weight, &made.contor, &made.variance})
        if (once->size() > longestNodeRecord) throw std::logic_error("node record too long");
      return made;
    };
    return std::array<NodeTemplates, maxVariables>{make(1), make(2), make(3), make(4), make(5)};
  }();
  return templates[static_cast<std::size_t>(nv - 1)];
}

// acc + a * b with the product in double and one rounding.
inline float addProduct(float acc, float a, float b) {
  // Two floats have 24-bit significands, so their product fits a double exactly; multiplying in
  // single precision would round it before the addition.
  return f32(double(acc) + double(a) * double(b));
}

// The largest magnitude of the leading `rows` entries of `columns` columns
// (leading dimension systemCapacity), by the bits: no floating-point
// operation, no flag. Anything not finite compares above every finite value.
uint32_t largestMagnitudeBits(const float* values, int32_t rows, int32_t columns) {
  uint32_t largest = 0;
  for (int32_t c = 0; c < columns; ++c)
    for (int32_t r = 0; r < rows; ++r) {
      uint32_t bits;
      std::memcpy(&bits, values + std::ptrdiff_t(c) * systemCapacity + r, sizeof bits);
      largest = std::max(largest, bits & 0x7fffffffu);
    }
  return largest;
}

// Only the diagonal of the covariance term is read (each variable's variance
// and their total); an off-diagonal sum is worked out only where it might
// overflow, so that the node then meets that fault where it always did.
// None can where every right-hand side and weight is finite and the rows
// times the largest of each stays below the single-precision range: every
// partial sum is bounded by it. (Anything not finite was made by a fault
// met before.)
bool offDiagonalTermsMayFault(const CokrigingSystem& system, const WeightMatrix& weights,
                              int32_t rows, int32_t nv) {
  constexpr uint32_t infinityBits = 0x7f800000u;
  const uint32_t rhsBits = largestMagnitudeBits(system.rightHandSides.data(), rows, nv);
  const uint32_t weightBits = largestMagnitudeBits(weights.values.data(), rows, nv);
  if (rhsBits >= infinityBits || weightBits >= infinityBits) return true;
  float rhs, weight;
  std::memcpy(&rhs, &rhsBits, sizeof rhs);
  std::memcpy(&weight, &weightBits, sizeof weight);
  // Finite single-precision operands: the product in double neither
  // overflows nor is invalid.
  return !(double(rows) * double(rhs) * double(weight) < 1e37);
}

}  // namespace

void clearBlock(Block5& block, int32_t rows, int32_t columns) {
  for (int32_t i = 1; i <= rows; ++i)
    for (int32_t j = 1; j <= columns; ++j) block.at(i, j) = 0.0f;
}

float diagonalSum(const Block5& block, int32_t nv) {
  float sum = 0.0f;
  for (int32_t k = 1; k <= nv; ++k) sum = f32(double(sum) + double(block.at(k, k)));
  return sum;
}

namespace {

// GCC 12 at -O3, putting the NV chains of these sums in the lanes of one
// vector, dropped the rounding to single precision between two additions
// of a chain (an undersampled deck of two variables printed another last
// decimal): these loops are kept out of its straight-line vectoriser.
#if defined(__GNUC__) && !defined(__clang__)
#define COKMAP_NO_SLP __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define COKMAP_NO_SLP
#endif

// The sums of a node of NV variables, each in the loop order of the
// textbook loops with one rounding per addition. They are held in locals,
// not in the result, so that each chain waits on its own roundings only,
// not on a store and a load of the result between them.

// The estimates and the covariance term: its diagonal alone, or where a
// sum of it might overflow, the whole block.
template <int32_t NV>
COKMAP_NO_SLP void estimateSums(const InputDeck& deck, const CokrigingSystem& system,
                                const WeightMatrix& weights, const NeighbourList& neighbours,
                                int32_t n, bool wholeBlock, NodeResult& result) {
  auto unknown = [](int32_t l, int32_t k) { return (l - 1) * NV + k; };
  // In the undersampled case a missing value is 0.0 and adds nothing,
  // whatever its weight.
  float estimates[NV] = {};
  for (int32_t l = 1; l <= n; ++l) {
    const DataPoint& point = deck.point(neighbours.pointIndex[l - 1]);
    for (int32_t k = 1; k <= NV; ++k)
      for (int32_t k2 = 1; k2 <= NV; ++k2)
        estimates[k - 1] =
            addProduct(estimates[k - 1], point.values[k2 - 1], weights.w(unknown(l, k2), k));
  }
  result.estimates.fill(0.0f);
  for (int32_t k = 1; k <= NV; ++k) result.estimates[k - 1] = estimates[k - 1];

  // The right-hand-side row is that of variable K at neighbour L, column K3:
  // the block is not symmetric where an unknown was removed.
  float term[NV][NV] = {};  // [K - 1][K2 - 1]
  if (wholeBlock) {
    for (int32_t l = 1; l <= n; ++l) {
      const int32_t rowL = unknown(l, 0);
      for (int32_t k = 1; k <= NV; ++k)
        for (int32_t k2 = 1; k2 <= NV; ++k2)
          for (int32_t k3 = 1; k3 <= NV; ++k3)
            term[k - 1][k2 - 1] =
                addProduct(term[k - 1][k2 - 1], system.b(rowL + k, k3), weights.w(rowL + k3, k2));
    }
    for (int32_t k = 1; k <= NV; ++k)
      for (int32_t k2 = 1; k2 <= NV; ++k2) result.covarianceTerm.at(k, k2) = term[k - 1][k2 - 1];
    return;
  }
  // Each diagonal sum in the same order, (L, K3), as in the whole block.
  for (int32_t l = 1; l <= n; ++l) {
    const int32_t rowL = unknown(l, 0);
    for (int32_t k = 1; k <= NV; ++k)
      for (int32_t k3 = 1; k3 <= NV; ++k3)
        term[k - 1][k - 1] =
            addProduct(term[k - 1][k - 1], system.b(rowL + k, k3), weights.w(rowL + k3, k));
  }
  for (int32_t k = 1; k <= NV; ++k) result.covarianceTerm.at(k, k) = term[k - 1][k - 1];
}

// The weight sums, (K2, K): the weights the estimate of K gives to the data
// of K2, over the neighbours.
template <int32_t NV>
COKMAP_NO_SLP void weightSums(const WeightMatrix& weights, int32_t n, NodeResult& result) {
  auto unknown = [](int32_t l, int32_t k) { return (l - 1) * NV + k; };
  float sums[NV][NV] = {};  // [K - 1][K2 - 1]
  for (int32_t l = 1; l <= n; ++l)
    for (int32_t k2 = 1; k2 <= NV; ++k2)
      for (int32_t k = 1; k <= NV; ++k)
        sums[k - 1][k2 - 1] =
            f32(double(sums[k - 1][k2 - 1]) + double(weights.w(unknown(l, k2), k)));
  for (int32_t k = 1; k <= NV; ++k)
    for (int32_t k2 = 1; k2 <= NV; ++k2) result.weightSums.at(k2, k) = sums[k - 1][k2 - 1];
}

using EstimateSums = void (*)(const InputDeck&, const CokrigingSystem&, const WeightMatrix&,
                              const NeighbourList&, int32_t, bool, NodeResult&);
constexpr EstimateSums estimateSumsOf[maxVariables] = {
    estimateSums<1>, estimateSums<2>, estimateSums<3>, estimateSums<4>, estimateSums<5>};
using WeightSums = void (*)(const WeightMatrix&, int32_t, NodeResult&);
constexpr WeightSums weightSumsOf[maxVariables] = {weightSums<1>, weightSums<2>, weightSums<3>,
                                                   weightSums<4>, weightSums<5>};

}  // namespace

void computeNodeResults(const InputDeck& deck, const CokrigingSystem& system,
                        const WeightMatrix& weights, const NeighbourList& neighbours,
                        NodeResult& result) {
  const int32_t nv = system.sizes.variableCount;
  const int32_t n = system.sizes.blockColumnCount - 1;

  float sillSum = 0.0f;
  for (int32_t k = 1; k <= nv; ++k) sillSum = f32(double(sillSum) + double(deck.variogram(k).sill));

  Block5& term = result.covarianceTerm;
  clearBlock(term, nv, nv);
  const bool wholeBlock = nv > 1 && offDiagonalTermsMayFault(system, weights, n * nv, nv);
  estimateSumsOf[nv - 1](deck, system, weights, neighbours, n, wholeBlock, result);
  const float termDiagonal = diagonalSum(term, nv);

  Block5& multipliers = result.multiplierBlock;
  for (int32_t k2 = 1; k2 <= nv; ++k2)
    for (int32_t k = 1; k <= nv; ++k) multipliers.at(k2, k) = weights.w(nv * n + k2, k);
  const float multiplierDiagonal = diagonalSum(multipliers, nv);

  result.totalVariance = f32((double(sillSum) - double(termDiagonal)) - double(multiplierDiagonal));

  Block5& sums = result.weightSums;
  clearBlock(sums, nv, nv);
  weightSumsOf[nv - 1](weights, n, result);
}

float variableVariance(const InputDeck& deck, const NodeResult& result, int32_t k) {
  return f32((double(deck.variogram(k).sill) - double(result.covarianceTerm.at(k, k))) -
             double(result.multiplierBlock.at(k, k)));
}

namespace {

// A record's text from its template, the fields' digits still to come.
inline char* fromTemplate(char* at, const RecordTemplate& once) {
  const std::string_view text = once.text();
  std::memcpy(at, text.data(), text.size());
  return at;
}

// A value's field in a record from its template: its last columns, worked
// out once for every field that shows the value, over the field's blanks,
// or the field written whole where the value is not the usual one.
struct IntegerText {
  int32_t value;
  IntegerColumns columns;
  explicit IntegerText(int32_t v) : value(v), columns(integerColumns(v)) {}
};
struct FixedText {
  float value;
  ThreeDecimalColumns columns;
  explicit FixedText(float v) : value(v), columns(threeDecimalColumns(v)) {}
};

inline void fieldAt(char* record, const RecordTemplate& once, std::size_t f,
                    const IntegerText& text) {
  const RecordTemplate::Field& field = once.field(f);
  if (text.columns.usual && field.width >= 4)
    placeColumns(record + field.offset + field.width, text.columns);
  else
    writeIntegerField(record + field.offset, text.value, field.width);
}

inline void fieldAt(char* record, const RecordTemplate& once, std::size_t f,
                    const FixedText& text) {
  const RecordTemplate::Field& field = once.field(f);
  if (text.columns.usual && field.decimals == 3 && field.width >= 9)
    placeColumns(record + field.offset + field.width, text.columns);
  else
    writeFixedField(record + field.offset, text.value, field.width, field.decimals);
}

}  // namespace

void writeNodeResults(const InputDeck& deck, const NodeResult& result, RecordBuffer& records) {
  const int32_t nv = deck.variableCount();
  const NodeTemplates& templates = nodeTemplates(nv);
  const auto fileRecord = [&records](RecordBuffer::Destination destination,
                                     const RecordTemplate& once) {
    return fromTemplate(records.addFileRecord(destination, once.size()), once);
  };
  const IntegerText row(result.row);
  const IntegerText column(result.column);
  // The estimates and the total variance, in the console row and CONTOR.DAT.
  std::array<FixedText, maxVariables + 1> shown{FixedText(0.0f), FixedText(0.0f), FixedText(0.0f),
                                                FixedText(0.0f), FixedText(0.0f), FixedText(0.0f)};
  for (int32_t k = 0; k < nv; ++k) shown[std::size_t(k)] = FixedText(result.estimates[k]);
  shown[std::size_t(nv)] = FixedText(result.totalVariance);

  // The console row: its first character is the carriage control, which
  // the buffer turns into the record's lead; the rest follows it.
  {
    const RecordTemplate& once = templates.console;
    const std::string_view text = once.text();
    char* const afterControl = records.addConsoleRecord(text.front(), text.size() - 1);
    std::memcpy(afterControl, text.data() + 1, text.size() - 1);
    char* const record = afterControl - 1;  // the template's offsets count the control
    fieldAt(record, once, 0, row);
    fieldAt(record, once, 1, column);
    fieldAt(record, once, 2, FixedText(result.north));
    fieldAt(record, once, 3, FixedText(result.west));
    for (std::size_t k = 0; k <= std::size_t(nv); ++k) fieldAt(record, once, 4 + k, shown[k]);
  }
  if (!deck.options.resultFiles()) return;

  for (int32_t k2 = 1; k2 <= nv; ++k2) {
    char* const record = fileRecord(RecordBuffer::weight, templates.weight);
    for (int32_t k = 1; k <= nv; ++k)
      fieldAt(record, templates.weight, std::size_t(k - 1), FixedText(result.weightSums.at(k2, k)));
  }
  // CONTOR.DAT takes ROW, COL, the estimates and the total: the console row
  // without its coordinates.
  {
    const RecordTemplate& once = templates.contor;
    char* const record = fileRecord(RecordBuffer::contor, once);
    fieldAt(record, once, 0, row);
    fieldAt(record, once, 1, column);
    for (std::size_t k = 0; k <= std::size_t(nv); ++k) fieldAt(record, once, 2 + k, shown[k]);
  }
  for (const std::string& count : countRecords())
    std::memcpy(records.addFileRecord(RecordBuffer::weight, count.size()), count.data(),
                count.size());
  for (int32_t k = 1; k <= nv; ++k) {
    const float variance = variableVariance(deck, result, k);
    const RecordTemplate& once = templates.variance;
    char* const record = fileRecord(RecordBuffer::vari, once);
    fieldAt(record, once, 0, row);
    fieldAt(record, once, 1, column);
    fieldAt(record, once, 2, IntegerText(k));
    fieldAt(record, once, 3, FixedText(variance));
  }
}

}  // namespace cokmap
