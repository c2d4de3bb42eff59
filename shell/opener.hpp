#pragma once
// Opens an address with the desktop's default handler.
#include <string>

#include "core/common/result.hpp"

namespace velmora::shell {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_uri(const std::string& uri) = 0;
};

}  // namespace velmora::shell
