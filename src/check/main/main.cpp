// cokmap-check: is a deck sound before it is run?

#include <cstdlib>

#include "app/run_sequence.h"
#include "check/check.h"
#include "companion/command_frame.h"

int main(int argc, char** argv) {
  const int32_t threads = cokmap::threadsFromSetting(std::getenv("COKMAP_THREADS"));
  return cokmap::companion::companionMain(
      argc, argv, [threads](auto arguments, std::ostream& out, std::ostream& err) {
        return cokmap::check::checkMain(arguments, threads, out, err);
      });
}
