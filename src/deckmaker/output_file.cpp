/*
 * Builds an output beside its target and gives it the target's name only on commit. The order is
 * construct, write, commit; destruction without a commit deletes the temporary file.
 */
#include "deckmaker/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {

OutputFile::OutputFile(std::string target, bool force) : target_(std::move(target)), force_(force) {
  std::error_code error;
  // With an error code passed, exists() returns false on failure instead of throwing.
  if (!force_ && std::filesystem::exists(target_, error))
    throw DeckError(target_ + ": exists already (use --force to replace it)");
  const std::filesystem::path path(target_);
  const auto directory = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // out/deck.txt in process 42 gives out/.deck.txt.tmp42. Sharing the directory matters because
  // link and rename do not work across filesystems.
  temporary_ = (directory / ("." + path.filename().string() + ".tmp" + std::to_string(::getpid())))
                   .string();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
      force_(other.force_), committed_(other.committed_) {
  // Keeps the moved-from object's destructor from deleting the file.
  other.committed_ = true;
}

OutputFile::~OutputFile() {
  if (!committed_) std::remove(temporary_.c_str());
}

void OutputFile::write(const std::string& bytes) {
  std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close(), which flushes, so a late write failure is caught too.
  if (!out) throw DeckError(target_ + ": cannot be written (" + std::strerror(errno) + ")");
}

void OutputFile::commit() {
  if (!force_) {
    // link() fails on an existing name, so a file made meanwhile is kept.
    if (::link(temporary_.c_str(), target_.c_str()) != 0)
      throw DeckError(target_ + ": cannot be created (" + std::strerror(errno) + ")");
    // Both names now refer to the same file; this drops the temporary one.
    std::remove(temporary_.c_str());
  } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw DeckError(target_ + ": cannot be replaced (" + std::strerror(errno) + ")");
  }
  committed_ = true;
}

}  // namespace cokmap::deckmaker
