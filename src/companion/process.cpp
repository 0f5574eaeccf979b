/*
 * Starts a child with fork and exec, waits for it, and can gather what it prints. startProcess()
 * prepares the argument pointers, messages and settings in the parent; the child then sets up its
 * streams, directory and environment before execvp. runAndCollect() builds on it: it gives the
 * child /dev/null and the write ends of two pipes, reads both pipes, and then waits for the exit
 * status.
 */
#include "companion/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace cokmap::companion {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileDescriptor FileDescriptor::open(const std::filesystem::path& path, int flags, mode_t mode) {
  FileDescriptor file(::open(path.c_str(), flags | O_CLOEXEC, mode));
  // If descriptor 0 was free, open returns 0; the copy gets the lowest free number from 3 up, and
  // file closes 0 on return.
  if (file.valid() && file.get() <= 2) {
    FileDescriptor moved(::fcntl(file.get(), F_DUPFD_CLOEXEC, 3));
    return moved;
  }
  return file;
}

pid_t startProcess(const ProcessSetup& setup) {
  // Everything the child needs is made here: between fork and exec it
  // only calls what is safe in a copy of a process that may have threads.
  std::vector<char*> argv;
  for (const std::string& argument : setup.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string cannotEnter = setup.failurePrefix + "cannot enter " + setup.directory.string();
  const std::string cannotRun = setup.failurePrefix + "cannot run " +
                                (setup.arguments.empty() ? std::string() : setup.arguments.front());
  std::vector<std::string> settings;
  for (const auto& [name, value] : setup.environment) settings.push_back(name + "=" + value);
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child > 0) return child;

  if (setup.signalMask) ::sigprocmask(SIG_SETMASK, setup.signalMask, nullptr);
  // Reads errno before the writes can change it, and leaves by _exit, which skips the exit
  // handlers and stdio buffers copied from the parent.
  const auto fail = [](const std::string& what) {
    const char* reason = ::strerror(errno);
    (void)!::write(2, what.data(), what.size());
    (void)!::write(2, ": ", 2);
    (void)!::write(2, reason, std::strlen(reason));
    (void)!::write(2, "\n", 1);
    ::_exit(127);
  };
  // A copy made by dup2 does not inherit close-on-exec, so the child keeps it across exec while a
  // source opened with that flag closes.
  for (int fd = 0; fd <= 2; ++fd) {
    if (setup.streams[fd] >= 0)
      ::dup2(setup.streams[fd], fd);
    else
      ::close(fd);
  }
  if (!setup.directory.empty() && ::chdir(setup.directory.c_str()) != 0) fail(cannotEnter);
  for (std::string& setting : settings) ::putenv(setting.data());
  // This comes after chdir and putenv, so a relative path with a slash starts from the new
  // directory, and a PATH among the settings is the one searched.
  if (argv.front() != nullptr) ::execvp(argv.front(), argv.data());
  fail(cannotRun);
  return -1;
}

int exitStatusOf(int waitStatus) {
  // A child ended by signal 9 gives 137.
  return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

int waitForProcess(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitStatusOf(status);
}

namespace {

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

}  // namespace

CollectedRun runAndCollect(const std::vector<std::string>& arguments) {
  CollectedRun result;
  if (arguments.empty()) return result;
  pid_t child = -1;
  std::array<FileDescriptor, 2> readEnds;
  try {
    const FileDescriptor input = FileDescriptor::open("/dev/null", O_RDONLY);
    // The write ends close when this block is left. If the parent kept them open, the pipes would
    // never report end of file and the loop below would not finish.
    Pipe out = makePipe();
    Pipe err = makePipe();
    ProcessSetup setup;
    setup.arguments = arguments;
    setup.streams = {input.get(), out.write.get(), err.write.get()};
    child = startProcess(setup);
    readEnds = {std::move(out.read), std::move(err.read)};
  } catch (const std::system_error& error) {
    result.error = error.code().message();
    return result;
  }
  pollfd fds[2] = {{readEnds[0].get(), POLLIN, 0}, {readEnds[1].get(), POLLIN, 0}};
  std::string* targets[2] = {&result.output, &result.error};
  int open = 2;
  char buffer[4096];
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // A hang-up can set revents without POLLIN; the read then returns 0 and this end is closed.
      // poll ignores an entry whose descriptor is -1.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[k]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        readEnds[k].reset();
        fds[k].fd = -1;
        --open;
      }
    }
  }
  result.status = waitForProcess(child);
  return result;
}

}  // namespace cokmap::companion
