/*
 * Turns the text of a thread setting into a usable count, falling back to the hardware's threads
 * when the text is null or not accepted.
 */
#include "core/thread_setting.h"

#include <cstdlib>
#include <thread>

namespace cokmap {

int32_t threadsFromSetting(const char* setting) {
  if (setting != nullptr) {
    char* end = nullptr;
    const long value = std::strtol(setting, &end, 10);
    // "8" gives 8; "8x" stops at the x, "" has no digits, and "0" and "2000" are out of range, so
    // these four fall through.
    if (end != setting && *end == '\0' && value > 0 && value <= 1024)
      return static_cast<int32_t>(value);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : static_cast<int32_t>(hardware);
}

int32_t threadsFromEnvironment() { return threadsFromSetting(std::getenv(threadsVariable)); }

}  // namespace cokmap
