#include "base/pool.hpp"

#include <thread>

namespace qv {

void BlockingPool::spawn(std::function<void()> work) {
  bool start_thread = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
    if (idle_ == 0) start_thread = true;
    else --idle_;  // an idle worker will take it
  }
  if (start_thread) std::thread([this] { worker(); }).detach();
  else cv_.notify_one();
}

void BlockingPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (queue_.empty()) {
      ++idle_;
      cv_.wait(lock, [this] { return !queue_.empty(); });
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
}

BlockingPool& blocking_pool() {
  // Leaked on purpose: detached workers may still use it while the process exits.
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace qv
