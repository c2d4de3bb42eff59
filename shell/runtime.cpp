/*
 * Runs short tasks on fixed workers, delayed ones through a timer thread, and slow jobs on
 * detached threads that come and go. The timer never runs a job itself: it moves due ones into the
 * task queue. Tasks and timers share one mutex, while the blocking pool has its own, held through
 * a shared pointer so its threads can outlive the runtime.
 */
#include "shell/runtime.hpp"

#include <algorithm>

#include "shell/log.hpp"

namespace velmora::shell {
namespace {
constexpr unsigned kMaxBlockingThreads = 64;
constexpr auto kBlockingIdleTime = std::chrono::seconds(10);

// The standard heap functions keep the greatest element in front, so ordering by "later" puts the
// earliest timer there. With equal due times the lower order wins: 3 runs before 4.
bool later(const auto& a, const auto& b) { return a.due != b.due ? a.due > b.due : a.order > b.order; }
}  // namespace

struct Runtime::BlockingPool {
  struct Idle {
    std::condition_variable wake;
    // Tells a wake-up for a job from a timeout or a stop; set under the pool's mutex by
    // submit_blocking, which has then already taken the entry off the list.
    bool woken = false;
  };
  std::mutex mutex;
  std::deque<Job> jobs;
  std::vector<Idle*> idle;  // the last one went idle last
  unsigned threads = 0;
  bool stopping = false;
  std::condition_variable thread_ended;
};

Runtime::Runtime(unsigned task_workers) : blocking_(std::make_shared<BlockingPool>()) {
  if (task_workers == 0) task_workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < task_workers; ++i) workers_.emplace_back([this] { task_worker(); });
  timer_ = std::thread([this] { timer_worker(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  {
    std::lock_guard lock(mutex_);
    // A second call does nothing, so the destructor may follow an explicit shutdown. The joins
    // below mean a task must not call this itself.
    if (stopping_) return;
    stopping_ = true;
  }
  tasks_ready_.notify_all();
  timers_changed_.notify_all();
  for (auto& w : workers_) w.join();
  timer_.join();
  // Idle blocking threads end now; busy ones finish their job on their own.
  BlockingPool& pool = *blocking_;
  std::unique_lock lock(pool.mutex);
  pool.stopping = true;
  for (BlockingPool::Idle* idle : pool.idle) idle->wake.notify_one();
  pool.thread_ended.wait_for(lock, std::chrono::seconds(2), [&] { return pool.idle.empty(); });
}

Runtime::BlockingThreads Runtime::blocking_threads() {
  std::lock_guard lock(blocking_->mutex);
  return {blocking_->threads, static_cast<unsigned>(blocking_->idle.size())};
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
  BlockingPool& pool = *blocking_;
  std::lock_guard lock(pool.mutex);
  pool.jobs.push_back(std::move(job));
  // The thread that went idle last takes the job, so jobs one after another keep to one
  // thread and spare ones reach their idle time and end (each decoding thread keeps its own
  // pool of helper threads while it lives).
  if (!pool.idle.empty()) {
    BlockingPool::Idle* idle = pool.idle.back();
    pool.idle.pop_back();
    idle->woken = true;
    idle->wake.notify_one();
    return;
  }
  // The job stays queued at the limit; each worker looks at the queue again before it goes idle.
  if (pool.threads >= kMaxBlockingThreads) return;  // a busy thread takes it when done
  ++pool.threads;
  std::thread(blocking_worker, blocking_).detach();
}

void Runtime::task_worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      tasks_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Stopping wins over queued work: tasks not yet started are dropped.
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
    // Copied, because the wait releases the lock and spawn_after may then move the heap's
    // elements.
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

void Runtime::blocking_worker(std::shared_ptr<BlockingPool> shared) {
  BlockingPool& pool = *shared;
  std::unique_lock lock(pool.mutex);
  for (;;) {
    if (pool.jobs.empty()) {
      BlockingPool::Idle idle;
      pool.idle.push_back(&idle);
      idle.wake.wait_for(lock, kBlockingIdleTime, [&] { return pool.stopping || idle.woken; });
      // After a timeout or a stop the entry is still listed, and it lives on this stack, so it
      // must go before the thread returns.
      if (!idle.woken) std::erase(pool.idle, &idle);
      if (pool.jobs.empty()) {
        if (idle.woken && !pool.stopping) continue;  // a busy thread took the job first
        --pool.threads;
        pool.thread_ended.notify_all();
        return;
      }
    }
    {
      // The inner block destroys the job before the lock is taken again, so its captures are
      // released without the pool's mutex held.
      Job job = std::move(pool.jobs.front());
      pool.jobs.pop_front();
      lock.unlock();
      job();  // run_blocking's wrapper catches everything
    }
    lock.lock();
  }
}

}  // namespace velmora::shell
