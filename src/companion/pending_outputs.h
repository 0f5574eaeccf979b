#pragma once
// The output files of one job as a group: each is written under a
// temporary name (output_file.h), and all are renamed together at the end,
// so that a job that fails half-way leaves none of them. Every file is
// claimed when it is added, so an existing one is refused (without
// --force) before any work is spent on it.

#include <deque>
#include <filesystem>
#include <vector>

#include "companion/output_file.h"

namespace cokmap::companion {

class PendingOutputs {
 public:
  explicit PendingOutputs(bool force) : force_(force) {}
  ~PendingOutputs();
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;

  // A new output: throws OutputFileError when `target` exists
  // and the job has no --force.
  AtomicOutputFile& add(const std::filesystem::path& target);
  // A file that a library wrote beside one of ours (a sidecar), or under
  // its final name in a staging directory.
  void adopt(const std::filesystem::path& written, const std::filesystem::path& target);
  // A new empty directory ".cokmap.tmp-XXXXXX" in `parent`, for a library
  // that writes several files which name each other (a raster's header and
  // its data): they are written there under their final names, adopted,
  // and renamed into `parent`. The directory goes, with anything left in
  // it, when this object goes or after commitAll. Throws OutputFileError
  // when it cannot be made.
  std::filesystem::path stagingDirectory(const std::filesystem::path& parent);

  // Renames every file to its target, in the order they were added.
  void commitAll();
  // The targets, in order (for the job's summary).
  std::vector<std::filesystem::path> targets() const;
  bool force() const { return force_; }

 private:
  bool force_;
  void removeStaging() noexcept;
  std::deque<AtomicOutputFile> files_;  // a deque: add() returns a lasting reference
  std::vector<std::filesystem::path> staging_;
};

}  // namespace cokmap::companion
