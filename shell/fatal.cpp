/*
 * Flushes the log, prints the message and ends the process by abort or _Exit, so no destructors or
 * atexit handlers run.
 */
#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/log.hpp"

namespace velmora::shell {

void fatal(std::string_view message, FatalExit how) {
  log::flush();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (how == FatalExit::abort) std::abort();
  std::_Exit(101);
}

}  // namespace velmora::shell
