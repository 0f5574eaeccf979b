#include "textio/byte_stream.h"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/run_error.h"

namespace cokmap {

DescriptorSource::DescriptorSource(int fd, std::string name, bool owned)
    : fd_(fd), name_(std::move(name)), owned_(owned) {}

DescriptorSource::~DescriptorSource() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void DescriptorSource::stopOn(const StopRequest* request) {
  stopRequest_ = request;
  struct stat status;
  mayWait_ = request != nullptr && ::fstat(fd_, &status) == 0 && !S_ISREG(status.st_mode);
}

void DescriptorSource::waitForInputOrStop() {
  // A signal that came between a look at the request and a read that then
  // waits would be missed until input came: the stop signals stay blocked
  // from the look until the wait, which unblocks them as it begins.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (const int signal : stopSignals) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  int signal = 0;
  for (;;) {
    if ((signal = stopRequested(stopRequest_)) != 0) break;
    pollfd input{fd_, POLLIN, 0};
    if (::ppoll(&input, 1, nullptr, &previous) >= 0 || errno != EINTR) break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (signal != 0) throw RunInterrupted(signal);
}

std::size_t DescriptorSource::readBlock(char* buffer, std::size_t capacity) {
  for (;;) {
    if (mayWait_)
      waitForInputOrStop();
    else
      throwIfStopRequested(stopRequest_);
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw runError(6500, Statement::Read, name_);
  }
}

namespace {

bool isRegularFile(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

DescriptorSink::DescriptorSink(int fd, std::string name, bool owned)
    : fd_(fd), name_(std::move(name)), owned_(owned), regularFile_(isRegularFile(fd)) {}

DescriptorSink::~DescriptorSink() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

namespace {

// The failure of a write to the descriptor named `name`, from errno.
[[noreturn]] void throwWriteFailure(const std::string& name) {
  // Only the console can be a pipe (the result files are created new).
  if (errno == EPIPE)
    throw RunError(6421, Statement::Write, name,
                   "reader of " + std::string(name == "CON" ? "standard output" : name) +
                       " has gone (broken pipe)");
  throw runError(errno == ENOSPC || errno == EDQUOT ? 6422 : 6421, Statement::Write, name);
}

}  // namespace

void DescriptorSink::writeBytes(std::string_view bytes) { writePieces(bytes, {}); }

void DescriptorSink::writePieces(std::string_view first, std::string_view second) {
  // A short write leaves the rest of both pieces for the next call.
  while (!first.empty() || !second.empty()) {
    iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                       {const_cast<char*>(second.data()), second.size()}};
    const int count = first.empty() ? 1 : second.empty() ? 1 : 2;
    ssize_t n = ::writev(fd_, first.empty() ? pieces + 1 : pieces, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwWriteFailure(name_);
    }
    std::size_t done = static_cast<std::size_t>(n);
    const std::size_t fromFirst = std::min(done, first.size());
    first.remove_prefix(fromFirst);
    second.remove_prefix(done - fromFirst);
  }
}

bool DescriptorSink::isTerminal() const { return ::isatty(fd_) == 1; }

void DescriptorSink::truncate(std::size_t size) {
  // Nothing more can be reported at this point: a file that refuses keeps
  // what it holds. What is written next follows the cut, not the old end.
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return;
  ::lseek(fd_, static_cast<off_t>(size), SEEK_SET);
}

std::size_t MemorySource::readBlock(char* buffer, std::size_t capacity) {
  std::size_t n = std::min(capacity, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace cokmap
