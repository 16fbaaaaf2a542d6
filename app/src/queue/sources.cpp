/*
 * Supplies the two library sources the batch runner can use. One parses a built-in JSON catalogue
 * of five sample records and, for four of them, writes generated text files into a staging folder.
 * The other returns a not-implemented outcome to every request. Catalogue parsing turns a parser
 * error or a badly shaped record into a FixtureInvalid sync error with a line and column appended.
 * Staging builds a FixtureBook from chapter text made once in function-local statics. stage_files
 * then creates staging_dir/asin through descriptor-relative calls that refuse symbolic links, and
 * writes the book, metadata and table-of-contents files there.
 */
#include "queue/sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fsio.hpp"
#include "library/paths.hpp"
#include "library/scan.hpp"

namespace qv::queue {
namespace {

std::string sentence(int n, int chapter) {
  return "This original synthetic sentence " + std::to_string(n) +
         " describes the imaginary engine and its journey through chapter " + std::to_string(chapter) + ".";
}

// Four numbered sentences joined by single spaces; every sentence carries the chapter number, so
// chapters differ only in that number.
std::string paragraph(int chapter) {
  std::string p;
  for (int n = 1; n <= 4; ++n) {
    if (n > 1) p += ' ';
    p += sentence(n, chapter);
  }
  return p;
}

struct Chapter {
  const char* heading;
  std::string body;
};

// Layout is heading, blank line, body, with a blank line between chapters and one final newline;
// an empty body, as in the stub book's second chapter, still leaves its heading followed by two
// newlines.
std::string book_text(const std::vector<Chapter>& chapters) {
  std::string text;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += chapters[i].heading;
    text += "\n\n";
    text += chapters[i].body;
  }
  return text + "\n";
}

// One line per heading with its byte offset in the text, level 1.
std::string toc_of(const std::string& text, const std::vector<Chapter>& chapters) {
  std::string toc;
  // Each search starts one byte past the previous heading's match, so every heading is looked for
  // after the one before it.
  std::size_t from = 0;
  for (const auto& c : chapters) {
    auto at = text.find(c.heading, from);
    toc += std::string(c.heading) + "\t" + std::to_string(at) + "\t1\n";
    from = at + 1;
  }
  return toc;
}

std::string meta_of(std::string_view title, std::string_view author, std::string_view asin) {
  return "title=" + std::string(title) + "\nauthor=" + std::string(author) + "\nasin=" + std::string(asin) + "\n";
}

// Line and column (both from 1) of the byte at offset, as a parser reports them.
std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Checks one record against what parse_catalog reads next: the four string fields and a boolean
// fixture_already_done must be present, and fixture_dir may be absent, null or a string. The first
// problem found is returned; unknown keys are ignored.
std::optional<std::string> record_error(const Json& r) {
  if (!r.is_object()) return "invalid type: expected a catalog record object";
  for (const char* key : {"asin", "title", "author", "ownership_type"}) {
    auto it = r.find(key);
    if (it == r.end()) return std::string("missing field `") + key + "`";
    if (!it->is_string()) return std::string("invalid type for `") + key + "`: expected a string";
  }
  if (auto it = r.find("fixture_dir"); it != r.end() && !it->is_null() && !it->is_string())
    return "invalid type for `fixture_dir`: expected a string or null";
  auto done = r.find("fixture_already_done");
  if (done == r.end()) return "missing field `fixture_already_done`";
  if (!done->is_boolean()) return "invalid type for `fixture_already_done`: expected a boolean";
  return std::nullopt;
}

// Every file-system failure while staging is reported under the same organize code, with the errno
// text as reason.
StageOutcome organize_failure(int err) { return book_failure(kErrOrganizeIo, fsio::system_reason(err)); }

// Opens (or first makes) the folder name inside dirfd without following a link there.
int open_folder_at(int dirfd, const std::string& name, bool create, int& err) {
  // EEXIST is accepted so an item staged before reuses its folder; the openat below, with
  // O_DIRECTORY and O_NOFOLLOW, then fails if that name is a file or a link.
  if (create && ::mkdirat(dirfd, name.c_str(), 0777) != 0 && errno != EEXIST) {
    err = errno;
    return -1;
  }
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) err = errno;
  return fd;
}

}  // namespace

// Built on the first call and returned by reference, so the reference stays valid for the rest of
// the process.
const std::string& fixture_catalog_text() {
  static const std::string text = R"([
  {"asin": "B00FAKE001", "title": "The Synthetic Odyssey", "author": "Ines Marrow", "ownership_type": "owned", "fixture_dir": "B00FAKE001_clean_book", "fixture_already_done": false},
  {"asin": "B00FAKE002", "title": "Analytical Engine Notes", "author": "Bram Ostrander", "ownership_type": "owned", "fixture_dir": "B00FAKE002_already_done", "fixture_already_done": true},
  {"asin": "B00FAKE003", "title": "Empty Manuscript", "author": "Unknown", "ownership_type": "owned", "fixture_dir": "B00FAKE003_corrupt_empty", "fixture_already_done": false},
  {"asin": "B00FAKE004", "title": "Truncated Proofs", "author": "Lotte Kessing", "ownership_type": "owned", "fixture_dir": "B00FAKE004_verify_fail_stub", "fixture_already_done": false},
  {"asin": "B00FAKE005", "title": "Borrowed Horizons", "author": "Example Author", "ownership_type": "loan", "fixture_dir": null, "fixture_already_done": false}
]
)";
  return text;
}

