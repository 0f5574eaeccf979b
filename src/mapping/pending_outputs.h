#pragma once
// The files of one mapping job, written under temporary names and renamed
// together at the end, so that a job that fails half-way leaves none of
// them (and an existing file is refused before any work is spent on it).

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "companion/output_file.h"

namespace cokmap::mapping {

class PendingOutputs {
 public:
  explicit PendingOutputs(bool force) : force_(force) {}

  // A new output: throws companion::OutputFileError when `target` exists
  // and the job has no --force.
  companion::AtomicOutputFile& add(const std::filesystem::path& target);
  // A file that a library wrote beside one of ours (a sidecar).
  void adopt(const std::filesystem::path& written, const std::filesystem::path& target);

  // Renames every file to its target, in the order they were added.
  void commitAll();
  // The targets, in order (for the job's summary).
  std::vector<std::filesystem::path> targets() const;
  bool force() const { return force_; }

 private:
  bool force_;
  std::deque<companion::AtomicOutputFile> files_;  // a deque: add() returns a lasting reference
};

// "estimate 1" -> "estimate_1": a band's description as a file name.
std::string fileStem(const std::string& description);

}  // namespace cokmap::mapping
