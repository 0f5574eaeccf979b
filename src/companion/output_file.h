#pragma once
// An output file that appears whole or not at all.
//
// The file is written under a temporary name in the target's own directory
// (so the final rename never crosses a file system) and renamed to its
// target by commit(). Until then the target is untouched; if the object goes
// away uncommitted (an error was thrown), the temporary file is removed, so
// a failed run leaves nothing half-written. An existing target is refused
// unless `force`, both when the object is made (before any work is done)
// and again at commit (in case another process made it meanwhile).
//
// Two ways to write:
//  - stream(): a binary std::ostream on the temporary file;
//  - temporaryPath(): the name, for a library that opens files itself
//    (GDAL, cairo). The temporary name keeps the target's extension, since
//    such libraries may choose a format by it, and an empty file is already
//    there to reserve the name.

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "companion/command_error.h"

namespace cokmap::companion {

// The message names the file and what went wrong.
class OutputFileError : public CommandError {
 public:
  explicit OutputFileError(const std::string& message) : CommandError(message, exitUsage) {}
};

// Throws OutputFileError when `target` exists and `force` is false: a job
// that writes its outputs late (after a long computation) asks first.
void requireNewOutput(const std::filesystem::path& target, bool force);

class AtomicOutputFile {
 public:
  // Throws OutputFileError if the target exists and `force` is false, or if
  // the temporary file cannot be made (missing directory, no permission).
  AtomicOutputFile(std::filesystem::path target, bool force);
  // Takes charge of a file that a library has already written beside a
  // temporary file (a sidecar such as a raster's .prj), to be renamed to
  // `target` at commit or removed. Throws OutputFileError if the target
  // exists and `force` is false (the file is then removed).
  static AtomicOutputFile adopt(std::filesystem::path written, std::filesystem::path target,
                                bool force);
  ~AtomicOutputFile();
  AtomicOutputFile(AtomicOutputFile&& other) noexcept;
  AtomicOutputFile& operator=(AtomicOutputFile&&) = delete;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  std::ostream& stream();

  // Flushes and closes the stream (if used), checks that every write
  // succeeded, and renames the temporary file to the target. Throws
  // OutputFileError (and removes the temporary file) on failure.
  void commit();
  // Removes the temporary file; the target stays as it was.
  void discard() noexcept;

  bool committed() const { return committed_; }
  // Neither committed nor discarded yet.
  bool pending() const { return active_; }

 private:
  AtomicOutputFile() = default;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::ofstream stream_;
  bool force_ = false;
  bool committed_ = false;
  bool active_ = true;  // false once committed, discarded or moved from
};

}  // namespace cokmap::companion
