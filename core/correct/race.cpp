/*
 * Sends correction requests, waits for them under a deadline and checks the answer. RaceMachine
 * makes the decisions: each event goes in, and a Step comes out that says what to send, cancel or
 * return. race_requests carries those steps out on the calling thread, while request callbacks
 * hand their outcomes over through a mutex-guarded Mailbox. Local providers skip the race and use
 * one request.
 */
#include "core/correct/race.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "core/correct/answer_check.hpp"
#include "core/correct/request.hpp"
#include "core/unicode/unicode.hpp"

namespace velmora::correct {

// The two detail strings are compared exactly, so they must match the ones the request code
// produces. Errors such as badKey or busy are not early retries and end the race if no second
// request was sent.
bool is_early_retry(const CorrectionError& error) {
  return error.kind == ErrorKind::offline || error.kind == ErrorKind::slow ||
         (error.kind == ErrorKind::failed && (error.detail == "request" || error.detail == "read"));
}

// Each way to end the race goes through here. Callers clear the flag of the request that just
// finished first, so the drop flags name just those still running.
RaceMachine::Step RaceMachine::finish(ChatResult result) {
  Step step;
  step.drop_first = first_running_;
  step.drop_second = second_running_;
  first_running_ = second_running_ = timer_armed_ = false;
  done_ = true;
  step.result = std::move(result);
  return step;
}

RaceMachine::Step RaceMachine::first_finished(ChatResult result) {
  // Events that come after the end, or twice for the same request, change nothing.
  if (done_ || !first_running_) return {};
  first_running_ = false;
  if (!second_sent_) {
    const auto* error = std::get_if<CorrectionError>(&result);
    if (error != nullptr && is_early_retry(*error)) {
      // The second request goes out now, so the timer must not send another.
      timer_armed_ = false;
      second_sent_ = second_running_ = true;
      Step step;
      step.send_second = true;
      return step;
    }
    return finish(std::move(result));
  }
  if (second_running_ && !is_answer(result)) return {};  // the second one may still answer
  // Reached with an answer, or with an error when the second request has failed already. If both
  // fail, the error that arrives last is the result.
  return finish(std::move(result));
}

RaceMachine::Step RaceMachine::second_finished(ChatResult result) {
  if (done_ || !second_running_) return {};
  second_running_ = false;
  // An error from the second request does not end the race while the first may still answer.
  if (first_running_ && !is_answer(result)) return {};
  return finish(std::move(result));
}

RaceMachine::Step RaceMachine::timer_fired() {
  if (done_ || !timer_armed_) return {};
  timer_armed_ = false;
  if (!first_running_ || second_sent_) return {};
  second_sent_ = second_running_ = true;
  Step step;
  step.send_second = true;
  return step;
}

// Both requests may be running here; the returned step then asks to drop both.
RaceMachine::Step RaceMachine::deadline_passed() {
  if (done_) return {};
  return finish(CorrectionError::of(ErrorKind::slow));
}

namespace {

enum class Branch { first, second };

// Where the engine thread drops finished requests for the waiting race.
struct Mailbox {
  // Guards outcomes, which callbacks fill and the waiting thread empties.
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::pair<Branch, http::Outcome>> outcomes;

};

// The callback owns a share of the mailbox, so an outcome that arrives after the race has returned
// still has a valid place to go.
std::function<void(http::Outcome)> post_to(const std::shared_ptr<Mailbox>& mailbox, Branch branch) {
  return [mailbox, branch](http::Outcome outcome) {
    {
      std::lock_guard lock(mailbox->mutex);
      mailbox->outcomes.emplace_back(branch, std::move(outcome));
    }
    // Sent after the lock is released, so the woken thread does not have to wait for it.
    mailbox->arrived.notify_all();
  };
}

std::minstd_rand& random_engine() {
  // One engine per thread, seeded at first use, needs no lock.
  thread_local std::minstd_rand engine{std::random_device{}()};
  return engine;
}

}  // namespace

ChatResult race_requests(http::Client& client, const ResolvedProvider& provider, std::string_view text,
                         std::string_view user_message, Clock::duration delay, Clock::time_point deadline) {
  // Kept for the whole race, since the second request sends the same one again.
  const http::Request request = chat_http_request(provider, text, user_message);
  auto mailbox = std::make_shared<Mailbox>();
  RaceMachine race;
  http::Transfer first = client.start(request, post_to(mailbox, Branch::first));
  http::Transfer second;
  const auto timer_at = Clock::now() + delay;

  for (;;) {
    std::deque<std::pair<Branch, http::Outcome>> ready;
    bool timer_due = false;
    {
      std::unique_lock lock(mailbox->mutex);
      // Once the timer is disarmed, timer_at may lie in the past. Waiting for it again would
      // return at once and make the loop spin until the deadline.
      const auto wake_at = race.timer_armed() ? std::min(timer_at, deadline) : deadline;
      // The predicate also catches an outcome posted before the wait began, and ignores spurious
      // wake-ups.
      mailbox->arrived.wait_until(lock, wake_at, [&] { return !mailbox->outcomes.empty(); });
      // Takes all outcomes in one swap, so they are decoded without holding the lock.
      ready.swap(mailbox->outcomes);
    }
    const auto now = Clock::now();
    timer_due = race.timer_armed() && now >= timer_at;
    // Outcomes already collected are handled before the deadline counts, so an answer that arrives
    // just in time still wins. A finished race has returned from the loop below, so the result is
    // set here.
    if (ready.empty() && !timer_due && now >= deadline) return *race.deadline_passed().result;

    // Everything that is ready now is looked at in a random order.
    std::vector<std::optional<std::pair<Branch, http::Outcome>>> events;
    for (auto& outcome : ready) events.emplace_back(std::move(outcome));
    // An empty entry stands for the timer.
    if (timer_due) events.emplace_back(std::nullopt);
    // Order matters when the first answer and the timer are due together: answer first ends the
    // race, timer first sends a second request that is then cancelled.
    std::shuffle(events.begin(), events.end(), random_engine());

    for (auto& event : events) {
      RaceMachine::Step step;
      if (!event) {
        step = race.timer_fired();
      } else if (event->first == Branch::first) {
        step = race.first_finished(chat_result(provider, event->second));
      } else {
        step = race.second_finished(chat_result(provider, event->second));
      }
      if (step.send_second) second = client.start(request, post_to(mailbox, Branch::second));
      if (step.drop_first) first.cancel();
      if (step.drop_second) second.cancel();
      // Events left in this batch are discarded; the race is decided.
      if (step.result) return std::move(*step.result);
    }
  }
}

ChatResult single_request(http::Client& client, const ResolvedProvider& provider, std::string_view text,
                          std::string_view user_message, Clock::time_point deadline) {
  // Shared with the callback, which may still run after a timeout has ended this function. The
  // branch tag is not read here.
  auto mailbox = std::make_shared<Mailbox>();
  http::Transfer transfer = client.start(chat_http_request(provider, text, user_message), post_to(mailbox, Branch::first));
  std::unique_lock lock(mailbox->mutex);
  if (!mailbox->arrived.wait_until(lock, deadline, [&] { return !mailbox->outcomes.empty(); }))
    return CorrectionError::of(ErrorKind::slow);
  auto outcome = std::move(mailbox->outcomes.front().second);
  // Decoding the outcome needs no lock.
  lock.unlock();
  return chat_result(provider, outcome);
}

ChatResult correct_text(http::Client& client, const ResolvedProvider& provider, std::string_view text,
                        std::string_view user_message) {
  // Both limits count from here, so building the request uses up part of them.
  const auto started = Clock::now();
  ChatResult result =
      provider.local
          ? single_request(client, provider, text, user_message, started + kLocalCorrectionLimit)
          : race_requests(client, provider, text, user_message, kSecondRequestDelay, started + kRemoteCorrectionLimit);
  // Errors skip the checks and are returned unchanged.
  if (auto* answer = std::get_if<std::string>(&result)) {
    // The answer is pasted as it is: no control character of the service's may reach the
    // application. What is left is trimmed again, as the answer readers leave it.
    *answer = std::string(unicode::trim(remove_control_characters(*answer)));
    // Must precede the word check, which accepts an empty answer for texts of up to three words.
    if (answer->empty()) return CorrectionError::failure("empty correction");
    if (!looks_like_correction(text, *answer)) return CorrectionError::failure("correction is not a correction");
  }
  return result;
}

}  // namespace velmora::correct
