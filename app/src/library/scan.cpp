#include "library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>

#include "base/ascii.hpp"
#include "base/fsio.hpp"
#include "base/parallel.hpp"
#include "library/config.hpp"
#include "library/text.hpp"

namespace qv::library {
namespace {

constexpr std::array<const char*, 4> kBookFormats = {"epub", "txt", "mobi", "azw3"};

// The manifest keys a record carries, in record order.
constexpr std::array<std::string_view, 8> kManifestKeys = {"title",  "author",    "publisher", "asin",
                                                           "language", "published", "status",    "content_hash"};


// Lists a folder straight from getdents64: opendir's own examination of the
// descriptor would cost two more system calls for every folder of the scan.
class Dir {
 public:
  // Takes the descriptor over, also on failure.
  explicit Dir(int fd) : fd_(fd) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The descriptor, which the caller now owns; the listing is over.
  int release() {
    done_ = true;
    return std::exchange(fd_, -1);
  }
  // The next entry other than "." and "..", or nullptr at the end (or on a failed read).
  const struct dirent64* next() {
    for (;;) {
      if (pos_ >= len_) {
        if (done_) return nullptr;
        ssize_t n = ::getdents64(fd_, buf_, sizeof buf_);
        if (n <= 0) {
          done_ = true;
          return nullptr;
        }
        len_ = static_cast<size_t>(n);
        pos_ = 0;
      }
      auto* e = reinterpret_cast<const struct dirent64*>(buf_ + pos_);
      pos_ += e->d_reclen;
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      return e;
    }
  }

