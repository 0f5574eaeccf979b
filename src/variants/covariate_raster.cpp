/*
 * Samples band 1 of a GDAL raster at points and builds from the samples the covariate values of a
 * drift, for data points and for rows of targets. A lookup turns coordinates into a cell and the
 * cell into a block, taken from a cache that reads through GDAL on a miss and drops the least
 * recently used block when full. NaN stands for no value in the cache and in rows; the
 * single-point lookup turns it into an empty optional. Data points prefer a field of the samples
 * to a raster, while targets use rasters only.
 */
#include "variants/covariate_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_spatialref.h>

#include "companion/number_format.h"

namespace cokmap::variants {
namespace {

constexpr double none = std::numeric_limits<double>::quiet_NaN();

std::string number(double value) { return companion::formatReal(value, 10); }

struct Cell {
  int32_t column = 0;
  int32_t row = 0;
};

}  // namespace

// The open dataset and its block cache. Moving a reader moves only the pointer to this object,
// which keeps its address, so `last` stays valid.
struct CovariateRaster::State {
  struct Block {
    int32_t blockColumn = -1;
    int32_t blockRow = -1;
    uint64_t lastUse = 0;
    std::vector<double> values;  // the block's cells row by row, NaN for nodata
  };

  std::string path;
  std::string crs;
  GDALDatasetH dataset = nullptr;
  GDALRasterBandH band = nullptr;
  double transform[6] = {};
  double inverse[6] = {};
  bool northUp = true;  // no rotation terms: pixel coordinates by division
  int32_t width = 0;
  int32_t height = 0;
  int32_t blockWidth = 1;
  int32_t blockHeight = 1;
  GDALDataType type = GDT_Float64;
  std::optional<double> nodata;
  // The most blocks held at present. `blocks` has at least this much memory reserved, so adding a
  // block never moves the others.
  std::size_t capacity = 1;
  std::vector<Block> blocks;
  std::unordered_map<int64_t, std::size_t> slots;  // blocks[slots[key]] holds block key
  int32_t blocksAcross = 1;
  std::vector<unsigned char> raw;
  // The block of the latest request, a shortcut past the hash lookup for neighbouring points.
  // Anything that reallocates `blocks` must reset it.
  Block* last = nullptr;
  uint64_t uses = 0;
  int64_t blocksRead = 0;

  // Runs also when the reader's constructor throws after opening the file, since state_ is a
  // finished member by then, so the dataset is closed on that path too.
  ~State() {
    if (dataset != nullptr) GDALClose(dataset);
  }

  // The pixel coordinates of (x, y): column and row, fractions included.
  std::pair<double, double> pixel(double x, double y) const {
    // With origin (100, 500) and cells of 10 by -10, the point (125, 480) gives column 2.5 and row
    // 2.0, that is cell (2, 2), the one south of the border it lies on.
    if (northUp) return {(x - transform[0]) / transform[1], (y - transform[3]) / transform[5]};
    return {inverse[0] + inverse[1] * x + inverse[2] * y,
            inverse[3] + inverse[4] * x + inverse[5] * y};
  }

  std::optional<Cell> cellOf(double x, double y) const {
    const auto [px, py] = pixel(x, y);
    // Written as a negated condition so that NaN coordinates, which fail every comparison, are
    // turned away before the cast to an integer, which is undefined for them.
    if (!(px >= 0 && px <= width && py >= 0 && py <= height)) return std::nullopt;
    // The far edges count as inside: on a raster 10 cells wide, px = 10 floors to 10 and is
    // brought back to column 9.
    return Cell{std::min(static_cast<int32_t>(std::floor(px)), width - 1),
                std::min(static_cast<int32_t>(std::floor(py)), height - 1)};
  }