CatalogOutcome parse_catalog(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
    std::string what = e.what();
    // Keeps only the parser's message after the first ": ", dropping its prefix and position so
    // the position can be appended in this module's own form.
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    // e.byte is the parser's count of bytes read; at is that byte's 0-based index, and
    // position_text gets at + 1 so the byte itself is counted. A count of 0 maps to the first
    // byte.
    std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
    return fixture_invalid(what + position_text(text, at + 1));
  }
  // Shape errors have no byte of their own, so they are placed at the last non-white-space byte of
  // the text, which is normally the closing bracket.
  auto end = text.find_last_not_of(" \t\r\n");
  std::size_t end_at = end == std::string_view::npos ? 0 : end + 1;
  if (!doc.is_array()) return fixture_invalid("invalid type: expected a sequence of catalog records" + position_text(text, end_at));
  Catalog catalog;
  // The first bad record fails the whole catalogue; records read before it are dropped.
  for (const auto& r : doc) {
    if (auto err = record_error(r)) return fixture_invalid(*err + position_text(text, end_at));
    RemoteBookRecord rec;
    rec.asin = r["asin"].get<std::string>();
    rec.title = r["title"].get<std::string>();
    rec.author = r["author"].get<std::string>();
    rec.ownership_type = r["ownership_type"].get<std::string>();
    // A null or absent fixture_dir leaves the optional empty.
    if (auto it = r.find("fixture_dir"); it != r.end() && it->is_string()) rec.fixture_dir = it->get<std::string>();
    rec.fixture_already_done = r["fixture_already_done"].get<bool>();
    catalog.push_back(std::move(rec));
  }
  return catalog;
}

std::optional<FixtureBook> fixture_book(std::string_view asin) {
  // Built once; the stub book keeps its second heading but gives it an empty body.
  static const std::vector<Chapter> clean = {
      {"CHAPTER ONE", paragraph(1)}, {"CHAPTER TWO", paragraph(2)}, {"CHAPTER THREE", paragraph(3)}};
  static const std::vector<Chapter> stub = {
      {"CHAPTER ONE", paragraph(1)}, {"CHAPTER TWO", ""}, {"CHAPTER THREE", paragraph(3)}};
  static const std::string clean_text = book_text(clean);
  static const std::string stub_text = book_text(stub);
  // Two ASINs share the clean text and differ only in metadata; the empty-manuscript entry has
  // empty text and an empty table of contents; any other ASIN, the loan record included, has no
  // staging row.
  if (asin == "B00FAKE001")
    return FixtureBook{"B00FAKE001", clean_text, meta_of("The Synthetic Odyssey", "Ines Marrow", asin), toc_of(clean_text, clean)};
  if (asin == "B00FAKE002")
    return FixtureBook{"B00FAKE002", clean_text, meta_of("Analytical Engine Notes", "Bram Ostrander", asin), toc_of(clean_text, clean)};
  if (asin == "B00FAKE003") return FixtureBook{"B00FAKE003", "", meta_of("Empty Manuscript", "Unknown", asin), ""};
  if (asin == "B00FAKE004")
    return FixtureBook{"B00FAKE004", stub_text, meta_of("Truncated Proofs", "Lotte Kessing", asin), toc_of(stub_text, stub)};
  return std::nullopt;
}

bool is_plain_folder_name(std::string_view name) { return library::validate_folder_name(name).ok(); }

StageOutcome stage_files(const FixtureBook& book, const fs::path& staging_dir) {
  // The ASIN becomes a folder name: it must not climb out of the staging folder.
  if (!is_plain_folder_name(book.asin)) return book_failure(kErrSourceMissing, "No local fixture source for this item.");
  // A NUL would cut the path short at the C-string calls below, so it is refused as EINVAL before
  // anything is made.
  if (library::has_nul(staging_dir)) return organize_failure(EINVAL);
  if (int err = library::make_dirs(staging_dir)) return organize_failure(err);
  // O_NOFOLLOW makes this fail when the staging path's last component is a link; the item folder
  // and its files are then reached relative to this descriptor.
  fsio::UniqueFd staging(::open(staging_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.ok()) return organize_failure(errno);
  int err = 0;
  fsio::UniqueFd folder(open_folder_at(staging.get(), book.asin, /*create=*/true, err));
  if (!folder.ok()) return organize_failure(err);
  // Pointers into book avoid copying the texts. Files are written in this order, and a failure
  // partway leaves the files already written in place.
  const std::pair<std::string_view, const std::string*> files[] = {
      {kBookFile, &book.text}, {kMetaFile, &book.meta}, {kTocFile, &book.toc}};
  for (const auto& [name, bytes] : files) {
    // O_TRUNC makes restaging overwrite earlier content; O_NOFOLLOW refuses a link at the file
    // name.
    fsio::UniqueFd fd(::openat(folder.get(), std::string(name).c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.ok()) return organize_failure(errno);
    if (!fsio::write_all(fd.get(), *bytes, err)) return organize_failure(err);
  }
  // On success the item folder's path is built by joining, not read back from the descriptor.
  return staging_dir / book.asin;
}

CatalogOutcome FixtureSource::fetch_catalog() { return parse_catalog(fixture_catalog_text()); }

// An unknown ASIN fails with the source-missing code before any folder is made.
StageOutcome FixtureSource::stage_item(const std::string& asin, const fs::path& staging_dir) {
  auto book = fixture_book(asin);
  if (!book) return book_failure(kErrSourceMissing, "No local fixture source for this item.");
  return stage_files(*book, staging_dir);
}

// Does no work and always answers with the NotImplemented sync error.
CatalogOutcome AmazonSource::fetch_catalog() { return sync_error::NotImplemented{}; }

StageOutcome AmazonSource::stage_item(const std::string&, const fs::path&) {
  return book_failure(kErrNotImplemented, "Amazon source not implemented.");
}

}  // namespace qv::queue
