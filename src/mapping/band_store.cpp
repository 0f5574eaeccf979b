/*
 * Serves any block of rows of any band, from memory or from a nameless file that the bands are
 * spilled to. When spilling, rows gather in a buffer laid out band by band; each full buffer goes
 * to the file as one run of bytes per band, and finish() writes the shorter remainder, so it must
 * come before the first read. Writes and reads find their place by the same offset formula. Both
 * sources give nodata in place of NaN. Two free functions check the disk room and size the blocks.
 */
#include "mapping/band_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "companion/number_format.h"
#include "companion/output_file.h"
#include "mapping/raster_output.h"

namespace cokmap::mapping {
namespace {

namespace fs = std::filesystem;

std::string systemReason() { return std::strerror(errno); }

// A value as the raster holds it: no value is the nodata value.
float rasterValue(float value) {
  return std::isnan(value) ? static_cast<float>(nodataValue) : value;
}

// A file that no name reaches: O_TMPFILE where the file system has it,
// else a fresh name removed at once.
int namelessFile(const fs::path& directory) {
  // Any failure here, not only a file system without O_TMPFILE, leads to the second way, so the
  // errno a caller sees is from mkostemp.
  const int descriptor = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor >= 0) return descriptor;
  // mkostemp overwrites the X's in place, so the string must be writable, and unlink then sees the
  // name really used.
  std::string name = (directory / ".cokmap-map-bands-XXXXXX").string();
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

}  // namespace

void HeldBands::read(size_t band, int32_t firstRow, int32_t rowCount, float* out) const {
  const std::vector<float>& values = bands_.values[band];
  // Values lie row by row: with 100 columns, firstRow 2 starts at value 200.
  const auto first =
      values.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(firstRow) * columns_);
  std::transform(first, first + static_cast<ptrdiff_t>(static_cast<size_t>(rowCount) * columns_),
                 out, rasterValue);
}

// held_ is sized from columns_, so columns_ has to stay declared before it in the class.
BandSpill::BandSpill(const fs::path& directory, const DeckGrid& deck, size_t bandCount,
                     int32_t blockRows)
    : directory_(directory),
      descriptor_(namelessFile(directory)),
      bands_(bandCount),
      columns_(static_cast<size_t>(deck.columnCount)),
      rows_(deck.rowCount),
      blockRows_(blockRows),
      held_(bandCount * static_cast<size_t>(blockRows) * columns_) {
  if (descriptor_ < 0) {
    throw companion::OutputFileError("cannot write into " + directory.string() + ": " +
                                     systemReason());
  }
}

BandSpill::~BandSpill() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void BandSpill::takeRow(int32_t row, std::span<const float> values) {
  // Rows arrive numbered from 1 and are kept from 0. Only a block's first row is noted, so the
  // rows after it must follow in order without gaps.
  if (heldRows_ == 0) firstHeld_ = row - 1;
  const size_t block = static_cast<size_t>(blockRows_) * columns_;
  for (size_t band = 0; band < bands_; ++band) {
    // One row holds the bands one after another: with 3 columns, band 1 is values 3 to 5.
    const auto own = values.subspan(band * columns_, columns_);
    std::transform(own.begin(), own.end(),
                   held_.begin() + static_cast<ptrdiff_t>(
                                       band * block + static_cast<size_t>(heldRows_) * columns_),
                   rasterValue);
  }
  if (++heldRows_ == blockRows_) writeHeld();
}

void BandSpill::finish() {
  // With 150 rows and blocks of 64, takeRow writes two blocks and this the last 22 rows. A second
  // call finds nothing held and does nothing.
  if (heldRows_ > 0) writeHeld();
}

namespace {

// Calls `transfer` (pread or pwrite) until the `length` bytes at offset `at`
// are done. False when a call fails (errno says why) or moves nothing
// (errno 0 then).
template <typename Bytes, typename Transfer>
bool transferAll(Bytes* bytes, size_t length, off_t at, Transfer transfer) {
  while (length > 0) {
    // A call may move fewer bytes than asked, so the loop goes on from where it stopped; one
    // interrupted by a signal is simply repeated.
    const ssize_t done = transfer(bytes, length, at);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A call that moves nothing leaves errno as it was; clearing it lets transferFailure tell
      // this case from a system error.
      if (done == 0) errno = 0;
      return false;
    }
    bytes += done;
    length -= static_cast<size_t>(done);
    at += done;
  }
  return true;
}

