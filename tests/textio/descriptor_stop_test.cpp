// Descriptors and the stop of a run: a read meets a pending stop request
// before it reads (a deck read from a file never waits) and when a signal
// ends its wait (a deck or a reply on a pipe); a write whose reader has
// gone names that, not a refusal.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// A stop signal ends a read that waits on an empty pipe, wherever it comes:
// before the read, between its look at the request and its wait, or while
// it waits. One signal each time, at whatever moment the other thread gets
// to send it; were one lost, the read would wait until the guard below
// gives it a byte after ten seconds, and the case would fail. (Those
// moments are a probe, not a proof: the window between the look and the
// wait is short.)
StopRequest* signalTarget = nullptr;
void recordSignal(int signal) { signalTarget->store(signal); }

TEST(DescriptorStop, AStopSignalEndsAReadThatWaitsWheneverItComes) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = recordSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &action, &previous), 0);
  const pthread_t reader = pthread_self();
  for (int attempt = 0; attempt < 200; ++attempt) {
    Pipe pipe;
    StopRequest request{0};
    signalTarget = &request;
    DescriptorSource source(pipe.fds[0], "CON", false);
    source.stopOn(&request);
    std::atomic<bool> readEnded{false};
    std::thread sender([&] {
      // Spread over the first 100 microseconds of the read, in which it
      // looks at the request and begins to wait.
      const auto sendAt =
          std::chrono::steady_clock::now() + std::chrono::nanoseconds(500 * attempt);
      while (std::chrono::steady_clock::now() < sendAt) {
      }
      pthread_kill(reader, SIGTERM);
      const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!readEnded.load() && std::chrono::steady_clock::now() < guard)
        std::this_thread::yield();
      if (!readEnded.load()) (void)::write(pipe.fds[1], "x", 1);
    });
    char block[16];
    int stoppedBy = 0;
    try {
      source.readBlock(block, sizeof block);
    } catch (const RunInterrupted& stop) {
      stoppedBy = stop.signalNumber();
    }
    readEnded = true;
    sender.join();
    ASSERT_EQ(stoppedBy, SIGTERM) << "attempt " << attempt;
  }
  sigaction(SIGTERM, &previous, nullptr);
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
      EXPECT_EQ(runErrorReport(error), "\r\nrun-time error F6421: WRITE(" + std::string(c.name) +
                                           ")\r\n- " + c.description + "\r\n");
    }
  }
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace cokmap
