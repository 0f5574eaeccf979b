// Descriptors and the stop of a run: a read meets a pending stop request
// before it reads (a deck read from a file never waits) and when a signal
// ends its wait (a deck or a reply on a pipe); a write whose reader has
// gone names that, not a refusal.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/run_error.h"
#include "core/run_interrupted.h"
#include "textio/byte_stream.h"

namespace cokmap {
namespace {

struct Pipe {
  Pipe() {
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void closeEnd(int end) {
    ::close(fds[end]);
    fds[end] = -1;
  }
  int fds[2];
};

TEST(DescriptorStop, AReadMeetsAPendingRequestBeforeReading) {
  Pipe pipe;
  ASSERT_EQ(::write(pipe.fds[1], "1 2 3\n", 6), 6);
  StopRequest request{0};
  DescriptorSource source(pipe.fds[0], "deck.dat", false);
  source.stopOn(&request);
  char block[4];
  EXPECT_EQ(source.readBlock(block, sizeof block), 4u);
  request = SIGTERM;
  try {
    source.readBlock(block, sizeof block);
    ADD_FAILURE() << "the read went on after the request";
  } catch (const RunInterrupted& stop) {
    EXPECT_EQ(stop.signalNumber(), SIGTERM);
    EXPECT_FALSE(stop.afterANode());
  }
}

// The request of a signal whose handler interrupts a read that waits on an
// empty pipe: the read stops instead of waiting again.
StopRequest* signalTarget = nullptr;
void recordSignal(int signal) { signalTarget->store(signal); }

TEST(DescriptorStop, ASignalEndsAReadThatWaits) {
  Pipe pipe;
  StopRequest request{0};
  signalTarget = &request;
  struct sigaction action {}, previous {};
  action.sa_handler = recordSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);  // no SA_RESTART

  DescriptorSource source(pipe.fds[0], "CON", false);
  source.stopOn(&request);
  const pthread_t reader = pthread_self();
  // Sends the signal until the reader has taken it, so that it cannot come
  // before the read begins and be lost.
  std::thread sender([&] {
    while (request.load() == 0) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::yield();
    }
  });
  char block[16];
  bool stopped = false;
  try {
    source.readBlock(block, sizeof block);
  } catch (const RunInterrupted& stop) {
    stopped = stop.signalNumber() == SIGUSR1;
  }
  sender.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(stopped);
}

TEST(DescriptorStop, AWriteWhoseReaderHasGoneSaysSo) {
  struct Case {
    const char* name;
    std::string description;
  };
  const Case cases[] = {
      {"CON", "reader of standard output has gone (broken pipe)"},
      {"ERR", "reader of ERR has gone (broken pipe)"},
  };
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    Pipe pipe;
    pipe.closeEnd(0);
    DescriptorSink sink(pipe.fds[1], c.name, false);
    try {
      sink.writeBytes("   1   1\r\n");
      ADD_FAILURE() << c.name << ": the write did not fail";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), 6421) << c.name;
      EXPECT_EQ(runErrorReport(error),
                "\r\nrun-time error F6421: WRITE(" + std::string(c.name) + ")\r\n- " + c.description +
                    "\r\n");
    }
  }
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace cokmap
