#pragma once
// Deadlines and racing of correction requests. A remote provider gets a second, identical
// request when the first has not answered after the delay (or at once when the first fails
// early without an answer); the first good answer wins and the whole correction has a limit.
#include <chrono>
#include <optional>
#include <string_view>

#include "core/correct/correction_error.hpp"
#include "core/correct/providers.hpp"
#include "core/http/http_client.hpp"

namespace velmora::correct {

using Clock = std::chrono::steady_clock;

inline constexpr auto kSecondRequestDelay = std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000);
inline constexpr auto kRemoteCorrectionLimit = std::chrono::seconds(5) + std::chrono::nanoseconds(200'000'000);
inline constexpr auto kLocalCorrectionLimit = std::chrono::seconds(15);

// Failures of the first request that make the race send the second one at once: no
// connection, its own time limit, a failure to send, a failure to read the body.
bool is_early_retry(const CorrectionError& error);

// The race's decisions, free of threads and clocks, so every path can be driven by hand.
class RaceMachine {
 public:
  struct Step {
    bool send_second = false;
    bool drop_first = false;
    bool drop_second = false;
    std::optional<ChatResult> result;  // set once the race is over
  };

  Step first_finished(ChatResult result);
  Step second_finished(ChatResult result);
  Step timer_fired();
  Step deadline_passed();

  bool done() const { return done_; }
  bool timer_armed() const { return timer_armed_; }
  bool first_running() const { return first_running_; }
  bool second_running() const { return second_running_; }

 private:
  Step finish(ChatResult result);
  bool first_running_ = true;
  bool second_sent_ = false;
  bool second_running_ = false;
  bool timer_armed_ = true;
  bool done_ = false;
};

// Runs the race on `client` until an answer, a final error, or `deadline` (then slow).
ChatResult race_requests(http::Client& client, const ResolvedProvider& provider, std::string_view text,
                         std::string_view user_message, Clock::duration delay, Clock::time_point deadline);

// One request, waited for until `deadline` (then slow).
ChatResult single_request(http::Client& client, const ResolvedProvider& provider, std::string_view text,
                          std::string_view user_message, Clock::time_point deadline);

// One correction: the single local request (15 s) or the race (1.2 s, 5.2 s), then the answer
// check; an empty answer is failed "empty correction", a rejected one "correction is not a
// correction".
ChatResult correct_text(http::Client& client, const ResolvedProvider& provider, std::string_view text,
                        std::string_view user_message);

}  // namespace velmora::correct
