#include "base/fsio.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace qv::fsio {

bool write_all(int fd, std::string_view bytes, int& err) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void prefer_huge_pages(std::string& s) {
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  if (s.capacity() < 2 * kHuge) return;
  auto start = reinterpret_cast<std::uintptr_t>(s.data());
  std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t end = (start + s.capacity()) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

int read_fd(int fd, std::string& out, std::uint64_t limit, std::uint64_t expected) {
  const std::uint64_t first = expected < limit ? expected + 1 : limit;
  out.resize(static_cast<size_t>(std::max<std::uint64_t>(std::min<std::uint64_t>(limit, 65536), first)));
  prefer_huge_pages(out);
  size_t have = 0;
  while (have < limit) {
    if (have == out.size()) out.resize(static_cast<size_t>(std::min<std::uint64_t>(limit, 2 * out.size())));
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      out.clear();
      return err;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return 0;
}

int open_read(const std::filesystem::path& p) {
  if (has_nul(p.native())) {
    errno = EINVAL;
    return -1;
  }
  return ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
}

std::uint64_t regular_size(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

FileBytes read_file(const std::filesystem::path& p) {
  FileBytes out;
  UniqueFd fd(open_read(p));
  if (!fd.ok()) {
    out.err = errno;
    return out;
  }
  out.err = read_fd(fd.get(), out.bytes, UINT64_MAX, regular_size(fd.get()));
  return out;
}

std::string system_reason(int err) { return std::strerror(err); }

unsigned long next_temp_counter() {
  static std::atomic<unsigned long> counter{0};
  return counter.fetch_add(1) + 1;
}

Result<void> atomic_replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  auto dir = target.parent_path();
  std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(next_temp_counter());
  auto tmp = dir.empty() ? std::filesystem::path(name) : dir / name;
  if (auto failure = write_through_temp(target, tmp, bytes, mode, /*sync=*/true)) return fail(system_reason(failure->err));
  // Make the rename itself durable.
  UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.ok()) ::fsync(dfd.get());
  return {};
}

std::optional<TempFailure> write_through_temp(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                              std::string_view bytes, mode_t mode, bool sync) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return TempFailure{TempStep::create, errno};
  std::optional<TempFailure> failure;
  int err = 0;
  if (!write_all(fd, bytes, err)) failure = TempFailure{TempStep::write, err};
  if (!failure && sync) {
    int r;
    while ((r = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    if (r != 0) failure = TempFailure{TempStep::sync, errno};
  }
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = TempFailure{TempStep::write, errno};
  if (!failure && ::rename(tmp.c_str(), target.c_str()) != 0) failure = TempFailure{TempStep::rename, errno};
  if (failure) ::unlink(tmp.c_str());  // created exclusively above, so ours
  return failure;
}

Result<void> create_exclusive(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(system_reason(errno));
  int err = 0;
  bool ok = write_all(fd, bytes, err);
  if (ok && ::fsync(fd) != 0) { ok = false; err = errno; }
  if (::close(fd) != 0 && ok) { ok = false; err = errno; }
  if (!ok) {
    ::unlink(target.c_str());  // we created it, so the partial file is ours
    return fail(system_reason(err));
  }
  return {};
}

}  // namespace qv::fsio
