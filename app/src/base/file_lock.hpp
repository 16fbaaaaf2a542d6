#pragma once
// Advisory locks shared with other processes. A read-change-replace of a file
// that two running copies of the program may both write holds one for its
// whole length, so neither loses the other's change. The lock is taken on the
// folder that holds the file: the atomic replace gives the file itself a new
// inode, and a lock file would be one more thing left in the user's folders.
// Waits are bounded: a copy that hangs while holding a lock must not hang the
// others for ever.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/fsio.hpp"

namespace qv::fsio {

inline constexpr std::chrono::milliseconds kLockWait{5000};

// Held until destroyed: closing the descriptor releases the lock.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// Locks the open file or folder exclusively, trying again until wait has
// passed. Answers 0, or the errno value (EWOULDBLOCK: still held by another).
// Where the file system has no such locks (or none on folders) there is
// nothing to wait for, and that counts as locked.
int lock_exclusive(int fd, std::chrono::milliseconds wait = kLockWait);

// Opens the folder and locks it. The error is the reason, as lock_reason gives it.
Result<FileLock> lock_folder(const std::filesystem::path& dir, std::chrono::milliseconds wait = kLockWait);

// The text for an errno value of the two calls above.
std::string lock_reason(int err);

}  // namespace qv::fsio
