#include "base/file_lock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qv::fsio {
namespace {

using Clock = std::chrono::steady_clock;

enum class Try { locked, held, interrupted };

// Anything but a lock held elsewhere means this file system keeps no such
// locks: there is nothing to wait for.
Try try_lock(int fd, bool block) {
  if (::flock(fd, block ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return Try::locked;
  if (errno == EINTR) return Try::interrupted;
  return errno == EWOULDBLOCK ? Try::held : Try::locked;
}

// flock has no time-out: a timer aimed at the waiting thread interrupts it
// with a signal whose handler does nothing and does not restart the call.
int wake_signal() {
  static const int sig = [] {
    int s = SIGRTMIN + 7;
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ::sigaction(s, &sa, nullptr);
    return s;
  }();
  return sig;
}

// Where no timer can be had: polled, so slower to notice a release.
int poll_lock(int fd, Clock::time_point deadline) {
  for (;;) {
    if (try_lock(fd, false) == Try::locked) return 0;
    if (Clock::now() >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A blocking wait, so the kernel hands the lock on as soon as it is let go.
int wait_lock(int fd, std::chrono::milliseconds wait, Clock::time_point deadline) {
  struct sigevent ev {};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = wake_signal();
  ev._sigev_un._tid = ::gettid();  // the glibc of Debian 12 has no name for this field
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) return poll_lock(fd, deadline);
  sigset_t wake, before;
  sigemptyset(&wake);
  sigaddset(&wake, ev.sigev_signo);
  ::pthread_sigmask(SIG_UNBLOCK, &wake, &before);
  // Fires at the deadline, then every 10 ms in case the first one came before
  // the call began to wait.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  struct itimerspec when {};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  when.it_interval.tv_nsec = 10000000;
  ::timer_settime(timer, 0, &when, nullptr);
  int out = EWOULDBLOCK;
  while (Clock::now() < deadline) {
    if (try_lock(fd, true) == Try::locked) {
      out = 0;
      break;
    }
  }
  ::timer_delete(timer);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return out;
}

}  // namespace

int lock_exclusive(int fd, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    Try t = try_lock(fd, false);
    if (t == Try::locked) return 0;
    if (t == Try::held) break;
  }
  if (wait.count() <= 0) return EWOULDBLOCK;
  return wait_lock(fd, wait, deadline);
}

Result<FileLock> lock_folder(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  if (has_nul(dir.native())) return fail(lock_reason(EINVAL));
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return fail(lock_reason(errno));
  if (int err = lock_exclusive(fd.get(), wait)) return fail(lock_reason(err));
  return FileLock(std::move(fd));
}

std::string lock_reason(int err) {
  if (err == EWOULDBLOCK) return "another process is holding its lock; try again";
  return system_reason(err);
}

}  // namespace qv::fsio
