#include "apps/desktop/platform/allocator.hpp"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(Allocator, HugePagesJoinWhateverTunablesTheCallerSet) {
  struct Case {
    std::optional<std::string_view> caller;
    std::optional<std::string> wanted;
  };
  const Case cases[] = {
      {std::nullopt, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.tcache_count=0", "glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1"},
      // The caller's own choice stands, wherever it is in the list and whatever it says.
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.hugetlb=2", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=0", std::nullopt},
      // A longer name that merely starts the same is another tunable.
      {"glibc.malloc.hugetlbx=0", "glibc.malloc.hugetlbx=0:glibc.malloc.hugetlb=1"},
      {"glibc.pthread.rseq=0:xglibc.malloc.hugetlb=0", "glibc.pthread.rseq=0:xglibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tunables_with_huge_pages(c.caller), c.wanted) << (c.caller ? *c.caller : "(unset)");
  }
}

}  // namespace
}  // namespace velmora::platform
