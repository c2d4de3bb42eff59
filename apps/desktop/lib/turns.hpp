#pragma once
// Changes that run one after the other on the main thread. Each ends when it calls the
// `finished` it is given, so one that waits (for the desktop's answer to a hotkey bind) holds
// back those that come after it while the main loop goes on.
#include <deque>
#include <functional>
#include <utility>

namespace velmora::lib {

class Turns {
 public:
  using Finished = std::function<void()>;
  using Job = std::function<void(Finished finished)>;

  // Runs `job` now when no other runs, else after those before it.
  void run(Job job) {
    waiting_.push_back(std::move(job));
    next();
  }

 private:
  void next() {
    if (running_ || waiting_.empty()) return;
    running_ = true;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    job([this] {
      running_ = false;
      next();
    });
  }

  bool running_ = false;
  std::deque<Job> waiting_;
};

}  // namespace velmora::lib