 private:
  int fd_;
  alignas(struct dirent64) char buf_[8192];
  size_t pos_ = 0, len_ = 0;
  bool done_ = false;
};

// The entry names a folder, following a symbolic link; d_type spares the
// examination of entries that are plainly a folder or plainly not one.
bool is_folder_entry(int dirfd, const struct dirent64* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(dirfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_at(int dirfd, const char* name) {
  struct stat st;
  return ::fstatat(dirfd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}


// Lists "audiobook" inside the book folder given by dirfd.
AudiobookSummary summarize_at(int book_fd) {
  AudiobookSummary out;
  Dir dir(::openat(book_fd, "audiobook", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return out;
  std::vector<std::string> candidates;
  while (const struct dirent64* e = dir.next()) {
    std::string_view name = e->d_name;
    // The suffixes are ASCII, and no character outside ASCII lower-cases to one
    // of their letters, so an ASCII case-blind test equals full lower-casing.
    // Replacement never touches ASCII bytes, so the raw name can be tested and
    // only the candidates converted.
    if (ends_with_ascii_ci(name, ".timing.json")) out.has_timing = true;
    if (ends_with_ascii_ci(name, ".mp3") || ends_with_ascii_ci(name, ".m4b")) candidates.push_back(utf8_lossy(name));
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
    if (depth_ >= kMaxJsonDepth) return false;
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
    if (depth_ == 0 || depth_ >= kMaxJsonDepth) return false;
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

// True when the content is one JSON object, with no byte-order mark.
bool parse_manifest(std::string_view content, ManifestFields& sax) {
  return !starts_with_bom(content) && nlohmann::json::sax_parse(content, &sax) && sax.object();
}

// Parses the manifest into the eight fields; all empty unless it is one valid object.
void read_manifest(std::string_view content, std::array<std::string, 8>& fields) {
  ManifestFields sax([&fields](const std::string& k) -> std::string* {
    for (size_t i = 0; i < kManifestKeys.size(); ++i)
      if (k == kManifestKeys[i]) return &fields[i];
    return nullptr;
  });
  if (!parse_manifest(content, sax))
    for (auto& f : fields) f.clear();
}

std::uint64_t millis_since_epoch(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

// Reads the whole manifest of the entry; false when it is not a book (also a
// manifest that is no regular file or is larger than metadata ever is).
bool read_book_manifest(int book_fd, std::string& content, struct stat& st, const char* name = "manifest.json") {
  fsio::UniqueFd fd(fsio::open_read_at(book_fd, name, st));
  if (!fd.ok() || static_cast<std::uint64_t>(st.st_size) > fsio::kMetadataFileLimit) return false;
  content.clear();
  // A regular file that yields exactly its size on a longer request is at its
  // end: that spares the final empty read on every manifest.
  size_t want = static_cast<size_t>(st.st_size) + 1;
  size_t got = 0;
  for (;;) {
    if (content.size() < got + want) content.resize(got + want);
    ssize_t n = ::read(fd.get(), content.data() + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
    if (got > fsio::kMetadataFileLimit) return false;  // grew past the bound while read
    if (n == 0 || (got == static_cast<size_t>(st.st_size) && static_cast<size_t>(n) < want)) {
      content.resize(got);
      return true;
    }
    want = 16384;
  }
}

// What the book folder's listing tells: which book files are regular files
// (d_type answers without an examination unless the entry is a link) and
// whether an "audiobook" entry exists.
struct BookListing {
  std::array<bool, 4> formats{};
  bool audiobook = false;
};

BookListing list_book_folder(Dir* dir, int book_fd) {
  BookListing out;
  if (!dir) {  // no right to list: examine each name instead
    for (size_t i = 0; i < kBookFormats.size(); ++i)
      out.formats[i] = is_regular_at(book_fd, (std::string("book.") + kBookFormats[i]).c_str());
    out.audiobook = true;
    return out;
  }
  while (const struct dirent64* e = dir->next()) {
    const char* n = e->d_name;
    if (n[0] == 'b' && std::string_view(n).rfind("book.", 0) == 0) {
      for (size_t i = 0; i < kBookFormats.size(); ++i) {
        if (std::string_view(n + 5) != kBookFormats[i]) continue;
        if (e->d_type == DT_REG) out.formats[i] = true;
        else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) out.formats[i] = is_regular_at(book_fd, n);
      }
    } else if (std::string_view(n) == "audiobook") {
      out.audiobook = true;
    }
  }
  return out;
}

// One author folder of the listing: its name as listed and as text, and the
// entries inside it that may be book folders, in listing order.
struct AuthorEntries {
  std::string name;
  std::string text;
  std::vector<std::string> titles;
};

// The root's folders and what each holds, in listing order. The root stays
// open: the books are reached through it by their two names.
struct LibraryListing {
  fsio::UniqueFd root;
  std::vector<AuthorEntries> authors;
  std::size_t books = 0;  // entries of all author folders
};

void list_author(int root_fd, AuthorEntries& author) {
  Dir dir(::openat(root_fd, author.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return;  // skipped silently
  while (const struct dirent64* e = dir.next())
    if (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)  // else no manifest inside
      author.titles.emplace_back(e->d_name);
}

// Threads for `folders` folders to read: `asked` when given, else as many as
// the work is worth. Below kFoldersPerThread a thread costs more to start
// than its share saves.
unsigned threads_for(std::size_t folders, unsigned asked) {
  if (asked > 0) return asked;
  constexpr std::size_t kFoldersPerThread = 64;
  return static_cast<unsigned>(std::clamp<std::size_t>(folders / kFoldersPerThread, 1, parallel_threads_bound()));
}

// The root is listed on the calling thread (one stream of entries), the
// author folders on up to `threads` (0: as many as the folders are worth).
LibraryListing list_library(const fs::path& root, unsigned threads) {
  LibraryListing out;
  if (has_nul(root)) return out;
  Dir dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return out;
  while (const struct dirent64* e = dir.next())
    if (is_folder_entry(dir.fd(), e)) out.authors.push_back({e->d_name, {}, {}});
  out.root = fsio::UniqueFd(dir.release());
  parallel_for(out.authors.size(), threads_for(out.authors.size(), threads), [&](std::size_t i) {
    list_author(out.root.get(), out.authors[i]);
    if (!out.authors[i].titles.empty()) out.authors[i].text = utf8_lossy(out.authors[i].name);
  });
  for (const auto& a : out.authors) out.books += a.titles.size();
  return out;
}

// The entries of the listing cut into pieces: piece p holds the entries
// [p * size, (p + 1) * size) in listing order.
struct Pieces {
  std::size_t size = 1, count = 0;
};

Pieces cut(std::size_t books, unsigned threads) {
  Pieces p;
  // Several pieces a thread, so one slow folder does not hold the others up;
  // pieces large enough that taking one costs nothing beside its books.
  p.size = std::clamp<std::size_t>(books / (std::size_t(threads) * 8), 1, 256);
  p.count = (books + p.size - 1) / p.size;
  return p;
}

// "author/title", relative to the root.
void book_path(std::string& out, const AuthorEntries& author, const std::string& title) {
  out.assign(author.name);
  out += '/';
  out += title;
}

// Buffers one piece reuses from book to book.
struct Scratch {
  std::string path, content;
};

// Calls visit(piece, author, title, scratch) for every entry of the listing,
// the pieces run on up to `threads` threads, each piece's entries in order.
template <class Visit>
void for_each_entry(const LibraryListing& lib, const Pieces& pieces, unsigned threads, Visit&& visit) {
  // first[a]: the index of author a's first entry in the whole listing.
  std::vector<std::size_t> first(lib.authors.size() + 1, 0);
  for (std::size_t a = 0; a < lib.authors.size(); ++a) first[a + 1] = first[a] + lib.authors[a].titles.size();
  parallel_for(pieces.count, threads, [&](std::size_t p) {
    std::size_t i = p * pieces.size, end = std::min(i + pieces.size, lib.books);
    std::size_t a = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), i) - first.begin()) - 1;
    Scratch scratch;
    for (; i < end; ++i) {
      while (i >= first[a + 1]) ++a;
      const AuthorEntries& author = lib.authors[a];
      const std::string& title = author.titles[i - first[a]];
      book_path(scratch.path, author, title);
      visit(p, author, title, scratch);
    }
  });
}

// The record of one entry of an author folder, or nothing when the entry is not a book.
std::optional<BookRecord> read_book(int root_fd, const std::string& path, const AuthorEntries& author,
                                    const std::string& title, std::string& content) {
  int raw = ::openat(root_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool listable = raw >= 0;
  // A folder that may not be listed can still hold a readable manifest.
  if (!listable && errno == EACCES) raw = ::openat(root_fd, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return std::nullopt;
  std::optional<Dir> book_dir;
  fsio::UniqueFd path_only(listable ? -1 : raw);
  if (listable) book_dir.emplace(raw);
  int book = listable ? book_dir->fd() : raw;
  struct stat st;
  if (!read_book_manifest(book, content, st)) return std::nullopt;
  std::optional<BookRecord> out(std::in_place);
  BookRecord& r = *out;
  std::array<std::string, 8> fields;
  read_manifest(content, fields);
  r.title = std::move(fields[0]);
  r.author = std::move(fields[1]);
  r.publisher = std::move(fields[2]);
  r.asin = std::move(fields[3]);
  r.language = std::move(fields[4]);
  r.published = std::move(fields[5]);
  r.status = std::move(fields[6]);
  r.content_hash = std::move(fields[7]);
  auto listing = list_book_folder(listable ? &*book_dir : nullptr, book);
  for (size_t i = 0; i < kBookFormats.size(); ++i)
    if (listing.formats[i]) r.formats.emplace_back(kBookFormats[i]);
  if (listing.audiobook) {
    auto audio = summarize_at(book);
    r.audio = std::move(audio.audio);
    r.has_timing = audio.has_timing;
  }
  r.updated_at = millis_since_epoch(st);
  r.author_dir = author.text;
  r.title_dir = utf8_lossy(title);
  return out;
}

// The records of the whole library in listing order, as the pieces made them.
struct ScannedRecords {
  std::vector<std::vector<BookRecord>> pieces;
  std::size_t count = 0;
};

ScannedRecords read_records(const LibraryListing& lib, unsigned threads) {
  ScannedRecords out;
  Pieces pieces = cut(lib.books, threads);
  out.pieces.resize(pieces.count);
  for_each_entry(lib, pieces, threads, [&](std::size_t p, const AuthorEntries& author, const std::string& title, Scratch& s) {
    if (auto r = read_book(lib.root.get(), s.path, author, title, s.content)) out.pieces[p].push_back(std::move(*r));
  });
  for (const auto& p : out.pieces) out.count += p.size();
  return out;
}

// A title and the row it belongs to.
struct Keyed {
  std::string_view key;
  void* row;
};

// Sorts by the bytes of the keys, a key that is a prefix of another first, and
// keeps the given order of equal keys. A radix sort from the first byte: its
// work grows with the bytes of the keys, not faster than their number.
void sort_by_key(std::vector<Keyed>& v) {
  struct Range {
    std::size_t begin, end, depth;  // the keys in [begin, end) share their first depth bytes
  };
  std::vector<Keyed> spare(v.size());
  std::vector<Range> todo{{0, v.size(), 0}};
  while (!todo.empty()) {
    Range r = todo.back();
    todo.pop_back();
    if (r.end - r.begin <= 16) {  // few keys: an insertion sort, stable as well
      for (std::size_t i = r.begin + 1; i < r.end; ++i) {
        Keyed x = v[i];
        std::size_t j = i;
        for (; j > r.begin && x.key.substr(r.depth) < v[j - 1].key.substr(r.depth); --j) v[j] = v[j - 1];
        v[j] = x;
      }
      continue;
    }
    // Bucket 0: the keys that end here, all equal; then one bucket a byte value.
    auto bucket = [d = r.depth](const Keyed& k) -> std::size_t {
      return k.key.size() > d ? std::size_t(static_cast<unsigned char>(k.key[d])) + 1 : 0;
    };
    std::array<std::size_t, 257> next{}, first{};
    for (std::size_t i = r.begin; i < r.end; ++i) ++next[bucket(v[i])];
    for (std::size_t b = 0, at = r.begin; b < next.size(); ++b) {
      first[b] = at;
      at += std::exchange(next[b], at);
    }
    for (std::size_t i = r.begin; i < r.end; ++i) spare[next[bucket(v[i])]++] = v[i];
    std::copy(spare.begin() + static_cast<std::ptrdiff_t>(r.begin), spare.begin() + static_cast<std::ptrdiff_t>(r.end),
              v.begin() + static_cast<std::ptrdiff_t>(r.begin));
    for (std::size_t b = 1; b < next.size(); ++b)
      if (next[b] - first[b] > 1) todo.push_back({first[b], next[b], r.depth + 1});
  }
}

// The records in answer order: by title bytes (no locale), equal titles in listing order.
std::vector<BookRecord*> sorted_records(ScannedRecords& scanned) {
  std::vector<Keyed> keyed;
  keyed.reserve(scanned.count);
  for (auto& p : scanned.pieces)
    for (auto& r : p) keyed.push_back({r.title, &r});
  sort_by_key(keyed);
  std::vector<BookRecord*> order;
  order.reserve(keyed.size());
  for (const auto& k : keyed) order.push_back(static_cast<BookRecord*>(k.row));
  return order;
}

// The record's text as append_json_text writes record_json's value, with no
// value built; the keys need no escaping.
void append_record_text(std::string& out, const BookRecord& r) {
  auto key = [&out](char before, std::string_view k) {
    out += before;
    out += '"';
    out += k;
    out += "\":";
  };
  const std::array<std::pair<std::string_view, const std::string*>, 7> texts = {{{"title", &r.title},
                                                                                  {"author", &r.author},
                                                                                  {"publisher", &r.publisher},
                                                                                  {"asin", &r.asin},
                                                                                  {"language", &r.language},
                                                                                  {"published", &r.published},
                                                                                  {"status", &r.status}}};
  char before = '{';
  for (const auto& [k, v] : texts) {
    key(before, k);
    append_json_string(out, *v);
    before = ',';
  }
  key(',', "formats");
  out += '[';
  for (std::size_t i = 0; i < r.formats.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, r.formats[i]);
  }
  out += ']';
  key(',', "content_hash");
  append_json_string(out, r.content_hash);
  key(',', "updated_at");
  char digits[24];
  out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, r.updated_at).ptr - digits));
  key(',', "author_dir");
  append_json_string(out, r.author_dir);
  key(',', "title_dir");
  append_json_string(out, r.title_dir);
  key(',', "audio");
  if (r.audio) append_json_string(out, *r.audio);
  else out += "null";
  key(',', "has_timing");
  out += r.has_timing ? "true" : "false";
  out += '}';
}

// One piece's rows written as text one after the other, and each row's title.
struct TextPiece {
  struct Row {
    std::string title;
    std::size_t end = 0;  // the row's text ends here; it starts where the one before ends
    std::string_view text;
  };
  std::string text;
  std::vector<Row> rows;
};

// Every book's row written on the thread that read it, in pieces of listing order.
std::vector<TextPiece> read_record_texts(const LibraryListing& lib, unsigned threads) {
  Pieces pieces = cut(lib.books, threads);
  std::vector<TextPiece> out(pieces.count);
  for_each_entry(lib, pieces, threads, [&](std::size_t p, const AuthorEntries& author, const std::string& title, Scratch& s) {
    auto r = read_book(lib.root.get(), s.path, author, title, s.content);
    if (!r) return;
    append_record_text(out[p].text, *r);
    out[p].rows.push_back({std::move(r->title), out[p].text.size(), {}});
  });
  for (auto& piece : out)
    for (std::size_t i = 0, at = 0; i < piece.rows.size(); at = piece.rows[i++].end)
      piece.rows[i].text = std::string_view(piece.text).substr(at, piece.rows[i].end - at);
  return out;
}

// The list's text: the rows in title order, as a JSON array.
std::string join_sorted_rows(std::vector<TextPiece>& pieces) {
  std::vector<Keyed> keyed;
  std::size_t size = 2;
  for (auto& p : pieces) {
    for (auto& r : p.rows) keyed.push_back({r.title, &r});
    size += p.text.size() + p.rows.size();
  }
  sort_by_key(keyed);
  std::string out;
  out.reserve(size);
  fsio::prefer_huge_pages(out);
  out += '[';
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i) out += ',';
    out += static_cast<const TextPiece::Row*>(keyed[i].row)->text;
  }
  out += ']';
  return out;
}

// What the statistics need of one entry: is it a book, and is it backed up.
enum class Counted { not_book, book, backed_up };

Counted count_book(int root_fd, std::string& path, std::string& content) {
  // The manifest through the two folder names: opening the book folder on its
  // own first would fail and succeed exactly where this path does.
  path += "/manifest.json";
  struct stat st;
  if (!read_book_manifest(root_fd, content, st, path.c_str())) return Counted::not_book;
  std::string status;
  ManifestFields sax([&status](const std::string& k) -> std::string* { return k == "status" ? &status : nullptr; });
  if (!parse_manifest(content, sax)) return Counted::book;
  return status == "backed-up" ? Counted::backed_up : Counted::book;
}

}  // namespace

Result<void> validate_folder_name(std::string_view name) {
  // Longer than a file name can be: no such folder exists, and keys of that
  // length would only fill the reading positions.
  if (name.empty() || name.size() > kFolderNameLimit || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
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
  fsio::UniqueFd fd(::open(book_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return {};
  return summarize_at(fd.get());
}

std::string manifest_string_field(std::string_view content, std::string_view key) {
  std::string value;
  ManifestFields sax([&](const std::string& k) -> std::string* { return k == key ? &value : nullptr; });
  if (!parse_manifest(content, sax)) return {};
  return value;
}

namespace {

// The record's members in their declared order. Appended straight to the
// object's storage: the keys are known to be distinct, so the insertion
// search of an ordered object is skipped.
template <class Record>
Json record_json(Record&& r) {
  Json j = Json::object();
  auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(j.get_ref<Json::object_t&>());
  members.reserve(14);
  auto add = [&members](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
  add("title", std::forward<Record>(r).title);
  add("author", std::forward<Record>(r).author);
  add("publisher", std::forward<Record>(r).publisher);
  add("asin", std::forward<Record>(r).asin);
  add("language", std::forward<Record>(r).language);
  add("published", std::forward<Record>(r).published);
  add("status", std::forward<Record>(r).status);
  Json formats = Json::array();
  for (const auto& f : r.formats) formats.push_back(f);
  add("formats", std::move(formats));
  add("content_hash", std::forward<Record>(r).content_hash);
  add("updated_at", r.updated_at);
  add("author_dir", std::forward<Record>(r).author_dir);
  add("title_dir", std::forward<Record>(r).title_dir);
  add("audio", r.audio ? Json(std::forward<Record>(r).audio.value()) : Json(nullptr));
  add("has_timing", r.has_timing);
  return j;
}

}  // namespace

std::vector<BookRecord> scan_library_at(const fs::path& root, unsigned threads) {
  LibraryListing lib = list_library(root, threads);
  ScannedRecords scanned = read_records(lib, threads_for(lib.books, threads));
  std::vector<BookRecord> out;
  out.reserve(scanned.count);
  for (BookRecord* r : sorted_records(scanned)) out.push_back(std::move(*r));
  return out;
}

LibraryCounts count_library_at(const fs::path& root, unsigned threads) {
  LibraryListing lib = list_library(root, threads);
  unsigned n = threads_for(lib.books, threads);
  Pieces pieces = cut(lib.books, n);
  std::vector<LibraryCounts> per_piece(pieces.count);
  for_each_entry(lib, pieces, n, [&](std::size_t p, const AuthorEntries&, const std::string&, Scratch& s) {
    switch (count_book(lib.root.get(), s.path, s.content)) {
      case Counted::not_book: return;
      case Counted::backed_up: ++per_piece[p].backed_up; [[fallthrough]];
      case Counted::book: ++per_piece[p].total;
    }
  });
  LibraryCounts out;
  for (const auto& c : per_piece) {
    out.total += c.total;
    out.backed_up += c.backed_up;
  }
  return out;
}

std::vector<BookRecord> scan_library() { return scan_library_at(resolve_library_root()); }

Json book_record_json(const BookRecord& r) { return record_json(r); }

JsonText list_books_answer() {
  LibraryListing lib = list_library(resolve_library_root(), 0);
  // Written as text where each book is read: a value tree of every row would
  // be built, written and freed again on the window's thread.
  std::vector<TextPiece> pieces = read_record_texts(lib, threads_for(lib.books, 0));
  return {join_sorted_rows(pieces)};
}

JsonResult library_stats_answer() {
  // One lookup: the configuration files are read once for both the scan and the answer.
  fs::path root = resolve_library_root();
  LibraryCounts counts = count_library_at(root);
  Json j = Json::object();
  j["backedUp"] = counts.backed_up;
  j["libraryPath"] = path_text(root);
  j["total"] = counts.total;
  return j;
}

}  // namespace qv::library
