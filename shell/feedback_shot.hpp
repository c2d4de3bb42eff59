#pragma once
// The shared record of the feedback screenshot: BMP bytes until the page fetches them.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/guarded.hpp"

namespace velmora::shell {

struct Shot {
  Guarded<std::optional<std::vector<std::uint8_t>>> bmp;
};

}  // namespace velmora::shell
