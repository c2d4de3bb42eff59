#pragma once
// How much memory this process holds now, for tests that bound what an outside peer can make
// it take.
#include <fstream>
#include <string>

namespace velmora::testing {

// AddressSanitizer keeps freed blocks in quarantine: there resident memory says nothing of
// what a piece of code holds.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentMemoryTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kResidentMemoryTells = false;
#else
inline constexpr bool kResidentMemoryTells = true;
#endif
#else
inline constexpr bool kResidentMemoryTells = true;
#endif

// VmRSS in KiB; -1 where /proc does not say.
inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace velmora::testing