std::string transferFailure(std::string_view nothing) {
  return errno == 0 ? std::string(nothing) : systemReason();
}

}  // namespace

// Band b occupies rows x columns values from b * rows * columns, so a
// block of rows of one band is one run of bytes.
off_t BandSpill::placeOf(size_t band, int32_t row) const {
  // The product is taken in 64 bits, as large rasters pass the 32-bit range. With 100 rows and 50
  // columns, band 2, row 10 is at (200 + 10) * 50 * 4 = 42000 bytes.
  return static_cast<off_t>((static_cast<int64_t>(band) * rows_ + row) *
                            static_cast<int64_t>(columns_) * int64_t{sizeof(float)});
}

void BandSpill::writeHeld() {
  const size_t block = static_cast<size_t>(blockRows_) * columns_;
  const auto write = [this](const char* bytes, size_t length, off_t at) {
    return ::pwrite(descriptor_, bytes, length, at);
  };
  for (size_t band = 0; band < bands_; ++band) {
    // Bands sit a full block apart in held_ even when fewer rows are held, so the stride uses
    // blockRows_ and the length heldRows_.
    if (!transferAll(reinterpret_cast<const char*>(held_.data() + band * block),
                     static_cast<size_t>(heldRows_) * columns_ * sizeof(float),
                     placeOf(band, firstHeld_), write)) {
      throw RasterWriteError("cannot hold the bands in a file in " + directory_.string() +
                             " while the results are read: " + transferFailure("nothing written"));
    }
  }
  // Reached only once every band is written; the next row taken then starts a new block.
  heldRows_ = 0;
}

void BandSpill::read(size_t band, int32_t firstRow, int32_t rowCount, float* out) const {
  const auto read = [this](char* bytes, size_t length, off_t at) {
    return ::pread(descriptor_, bytes, length, at);
  };
  // Looks only in the file, not in held_. Rows not yet written would come back as zeros from a
  // gap, or as a short file in the last band.
  if (!transferAll(reinterpret_cast<char*>(out),
                   static_cast<size_t>(rowCount) * columns_ * sizeof(float),
                   placeOf(band, firstRow), read)) {
    throw RasterWriteError("cannot read back the bands held in a file in " + directory_.string() +
                           ": " + transferFailure("the file is short"));
  }
}

void requireBandRoom(int32_t rows, int32_t columns, size_t bands, const fs::path& directory) {
  // Computed in double so that the product cannot overflow: 10000 x 10000 nodes in 2 bands make
  // 8e8 bytes, and 1.6e9 must be free.
  const double raster = double(rows) * double(columns) * 4.0 * double(bands);
  std::error_code error;
  const fs::space_info space = fs::space(directory, error);
  // If the free space cannot be found out, the job goes on, and a full disk shows up when a write
  // fails.
  if (!error && 2 * raster > double(space.available)) {
    throw InputError(
        "a grid of " + std::to_string(rows) + " x " + std::to_string(columns) + " nodes and " +
        std::to_string(bands) + " bands makes a raster of " + companion::formatByteSize(raster) +
        ", and as much again is held beside it while it is written; " + directory.string() +
        " has " + companion::formatByteSize(double(space.available)) + " free");
  }
}

int32_t rowsInBudget(int64_t budget, size_t bandCount, int32_t columnCount, int32_t rowCount) {
  // bandCount must be at least 1, as this is a divisor. A budget of 1000000 bytes with 2 bands of
  // 1000 columns gives 8000 bytes a row and 125 rows; a budget below one row still gives 1.
  const int64_t row = static_cast<int64_t>(bandCount) * std::max(columnCount, 1) * 4;
  return static_cast<int32_t>(std::clamp<int64_t>(budget / row, 1, std::max(rowCount, 1)));
}

}  // namespace cokmap::mapping
