/*
 * Finds the user's configuration and data folders from XDG variables or the home folder, reads
 * "config.json" from up to two candidate locations, and resolves the library root from it. Setting
 * the destination trims and expands the path, makes it absolute and creates the library and config
 * folders. Then, under a lock on the config folder, it reads the existing object, changes only
 * "destinationPath" and replaces the file through a temporary.
 */
#include "library/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/file_lock.hpp"
#include "base/fsio.hpp"
#include "base/identity.hpp"
#include "library/text.hpp"

namespace qv::library {
namespace {

// An empty variable counts as unset, so HOME="" falls through to the user database.
std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// HOME, else the user database, as GLib finds the home folder.
std::optional<fs::path> home_folder() {
  if (auto h = env_nonempty("HOME")) return fs::path(*h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit; 16384 bytes is used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // A user with no entry, or one whose home field is empty, gives none.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// E.g. XDG_CONFIG_HOME unset and HOME=/home/u give /home/u/.config; a set variable is used as it
// stands.
Result<fs::path> xdg_folder(const char* var, const char* fallback) {
  if (auto v = env_nonempty(var)) return fs::path(*v);
  if (auto home = home_folder()) return *home / fallback;
  return fail("no home folder: HOME is not set and the user database has none");
}

std::optional<Json> parse_json_text(const std::string& bytes) {
  // A leading byte-order mark, or nesting deeper than json_depth_within allows, refuses the text
  // before parsing; the non-throwing parse turns malformed text into a discarded value.
  if (starts_with_bom(bytes) || !json_depth_within(bytes)) return std::nullopt;
  Json v = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Location 1, then the sibling folder "Quirevale" when HOME is set.
std::vector<fs::path> config_candidates() {
  std::vector<fs::path> out;
  auto first = config_file_path();
  if (first) out.push_back(*first);
  // The second candidate needs HOME even when XDG_CONFIG_HOME is set; it is dropped when it names
  // the same file as the first, component by component, so one file is not read twice.
  if (env_nonempty("HOME")) {
    if (auto base = user_config_base()) {
      fs::path second = *base / "Quirevale" / "config.json";
      if (!first || !same_components(*first, second)) out.push_back(second);
    }
  }
  return out;
}

std::string temp_error(fsio::TempStep step, int err) {
  switch (step) {
    case fsio::TempStep::create: return "Could not create temporary config: " + reason(err);
    case fsio::TempStep::write: return "Could not write temporary config: " + reason(err);
    case fsio::TempStep::sync: return "Could not sync temporary config: " + reason(err);
    case fsio::TempStep::rename: break;
  }
  return "Could not replace config: " + reason(err);
}

// The caller has created the folder; the file is always "config.json" in it.
Result<void> replace_config(const fs::path& file, const std::string& bytes) {
  // The temporary is a hidden name beside the file, starting ".config.json." and ending ".tmp".
  const fsio::TempNames names{"." + file.filename().native() + ".", '.', ".tmp"};
  if (auto f = fsio::atomic_replace(file, names, bytes, 0666)) return fail(temp_error(f->step, f->err));
  return {};
}

}  // namespace

Result<fs::path> user_config_base() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> app_config_dir() {
  auto base = user_config_base();
  // The error text passes on unchanged; config_dir_file_path adds its own prefix.
  if (!base) return std::move(base).take_error();
  return *base / std::string(kAppIdentifier);
}

Result<fs::path> app_data_dir() {
  auto base = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!base) return std::move(base).take_error();
  return *base / std::string(kAppIdentifier);
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto r = fsio::read_file(path);
  if (r.err) return std::nullopt;
  return parse_json_text(r.bytes);
}

std::optional<std::string> lookup_config_string(std::initializer_list<std::string_view> keys) {
  // Files are tried in candidate order and keys in the given order within each file; a key holding
  // a non-string or a blank string moves on to the next key, then to the next file.
  for (const auto& file : config_candidates()) {
    auto v = read_json_file(file);
    if (!v || !v->is_object()) continue;
    for (auto key : keys) {
      auto it = v->find(std::string(key));
      if (it == v->end() || !it->is_string()) continue;
      auto trimmed = trim_unicode(it->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::nullopt;
}

fs::path expand_tilde(std::string_view text) {
  auto home = env_nonempty("HOME");
  if (text == "~") return home ? fs::path(*home) : fs::path("~");
  // "~\x" counts like "~/x"; "~user" forms are left as they are.
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    if (!home) return fs::path(std::string(text));
    // Path joining: a remainder that is itself absolute replaces HOME.
    return fs::path(*home) / fs::path(std::string(text.substr(2)));
  }
  return fs::path(std::string(text));
}

fs::path resolve_library_root() {
  // "destinationPath", the key set_destination writes, is tried before the other two keys within
  // each file.
  if (auto v = lookup_config_string({"destinationPath", "destination", "libraryPath"})) return expand_tilde(*v);
  if (auto home = env_nonempty("HOME")) return fs::path(*home) / "Quirevale Library";
  // Relative: it resolves against whatever the working folder is when it is used.
  return fs::path("Quirevale Library");
}

Result<fs::path> config_file_path() { return config_dir_file_path("config.json"); }

Result<fs::path> config_dir_file_path(std::string_view file_name) {
  auto dir = app_config_dir();
  if (!dir) return fail("Could not resolve config directory: " + dir.error());
  return *dir / std::string(file_name);
}

JsonResult get_destination_answer() { return Json(path_text(resolve_library_root())); }

JsonResult set_destination_answer(const std::string& path) {
  auto trimmed = trim_unicode(path);
  if (trimmed.empty()) return fail("Destination path must not be empty.");
  fs::path dest = expand_tilde(trimmed);
  // A path with an embedded NUL cannot be passed to system calls, so it is refused before any.
  if (has_nul(dest)) return fail("Could not create destination folder: " + std::string(kNulReason));
  // Stored absolute, so the library does not move with the working folder.
  if (dest.is_relative()) {
    std::error_code ec;
    // E.g. "books" with the working folder /home/u becomes /home/u/books.
    fs::path abs = fs::absolute(dest, ec);
    if (ec) return fail("Could not create destination folder: " + reason(ec.value()));
    dest = abs;
  }
  // The library folder is made before the config is touched, so a failure here leaves the config
  // unchanged.
  if (int err = make_dirs(dest)) return fail("Could not create destination folder: " + reason(err));
  auto file = config_file_path();
  if (!file) return std::move(file).take_error();
  if (int err = make_dirs(file->parent_path())) return fail("Could not create config folder: " + reason(err));
  std::string text = path_text(dest);
  // From the read to the replace: a second running copy must not write in between.
  auto held = fsio::lock_folder(file->parent_path());
  if (!held) return fail("Could not lock config: " + held.error());

  // A file that exists but cannot be read or parsed is refused, never replaced:
  // it holds the user's other settings.
  Json config = Json::object();
  auto existing = fsio::read_file(*file);
  if (existing.err == 0) {
    auto v = parse_json_text(existing.bytes);
    if (!v || !v->is_object()) return fail("Config file is not a JSON object.");
    config = std::move(*v);
  } else if (existing.err != ENOENT) {
    return fail("Could not read config: " + reason(existing.err));
  }
  // Other keys are kept as read; any "destination" or "libraryPath" entries stay, but this key is
  // looked up first.
  config["destinationPath"] = text;

  std::string bytes;
  try {
    // The plain JSON type keeps members in a std::map: keys sorted by bytes at every depth.
    bytes = nlohmann::json(config).dump();
  } catch (const std::exception& e) {
    return fail(std::string("Could not serialize config: ") + e.what());
  }
  bytes += '\n';
  if (auto r = replace_config(*file, bytes); !r) return std::move(r).take_error();
  return Json(text);
}

}  // namespace qv::library
