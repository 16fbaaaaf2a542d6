#include "library/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "base/ascii.hpp"
#include "base/file_lock.hpp"
#include "base/fsio.hpp"
#include "base/utf8.hpp"
#include "library/config.hpp"
#include "library/text.hpp"

namespace qv::library {
namespace {

constexpr std::string_view kUnsupported = "Unsupported file type. Use EPUB, TXT, MOBI, AZW3, MP3 or M4B.";
constexpr size_t kSlugLimit = 120;
// Audio files run to hundreds of megabytes: large chunks keep the system calls few.
constexpr size_t kCopyChunk = 1 << 20;

bool is_audio(std::string_view ext) { return ext == "mp3" || ext == "m4b"; }

bool is_accepted(std::string_view ext) {
  for (auto e : {"epub", "txt", "mobi", "azw3", "mp3", "m4b"})
    if (ext == e) return true;
  return false;
}


Result<fs::path> ensure_import_folder(const fs::path& parent, const std::string& name) {
  fs::path folder = parent / name;
  if (int err = make_dirs(folder)) return fail("Could not create import folder: " + reason(err));
  auto canon = canonical_path(folder);
  if (canon.err) return fail("Could not resolve import folder: " + reason(canon.err));
  if (!begins_with_components(canon.path, parent)) return fail("Import folder points outside its library parent.");
  return canon.path;
}


Result<void> copy_file(int from, int to) {
  auto buf = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  for (;;) {
    ssize_t n = ::read(from, buf.get(), kCopyChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Could not copy file: " + reason(errno));
    }
    if (n == 0) return {};
    int err = 0;
    if (!fsio::write_all(to, std::string_view(buf.get(), static_cast<size_t>(n)), err)) return fail("Could not copy file: " + reason(err));
  }
}

Result<void> write_manifest(std::string_view stem, const fs::path& title_folder) {
  std::string text;
  try {
    text = import_manifest_text(import_title(stem), present_formats(title_folder));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // Pid and counter: a stale file or a second import cannot block the folder.
  const fsio::TempNames names{".manifest-import-", '.', ".tmp"};
  auto failure = fsio::write_through_temp(title_folder / "manifest.json", names, text, 0666, /*sync=*/false);
  if (!failure) return {};
  if (failure->step == fsio::TempStep::create) return fail("Could not create manifest: " + reason(failure->err));
  return fail("Could not save manifest: " + reason(failure->err));
}

// A copy in progress: ".book." + extension + "." pid "." n ".tmp" beside its book file.
fsio::TempNames copy_names(std::string_view ext) { return fsio::TempNames{".book." + std::string(ext) + ".", '.', ".tmp"}; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Leftovers of imports whose process died, in one folder of book files. A
// copy cut short is only a temporary file. A copy the dead import had already
// linked to its book name is whole: that book stays when the title folder has
// a manifest (the scan lists it), and goes with the copy when not, so that the
// next import of it works as on a clean library.
void sweep_dead_imports(const fs::path& folder, bool listed, std::initializer_list<const char*> exts) {
  for (const char* ext : exts) {
    for (const auto& name : fsio::stale_temps(folder, copy_names(ext))) {
      fs::path copy = folder / name;
      fs::path book = folder / (std::string("book.") + ext);
      struct stat c, b;
      if (!listed && ::lstat(copy.c_str(), &c) == 0 && ::lstat(book.c_str(), &b) == 0 && same_file(c, b))
        ::unlink(book.c_str());
      ::unlink(copy.c_str());
    }
  }
}

void sweep_title_folder(const fs::path& title) {
  bool listed = is_regular(title / "manifest.json");
  sweep_dead_imports(title, listed, {"epub", "txt", "mobi", "azw3"});
  sweep_dead_imports(title / "audiobook", listed, {"mp3", "m4b"});
}

// Held while a title folder's leftovers are judged and while a book is put in
// place with its manifest, so that neither step sees the other half done.
Result<fsio::FileLock> lock_title_folder(const fs::path& title) {
  auto held = fsio::lock_folder(title);
  if (!held) return fail("Could not lock import folder: " + held.error());
  return held;
}

// The last component of a path text, trailing separators ignored.
std::string_view last_component(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

Result<void> import_one(const fs::path& root, const std::string& sent) {
  fs::path source = expand_tilde(trim_unicode(sent));
  std::string_view name = last_component(source.native());
  if (name.empty() || name == "/" || name == "." || name == "..") return fail(std::string(kUnsupported));
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fail(std::string(kUnsupported));
  std::string_view raw_ext = name.substr(dot + 1);
  if (!is_valid_utf8(raw_ext)) return fail(std::string(kUnsupported));
  std::string ext = ascii_lower(raw_ext);
  if (!is_accepted(ext)) return fail(std::string(kUnsupported));

  if (has_nul(source)) return fail("Could not access file: " + std::string(kNulReason));
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return fail("Could not access file: " + reason(errno));
  if (!S_ISREG(st.st_mode)) return fail("Path is not a file.");
  std::string_view stem = name.substr(0, dot);
  if (!is_valid_utf8(stem)) return fail("Filename must contain a valid Unicode stem.");

  if (has_nul(root)) return fail("Could not create library: " + std::string(kNulReason));
  if (int err = make_dirs(root)) return fail("Could not create library: " + reason(err));
  auto canon = canonical_path(root);
  if (canon.err) return fail("Could not resolve library: " + reason(canon.err));
  auto imported = ensure_import_folder(canon.path, "Imported");
  if (!imported) return std::move(imported).take_error();
  auto title = ensure_import_folder(*imported, folder_slug(stem));
  if (!title) return std::move(title).take_error();
  fs::path target = *title;
  if (is_audio(ext)) {
    auto audio = ensure_import_folder(*title, "audiobook");
    if (!audio) return std::move(audio).take_error();
    target = *audio;
  }
  fs::path book_path = target / ("book." + ext);

  fsio::UniqueFd src(fsio::open_read(source));
  if (!src.ok()) return fail("Could not read file: " + reason(errno));
  const std::string kept = "Could not create book." + ext + " (existing files are kept): ";
  {
    auto lock = lock_title_folder(*title);
    if (!lock) return std::move(lock).take_error();
    sweep_title_folder(*title);
    struct stat st;
    if (::lstat(book_path.c_str(), &st) == 0) return fail(kept + reason(EEXIST));
  }
  // Copied under a temporary name and given the book's name only when whole:
  // a kill mid-copy must leave no partial book that blocks the next import.
  fsio::OwnTemp copy(target, copy_names(ext), 0666);
  if (!copy.ok()) return fail(kept + reason(copy.err()));
  auto discard = [&copy] { ::unlink(copy.path().c_str()); };
  auto copied = copy_file(src.get(), copy.fd());
  if (int err = copy.close(); copied && err) copied = fail("Could not copy file: " + reason(err));
  if (!copied) {
    discard();
    return copied;
  }
  auto lock = lock_title_folder(*title);
  if (!lock) {
    discard();
    return std::move(lock).take_error();
  }
  // Both names stand for the book until the manifest is written: what
  // sweep_dead_imports reads after a kill in between.
  if (int err = fsio::name_no_replace(copy.path(), book_path, fsio::OldName::keep)) {
    discard();
    return fail(kept + reason(err));
  }
  auto written = write_manifest(stem, *title);
  if (!written) ::unlink(book_path.c_str());  // linked above under the lock, so ours
  discard();
  return written;
}

}  // namespace

std::string folder_slug(std::string_view stem) {
  std::string slug;
  bool separator = false;
  for (size_t i = 0; i < stem.size();) {
    char32_t c = next_code_point(stem, i);
    if (!is_unicode_alnum(c)) {
      separator = true;
      continue;
    }
    std::string piece;
    if (separator && !slug.empty()) piece += '-';
    append_utf8(piece, c);
    if (slug.size() + piece.size() > kSlugLimit) break;
    slug += piece;
    separator = false;
  }
  if (slug.empty()) return "Untitled";
  std::string lower = ascii_lower(slug);
  bool reserved = lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" ||
                  (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
                   lower[3] >= '1' && lower[3] <= '9');
  return reserved ? "book-" + slug : slug;
}

std::string import_title(std::string_view stem) {
  std::string title;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!title.empty()) title += ' ';
    title += word;
    word.clear();
  };
  for (size_t i = 0; i < stem.size();) {
    size_t start = i;
    char32_t c = next_code_point(stem, i);
    if (is_unicode_space(c) || c == '-' || c == '_') flush();
    else word.append(stem.substr(start, i - start));
  }
  flush();
  return title.empty() ? "Untitled" : title;
}

std::vector<std::string> present_formats(const fs::path& title_folder) {
  std::vector<std::string> out;
  for (auto f : {"epub", "txt", "mobi", "azw3"})
    if (is_regular(title_folder / (std::string("book.") + f))) out.emplace_back(f);
  for (auto f : {"mp3", "m4b"})
    if (is_regular(title_folder / "audiobook" / (std::string("book.") + f))) out.emplace_back(f);
  return out;
}

std::string import_manifest_text(const std::string& title, const std::vector<std::string>& formats) {
  Json m = Json::object();
  m["author"] = "Imported";
  m["formats"] = formats;
  m["status"] = "backed-up";
  m["title"] = title;
  return m.dump(2);
}

Json import_paths(const fs::path& library_root, const std::vector<std::string>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) {
    auto r = import_one(library_root, p);
    Json item = Json::object();
    item["path"] = p;
    item["imported"] = r.ok();
    item["error"] = r.ok() ? Json(nullptr) : Json(r.error());
    out.push_back(std::move(item));
  }
  return out;
}

JsonResult import_files_answer(const std::vector<std::string>& paths) {
  try {
    return import_paths(resolve_library_root(), paths);
  } catch (const std::exception& e) {
    return fail(std::string("Could not import files: ") + e.what());
  }
}

}  // namespace qv::library