  // Returns the block, reading it if it is not kept. The reference holds until a later call evicts
  // the block or makeRoomForRow grows the cache, so value() takes its number from it at once.
  Block& block(int32_t blockColumn, int32_t blockRow) {
    ++uses;
    if (last != nullptr && last->blockColumn == blockColumn && last->blockRow == blockRow) {
      last->lastUse = uses;
      return *last;
    }
    // Blocks are numbered row by row: with 5 across, column 3 of row 2 has key 13. The 64-bit
    // product cannot overflow for 32-bit indexes.
    const int64_t key = int64_t{blockRow} * blocksAcross + blockColumn;
    if (const auto found = slots.find(key); found != slots.end()) {
      Block& b = blocks[found->second];
      b.lastUse = uses;
      last = &b;
      return b;
    }
    Block* slot = nullptr;
    if (blocks.size() < capacity) {
      blocks.emplace_back();
      slot = &blocks.back();
    } else {
      // The block used longest ago makes room.
      slot = &*std::min_element(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
        return a.lastUse < b.lastUse;
      });
      // The evicted block's key goes before read overwrites its indexes, or it would keep leading
      // to a slot that holds other cells.
      slots.erase(int64_t{slot->blockRow} * blocksAcross + slot->blockColumn);
    }
    read(*slot, blockColumn, blockRow);
    // Recorded as an index, not a pointer, so that it survives a growth of `blocks`, and only
    // after read has returned, so a block whose read threw is not entered.
    slots[key] = static_cast<std::size_t>(slot - blocks.data());
    slot->lastUse = uses;
    last = slot;
    return *slot;
  }

  void read(Block& b, int32_t blockColumn, int32_t blockRow) {
    // GDAL's blocks have the full size even at the right and bottom edges; the cells beyond the
    // raster are padding, which cellOf never leads to.
    const std::size_t cells = static_cast<std::size_t>(blockWidth) * blockHeight;
    raw.resize(cells * static_cast<std::size_t>(GDALGetDataTypeSizeBytes(type)));
    b.blockColumn = -1;  // unusable until read
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const CPLErr status = GDALReadBlock(band, blockColumn, blockRow, raw.data());
    CPLPopErrorHandler();
    if (status != CE_None)
      throw std::runtime_error(path + ": GDAL cannot read block (" + std::to_string(blockColumn) +
                               ", " + std::to_string(blockRow) +
                               ") of band 1: " + CPLGetLastErrorMsg());
    b.values.resize(cells);
    GDALCopyWords64(raw.data(), type, GDALGetDataTypeSizeBytes(type), b.values.data(), GDT_Float64,
                    sizeof(double), static_cast<GPtrDiff_t>(cells));
    // Exact equality, hence the constructor's rounding of the nodata value for Float32 bands.
    // Cells that are NaN already mean no value.
    if (nodata)
      for (double& v : b.values)
        if (v == *nodata) v = none;
    b.blockColumn = blockColumn;
    b.blockRow = blockRow;
    ++blocksRead;
  }

  double value(const Cell& c) {
    // The quotient picks the block and the remainder the cell in it: with blocks of 256 by 256,
    // column 300 of row 10 lies in block (1, 0) at 10 * 256 + 44 = 2604.
    const Block& b = block(c.column / blockWidth, c.row / blockHeight);
    const std::size_t at = static_cast<std::size_t>(c.row % blockHeight) * blockWidth +
                           static_cast<std::size_t>(c.column % blockWidth);
    return b.values[at];
  }

  double valueAt(double x, double y) {
    const std::optional<Cell> c = cellOf(x, y);
    return c ? value(*c) : none;
  }

