#include "base/fsio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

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
  // Below two huge pages there is rarely a whole one inside.
  if (s.capacity() < 2 * (std::size_t(2) << 20)) return;
  prefer_huge_pages(s.data(), s.capacity());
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

namespace {

// Keeps fd only when it is a regular file; see open_read.
int keep_regular(int fd, struct stat& st) {
  if (fd < 0) return -1;
  int err = 0;
  if (::fstat(fd, &st) != 0) err = errno;
  else if (S_ISDIR(st.st_mode)) err = EISDIR;
  else if (!S_ISREG(st.st_mode)) err = kNotRegularFile;
  if (err == 0) return fd;
  ::close(fd);
  errno = err;
  return -1;
}

int keep_regular(int fd) {
  struct stat st;
  return keep_regular(fd, st);
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

int open_read(const std::filesystem::path& p) {
  if (has_nul(p.native())) {
    errno = EINVAL;
    return -1;
  }
  return keep_regular(::open(p.c_str(), kReadFlags));
}

int open_read_at(int dirfd, const char* name) { return keep_regular(::openat(dirfd, name, kReadFlags)); }

int open_read_at(int dirfd, const char* name, struct stat& st) {
  return keep_regular(::openat(dirfd, name, kReadFlags), st);
}

std::uint64_t regular_size(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

FileBytes read_file(const std::filesystem::path& p, std::uint64_t limit) {
  FileBytes out;
  UniqueFd fd(open_read(p));
  if (!fd.ok()) {
    out.err = errno;
    return out;
  }
  std::uint64_t size = regular_size(fd.get());
  if (size > limit) {
    out.err = EFBIG;
    return out;
  }
  // One byte past the limit shows a file that grew since it was examined.
  out.err = read_fd(fd.get(), out.bytes, limit + 1, size);
  if (out.err == 0 && out.bytes.size() > limit) {
    out.err = EFBIG;
    out.bytes.clear();
  }
  return out;
}

std::string system_reason(int err) {
  if (err == kNotRegularFile) return "Not a regular file";
  return std::strerror(err);
}

unsigned long next_temp_counter() {
  static std::atomic<unsigned long> counter{0};
  return counter.fetch_add(1) + 1;
}

namespace {

// Full paths of the temporary files this process is writing now.
std::mutex g_writing_lock;
std::set<std::string> g_writing;

bool is_writing(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_writing_lock);
  return g_writing.count(path) != 0;
}

// Claims path before its creation, so a sweep on another thread keeps it.
void set_writing(const std::string& path, bool on) {
  std::lock_guard<std::mutex> hold(g_writing_lock);
  if (on) g_writing.insert(path);
  else g_writing.erase(path);
}

bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

std::filesystem::path folder_of(const std::filesystem::path& target) {
  auto dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

constexpr int kTempAttempts = 1000;

}  // namespace

std::string TempNames::name(pid_t pid, unsigned long counter) const {
  return prefix + std::to_string(pid) + separator + std::to_string(counter) + suffix;
}

std::optional<pid_t> TempNames::owner(std::string_view n) const {
  if (n.size() <= prefix.size() + suffix.size() || !n.starts_with(prefix) || !n.ends_with(suffix)) return std::nullopt;
  std::string_view middle = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
  size_t sep = middle.find(separator);
  if (sep == 0 || sep == std::string_view::npos || sep + 1 == middle.size() || sep > 9) return std::nullopt;
  for (size_t i = 0; i < middle.size(); ++i)
    if (i != sep && (middle[i] < '0' || middle[i] > '9')) return std::nullopt;
  pid_t pid = 0;
  for (size_t i = 0; i < sep; ++i) pid = pid * 10 + (middle[i] - '0');
  return pid;
}

TempNames replace_temp_names(const std::filesystem::path& target) {
  return TempNames{"." + target.filename().string() + ".tmp-", '-', ""};
}

std::vector<std::string> stale_temps(const std::filesystem::path& dir, const TempNames& names) {
  std::vector<std::string> out;
  if (has_nul(dir.native())) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  const pid_t self = ::getpid();
  while (const struct dirent* e = ::readdir(d)) {
    auto pid = names.owner(e->d_name);
    if (!pid) continue;
    if (*pid == self ? is_writing((dir / e->d_name).native()) : !process_gone(*pid)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

void remove_stale_temps(const std::filesystem::path& dir, const TempNames& names) {
  for (const auto& name : stale_temps(dir, names)) ::unlink((dir / name).c_str());
}

OwnTemp::OwnTemp(const std::filesystem::path& dir, const TempNames& names, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    path_ = (dir / names.name(::getpid(), next_temp_counter())).native();
    set_writing(path_, true);
    fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd_.ok()) {
      claimed_ = true;
      return;
    }
    err_ = errno;
    set_writing(path_, false);
    // A taken name is someone else's file: the next number is free.
    if (err_ != EEXIST || attempt + 1 >= kTempAttempts) return;
  }
}

OwnTemp::~OwnTemp() {
  if (claimed_) set_writing(path_, false);
}

int OwnTemp::close() {
  int fd = fd_.release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

std::optional<TempFailure> atomic_replace(const std::filesystem::path& target, const TempNames& names,
                                          std::string_view bytes, mode_t mode) {
  if (auto failure = write_through_temp(target, names, bytes, mode, /*sync=*/true)) return failure;
  // The rename lives in the folder: without this a crash can bring back the old
  // name's entry, or leave none. Best effort: the file itself is whole already.
  UniqueFd dfd(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.ok()) ::fsync(dfd.get());
  return std::nullopt;
}

Result<void> atomic_replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  if (auto failure = atomic_replace(target, replace_temp_names(target), bytes, mode))
    return fail(system_reason(failure->err));
  return {};
}

std::optional<TempFailure> write_through_temp(const std::filesystem::path& target, const TempNames& names,
                                              std::string_view bytes, mode_t mode, bool sync) {
  const auto dir = folder_of(target);
  remove_stale_temps(dir, names);
  OwnTemp tmp(dir, names, mode);
  if (!tmp.ok()) return TempFailure{TempStep::create, tmp.err()};
  std::optional<TempFailure> failure;
  int err = 0;
  if (!write_all(tmp.fd(), bytes, err)) failure = TempFailure{TempStep::write, err};
  if (!failure && sync) {
    int r;
    while ((r = ::fsync(tmp.fd())) != 0 && errno == EINTR) {
    }
    if (r != 0) failure = TempFailure{TempStep::sync, errno};
  }
  if (int e = tmp.close(); e != 0 && !failure) failure = TempFailure{TempStep::write, e};
  if (!failure && ::rename(tmp.path().c_str(), target.c_str()) != 0) failure = TempFailure{TempStep::rename, errno};
  if (failure) ::unlink(tmp.path().c_str());  // created exclusively above, so ours
  return failure;
}

namespace {

int rename_no_replace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}
int hard_link(const char* from, const char* to) { return ::link(from, to) == 0 ? 0 : errno; }
// The kernel or the file system does not know the flag.
bool no_rename_flag(int err) { return err == EINVAL || err == ENOSYS; }
// The file system keeps no hard links (FAT, some network and FUSE mounts).
bool no_hard_links(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

}  // namespace

int name_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, OldName old) {
  if (has_nul(from.native()) || has_nul(to.native())) return EINVAL;
  const char* f = from.c_str();
  const char* t = to.c_str();
  if (old == OldName::keep) {
    // The link first: both names stand for the file until the caller drops
    // the old one, so a sweep after a kill in between can match the two. A
    // rename that replaces nothing only where no links can be made.
    int err = hard_link(f, t);
    if (err == 0 || !no_hard_links(err)) return err;
    int moved = rename_no_replace(f, t);
    return moved != 0 && no_rename_flag(moved) ? err : moved;
  }
  // One atomic step where the flag is known. Elsewhere a link, which fails as
  // well when the name is taken, then the old name's removal: never the plain
  // rename, which would replace.
  int err = rename_no_replace(f, t);
  if (err == 0 || !no_rename_flag(err)) return err;
  if ((err = hard_link(f, t)) != 0) return err;
  return ::unlink(f) == 0 ? 0 : errno;
}

}  // namespace qv::fsio
