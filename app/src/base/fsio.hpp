#pragma once
// The two ways this program writes files a user may own: replace atomically,
// or create exclusively. Every write goes through one of them.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::fsio {

// The system's text for an errno value.
std::string system_reason(int err);

// Writes all of bytes, retrying short writes; false with err set on failure.
bool write_all(int fd, std::string_view bytes, int& err);

// Writes bytes to an exclusively created temporary file beside target (its
// name carries the process id and a process-wide counter), syncs it to disk,
// then renames it over target. On failure only that temporary file is removed
// and target is untouched. Errors are the system's reason.
Result<void> atomic_replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// Creates target, failing when anything exists there (links included), and
// writes bytes. A partly written file is removed on failure.
Result<void> create_exclusive(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// For callers whose messages name the step that failed.
enum class TempStep { create, write, sync, rename };
struct TempFailure {
  TempStep step;
  int err;
};

// Creates tmp exclusively, writes bytes, syncs them when asked, then renames
// tmp over target. On failure tmp is removed only when this call created it:
// a file already at that name belongs to someone else.
std::optional<TempFailure> write_through_temp(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                              std::string_view bytes, mode_t mode, bool sync);

// The next value of the process-wide counter used in temporary names.
unsigned long next_temp_counter();

// Reads from fd until limit bytes or the end of the file into out; answers 0
// or the errno value (out is then empty). The buffer starts at expected + 1
// bytes, so a file of the size its metadata gave is read without regrowth.
int read_fd(int fd, std::string& out, std::uint64_t limit = UINT64_MAX, std::uint64_t expected = 0);

// open(2) read-only and close-on-exec: the descriptor, or -1 with errno set.
// A path holding NUL is EINVAL.
int open_read(const std::filesystem::path& p);

// The size of an open regular file, else 0: the expected size for read_fd.
std::uint64_t regular_size(int fd);

// The whole file, or the errno value. A path holding NUL is EINVAL.
struct FileBytes {
  int err = 0;
  std::string bytes;
};
FileBytes read_file(const std::filesystem::path& p);

// Asks for huge pages under a large buffer: on these machines the first touch
// of fresh memory costs far more per 4 KiB page than the work done on it.
// Advice only; nothing changes when it is not taken.
void prefer_huge_pages(std::string& buffer);

// Owns one file descriptor and closes it.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A path text holding NUL would be cut short by every system call.
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace qv::fsio