  // Room for every block a row of targets crosses, so that the next rows,
  // which most often cross the same ones, find them kept: blocks taken
  // least recently first would otherwise be read again for every row. At
  // most rowCacheBytes, whatever the raster's size.
  template <typename X>
  void makeRoomForRow(double y, std::span<const X> xs) {
    if (xs.empty()) return;
    int32_t firstColumn = std::numeric_limits<int32_t>::max(), lastColumn = -1;
    for (const X x : xs)
      if (const std::optional<Cell> c = cellOf(x, y)) {
        firstColumn = std::min(firstColumn, c->column / blockWidth);
        lastColumn = std::max(lastColumn, c->column / blockWidth);
      }
    if (lastColumn < firstColumn) return;
    // The block columns crossed plus one spare: a row from block column 3 to 7 crosses 5 and asks
    // for 6, cut to rowCapacity.
    const std::size_t wanted =
        std::min(static_cast<std::size_t>(lastColumn - firstColumn) + 2, rowCapacity);
    // Capacity only grows, so a short row after a long one does not give up the blocks kept.
    if (wanted <= capacity) return;
    capacity = wanted;
    blocks.reserve(capacity);
    last = nullptr;  // the blocks may have moved
  }

  std::size_t rowCapacity = 1;
};

CovariateRaster::CovariateRaster(const std::string& path, int64_t cacheBytes)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  // Readers are opened on many threads at once; the drivers registered once.
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
  // GDAL's own words go into the message, not to the terminal.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // Clears any earlier error of this thread, which the message below could otherwise quote.
  CPLErrorReset();
  s.dataset = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                         nullptr, nullptr, nullptr);
  CPLPopErrorHandler();
  if (s.dataset == nullptr)
    throw std::runtime_error(path + ": GDAL cannot read it as a raster (" +
                             std::string(CPLGetLastErrorMsg()) + ")");
  if (GDALGetRasterCount(s.dataset) < 1)
    throw std::runtime_error(path + ": the raster has no band");
  if (GDALGetGeoTransform(s.dataset, s.transform) != CE_None)
    throw std::runtime_error(path +
                             ": the raster has no georeferencing (geotransform), so no cell "
                             "holds a point of the deck");
  s.northUp = s.transform[2] == 0 && s.transform[4] == 0;
  // Asked of unrotated rasters too: it turns away a zero cell size, by which pixel() would divide.
  if (!GDALInvGeoTransform(s.transform, s.inverse))
    throw std::runtime_error(path + ": the raster's geotransform cannot be inverted");
  if (const char* wkt = GDALGetProjectionRef(s.dataset); wkt != nullptr) s.crs = wkt;
  s.band = GDALGetRasterBand(s.dataset, 1);
  s.width = GDALGetRasterBandXSize(s.band);
  s.height = GDALGetRasterBandYSize(s.band);
  int blockWidth = 1, blockHeight = 1;
  GDALGetBlockSize(s.band, &blockWidth, &blockHeight);
  s.blockWidth = std::max(blockWidth, 1);
  s.blockHeight = std::max(blockHeight, 1);
  s.type = GDALGetRasterDataType(s.band);
  int hasNodata = 0;
  // A nodata value of 0.1 in a Float32 band reads back as about 0.1000000015, which is not equal
  // to the double 0.1. A NaN nodata value is not stored, as such cells read as NaN anyway.
  const double nodata = GDALGetRasterNoDataValue(s.band, &hasNodata);
  // The nodata value as the band's cells hold it once read as doubles.
  if (hasNodata && !std::isnan(nodata))
    s.nodata = s.type == GDT_Float32 ? static_cast<double>(static_cast<float>(nodata)) : nodata;
  // Counted as the doubles kept, not in the file's type: a block of 256 by 256 takes 524288 bytes,
  // so the default 32 MB hold 64 of them.
  const int64_t blockBytes = int64_t{s.blockWidth} * s.blockHeight * int64_t{sizeof(double)};
  // Rounded up to count a partial last block: 1000 columns in blocks of 256 make (1000 + 255) /
  // 256 = 4.
  s.blocksAcross = (s.width + s.blockWidth - 1) / s.blockWidth;
  const int64_t blockCount =
      int64_t{s.blocksAcross} * ((s.height + s.blockHeight - 1) / s.blockHeight);
  // No more blocks than the raster has, but one even when the budget is smaller than a block,
  // since a lookup needs a slot to read into.
  s.capacity =
      static_cast<std::size_t>(std::max<int64_t>(1, std::min(blockCount, cacheBytes / blockBytes)));
  s.rowCapacity = std::max(
      s.capacity, static_cast<std::size_t>(std::min(blockCount, rowCacheBytes / blockBytes)));
  s.blocks.reserve(s.capacity);  // `last` points into it
}

