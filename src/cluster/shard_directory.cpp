/*
 * Writes the manifest and status texts of a shard directory and parses them back, on top of
 * reading and replacing whole files. manifestText and readManifest mirror each other, as do
 * statusText and readStatus, so a change of format on one side needs the same change on the other.
 * Both readers take their text from readWholeFile and report what they cannot parse as a
 * ShardError. manifestText and statusText touch no file; their caller puts the text in place, for
 * instance through replaceFile.
 */
#include "cluster/shard_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "app/row_range.h"
#include "companion/number_format.h"
#include "core/run_error.h"

namespace cokmap::cluster {
namespace {

constexpr std::string_view manifestHeading = "cokmap-shard 1";

std::string systemMessage(int error) { return std::strerror(error); }

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A whole number of the companions' number text that `Number` holds.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  // The number arrives as a long long and in_range compares it with Number's limits without
  // converting signs: "-1" is refused for a std::uintmax_t size, "3000000000" for a 32-bit int. On
  // failure `value` keeps what it had.
  const std::optional<long long> number = companion::parseInteger(text);
  if (!number || !std::in_range<Number>(*number)) return false;
  value = static_cast<Number>(*number);
  return true;
}

// The rows as COKMAP_ROWS gives them, by the program's own rule.
bool parseRows(std::string_view text, RowRange& rows) {
  // parseRowRange rejects bad text by throwing RunError; turned into false, it lets readManifest
  // name the file and the line instead.
  try {
    rows = parseRowRange(text);
    return true;
  } catch (const RunError&) {
    return false;
  }
}

}  // namespace

std::string manifestText(const ShardManifest& manifest) {
  std::string text(manifestHeading);
  text += "\ndeck " + manifest.deckName + "\n";
  text += "rows " + std::to_string(manifest.rows.first) + "-" + std::to_string(manifest.rows.last) +
          "\n";
  // The map runs in name order, so equal manifests give equal text.
  for (const auto& [name, size] : manifest.sizes)
    text += "size " + name + " " + std::to_string(size) + "\n";
  return text;
}

std::string statusText(const ShardStatus& status) {
  switch (status.state) {
    case ShardStatus::State::Running: return "running " + std::to_string(status.pid) + "\n";
    case ShardStatus::State::Exited: return std::to_string(status.status) + "\n";
    case ShardStatus::State::Signalled:
      return std::to_string(status.status) + " signal " + std::to_string(status.signal) + "\n";
  }
  return {};
}

ShardManifest readManifest(const std::filesystem::path& path) {
  const std::string text = readWholeFile(path);
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != manifestHeading)
    throw ShardError(path.string() + ": not a shard manifest (its first line is not '" +
                     std::string(manifestHeading) + "')");
  ShardManifest manifest;
  bool haveDeck = false;
  bool haveRows = false;
  for (int number = 2; std::getline(in, line); ++number) {
    // Captures by reference, so the message carries the number and text of the line being read
    // when it is called.
    const auto bad = [&] {
      return ShardError(path.string() + ", line " + std::to_string(number) + ": cannot read '" +
                        line + "'");
    };
    // Taken before the split into words, because a deck name may hold spaces: "deck my run.dat"
    // gives "my run.dat".
    if (line.starts_with("deck ")) {
      manifest.deckName = line.substr(5);
      haveDeck = isUsableDeckName(manifest.deckName);
      if (!haveDeck) throw bad();
      continue;
    }
    const std::vector<std::string> words = splitWords(line);
    if (words.size() == 2 && words[0] == "rows") {
      if (!parseRows(words[1], manifest.rows)) throw bad();
      haveRows = true;
    } else if (words.size() == 3 && words[0] == "size") {
      std::uintmax_t size = 0;
      if (!parseNumber(words[2], size)) throw bad();
      manifest.sizes[words[1]] = size;
    } else {
      // An unknown line is refused rather than skipped, and so is a blank one, which splits into
      // no words.
      throw bad();
    }
  }
  if (!haveDeck || !haveRows)
    throw ShardError(path.string() + ": the manifest lacks its " + (haveDeck ? "rows" : "deck") +
                     " line");
  return manifest;
}

ShardStatus readStatus(const std::filesystem::path& path) {
  const std::string text = readWholeFile(path);
  const std::vector<std::string> words = splitWords(text);
  ShardStatus status;
  const auto bad = [&] {
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    return ShardError(path.string() + ": cannot read the status '" + shown + "'");
  };
  // The number of words tells the three forms apart. A bare "running" is accepted with pid left at
  // 0, and has to be caught here before the one-word branch tries it as an exit status.
  if (!words.empty() && words.size() <= 2 && words[0] == "running") {
    if (words.size() == 2 && !parseNumber(words[1], status.pid)) throw bad();
    status.state = ShardStatus::State::Running;
  } else if (words.size() == 1) {
    if (!parseNumber(words[0], status.status)) throw bad();
    status.state = ShardStatus::State::Exited;
  } else if (words.size() == 3 && words[1] == "signal") {
    if (!parseNumber(words[0], status.status) || !parseNumber(words[2], status.signal)) throw bad();
    status.state = ShardStatus::State::Signalled;
  } else {
    throw bad();
  }
  return status;
}

bool isUsableDeckName(std::string_view name) {
  if (name.empty() || name.size() > 79 || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  if (name.front() == ' ' || name.back() == ' ' || name.front() == '\t' || name.back() == '\t')
    return false;
  // The manifest gives the name the rest of one line, so a newline in it would break the line in
  // two.
  if (name.find('\n') != std::string_view::npos) return false;
  if (name == manifestName || name == statusName || name == consoleOutName ||
      name == consoleErrName)
    return false;
  return std::none_of(resultFileNames.begin(), resultFileNames.end(),
                      [&](std::string_view result) { return result == name; });
}

void replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path aside = path.string() + ".new";
  // O_TRUNC clears what an interrupted earlier attempt left under this name; O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw ShardError(aside.string() + ": " + systemMessage(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One write may take only part of the bytes, so `done` moves on by what was taken and the loop
    // asks for the rest.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close and unlink may change errno before the message is built.
      const int error = errno;
      ::close(fd);
      ::unlink(aside.c_str());
      throw ShardError(aside.string() + ": " + systemMessage(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(aside.c_str());
    throw ShardError(aside.string() + ": " + systemMessage(error));
  }
  // Comes after the flush, so `path` does not take on the new file before its bytes are written
  // out. Within one directory the rename is a single step: a reader opening `path` finds the old
  // contents or the new.
  if (::rename(aside.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(aside.c_str());
    throw ShardError(path.string() + ": " + systemMessage(error));
  }
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ShardError(path.string() + ": cannot be read (" + systemMessage(errno) + ")");
  std::ostringstream bytes;
  // An empty file sets only the fail bit of `bytes`, which is not consulted, so it comes back as
  // an empty string.
  bytes << in.rdbuf();
  if (in.bad()) throw ShardError(path.string() + ": read failure");
  return std::move(bytes).str();
}

}  // namespace cokmap::cluster
