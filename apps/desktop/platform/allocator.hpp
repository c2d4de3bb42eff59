#pragma once
// How the program's memory allocator is set up before anything else runs.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// Every speech pass allocates a new decoding state of several hundred megabytes and frees it
// at the end. Call first thing in main(): it fixes the allocator's mapping threshold and, where
// the dynamic loader has not been told yet, starts the program file anew (same process, same
// arguments) with malloc's large blocks on transparent huge pages. Children started later get
// the caller's environment back.
void set_up_allocator(char** argv);

// The GLIBC_TUNABLES value that adds huge pages for malloc to `current` (the caller's value, if
// any); nothing when `current` already says how malloc should use huge pages.
std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> current);

}  // namespace velmora::platform