// Defaulted here because unique_ptr needs the complete State to destroy it. A moved-from reader
// has no state, and its methods must not be called.
CovariateRaster::~CovariateRaster() = default;
CovariateRaster::CovariateRaster(CovariateRaster&&) noexcept = default;
CovariateRaster& CovariateRaster::operator=(CovariateRaster&&) noexcept = default;

const std::string& CovariateRaster::path() const { return state_->path; }
const std::string& CovariateRaster::crs() const { return state_->crs; }
int32_t CovariateRaster::columnCount() const { return state_->width; }
int32_t CovariateRaster::rowCount() const { return state_->height; }
int64_t CovariateRaster::blocksRead() const { return state_->blocksRead; }

bool CovariateRaster::contains(double x, double y) const {
  return state_->cellOf(x, y).has_value();
}

std::optional<double> CovariateRaster::valueAt(double x, double y) {
  const double v = state_->valueAt(x, y);
  if (std::isnan(v)) return std::nullopt;
  return v;
}

void CovariateRaster::valuesAlongRow(double y, std::span<const double> xs,
                                     std::span<double> values) {
  state_->makeRoomForRow(y, xs);
  for (std::size_t j = 0; j < xs.size(); ++j) values[j] = state_->valueAt(xs[j], y);
}

void CovariateRaster::valuesAlongRow(double y, std::span<const float> xs,
                                     std::span<double> values) {
  state_->makeRoomForRow(y, xs);
  for (std::size_t j = 0; j < xs.size(); ++j) values[j] = state_->valueAt(xs[j], y);
}

// Meant for a point already found to have no value: one inside the extent is reported as nodata
// without a look at its cell, which may hold NaN instead.
std::string CovariateRaster::whyNoValue(double x, double y) const {
  const State& s = *state_;
  if (contains(x, y)) return "on a nodata cell of the raster " + s.path;
  // The extent's corners, in the georeferenced coordinates.
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  // All four corners, since with rotation terms the extremes can fall on any of them, and with a
  // negative cell height the largest Y belongs to row 0.
  for (const auto& [px, py] : {std::pair{0, 0}, {s.width, 0}, {0, s.height}, {s.width, s.height}}) {
    const double cx = s.transform[0] + px * s.transform[1] + py * s.transform[2];
    const double cy = s.transform[3] + px * s.transform[4] + py * s.transform[5];
    minX = std::min(minX, cx);
    maxX = std::max(maxX, cx);
    minY = std::min(minY, cy);
    maxY = std::max(maxY, cy);
  }
  return "outside the raster " + s.path + " (X " + number(minX) + " to " + number(maxX) + ", Y " +
         number(minY) + " to " + number(maxY) + ")";
}

std::string rasterCrsWarning(const CovariateRaster& raster, const std::string& covariate,
                             const std::string& deckCrs) {
  if (deckCrs.empty() || raster.crs().empty()) return {};
  CPLPushErrorHandler(CPLQuietErrorHandler);
  OGRSpatialReference deck, own;
  const bool known = deck.SetFromUserInput(deckCrs.c_str()) == OGRERR_NONE &&
                     own.importFromWkt(raster.crs().c_str()) == OGRERR_NONE;
  // Geographic CRSs that differ only in the order of their axes count as the same.
  const char* options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                           "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  // A CRS that GDAL cannot parse counts as the same, so it raises no warning here.
  const bool same = !known || deck.IsSame(&own, options);
  CPLPopErrorHandler();
  if (same) return {};
  const char* name = own.GetName();
  return "covariate '" + covariate + "': the raster " + raster.path() + " is in the CRS " +
         (name != nullptr ? name : "of its own") + ", the deck in " + deckCrs +
         ": its cells are taken at the deck's coordinates as they are (reproject it to the "
         "deck's CRS, as gdalwarp -t_srs does)";
}

