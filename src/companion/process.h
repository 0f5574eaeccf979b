#pragma once
// Running another program: an owned file descriptor, a child started with
// its standard streams, working directory and environment set, and the
// common case of a command whose output is collected.

#include <sys/types.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace cokmap::companion {

// A file descriptor closed when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

  // open(2), close-on-exec, moved above the standard three (a process
  // started without one of those would otherwise hand out its number);
  // invalid on failure, errno set.
  static FileDescriptor open(const std::filesystem::path& path, int flags, mode_t mode = 0644);

 private:
  int fd_ = -1;
};

struct ProcessSetup {
  // The program and its arguments; a program without a '/' is looked up on
  // the PATH.
  std::vector<std::string> arguments;
  std::filesystem::path directory;                 // empty: this process's
  std::map<std::string, std::string> environment;  // added to this process's
  // The child's standard input, output and error: these descriptors, or
  // closed where one is invalid.
  std::array<int, 3> streams = {-1, -1, -1};
  // The child's signal mask; null: this process's.
  const sigset_t* signalMask = nullptr;
  // Put before "cannot run PROGRAM: reason" on the child's standard error
  // when it cannot be started (it then exits with status 127).
  std::string failurePrefix;
};

// Starts the child; returns its process id. Throws std::system_error when
// it cannot be forked.
pid_t startProcess(const ProcessSetup& setup);

// Waits for the child; its exit status, or 128 + the signal that ended it.
int waitForProcess(pid_t child);
// The same from a wait status.
int exitStatusOf(int waitStatus);

struct CollectedRun {
  int status = -1;     // exit status, 128 + signal, or 127 when it could not run
  std::string output;  // standard output
  std::string error;   // standard error
};

// Runs `arguments` with standard input from /dev/null and collects what it
// prints.
CollectedRun runAndCollect(const std::vector<std::string>& arguments);

}  // namespace cokmap::companion
