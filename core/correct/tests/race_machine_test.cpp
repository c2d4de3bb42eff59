/*
 * Drives the race's state machine by hand, without threads, clocks or network. Each event is
 * passed to the machine, and the step it returns says whether to send the second request and
 * whether the race is over. A second table settles which errors of the first request justify an
 * immediate retry.
 */
#include <gtest/gtest.h>

#include "core/correct/race.hpp"
#include "core/correct/tests/print.hpp"

namespace velmora::correct {
namespace {

// Events driven by hand; each case lists what happens and what the race must answer.
enum class E { first_ok, first_retry, first_final, second_ok, second_fail, timer, deadline };

struct Case {
  const char* name;
  std::vector<E> events;
  ChatResult expected;
  int requests;  // how many requests were sent in all
};

// What a failure does depends on what is still running. Before the timer, a retryable error sends
// the second request, whose result is then final; another error ends the race. After the timer, a
// failure of either request waits for the other, and if both fail the later error is returned. The
// deadline gives slow even when a request has already failed with something else.
TEST(RaceMachine, FollowsItsStateTable) {
  const auto slow = ChatResult(CorrectionError::of(ErrorKind::slow));
  const auto busy = ChatResult(CorrectionError::of(ErrorKind::busy));
  const auto read = ChatResult(CorrectionError::failure("read"));
  const std::vector<Case> cases = {
      {"first answers alone", {E::first_ok}, ChatResult("first"), 1},
      {"early retry, second answers", {E::first_retry, E::second_ok}, ChatResult("second"), 2},
      {"early retry, second fails: final", {E::first_retry, E::second_fail}, read, 2},
      {"early retry disarms the timer", {E::first_retry, E::timer, E::second_ok}, ChatResult("second"), 2},
      {"other early error ends at once", {E::first_final}, busy, 1},
      {"timer, then first answers", {E::timer, E::first_ok}, ChatResult("first"), 2},
      {"timer, then second answers", {E::timer, E::second_ok}, ChatResult("second"), 2},
      {"timer, first fails, second answers", {E::timer, E::first_final, E::second_ok}, ChatResult("second"), 2},
      {"timer, second fails, first answers", {E::timer, E::second_fail, E::first_ok}, ChatResult("first"), 2},
      {"both fail: the last one counts", {E::timer, E::first_final, E::second_fail}, read, 2},
      {"both fail the other way round", {E::timer, E::second_fail, E::first_final}, busy, 2},
      {"a retryable error after the timer waits for the other", {E::timer, E::first_retry, E::second_ok},
       ChatResult("second"), 2},
      {"deadline while alone", {E::deadline}, slow, 1},
      {"deadline with both out", {E::timer, E::deadline}, slow, 2},
      {"deadline after one failed", {E::timer, E::first_final, E::deadline}, slow, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RaceMachine race;
    // The first request counts as sent before any event, so the total starts at 1.
    int requests = 1;
    std::optional<ChatResult> result;
    for (E event : c.events) {
      // Only the last event of a case may end the race; a result after an earlier one is caught
      // here, before the next event is passed on.
      ASSERT_FALSE(result) << "the race ended early";
      RaceMachine::Step step;
      switch (event) {
        case E::first_ok: step = race.first_finished(std::string("first")); break;
        case E::first_retry: step = race.first_finished(CorrectionError::failure("read")); break;
        case E::first_final: step = race.first_finished(CorrectionError::of(ErrorKind::busy)); break;
        case E::second_ok: step = race.second_finished(std::string("second")); break;
        case E::second_fail: step = race.second_finished(CorrectionError::failure("read")); break;
        case E::timer: step = race.timer_fired(); break;
        case E::deadline: step = race.deadline_passed(); break;
      }
      // After an early retry the timer must not ask for another request: that case ends with 2,
      // not 3.
      requests += step.send_second ? 1 : 0;
      result = step.result;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected);
    EXPECT_EQ(requests, c.requests);
    // Once there is a result, neither request may count as running, even if one never reported
    // back, as when the first answers after the timer.
    EXPECT_FALSE(race.first_running() || race.second_running());
  }
}

// The detail is compared as a whole: "read" qualifies, "read more" does not. An error that came
// with a reply, such as "http 500" or "not json", does not qualify either.
TEST(RaceMachine, EarlyRetryErrorsAreExactlyTheFourWithoutAnAnswer) {
  const std::vector<std::pair<CorrectionError, bool>> cases = {
      {CorrectionError::of(ErrorKind::offline), true},  {CorrectionError::of(ErrorKind::slow), true},
      {CorrectionError::failure("request"), true},      {CorrectionError::failure("read"), true},
      {CorrectionError::failure("not json"), false},    {CorrectionError::failure("read more"), false},
      {CorrectionError::failure("stop "), false},       {CorrectionError::of(ErrorKind::badKey), false},
      {CorrectionError::of(ErrorKind::busy), false},    {CorrectionError::failure("http 500"), false},
  };
  for (const auto& [error, retry] : cases) EXPECT_EQ(is_early_retry(error), retry) << error.code() << " " << error.detail;
}

}  // namespace
}  // namespace velmora::correct
