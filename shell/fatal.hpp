#pragma once
// The one way the program gives up: the log is flushed first, so its last lines survive,
// then the message goes to stderr and the process ends without unwinding.
#include <string_view>

namespace velmora::shell {

enum class FatalExit {
  abort,  // a broken invariant (a missing service or thread): std::abort, for a core dump
  panic,  // a start that cannot go on: _Exit(101)
};

[[noreturn]] void fatal(std::string_view message, FatalExit how);

}  // namespace velmora::shell
