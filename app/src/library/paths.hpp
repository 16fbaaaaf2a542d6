#pragma once
// File-system helpers of the library store. Path texts that hold NUL are
// refused by every helper: a system call would silently cut them short.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::library {

namespace fs = std::filesystem;

// The reason given where a path holding NUL is refused before any file access.
inline constexpr std::string_view kNulReason = "path holds a NUL character";

bool has_nul(const fs::path& p);

// A path as UTF-8 text, invalid byte sequences replaced by U+FFFD.
std::string path_text(const fs::path& p);

// Creates the folder and its missing parents (0777 before the umask). An
// existing folder is accepted; anything else already there is EEXIST.
// Answers 0 or the errno value.
int make_dirs(const fs::path& p);

// A regular file, or a link to one; false when it cannot be examined.
bool is_regular(const fs::path& p);

// realpath(3): the canonical absolute path, or the errno value.
struct CanonicalOutcome {
  int err = 0;
  fs::path path;
};
CanonicalOutcome canonical_path(const fs::path& p);

// Component by component, so a doubled or trailing separator does not count
// and /lib2 does not begin with /lib.
bool same_components(const fs::path& a, const fs::path& b);
bool begins_with_components(const fs::path& path, const fs::path& prefix);

// The system's text for an errno value.
std::string reason(int err);

}  // namespace qv::library
