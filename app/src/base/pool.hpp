#pragma once
// The blocking pool: threads made on demand and kept while idle, so a burst of
// asynchronous commands never queues behind a slow one (a folder dialog waits
// for the user, a batch runs for minutes).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qv {

class BlockingPool {
 public:
  void spawn(std::function<void()> work);

 private:
  void worker();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
};

// The process-wide pool. Its threads are never joined: they end with the process.
BlockingPool& blocking_pool();

}  // namespace qv
