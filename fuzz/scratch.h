#pragma once
// What the companion targets share: a scratch directory for the files a
// command reads and writes, and the two ways an input is cut into what a
// user hands the command (named files, arguments).
//
// The scratch directory is made once per process under TMPDIR, emptied
// after every input and removed when the process ends, so that a run
// leaves nothing behind (fuzz/run also points TMPDIR at its own work
// directory, which catches what a crash leaves).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace cokmap::fuzz {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cokmap-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Removes everything in the directory (a command may have made files
  // without write permission, or directories).
  void clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  // Writes `bytes` as the file `relative`; an input that names a file and
  // then a directory of the same name (or the other way round) keeps the
  // first, as a user's own directory could hold only one of them.
  void write(const std::filesystem::path& relative, std::string_view bytes) const {
    const std::filesystem::path file = path_ / relative;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error || std::filesystem::is_directory(file, error)) return;
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }

 private:
  std::filesystem::path path_;
};

// One per process; destroyed at exit, which libFuzzer reaches at the end
// of -max_total_time and -runs.
inline const ScratchDirectory& scratch() {
  static const ScratchDirectory directory;
  return directory;
}

// The entries of the directories around the scratch directory: the three
// above it and the process's own current directory. An entry that appears
// in one of them while an input runs is a file the command wrote outside
// the scratch directory, a finding (abort). The scratch directories of
// other processes (fuzz/run's forks) and libFuzzer's own are not counted.
class OutsideWatch {
 public:
  OutsideWatch() {
    std::filesystem::path above = scratch().path().parent_path();
    for (int level = 0; level < 3 && !above.empty(); ++level) {
      watch(above);
      if (above == above.root_path()) break;
      above = above.parent_path();
    }
    std::error_code error;
    watch(std::filesystem::current_path(error));
  }

  void check() const {
    for (const Watched& watched : watched_) {
      for (const std::string& name : entries(watched.directory)) {
        if (std::find(watched.before.begin(), watched.before.end(), name) == watched.before.end()) {
          std::fprintf(stderr, "outside the scratch directory: %s appeared in %s\n", name.c_str(),
                       watched.directory.c_str());
          std::abort();
        }
      }
    }
  }

 private:
  struct Watched {
    std::filesystem::path directory;
    std::vector<std::string> before;
  };
  void watch(const std::filesystem::path& directory) {
    for (const Watched& watched : watched_)
      if (watched.directory == directory) return;
    watched_.push_back({directory, entries(directory)});
  }
  static std::vector<std::string> entries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("cokmap-fuzz-") || name.starts_with("libFuzzerTemp.")) continue;
      names.push_back(std::move(name));
    }
    return names;
  }
  std::vector<Watched> watched_;
};

// The scratch directory as the current directory for as long as this
// lives (a command that writes "here"); the previous one comes back after,
// so that libFuzzer's relative corpus paths keep their meaning. Nothing
// may have appeared outside it meanwhile (OutsideWatch).
class InScratch {
 public:
  InScratch() : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (saved_ < 0 || ::chdir(scratch().path().c_str()) != 0) std::abort();
  }
  ~InScratch() {
    if (::fchdir(saved_) != 0) std::abort();
    ::close(saved_);
    outside_.check();
    scratch().clear();
  }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;

 private:
  OutsideWatch outside_;  // taken before the chdir
  int saved_;
};

// Whether an argument may be handed to a command in the scratch directory.
// Anything with a '/' could name a place outside it that the user asks
// for, except the values that must never name a place to write: an
// expression of --vars and a creation option of --co, whose paths the
// commands refuse (and OutsideWatch catches those that get through).
// `previous` is the argument before.
inline bool keepsToScratch(std::string_view argument, std::string_view previous) {
  if (argument.find('/') == std::string_view::npos) return true;
  if (previous == "--vars" || previous == "--co") return true;
  return argument.starts_with("--vars=") || argument.starts_with("--co=");
}

// An input holding several files: each begins with a line "@@ NAME" and
// runs to the line end before the next such line (or to the end of the
// input). fuzz/run packs the seeds in this form.
struct NamedFile {
  std::string name;
  std::string_view bytes;
};

inline std::vector<NamedFile> splitFiles(std::string_view input) {
  std::vector<NamedFile> files;
  std::size_t at = input.starts_with("@@ ") ? 0 : input.find("\n@@ ");
  if (at == std::string_view::npos) return files;
  if (at != 0) ++at;
  while (at < input.size()) {
    const std::size_t nameEnd = input.find('\n', at);
    const std::string name(input.substr(
        at + 3, nameEnd == std::string_view::npos ? std::string_view::npos : nameEnd - at - 3));
    if (nameEnd == std::string_view::npos) {
      files.push_back({name, {}});
      break;
    }
    // The next section may begin on the line right after the name: an
    // empty file.
    const std::size_t next = input.find("\n@@ ", nameEnd);
    const std::size_t end = next == std::string_view::npos ? input.size() : next;
    files.push_back({name, end > nameEnd ? input.substr(nameEnd + 1, end - nameEnd - 1) : ""});
    at = next == std::string_view::npos ? input.size() : next + 1;
  }
  return files;
}

// A file name the targets write into the scratch directory: relative,
// without "..", at most one directory deep (a shard directory and its
// files). Anything else is not an input of the command.
inline bool isScratchName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name.back() == '/')
    return false;
  const std::size_t slash = name.find('/');
  return slash == std::string_view::npos || name.find('/', slash + 1) == std::string_view::npos;
}

// Arguments separated by NUL bytes: any other byte, a newline or a control
// character included, may be part of an argument, as from a shell.
inline std::vector<std::string> splitArguments(std::string_view input) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at <= input.size()) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    arguments.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

}  // namespace cokmap::fuzz
