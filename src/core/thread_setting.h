#pragma once
// How many threads a run takes: the program and every command that
// estimates read the one setting, COKMAP_THREADS, the same way.

#include <cstdint>

namespace cokmap {

inline constexpr const char* threadsVariable = "COKMAP_THREADS";

// `setting` when it is a whole number from 1 to 1024, else every hardware
// thread (1 when the system does not say how many it has).
int32_t threadsFromSetting(const char* setting);

// threadsFromSetting of the environment's COKMAP_THREADS.
int32_t threadsFromEnvironment();

}  // namespace cokmap
