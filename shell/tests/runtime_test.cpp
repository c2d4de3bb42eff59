#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <vector>

#include "shell/log.hpp"

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, DelayedTasksRunInDueOrder) {
  Runtime runtime(2);
  std::mutex m;
  std::vector<int> order;
  std::latch done(3);
  auto note = [&](int n) {
    return [&, n] {
      {
        std::lock_guard lock(m);
        order.push_back(n);
      }
      done.count_down();
    };
  };
  runtime.spawn_after(120ms, note(3));
  runtime.spawn_after(60ms, note(2));
  runtime.spawn(note(1));
  done.wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Runtime, BlockingJobsGiveTheirValueOrTheTaskFailure) {
  Runtime runtime(1);
  EXPECT_EQ(runtime.run_blocking([] { return 42; }).get().value(), 42);
  auto failed = runtime.run_blocking([]() -> int { throw std::runtime_error("boom"); }).get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "task: boom");
  EXPECT_TRUE(runtime.run_blocking([] {}).get().ok());
}

TEST(Runtime, BlockingPoolGrowsSoSlowJobsDoNotWaitForEachOther) {
  Runtime runtime(1);
  constexpr int kJobs = 12;
  std::latch all_running(kJobs);
  std::vector<std::future<Result<bool>>> jobs;
  for (int i = 0; i < kJobs; ++i)
    jobs.push_back(runtime.run_blocking([&] {
      all_running.count_down();
      // True only when every job runs at once, each on a thread of its own.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!all_running.try_wait() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      return all_running.try_wait();
    }));
  for (auto& j : jobs) EXPECT_TRUE(j.get().value());
}

// Spare threads can only reach their idle time and end when jobs one after another keep to
// the thread that went idle last.
TEST(Runtime, BlockingJobsOneAfterAnotherKeepToTheLastIdleThread) {
  Runtime runtime(1);
  const auto wait_idle = [&](unsigned n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (runtime.blocking_threads().idle != n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return runtime.blocking_threads().idle == n;
  };
  const auto thread_of_next_job = [&] { return runtime.run_blocking([] { return std::this_thread::get_id(); }).get().value(); };
  // Two threads: one held while a second job runs beside it; the held one goes idle last.
  std::promise<void> release;
  auto held = runtime.run_blocking([released = release.get_future().share()] {
    released.wait();
    return std::this_thread::get_id();
  });
  const auto first_idle = thread_of_next_job();
  ASSERT_TRUE(wait_idle(1));
  release.set_value();
  const auto last_idle = held.get().value();
  ASSERT_NE(first_idle, last_idle);
  ASSERT_TRUE(wait_idle(2));
  ASSERT_EQ(runtime.blocking_threads().total, 2u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(thread_of_next_job(), last_idle) << "job " << i;
    ASSERT_TRUE(wait_idle(2));
  }
}

// With one worker, the task after a throwing one runs only if that worker survived.
TEST(Runtime, AThrowingTaskDoesNotStopTheWorkers) {
  log::Capture capture;
  Runtime runtime(1);
  std::promise<void> after;
  auto ran = after.get_future();
  runtime.spawn([] { throw std::runtime_error("task failure"); });
  runtime.spawn([&] { after.set_value(); });
  EXPECT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_NE(capture.text().find("[mirel_lib][ERROR] task: task failure\n"), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace velmora::shell
