#pragma once
// Work split over a few threads for the length of one call: the calling
// thread works too, and every thread is joined before the call returns, so
// the call keeps the semantics of a plain loop.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {

// A bound for work that is mostly system calls on cached files: past a few
// threads the kernel's own locks take over.
inline unsigned parallel_threads_bound() {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 1u, 8u);
}

// Calls work(i) for every i in [0, count), each exactly once, on up to
// `threads` threads (the caller's one among them); pieces are taken in
// ascending order as threads come free. work must not throw.
template <class Work>
void parallel_for(std::size_t count, unsigned threads, Work&& work) {
  std::size_t helpers = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0);
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
  };
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there are do the rest
    }
  }
  drain();
}

}  // namespace qv
