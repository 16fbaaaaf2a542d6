#include "base/pool.hpp"

#include <thread>

namespace qv {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : max_threads_(max_threads < 1 ? 1 : max_threads), idle_exit_(idle_exit) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::spawn(std::function<void()> work) {
  bool start_thread = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
    // Idle workers take queued work first; beyond them a new thread, while the bound allows.
    if (queue_.size() > idle_ && threads_ < max_threads_) {
      ++threads_;
      start_thread = true;
    }
  }
  if (start_thread) std::thread([this] { worker(); }).detach();
  else work_.notify_one();
}

void BlockingPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      work_.wait_for(lock, idle_exit_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (queue_.empty()) break;  // idle for idle_exit_, or the pool is going
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what the work holds goes before the thread counts as free
    lock.lock();
  }
  --threads_;
  ended_.notify_all();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

std::size_t BlockingPool::idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

bool BlockingPool::wait_threads_at_most(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return ended_.wait_for(lock, timeout, [&] { return threads_ <= n; });
}

BlockingPool& blocking_pool() {
  // Leaked on purpose: detached workers may still use it while the process exits.
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace qv
