#pragma once
// Runs the built program as a process in a scratch directory, for tests
// that check its bytes, files and exit status from the outside.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cokmap::testing {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh empty directory under the system's temporary directory, removed
// when the object goes away.
// A small memory file system mounted at `where` (made for it) while the
// object lives: a disk that fills up. Only root can mount one: a test
// skips when mounted() is false.
class SmallDevice {
 public:
  SmallDevice(const std::filesystem::path& where, int kilobytes);
  ~SmallDevice();
  SmallDevice(const SmallDevice&) = delete;
  SmallDevice& operator=(const SmallDevice&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The regular files it holds, name to contents.
  std::map<std::string, std::string> files() const;

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  std::string output;  // standard output
  std::string error;   // standard error
  int status = -1;     // exit status, or 128 + signal number
};

struct ProcessOptions {
  std::vector<std::string> arguments;
  std::optional<std::string> input;                // standard input; closed when absent
  std::map<std::string, std::string> environment;  // added to the current one
};

// Runs the program at `binary` with `options` in `directory`.
ProcessResult runProcess(const std::string& binary, const std::filesystem::path& directory,
                         const ProcessOptions& options);

// The same with standard output on the file at `outputTo` opened for
// writing (such as /dev/full), or closed when it is empty; the result's
// output is then empty.
ProcessResult runProcess(const std::string& binary, const std::filesystem::path& directory,
                         const ProcessOptions& options, const std::string& outputTo);

// Whether a completed run in `directory` printed a field of asterisks in
// its results: the console's node rows after the results heading (the
// run's standard output `console`), CONTOR.DAT or VARI.DAT.
bool resultsHoldAsterisks(const std::string& console, const std::filesystem::path& directory);

}  // namespace cokmap::testing
