#include "shell/runtime.hpp"

#include <algorithm>

#include "shell/log.hpp"

namespace velmora::shell {
namespace {
constexpr unsigned kMaxBlockingThreads = 64;
constexpr auto kBlockingIdleTime = std::chrono::seconds(10);

bool later(const auto& a, const auto& b) { return a.due != b.due ? a.due > b.due : a.order > b.order; }
}  // namespace

Runtime::Runtime(unsigned task_workers) {
  if (task_workers == 0) task_workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < task_workers; ++i) workers_.emplace_back([this] { task_worker(); });
  timer_ = std::thread([this] { timer_worker(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  tasks_ready_.notify_all();
  timers_changed_.notify_all();
  blocking_ready_.notify_all();
  for (auto& w : workers_) w.join();
  timer_.join();
  // Blocking threads are detached; wait briefly for idle ones so none touches us afterwards.
  std::unique_lock lock(mutex_);
  blocking_ready_.wait_for(lock, std::chrono::seconds(2), [this] { return blocking_threads_ == blocking_idle_ || blocking_threads_ == 0; });
}

void Runtime::spawn(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(job));
  }
  tasks_ready_.notify_one();
}

void Runtime::spawn_after(std::chrono::milliseconds delay, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    timers_.push_back(Timer{std::chrono::steady_clock::now() + delay, timer_order_++, std::move(job)});
    std::push_heap(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return later(a, b); });
  }
  timers_changed_.notify_one();
}

void Runtime::submit_blocking(Job job) {
  std::lock_guard lock(mutex_);
  blocking_.push_back(std::move(job));
  if (blocking_idle_ > 0 || blocking_threads_ >= kMaxBlockingThreads) {
    blocking_ready_.notify_one();
    return;
  }
  ++blocking_threads_;
  std::thread([this] { blocking_worker(); }).detach();
}

void Runtime::task_worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      tasks_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      job = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (auto done = catching("task", job); !done) log::error("mirel_lib", "{}", done.error());
  }
}

void Runtime::timer_worker() {
  const auto order = [](const Timer& a, const Timer& b) { return later(a, b); };
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      timers_changed_.wait(lock);
      continue;
    }
    const auto due = timers_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      timers_changed_.wait_until(lock, due);
      continue;
    }
    std::pop_heap(timers_.begin(), timers_.end(), order);
    tasks_.push_back(std::move(timers_.back().job));
    timers_.pop_back();
    tasks_ready_.notify_one();
  }
}

void Runtime::blocking_worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (blocking_.empty()) {
      ++blocking_idle_;
      const bool woke = blocking_ready_.wait_for(lock, kBlockingIdleTime, [this] { return stopping_ || !blocking_.empty(); });
      --blocking_idle_;
      if (!woke || (stopping_ && blocking_.empty())) {
        --blocking_threads_;
        blocking_ready_.notify_all();
        return;
      }
    }
    Job job = std::move(blocking_.front());
    blocking_.pop_front();
    lock.unlock();
    job();  // run_blocking's wrapper catches everything
    lock.lock();
  }
}

}  // namespace velmora::shell
