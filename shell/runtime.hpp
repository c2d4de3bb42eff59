#pragma once
// The async runtime: a fixed pool of task workers, a timer for delayed tasks, and a
// blocking pool that grows on demand for slow device, model and file work.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::shell {

// The text of an exception escaping a job, as a worker reports it.
using velmora::describe_current_exception;

class Runtime {
 public:
  using Job = std::function<void()>;

  explicit Runtime(unsigned task_workers = 0);  // 0: one per core, at least 2
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task and keeps no handle; an escaping exception is logged as "task: {}".
  void spawn(Job job);
  // Starts a task once `delay` has passed.
  void spawn_after(std::chrono::milliseconds delay, Job job);

  // Runs `fn` on the blocking pool. The future holds its value, or "task: {}" when it threw.
  template <class F>
  auto run_blocking(F&& fn) -> std::future<Result<std::invoke_result_t<F>>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<Result<R>>>();
    auto future = promise->get_future();
    submit_blocking([promise, fn = std::forward<F>(fn)]() mutable { promise->set_value(catching("task", fn)); });
    return future;
  }

  // Stops taking work and joins the task workers and the timer. Blocking jobs that are
  // still running are left to finish on their own (they may take minutes).
  void shutdown();

  // The blocking pool's threads, for tests and diagnostics.
  struct BlockingThreads {
    unsigned total = 0;
    unsigned idle = 0;
  };
  BlockingThreads blocking_threads();

 private:
  // Shared with its detached threads, which may finish a long job after the runtime is gone.
  struct BlockingPool;
  void submit_blocking(Job job);
  void task_worker();
  void timer_worker();
  static void blocking_worker(std::shared_ptr<BlockingPool> pool);

  std::mutex mutex_;
  std::condition_variable tasks_ready_;
  std::condition_variable timers_changed_;
  std::deque<Job> tasks_;
  struct Timer {
    std::chrono::steady_clock::time_point due;
    unsigned long long order;
    Job job;
  };
  std::vector<Timer> timers_;  // a heap ordered by due time, then by order
  unsigned long long timer_order_ = 0;
  std::vector<std::thread> workers_;
  std::thread timer_;
  bool stopping_ = false;
  std::shared_ptr<BlockingPool> blocking_;
};

}  // namespace velmora::shell
