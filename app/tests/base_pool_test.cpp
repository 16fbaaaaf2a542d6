// The blocking pool: idle threads are reused, work beyond the bound waits for
// a thread, and threads left idle end, so a burst leaves none behind.
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/pool.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Whether the system still counts the thread tid as one of this process's.
bool os_thread_alive(pid_t tid) {
  return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// Waits until none of the threads tids is alive; false after timeout. The
// threads of a pool that went before may still be ending meanwhile: only
// these are watched.
bool os_threads_end(const std::set<pid_t>& tids, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (pid_t tid : tids) {
    while (os_thread_alive(tid)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }
  return true;
}

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0, done = 0;
  bool open = false;

  void pass() {
    std::unique_lock lock(mu);
    peak = std::max(peak, ++running);
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    --running;
    ++done;
    cv.notify_all();
  }
  template <class Pred>
  void wait(Pred pred) {
    std::unique_lock lock(mu);
    cv.wait(lock, pred);
  }
};

TEST(BlockingPool, WorkOneAfterAnotherReusesOneThread) {
  BlockingPool pool(8, 10s);
  for (int i = 0; i < 20; ++i) {
    Gate gate;
    gate.open = true;
    pool.spawn([&gate] { gate.pass(); });
    gate.wait([&gate] { return gate.done == 1; });
    // The task is done before its thread is back waiting: wait for that, or
    // the next spawn rightly finds no idle thread.
    while (pool.idle() != 1) std::this_thread::yield();
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, BurstIsBoundedAndItsThreadsEndWhenIdle) {
  constexpr int kBound = 8, kBurst = 100;
  std::set<pid_t> tids;  // the system's ids of the threads that ran the work
  {
    BlockingPool pool(kBound, 100ms);
    Gate gate;
    for (int i = 0; i < kBurst; ++i)
      pool.spawn([&gate, &tids] {
        {
          std::lock_guard lock(gate.mu);
          tids.insert(::gettid());
        }
        gate.pass();
      });
    gate.wait([&gate] { return gate.running == kBound; });
    EXPECT_EQ(pool.threads(), std::size_t(kBound));
    {
      std::lock_guard lock(gate.mu);
      EXPECT_EQ(tids.size(), std::size_t(kBound));
      for (pid_t tid : tids) EXPECT_TRUE(os_thread_alive(tid));
      gate.open = true;
      gate.cv.notify_all();
    }
    gate.wait([&gate] { return gate.done == kBurst; });
    EXPECT_EQ(gate.peak, kBound);
    EXPECT_EQ(tids.size(), std::size_t(kBound));  // the queued work ran on the same threads
    EXPECT_TRUE(pool.wait_threads_at_most(0, 5s)) << pool.threads() << " threads still alive";
    EXPECT_TRUE(os_threads_end(tids, 5s)) << "a thread of the burst is still running";
  }
}

}  // namespace
}  // namespace qv