namespace {

std::string pointText(std::size_t index, const CovariatePoint& p) {
  return "data point " + std::to_string(index + 1) + " (X " + number(p.x) + ", Y " + number(p.y) +
         ")";
}

}  // namespace

// Fills one row of the table for each covariate, in the order of spec.covariates(). A single point
// without a value ends the whole call with an exception, so a returned table holds no NaN.
CovariateTable dataCovariates(const DriftSpec& spec, std::span<const CovariatePoint> points,
                              std::span<const CovariateField> fields, const std::string& deckCrs,
                              std::vector<std::string>* warnings) {
  CovariateTable table;
  for (const DriftTerm& covariate : spec.covariates()) {
    std::vector<double>& values = table.values.emplace_back(points.size(), none);
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const CovariateField& f) {
      return f.name == covariate.name;
    });
    if (field != fields.end()) {
      if (field->values.size() != points.size())
        throw std::logic_error("field " + field->name + " has " +
                               std::to_string(field->values.size()) + " values for " +
                               std::to_string(points.size()) + " data points");
      for (std::size_t p = 0; p < points.size(); ++p) {
        if (std::isnan(field->values[p]))
          throw std::runtime_error(pointText(p, points[p]) + ": no value of covariate '" +
                                   covariate.name + "' in the samples' field " + field->name);
        values[p] = field->values[p];
      }
      // The raster, if one is given, is not opened, so its CRS is not checked either.
      continue;
    }
    if (covariate.raster.empty())
      throw std::runtime_error("covariate '" + covariate.name +
                               "' is not a field of the samples and is given no raster (" +
                               covariate.name + "=RASTER)");
    CovariateRaster raster(covariate.raster);
    if (std::string warning = rasterCrsWarning(raster, covariate.name, deckCrs);
        !warning.empty() && warnings != nullptr)
      warnings->push_back(std::move(warning));
    for (std::size_t p = 0; p < points.size(); ++p) {
      const std::optional<double> v = raster.valueAt(points[p].x, points[p].y);
      if (!v)
        throw std::runtime_error(pointText(p, points[p]) + ": no value of covariate '" +
                                 covariate.name + "', " +
                                 raster.whyNoValue(points[p].x, points[p].y));
      values[p] = *v;
    }
  }
  return table;
}

CovariateRows::CovariateRows(const DriftSpec& spec, const std::string& deckCrs,
                             int64_t cacheBytes) {
  for (const DriftTerm& covariate : spec.covariates()) {
    if (covariate.raster.empty())
      throw std::runtime_error("covariate '" + covariate.name +
                               "' is given no raster for its values at the targets (" +
                               covariate.name + "=RASTER)");
    // names_ and rasters_ grow together, so one index serves both. warnings_ gets an entry only
    // for a raster whose CRS differs, so its indexes do not match theirs.
    names_.push_back(covariate.name);
    rasters_.emplace_back(covariate.raster, cacheBytes);
    if (std::string warning = rasterCrsWarning(rasters_.back(), covariate.name, deckCrs);
        !warning.empty())
      warnings_.push_back(std::move(warning));
  }
}

void CovariateRows::read(double y, std::span<const float> xs,
                         std::vector<std::vector<double>>& values) {
  values.resize(rasters_.size());
  for (std::size_t c = 0; c < rasters_.size(); ++c) {
    values[c].resize(xs.size());
    rasters_[c].valuesAlongRow(y, xs, values[c]);
  }
}

std::string CovariateRows::message(const std::string& target, double x, double y,
                                   std::size_t covariate) const {
  return target + " (X " + number(x) + ", Y " + number(y) + "): no value of covariate '" +
         names_[covariate] + "', " + rasters_[covariate].whyNoValue(x, y);
}

}  // namespace cokmap::variants
