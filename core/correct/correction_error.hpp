#pragma once
// The failure of a correction: one of nine codes the user sees; "failed" also carries a detail
// that only goes to the log.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmora::correct {

enum class ErrorKind { noProvider, noKey, badKey, noCredit, busy, badModel, offline, slow, failed };

inline constexpr std::array<std::string_view, 9> CORRECTION_ERROR_CODES = {
    "noProvider", "noKey", "badKey", "noCredit", "busy", "badModel", "offline", "slow", "failed"};

struct CorrectionError {
  ErrorKind kind = ErrorKind::failed;
  std::string detail;  // only for failed

  std::string_view code() const { return CORRECTION_ERROR_CODES[static_cast<std::size_t>(kind)]; }
  bool operator==(const CorrectionError&) const = default;

  static CorrectionError of(ErrorKind kind) { return CorrectionError{kind, {}}; }
  static CorrectionError failure(std::string detail) { return CorrectionError{ErrorKind::failed, std::move(detail)}; }
};

// The answer text of a request, or why there is none.
using ChatResult = std::variant<std::string, CorrectionError>;

inline bool is_answer(const ChatResult& result) { return std::holds_alternative<std::string>(result); }

}  // namespace velmora::correct
