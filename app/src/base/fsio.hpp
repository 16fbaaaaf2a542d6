#pragma once
// The two ways this program writes files a user may own: replace atomically,
// or create exclusively (a temporary file created exclusively, then given its
// name without replacing anything). Every write goes through one of them.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qv::fsio {

// Owns one file descriptor and closes it.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The system's text for an errno value (and for kNotRegularFile).
std::string system_reason(int err);

// Writes all of bytes, retrying short writes; false with err set on failure.
bool write_all(int fd, std::string_view bytes, int& err);

// Temporary names of one pattern: prefix, process id, separator, counter,
// suffix (".config.json." 4312 "." 1 ".tmp"). The process id tells whether
// a leftover of that name is still being written.
struct TempNames {
  std::string prefix;
  char separator;
  std::string suffix;

  std::string name(pid_t pid, unsigned long counter) const;
  // The process id in a name of this pattern, or none.
  std::optional<pid_t> owner(std::string_view name) const;
};

// The pattern atomic_replace uses beside target: "." + name + ".tmp-" pid "-" n.
TempNames replace_temp_names(const std::filesystem::path& target);

// Removes regular files of the pattern in dir that no running process is
// writing: those of a process id that no longer runs, and those of this
// process id that this process is not writing (left by an earlier process
// that had the same id). A killed save leaves no clutter behind.
void remove_stale_temps(const std::filesystem::path& dir, const TempNames& names);

// The names in dir of the pattern that no running process is writing, as
// remove_stale_temps judges them (regular files only).
std::vector<std::string> stale_temps(const std::filesystem::path& dir, const TempNames& names);

// A temporary file this process is writing: created exclusively under a fresh
// name of the pattern in dir (a taken name is passed over), and kept from
// every sweep while this object lives. It is never removed here.
class OwnTemp {
 public:
  // On failure ok() is false and err() holds the errno value.
  OwnTemp(const std::filesystem::path& dir, const TempNames& names, mode_t mode);
  ~OwnTemp();
  OwnTemp(const OwnTemp&) = delete;
  OwnTemp& operator=(const OwnTemp&) = delete;

  bool ok() const { return fd_.ok(); }
  int err() const { return err_; }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Closes the descriptor; 0 or the errno value.
  int close();

 private:
  UniqueFd fd_;
  std::string path_;
  int err_ = 0;
  bool claimed_ = false;
};

// For callers whose messages name the step that failed.
enum class TempStep { create, write, sync, rename };
struct TempFailure {
  TempStep step;
  int err;
};

// Removes stale temporaries of the pattern beside target, creates a fresh one
// exclusively (a taken name is passed over), writes bytes, syncs them when
// asked, then renames it over target. On failure the temporary file this call
// created is removed; a file already at a name belongs to someone else.
std::optional<TempFailure> write_through_temp(const std::filesystem::path& target, const TempNames& names,
                                              std::string_view bytes, mode_t mode, bool sync);

// Replaces target atomically: write_through_temp with the sync, then a sync
// of the folder, so that after a crash target holds the old bytes or the new
// ones, never none. On failure only the temporary file is removed and target
// is untouched.
std::optional<TempFailure> atomic_replace(const std::filesystem::path& target, const TempNames& names,
                                          std::string_view bytes, mode_t mode);
// The same with the pattern of replace_temp_names; the error is the system's reason.
Result<void> atomic_replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// What name_no_replace leaves of the old name.
enum class OldName {
  drop,  // from no longer names the file
  keep,  // from names it too, where the file system has hard links
};

// Gives the file at from the name to without ever replacing what is there
// (EEXIST when the name is taken, links included). Answers 0 or the errno value.
int name_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, OldName old);

// The next value of the process-wide counter used in temporary names.
unsigned long next_temp_counter();

// Bounds on what a command reads whole, far above any real file of its kind
// and below what an answer can carry. Metadata: manifests, "config.json", the
// reading positions, timing sidecars; larger counts as unreadable.
inline constexpr std::uint64_t kMetadataFileLimit = std::uint64_t(32) << 20;
// Book text files (EPUB, TXT): an answer may escape every byte to six.
inline constexpr std::uint64_t kBookTextLimit = std::uint64_t(256) << 20;
// Audio, answered whole in Base64.
inline constexpr std::uint64_t kAudioFileLimit = std::uint64_t(1) << 30;

// Not an errno value: the reason for a path that names something other than a
// regular file or a folder (a FIFO, a device, a socket).
inline constexpr int kNotRegularFile = -2;

// Reads from fd until limit bytes or the end of the file into out; answers 0
// or the errno value (out is then empty). The buffer starts at expected + 1
// bytes, so a file of the size its metadata gave is read without regrowth.
int read_fd(int fd, std::string& out, std::uint64_t limit = UINT64_MAX, std::uint64_t expected = 0);

// Opens a file for reading without ever blocking: read-only, close-on-exec,
// non-blocking (a FIFO or a device does not wait for a writer), and then
// examined through the descriptor. The descriptor only when it is a regular
// file; else -1 with errno set, EISDIR for a folder and kNotRegularFile for
// anything else. A path holding NUL is EINVAL.
int open_read(const std::filesystem::path& p);
// The same for name inside the folder dirfd.
int open_read_at(int dirfd, const char* name);
// The same, keeping the examination for the caller (one system call less a file).
int open_read_at(int dirfd, const char* name, struct stat& st);

// The size of an open regular file, else 0: the expected size for read_fd.
std::uint64_t regular_size(int fd);

// A whole regular file of at most limit bytes, or the errno value: EFBIG when
// it is larger, by its size before reading or by what was read.
struct FileBytes {
  int err = 0;
  std::string bytes;
};
FileBytes read_file(const std::filesystem::path& p, std::uint64_t limit = kMetadataFileLimit);

// Asks for huge pages under a large buffer: on these machines the first touch
// of fresh memory costs far more per 4 KiB page than the work done on it.
// Advice only; nothing changes when it is not taken. The range form covers the
// whole huge pages inside [data, data + size); header-only, so the web process
// extension shares it.
inline void prefer_huge_pages(void* data, size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  auto start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t end = (start + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
void prefer_huge_pages(std::string& buffer);


// A path text holding NUL would be cut short by every system call.
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// pread until n bytes, the end of the file or an error: the bytes read, or -1
// with errno set. Header-only, so the web process extension shares it.
inline ssize_t pread_full(int fd, void* buf, size_t n, std::uint64_t offset) {
  auto* out = static_cast<unsigned char*>(buf);
  size_t have = 0;
  while (have < n) {
    ssize_t got = ::pread(fd, out + have, n - have, static_cast<off_t>(offset + have));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(have);
}

}  // namespace qv::fsio
