// The blocking pool: idle threads are reused, work beyond the bound waits for
// a thread, and threads left idle end, so a burst leaves none behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/pool.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Threads of this process as the system counts them.
std::size_t os_threads() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// Waits until the system counts at most n threads; false after timeout.
bool os_threads_fall_to(std::size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (os_threads() > n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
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
  const std::size_t before = os_threads();
  constexpr int kBound = 8, kBurst = 100;
  {
    BlockingPool pool(kBound, 100ms);
    Gate gate;
    for (int i = 0; i < kBurst; ++i) pool.spawn([&gate] { gate.pass(); });
    gate.wait([&gate] { return gate.running == kBound; });
    EXPECT_EQ(pool.threads(), std::size_t(kBound));
    EXPECT_GE(os_threads(), before + kBound);
    {
      std::lock_guard lock(gate.mu);
      gate.open = true;
      gate.cv.notify_all();
    }
    gate.wait([&gate] { return gate.done == kBurst; });
    EXPECT_EQ(gate.peak, kBound);
    EXPECT_TRUE(pool.wait_threads_at_most(0, 5s)) << pool.threads() << " threads still alive";
    EXPECT_TRUE(os_threads_fall_to(before, 5s)) << os_threads() << " threads, " << before << " before the burst";
  }
}

}  // namespace
}  // namespace qv
