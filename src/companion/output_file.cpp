/*
 * Writes an output under a temporary name beside its target and gives it the target's name only on
 * commit, so a run that fails midway leaves no partial file there. The constructor reserves the
 * temporary name, stream() opens it on first use, and commit() closes it and moves it into place.
 * adopt() enters the same path with a file that is already written. active_ tells whether the
 * object still owns the temporary file, and discard() acts only while it is set.
 */
#include "companion/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace cokmap::companion {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// ".NAME.tmp-XXXXXXXX.EXT" beside the target: hidden, recognisable as ours,
// the same extension.
fs::path temporaryName(const fs::path& target, std::mt19937_64& random) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tag;
  for (int index = 0; index < 8; ++index) tag += digits[random() % 36];
  // A bare file name has an empty parent path, hence ".". Staying in the target's directory
  // normally keeps both names on one file system, which renaming and hard links need.
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // "out/map.csv" becomes, for instance, "out/.map.tmp-k3x9a0bq.csv".
  return directory / ("." + target.stem().string() + ".tmp-" + tag + target.extension().string());
}

}  // namespace

void requireNewOutput(const fs::path& target, bool force) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling symbolic link also counts as an existing
  // target.
  if (!force && fs::exists(fs::symlink_status(target, error))) {
    throw OutputFileError(quoted(target) + " exists (use --force to overwrite it)");
  }
}

AtomicOutputFile::AtomicOutputFile(fs::path target, bool force)
    : target_(std::move(target)), force_(force) {
  requireNewOutput(target_, force_);
  std::random_device device;
  std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = temporaryName(target_, random);
    // "x": fails if the name exists, so two writers never share it.
    std::FILE* file = std::fopen(candidate.c_str(), "wbx");
    if (file != nullptr) {
      // The empty file stays on disk to hold the name; stream() later reopens and truncates it.
      std::fclose(file);
      temporary_ = candidate;
      return;
    }
    // Only a name collision is worth another attempt; a missing directory or denied permission
    // would fail the same way each time.
    if (errno != EEXIST) {
      throw OutputFileError("cannot create a file beside " + quoted(target_) + ": " +
                            std::strerror(errno));
    }
  }
  throw OutputFileError("cannot find a free temporary name beside " + quoted(target_));
}

AtomicOutputFile AtomicOutputFile::adopt(fs::path written, fs::path target, bool force) {
  AtomicOutputFile file;
  file.target_ = std::move(target);
  // Ownership passes here, before the target is checked, so a refused target also deletes the
  // caller's written file.
  file.temporary_ = std::move(written);
  file.force_ = force;
  try {
    requireNewOutput(file.target_, force);
  } catch (const OutputFileError&) {
    file.discard();
    throw;
  }
  return file;
}

// An object destroyed without a commit, for example while an exception unwinds, removes its
// temporary file.
AtomicOutputFile::~AtomicOutputFile() { discard(); }

AtomicOutputFile::AtomicOutputFile(AtomicOutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      stream_(std::move(other.stream_)),
      force_(other.force_),
      committed_(other.committed_),
      active_(other.active_) {
  // Otherwise the moved-from object's destructor could act on a file that now belongs to this one.
  other.active_ = false;
}

std::ostream& AtomicOutputFile::stream() {
  if (!stream_.is_open()) {
    stream_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!stream_) throw OutputFileError("cannot open " + quoted(temporary_) + " for writing");
  }
  return stream_;
}

void AtomicOutputFile::commit() {
  if (!active_) throw OutputFileError(quoted(target_) + " was already committed or discarded");
  if (stream_.is_open()) {
    stream_.flush();
    const bool good = static_cast<bool>(stream_);
    stream_.close();
    // Buffered bytes may fail to reach the disk only at the flush or the close, so both are
    // checked before the file gets its final name.
    if (!good || stream_.fail()) {
      discard();
      throw OutputFileError("cannot write " + quoted(target_));
    }
  }
  std::error_code error;
  if (force_) {
    fs::rename(temporary_, target_, error);
  } else {
    // A hard link fails when the target exists, so a file made by someone
    // else since the constructor's check is never replaced.
    fs::create_hard_link(temporary_, target_, error);
    if (!error) {
      // Both names now refer to the same complete file. Failing to remove the temporary one is
      // ignored, since the target is already in place.
      fs::remove(temporary_, error);
      error.clear();
    } else if (error == std::errc::file_exists) {
      discard();
      throw OutputFileError(quoted(target_) + " exists (use --force to overwrite it)");
    } else if (!fs::exists(target_)) {
      // A file system without hard links: check and rename.
      fs::rename(temporary_, target_, error);
    }
  }
  if (error) {
    const std::string message = error.message();
    discard();
    throw OutputFileError("cannot rename " + quoted(temporary_) + " to " + quoted(target_) + ": " +
                          message);
  }
  // From here on the destructor's discard() does nothing, and a second commit() throws.
  active_ = false;
  committed_ = true;
}

void AtomicOutputFile::discard() noexcept {
  if (!active_) return;
  // Cleared before the cleanup, so a later call, such as the destructor's after a failed commit,
  // returns at once.
  active_ = false;
  if (stream_.is_open()) stream_.close();
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of this noexcept function.
  fs::remove(temporary_, error);
}

}  // namespace cokmap::companion
