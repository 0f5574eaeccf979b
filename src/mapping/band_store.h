#pragma once
// The bands between the reading of the results and the writing of the
// raster. The results come in visiting order, row by row with every band
// interleaved; a raster driver reads them in its own order (by swaths of
// rows over every band, or one band after another, or a band per file).
// So they are kept where a driver can read any block of rows of any band:
// in memory when they were given whole, else in a file beside the outputs,
// written by blocks of rows as the results are read. That file has no name
// (it goes when the job ends, however it ends), and it takes as much disk
// as the raster itself; the job's memory stays that of one block.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "mapping/deck_grid.h"
#include "mapping/result_files.h"

namespace cokmap::mapping {

// Any block of rows of any band, nodata as nodataValue (raster_output.h).
class BandBlocks {
 public:
  virtual ~BandBlocks() = default;
  // Rows firstRow .. firstRow + rowCount - 1 (0 the northern one) of band
  // `band`, row by row, into `out`. Throws RasterWriteError when the
  // values cannot be had.
  virtual void read(size_t band, int32_t firstRow, int32_t rowCount, float* out) const = 0;
};

// Bands held whole in memory (the Python module hands them over so).
class HeldBands : public BandBlocks {
 public:
  HeldBands(const ResultBands& bands, int32_t columnCount)
      : bands_(bands), columns_(static_cast<size_t>(columnCount)) {}
  void read(size_t band, int32_t firstRow, int32_t rowCount, float* out) const override;

 private:
  const ResultBands& bands_;
  size_t columns_;
};

// Bands spilled to a file without a name in `directory` as their rows are
// taken; readable once finish() is done. Throws companion::OutputFileError
// when the file cannot be made, RasterWriteError when it cannot be written
// (a full disk).
class BandSpill : public BandRowSink, public BandBlocks {
 public:
  BandSpill(const std::filesystem::path& directory, const DeckGrid& deck, size_t bandCount,
            int32_t blockRows);
  ~BandSpill() override;
  BandSpill(const BandSpill&) = delete;
  BandSpill& operator=(const BandSpill&) = delete;

  void takeRow(int32_t row, std::span<const float> values) override;
  // Writes the rows still held.
  void finish();
  void read(size_t band, int32_t firstRow, int32_t rowCount, float* out) const override;

 private:
  void writeHeld();
  off_t placeOf(size_t band, int32_t row) const;  // in bytes

  std::filesystem::path directory_;
  int descriptor_ = -1;
  size_t bands_;
  size_t columns_;
  int64_t rows_;
  int32_t blockRows_;
  // The rows taken since the last write, band by band: band b's rows at
  // held_[b * blockRows * columns].
  std::vector<float> held_;
  int32_t firstHeld_ = 0;  // 0-based row of the first row held
  int32_t heldRows_ = 0;
};

// Throws InputError (result_files.h) when `directory` has not the room for
// a raster of `bands` Float32 bands of `rows` x `columns` nodes and as
// much again for the bands waiting beside it, before a byte is written.
void requireBandRoom(int32_t rows, int32_t columns, size_t bands,
                     const std::filesystem::path& directory);

// The rows in a block of `bandCount` bands of `columnCount` columns that
// `budget` bytes hold: at least one, at most `rowCount`.
int32_t rowsInBudget(int64_t budget, size_t bandCount, int32_t columnCount, int32_t rowCount);

}  // namespace cokmap::mapping
