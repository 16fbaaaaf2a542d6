#pragma once
// The blocking pool: threads made on demand up to a bound, so a burst of
// asynchronous commands rarely queues behind a slow one (a folder dialog waits
// for the user, a batch runs for minutes). Work beyond the bound waits for a
// thread; a thread left idle for a while ends, so a burst does not keep its
// threads for the rest of the process.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace qv {

class BlockingPool {
 public:
  static constexpr std::size_t kMaxThreads = 64;
  static constexpr std::chrono::milliseconds kIdleExit{10000};

  explicit BlockingPool(std::size_t max_threads = kMaxThreads, std::chrono::milliseconds idle_exit = kIdleExit);
  // Waits for the work already given, then for every thread to end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(std::function<void()> work);

  // Threads alive, busy or idle.
  std::size_t threads() const;
  // Threads alive and waiting for work.
  std::size_t idle() const;
  // Waits until at most n threads are alive; false when timeout passed first.
  bool wait_threads_at_most(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  void worker();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  mutable std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The process-wide pool. Its threads are never joined: they end when idle, or
// with the process.
BlockingPool& blocking_pool();

}  // namespace qv
