#pragma once
// Readable test failures for correction results.
#include <ostream>

#include "core/correct/correction_error.hpp"

namespace velmora::correct {
inline void PrintTo(const CorrectionError& error, std::ostream* out) {
  *out << error.code();
  if (!error.detail.empty()) *out << " (" << error.detail << ")";
}
}  // namespace velmora::correct
