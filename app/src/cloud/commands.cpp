#include "cloud/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/fsio.hpp"
#include "cloud/keychain.hpp"
#include "library/config.hpp"

namespace qv::cloud {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInvalidFile = "Invalid cloud session file";
// A session is a few kilobytes; anything far larger is not one.
constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

// Held across the whole of every load and save.
std::mutex& session_lock() {
  static std::mutex m;
  return m;
}

// Outcome of reading the old session file: none, its session, or an error text.
struct FileRead {
  bool present = false;
  Result<CloudSession> session = fail("");
};

// Opened without following links or blocking, then checked to be a regular file
// of bounded size, so a link, a pipe or a device is refused rather than read.
FileRead read_session_file(const fs::path& path) {
  struct stat meta {};
  if (::lstat(path.c_str(), &meta) != 0) return {};
  FileRead out;
  out.present = true;
  if (!S_ISREG(meta.st_mode) || static_cast<std::uint64_t>(meta.st_size) > kMaxFileBytes) {
    out.session = fail(kInvalidFile);
    return out;
  }
  fsio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) {
    int err = errno;
    out.session = fail(err == ELOOP ? kInvalidFile : fsio::system_reason(err));
    return out;
  }
  if (::fstat(fd.get(), &meta) != 0 || !S_ISREG(meta.st_mode)) {
    out.session = fail(kInvalidFile);
    return out;
  }
  std::string bytes;
  if (int err = fsio::read_fd(fd.get(), bytes, kMaxFileBytes + 1, static_cast<std::uint64_t>(meta.st_size))) {
    out.session = fail(fsio::system_reason(err));
    return out;
  }
  if (bytes.size() > kMaxFileBytes) {
    out.session = fail(kInvalidFile);
    return out;
  }
  auto parsed = parse_cloud_session(bytes);
  out.session = parsed ? std::move(parsed) : Result<CloudSession>(fail(kInvalidFile));
  return out;
}

// Removes the file; no file is no error.
Result<void> remove_session_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(fsio::system_reason(errno));
}

Result<fs::path> session_file_path() { return library::config_dir_file_path("cloud-session.json"); }

}  // namespace

JsonResult load_cloud_session() {
  std::lock_guard lock(session_lock());
  auto path = session_file_path();
  if (!path) return std::move(path).take_error();

  auto item = keychain_read();
  if (!item) return std::move(item).take_error();
  if (*item) {
    auto session = parse_cloud_session(**item);
    if (!session) return fail(kInvalidFile);
    return session_json(*session);
  }

  FileRead file = read_session_file(*path);
  if (!file.present) return Json(nullptr);
  if (!file.session) return std::move(file.session).take_error();
  if (auto stored = keychain_write(serialize_cloud_session(*file.session)); !stored)
    return std::move(stored).take_error();
  // The session is in the keychain now; a file left behind goes with the next save.
  (void)remove_session_file(*path);
  return session_json(*file.session);
}

JsonResult save_cloud_session(const std::optional<CloudSession>& session) {
  std::lock_guard lock(session_lock());
  auto path = session_file_path();
  if (!path) return std::move(path).take_error();

  if (!session) {
    if (auto removed = keychain_delete(); !removed) return std::move(removed).take_error();
    if (auto removed = remove_session_file(*path); !removed) return std::move(removed).take_error();
    return Json(nullptr);
  }
  if (auto stored = keychain_write(serialize_cloud_session(*session)); !stored) return std::move(stored).take_error();
  // The new session is stored: an old file that cannot be removed does not make the save a failure.
  (void)remove_session_file(*path);
  return Json(nullptr);
}

JsonResult get_cloud_config() {
  auto value = [](std::string_view key) {
    auto found = library::lookup_config_string({key});
    return found ? Json(*found) : Json(nullptr);
  };
  Json out = Json::object();
  out["cloudApiBase"] = value("cloudApiBase");
  out["firebaseApiKey"] = value("firebaseApiKey");
  return out;
}

}  // namespace qv::cloud
