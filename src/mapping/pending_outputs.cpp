/*
 * Keeps a job's output files in the order they were added, and renames those still pending once
 * the job calls commitAll.
 */
#include "mapping/pending_outputs.h"

#include <algorithm>

namespace cokmap::mapping {

companion::AtomicOutputFile& PendingOutputs::add(const std::filesystem::path& target) {
  files_.emplace_back(target, force_);
  return files_.back();
}

// The sidecar follows the same force rule as the job's own files.
void PendingOutputs::adopt(const std::filesystem::path& written,
                           const std::filesystem::path& target) {
  files_.push_back(companion::AtomicOutputFile::adopt(written, target, force_));
}

void PendingOutputs::commitAll() {
  for (companion::AtomicOutputFile& file : files_) {
    if (file.pending()) file.commit();  // a discarded attempt has nothing to rename
  }
}

// Works before and after commitAll, as pending and committed files both count; discarded ones are
// left out.
std::vector<std::filesystem::path> PendingOutputs::targets() const {
  std::vector<std::filesystem::path> paths;
  for (const companion::AtomicOutputFile& file : files_) {
    if (file.pending() || file.committed()) paths.push_back(file.target());
  }
  return paths;
}

std::string fileStem(const std::string& description) {
  std::string stem = description;
  std::replace(stem.begin(), stem.end(), ' ', '_');
  return stem;
}

}  // namespace cokmap::mapping
