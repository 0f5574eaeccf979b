/*
 * Keeps a list of temporary output files and moves them to their targets in one pass. add() and
 * adopt() apply the same force setting to each file. Discarded files stay in the list, but
 * commitAll() and targets() skip them.
 */
#include "companion/pending_outputs.h"

namespace cokmap::companion {

AtomicOutputFile& PendingOutputs::add(const std::filesystem::path& target) {
  // If the constructor throws, the list stays as it was.
  files_.emplace_back(target, force_);
  return files_.back();
}

void PendingOutputs::adopt(const std::filesystem::path& written,
                           const std::filesystem::path& target) {
  files_.push_back(AtomicOutputFile::adopt(written, target, force_));
}

void PendingOutputs::commitAll() {
  for (AtomicOutputFile& file : files_) {
    if (file.pending()) file.commit();  // a discarded attempt has nothing to rename
  }
}

std::vector<std::filesystem::path> PendingOutputs::targets() const {
  std::vector<std::filesystem::path> paths;
  for (const AtomicOutputFile& file : files_) {
    if (file.pending() || file.committed()) paths.push_back(file.target());
  }
  return paths;
}

}  // namespace cokmap::companion
