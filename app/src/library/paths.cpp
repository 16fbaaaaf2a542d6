/*
 * Wraps the POSIX calls behind the library's path helpers and returns errno values instead of
 * throwing. Every helper that reaches the file system first refuses a path holding NUL. The
 * comparisons split paths into components, so doubled and trailing separators do not matter.
 */
#include "library/paths.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/fsio.hpp"
#include "library/text.hpp"

namespace qv::library {
namespace {

// Plain components: "" and "." (from doubled or trailing separators) dropped.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  const std::string& s = p.native();
  // The root is kept as its own "/" component, so "/a" and "a" never compare equal.
  if (!s.empty() && s[0] == '/') out.emplace_back("/");
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    // A "." after the first component is no step; a leading one is kept as written.
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

}  // namespace

bool has_nul(const fs::path& p) { return fsio::has_nul(p.native()); }

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

std::string reason(int err) { return fsio::system_reason(err); }

int make_dirs(const fs::path& p) {
  if (has_nul(p)) return EINVAL;
  if (p.empty()) return ENOENT;
  if (::mkdir(p.c_str(), 0777) == 0) return 0;
  int err = errno;
  // ENOENT means a parent is missing: create the parents first, then retry this folder once.
  if (err == ENOENT) {
    fs::path parent = p.parent_path();
    // An empty parent, or one equal to the path itself, ends the recursion at the root or at a
    // bare name.
    if (!parent.empty() && parent != p) {
      int perr = make_dirs(parent);
      if (perr != 0) return perr;
      if (::mkdir(p.c_str(), 0777) == 0) return 0;
      err = errno;
    }
  }
  struct stat st;
  // Any failure still counts as success when a folder is found there, for example one that already
  // existed or that another process just made.
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

bool is_regular(const fs::path& p) {
  struct stat st;
  return !has_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CanonicalOutcome canonical_path(const fs::path& p) {
  CanonicalOutcome out;
  if (has_nul(p)) {
    out.err = EINVAL;
    return out;
  }
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) {
    out.err = errno;
    return out;
  }
  out.path = r;
  // With a null buffer, realpath allocates the result, so it is copied and then freed.
  std::free(r);
  return out;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool begins_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = components(path);
  auto q = components(prefix);
  // For example, /lib2 splits as ["/","lib2"] and /lib as ["/","lib"], so the loop finds the
  // mismatch at index 1.
  if (q.size() > p.size()) return false;
  for (size_t i = 0; i < q.size(); ++i)
    if (p[i] != q[i]) return false;
  return true;
}

}  // namespace qv::library
