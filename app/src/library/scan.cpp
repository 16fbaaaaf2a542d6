#include "library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "library/config.hpp"
#include "library/text.hpp"

namespace qv::library {
namespace {

constexpr std::array<const char*, 4> kBookFormats = {"epub", "txt", "mobi", "azw3"};

// The manifest keys a record carries, in record order.
constexpr std::array<std::string_view, 8> kManifestKeys = {"title",  "author",    "publisher", "asin",
                                                           "language", "published", "status",    "content_hash"};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

class Dir {
 public:
  // Takes the descriptor over, also on failure.
  explicit Dir(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir_) ::close(fd);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (dir_) ::closedir(dir_);
  }
  bool ok() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  // The next entry other than "." and "..", or nullptr at the end (or on a failed read).
  const dirent* next() {
    for (;;) {
      const dirent* e = ::readdir(dir_);
      if (!e) return nullptr;
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      return e;
    }
  }

 private:
  DIR* dir_;
};

// The entry names a folder, following a symbolic link; d_type spares the
// examination of entries that are plainly a folder or plainly not one.
bool is_folder_entry(int dirfd, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(dirfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_at(int dirfd, const char* name) {
  struct stat st;
  return ::fstatat(dirfd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  auto tail = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ends_with_ascii_ci(a, b);
}

// Lists "audiobook" inside the book folder given by dirfd.
AudiobookSummary summarize_at(int book_fd) {
  AudiobookSummary out;
  Dir dir(::openat(book_fd, "audiobook", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return out;
  std::vector<std::string> candidates;
  while (const dirent* e = dir.next()) {
    std::string name = utf8_lossy(e->d_name);
    // The suffixes are ASCII, and no character outside ASCII lower-cases to one
    // of their letters, so an ASCII case-blind test equals full lower-casing.
    if (ends_with_ascii_ci(name, ".timing.json")) out.has_timing = true;
    if (ends_with_ascii_ci(name, ".mp3") || ends_with_ascii_ci(name, ".m4b")) candidates.push_back(std::move(name));
  }
  if (candidates.empty()) return out;
  std::sort(candidates.begin(), candidates.end());
  auto chosen = std::find_if(candidates.begin(), candidates.end(),
                             [](const std::string& n) { return equals_ascii_ci(n, "book.m4b"); });
  if (chosen == candidates.end()) chosen = candidates.begin();
  out.audio = "audiobook/" + *chosen;
  return out;
}

// Collects the top-level string members of one JSON object. A later member of
// the same key replaces an earlier one, whatever its kind.
class ManifestFields : public nlohmann::json_sax<nlohmann::json> {
 public:
  template <class Match>
  explicit ManifestFields(Match match) : match_(match) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth_ == 0) return false;
    if (depth_ == 1 && slot_) *slot_ = std::move(s);
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object_ = true;
    else clear_member();
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) slot_ = match_(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    clear_member();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool object() const { return object_; }

 private:
  bool scalar() {
    if (depth_ == 0) return false;  // not an object: nothing counts
    clear_member();
    return true;
  }
  void clear_member() {
    if (depth_ == 1 && slot_) slot_->clear();
  }

  std::function<std::string*(const std::string&)> match_;
  std::string* slot_ = nullptr;
  int depth_ = 0;
  bool object_ = false;
};

// Parses the manifest into the eight fields; all empty unless it is one valid object.
void read_manifest(std::string_view content, std::array<std::string, 8>& fields) {
  ManifestFields sax([&fields](const std::string& k) -> std::string* {
    for (size_t i = 0; i < kManifestKeys.size(); ++i)
      if (k == kManifestKeys[i]) return &fields[i];
    return nullptr;
  });
  bool ok = nlohmann::json::sax_parse(content, &sax) && sax.object();
  if (!ok)
    for (auto& f : fields) f.clear();
}

std::uint64_t millis_since_epoch(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

// Reads the whole manifest of the entry; false when it is not a book.
bool read_book_manifest(int book_fd, std::string& content, struct stat& st) {
  Fd fd(::openat(book_fd, "manifest.json", O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  content.clear();
  if (S_ISREG(st.st_mode) && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    content.append(buf, static_cast<size_t>(n));
  }
}

void scan_author(int author_fd, const std::string& author_name, std::vector<BookRecord>& out) {
  Dir dir(author_fd);
  if (!dir.ok()) return;
  std::string content;
  std::array<std::string, 8> fields;
  while (const dirent* e = dir.next()) {
    if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;  // no manifest inside
    // O_PATH: a folder that may not be listed can still hold a readable manifest.
    Fd book(::openat(dir.fd(), e->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!book.ok()) continue;
    struct stat st;
    if (!read_book_manifest(book.get(), content, st)) continue;
    BookRecord r;
    read_manifest(content, fields);
    r.title = std::move(fields[0]);
    r.author = std::move(fields[1]);
    r.publisher = std::move(fields[2]);
    r.asin = std::move(fields[3]);
    r.language = std::move(fields[4]);
    r.published = std::move(fields[5]);
    r.status = std::move(fields[6]);
    r.content_hash = std::move(fields[7]);
    for (auto& f : fields) f.clear();
    for (const char* fmt : kBookFormats) {
      std::string file = std::string("book.") + fmt;
      if (is_regular_at(book.get(), file.c_str())) r.formats.emplace_back(fmt);
    }
    auto audio = summarize_at(book.get());
    r.audio = std::move(audio.audio);
    r.has_timing = audio.has_timing;
    r.updated_at = millis_since_epoch(st);
    r.author_dir = author_name;
    r.title_dir = utf8_lossy(e->d_name);
    out.push_back(std::move(r));
  }
}

}  // namespace

Result<void> validate_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return fail(std::string(kInvalidFolderName));
  return {};
}

Result<fs::path> resolve_book_dir(std::string_view author_dir, std::string_view title_dir) {
  if (auto r = validate_folder_name(author_dir); !r) return std::move(r).take_error();
  if (auto r = validate_folder_name(title_dir); !r) return std::move(r).take_error();
  return resolve_library_root() / std::string(author_dir) / std::string(title_dir);
}

AudiobookSummary summarize_audiobook(const fs::path& book_dir) {
  if (has_nul(book_dir)) return {};
  Fd fd(::open(book_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return {};
  return summarize_at(fd.get());
}

std::string manifest_string_field(std::string_view content, std::string_view key) {
  std::string value;
  ManifestFields sax([&](const std::string& k) -> std::string* { return k == key ? &value : nullptr; });
  if (!nlohmann::json::sax_parse(content, &sax) || !sax.object()) return {};
  return value;
}

std::vector<BookRecord> scan_library_at(const fs::path& root) {
  std::vector<BookRecord> out;
  if (has_nul(root)) return out;
  Dir dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return out;
  while (const dirent* e = dir.next()) {
    if (!is_folder_entry(dir.fd(), e)) continue;
    int author = ::openat(dir.fd(), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (author < 0) continue;
    scan_author(author, utf8_lossy(e->d_name), out);
  }
  // Stable: equal titles keep the listing order. Byte order, no locale.
  std::stable_sort(out.begin(), out.end(), [](const BookRecord& a, const BookRecord& b) { return a.title < b.title; });
  return out;
}

std::vector<BookRecord> scan_library() { return scan_library_at(resolve_library_root()); }

Json book_record_json(const BookRecord& r) {
  Json j = Json::object();
  j["title"] = r.title;
  j["author"] = r.author;
  j["publisher"] = r.publisher;
  j["asin"] = r.asin;
  j["language"] = r.language;
  j["published"] = r.published;
  j["status"] = r.status;
  j["formats"] = r.formats;
  j["content_hash"] = r.content_hash;
  j["updated_at"] = r.updated_at;
  j["author_dir"] = r.author_dir;
  j["title_dir"] = r.title_dir;
  j["audio"] = r.audio ? Json(*r.audio) : Json(nullptr);
  j["has_timing"] = r.has_timing;
  return j;
}

JsonResult list_books_answer() {
  Json out = Json::array();
  for (const auto& r : scan_library()) out.push_back(book_record_json(r));
  return out;
}

JsonResult library_stats_answer() {
  auto books = scan_library();
  std::uint64_t backed_up = 0;
  for (const auto& r : books)
    if (r.status == "backed-up") ++backed_up;
  Json j = Json::object();
  j["backedUp"] = backed_up;
  j["libraryPath"] = path_text(resolve_library_root());
  j["total"] = static_cast<std::uint64_t>(books.size());
  return j;
}

}  // namespace qv::library
