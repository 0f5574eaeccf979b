#include "input/input_deck.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/real32.h"
#include "core/run_error.h"
#include "model/variogram_model.h"

namespace cokmap {
namespace {

// The names an error description gives the fields of each record, in the
// order the record holds them.
constexpr std::string_view controlFields[] = {"the undersampled switch", "NV",
                                              "the result-file switch", "the ART switch"};
constexpr std::string_view gridFields[] = {
    "the row count", "the column count",   "max Y",
    "max X",         "the increment on X", "the increment on Y"};
constexpr std::string_view variogramFields[] = {"K",         "the model",    "the nugget",
                                                "the sill",  "the range",    "the angle",
                                                "the ratio", "the influence"};
constexpr std::string_view pairFields[] = {"I",          "J",         "the model",
                                           "the nugget", "the sill",  "the range",
                                           "the angle",  "the ratio", "the influence"};
constexpr std::string_view valueFields[maxVariables] = {"value 1", "value 2", "value 3", "value 4",
                                                        "value 5"};

// The observer of the records, when there is one; the reader itself tells
// it of the values.
class RecordWatch {
 public:
  RecordWatch(FreeFormatReader& reader, DeckObserver* observer)
      : reader_(reader), observer_(observer) {
    reader_.setObserver(observer);
  }
  ~RecordWatch() { reader_.setObserver(nullptr); }
  RecordWatch(const RecordWatch&) = delete;
  RecordWatch& operator=(const RecordWatch&) = delete;

  void started(DeckRecord kind, int32_t ordinal) const {
    if (observer_ != nullptr) observer_->recordStarted(kind, ordinal);
  }
  void ended(DeckRecord kind) const {
    if (observer_ != nullptr) observer_->recordEnded(kind);
  }

