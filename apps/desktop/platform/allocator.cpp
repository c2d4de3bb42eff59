#include "apps/desktop/platform/allocator.hpp"

#include <malloc.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace velmora::platform {
namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr std::string_view kHugePagesKey = "glibc.malloc.hugetlb=";
constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
// Carries the caller's GLIBC_TUNABLES across the restart: "=" and the value, or empty when
// the caller had none.
constexpr const char* kCallerTunables = "VELMORA_CALLER_TUNABLES";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool same_file(const char* a, const char* b) {
  struct stat sa {}, sb {};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Starts this program once more the way the caller started it, so that the process keeps its
// name (the kernel names it after the file it is given, and threads take the name they are
// born with) and its arguments. Returns only when it could not.
void start_again(char** argv) {
  const auto* program = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (!program) return;
  if (getauxval(AT_BASE) != 0) {
    // Started by the kernel through the program's interpreter: the file as the caller named it.
    if (same_file(program, "/proc/self/exe")) execv(program, argv);
    return;
  }
  // Started by running the dynamic loader with the program as its argument ("ld.so ./velmora"):
  // the loader once more with the command line it was given, options and all.
  char loader[4096];
  const ssize_t n = ::readlink("/proc/self/exe", loader, sizeof loader - 1);
  if (n <= 0) return;
  loader[n] = '\0';
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<char*> args;
  for (std::size_t start = 0; start < line.size();) {
    args.push_back(line.data() + start);
    start = line.find('\0', start);
    if (start == std::string::npos) return;  // not the whole command line
    ++start;
  }
  if (args.empty()) return;
  args.push_back(nullptr);
  execv(same_file(args[0], loader) ? args[0] : loader, args.data());
}

void restore_tunables(const std::optional<std::string>& caller) {
  if (caller)
    setenv(kTunables, caller->c_str(), 1);
  else
    unsetenv(kTunables);
}

// The dynamic loader reads GLIBC_TUNABLES once, before main(); there is no call that turns
// huge pages on later, so the program starts itself once more with it set.
void restart_with_huge_pages(char** argv) {
  if (const auto carried = env(kCallerTunables)) {
    // This is the restarted program: the loader has read the setting, children get the
    // caller's own value.
    unsetenv(kCallerTunables);
    restore_tunables(carried->empty() ? std::nullopt : std::optional<std::string>(carried->substr(1)));
    return;
  }
  const auto caller = env(kTunables);
  const auto wanted = tunables_with_huge_pages(caller);
  if (!wanted) return;
  setenv(kCallerTunables, caller ? ("=" + *caller).c_str() : "", 1);
  setenv(kTunables, wanted->c_str(), 1);
  start_again(argv);
  // Not restarted (no /proc, say): carry on with small pages.
  unsetenv(kCallerTunables);
  restore_tunables(caller);
}

}  // namespace

std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> current) {
  if (!current || current->empty()) return std::string(kHugePages);
  for (std::size_t start = 0; start <= current->size();) {
    const std::size_t end = std::min(current->find(':', start), current->size());
    if (current->substr(start, end - start).starts_with(kHugePagesKey)) return std::nullopt;
    start = end + 1;
  }
  return std::string(*current) + ":" + std::string(kHugePages);
}

void set_up_allocator(char** argv) {
  // A pass touches about 500 MB of fresh decoding buffers. On 4 KiB pages that is some
  // 130,000 page faults, a third of a short dictation's wait on a machine whose kernel gives
  // huge pages only to memory that asks for them.
  restart_with_huge_pages(argv);
  // glibc's sliding mmap threshold rises after the first large free, so later decoding
  // buffers would come from the heaps of whichever threads decode, where they fragment and
  // are never given back. A fixed threshold (which also stops the sliding) keeps them in
  // mappings of their own.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace velmora::platform
