/*
 * Keeps a job's outputs under temporary names until commitAll renames them in the order they were
 * added; files built in a staging directory must be adopted before that call, because it deletes
 * the staging directories once the renames are done.
 */
#include "companion/pending_outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cokmap::companion {

AtomicOutputFile& PendingOutputs::add(const std::filesystem::path& target) {
  files_.emplace_back(target, force_);
  return files_.back();
}

void PendingOutputs::adopt(const std::filesystem::path& written,
                           const std::filesystem::path& target) {
  files_.push_back(AtomicOutputFile::adopt(written, target, force_));
}

// The staging directories go first; the members are destroyed after this body, and a file still
// uncommitted then removes its own temporary.
PendingOutputs::~PendingOutputs() { removeStaging(); }

std::filesystem::path PendingOutputs::stagingDirectory(const std::filesystem::path& parent) {
  // A bare file name has an empty parent path, so the staging directory for "cv.csv" is made in
  // ".".
  const std::filesystem::path base = parent.empty() ? std::filesystem::path(".") : parent;
  std::string pattern = (base / ".cokmap.tmp-XXXXXX").string();
  // mkdtemp fills in the six X's in place, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw OutputFileError("cannot create a directory in '" + base.string() +
                          "': " + std::strerror(errno));
  }
  staging_.emplace_back(pattern);
  return staging_.back();
}

void PendingOutputs::removeStaging() noexcept {
  for (const std::filesystem::path& directory : staging_) {
    // The error_code overload reports a failed removal without throwing, as this noexcept function
    // needs.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  staging_.clear();
}

void PendingOutputs::commitAll() {
  for (AtomicOutputFile& file : files_) {
    if (file.pending()) file.commit();  // a discarded attempt has nothing to rename
  }
  removeStaging();
}

std::vector<std::filesystem::path> PendingOutputs::targets() const {
  std::vector<std::filesystem::path> paths;
  for (const AtomicOutputFile& file : files_) {
    if (file.pending() || file.committed()) paths.push_back(file.target());
  }
  return paths;
}

}  // namespace cokmap::companion