 private:
  FreeFormatReader& reader_;
  DeckObserver* observer_;
};

[[noreturn]] void rejectDeck(const FreeFormatReader& reader, const std::string& what) {
  throw RunError(6101, Statement::Read, reader.fileName(), what);
}

void readControlRecord(FreeFormatReader& reader, const RecordWatch& watch, RunOptions& options) {
  reader.setContext({"the control record", 0, controlFields, {}});
  watch.started(DeckRecord::Control, 1);
  reader.readList({options.undersampledSwitch, options.variableCount, options.resultFileSwitch,
                   options.artSwitch});
  watch.ended(DeckRecord::Control);
  if (options.variableCount < 1 || options.variableCount > maxVariables)
    rejectDeck(reader,
               "variable count " + std::to_string(options.variableCount) + " is outside 1 to 5");
}

void readGridRecord(FreeFormatReader& reader, const RecordWatch& watch, GridSpec& grid) {
  // The maximum Y comes before the maximum X, the increment on X before Y.
  reader.setContext({"the grid record", 0, gridFields, {}});
  watch.started(DeckRecord::Grid, 1);
  reader.readList(
      {grid.rowCount, grid.columnCount, grid.maxY, grid.maxX, grid.incrementX, grid.incrementY});
  watch.ended(DeckRecord::Grid);
}

// K is read first, alone, so that the rest of the same request lands in
// entry K; an unset K keeps the previous record's.
void readVariogramRecords(FreeFormatReader& reader, const RecordWatch& watch, InputDeck& deck,
                          const std::function<void(int32_t)>& afterRecord) {
  int32_t k = 0;
  for (int32_t record = 1; record <= deck.variableCount(); ++record) {
    // Until its K is read a record is known only by its place.
    reader.setContext({"variogram record", record, variogramFields, {}});
    watch.started(DeckRecord::Variogram, record);
    reader.beginRead();
    reader.readItems({k});
    if (k < 1 || k > maxVariables)
      rejectDeck(reader,
                 "variogram record for variable " + std::to_string(k) + " is outside 1 to 5");
    reader.setContext({"the variogram record of variable", k, variogramFields, {}});
    VariogramParams& entry = deck.variograms[k - 1];
    reader.readItems({entry.model, entry.nugget, entry.sill, entry.range, entry.angle, entry.ratio,
                      entry.influence});
    reader.endRead();
    watch.ended(DeckRecord::Variogram);
    if (influenceFollowsRange(entry.model)) entry.influence = influenceFromRange(entry.range);
    if (afterRecord) afterRecord(k);
  }
}

// Pair records go through one staging record that persists from record to
// record, so an unset field repeats the previous pair record's value.
void readCrossVariogramRecords(FreeFormatReader& reader, const RecordWatch& watch,
                               InputDeck& deck) {
  const int32_t nv = deck.variableCount();
  if (nv == 1) return;
  deck.pairCount = (nv - 1) * nv / 2;
  int32_t i = 0;
  int32_t j = 0;
  VariogramParams staging;
  for (int32_t record = 1; record <= deck.pairCount; ++record) {
    reader.setContext({"pair record", record, pairFields, {}});
    watch.started(DeckRecord::Pair, record);
    reader.readList({i, j, staging.model, staging.nugget, staging.sill, staging.range,
                     staging.angle, staging.ratio, staging.influence});
    watch.ended(DeckRecord::Pair);
    if (i < 1 || i >= j || j > nv)
      rejectDeck(reader, "variable pair " + std::to_string(i) + ", " + std::to_string(j) +
                             " is not within 1 <= I < J <= " + std::to_string(nv));
    deck.crossVariograms[pairSlot(i, j, nv) - 1] = staging;
  }
}

// Each record fills a fresh point: NV values, then Y, then X. Both
// coordinates zero (a negative zero too) make it the terminator record.
void readDataRecords(FreeFormatReader& reader, const RecordWatch& watch, InputDeck& deck) {
  const int32_t nv = deck.variableCount();
  std::array<std::string_view, maxVariables + 2> fields{};
  std::copy(valueFields, valueFields + nv, fields.begin());
  fields[nv] = "Y";
  fields[nv + 1] = "X";
  const std::span<const std::string_view> names(fields.data(), nv + 2);
  for (;;) {
    // A data record is named by the number its point would get.
    reader.setContext({"data record", deck.pointCount() + 1, names,
                       "the terminator record (Y and X zero) is missing"});
    watch.started(DeckRecord::Data, deck.pointCount() + 1);
    DataPoint point;
    std::vector<ReadTarget> targets;
    targets.reserve(maxVariables + 2);
    for (int32_t k = 0; k < nv; ++k) targets.emplace_back(point.values[k]);
    targets.emplace_back(point.y);
    targets.emplace_back(point.x);
    reader.readList(targets);
    const bool terminator = point.y == 0.0f && point.x == 0.0f;
    watch.ended(terminator ? DeckRecord::Terminator : DeckRecord::Data);
    if (terminator) return;
    deck.points.push_back(point);
  }
}

void readHead(FreeFormatReader& reader, const RecordWatch& watch, InputDeck& deck,
              const std::function<void(int32_t)>& afterVariogram) {
  readControlRecord(reader, watch, deck.options);
  readGridRecord(reader, watch, deck.grid);
  readVariogramRecords(reader, watch, deck, afterVariogram);
}

}  // namespace

int32_t recordValueCount(DeckRecord kind, int32_t nv) {
  switch (kind) {
    case DeckRecord::Control: return static_cast<int32_t>(std::size(controlFields));
    case DeckRecord::Grid: return static_cast<int32_t>(std::size(gridFields));
    case DeckRecord::Variogram: return static_cast<int32_t>(std::size(variogramFields));
    case DeckRecord::Pair: return static_cast<int32_t>(std::size(pairFields));
    case DeckRecord::Data:
    case DeckRecord::Terminator: return nv + 2;  // the values, then Y and X
  }
  return 0;
}

void readDeckHead(FreeFormatReader& reader, InputDeck& deck,
                  const std::function<void(int32_t)>& afterVariogram) {
  const RecordWatch watch(reader, nullptr);
  readHead(reader, watch, deck, afterVariogram);
}

InputDeck readInputDeck(FreeFormatReader& reader, DeckObserver* observer) {
  InputDeck deck;
  const RecordWatch watch(reader, observer);
  readHead(reader, watch, deck, {});
  readCrossVariogramRecords(reader, watch, deck);
  readDataRecords(reader, watch, deck);
  return deck;
}

}  // namespace cokmap
