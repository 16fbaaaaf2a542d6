#pragma once
// The library layout: author folders under the root, book folders inside them,
// each with a "manifest.json". Read afresh on every call; nothing is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_answer.hpp"
#include "base/json.hpp"
#include "library/paths.hpp"

namespace qv::library {

struct AudiobookSummary {
  std::optional<std::string> audio;  // "audiobook/" + the chosen file name
  bool has_timing = false;
};

struct BookRecord {
  std::string title, author, publisher, asin, language, published, status;
  std::vector<std::string> formats;
  std::string content_hash;
  std::uint64_t updated_at = 0;
  std::string author_dir, title_dir;
  std::optional<std::string> audio;
  bool has_timing = false;
};

inline constexpr std::string_view kInvalidFolderName = "Invalid book folder name.";
// The longest file name the file systems of a library allow, in bytes.
inline constexpr std::size_t kFolderNameLimit = 255;

// Not empty, not "." or "..", no '/', '\' or NUL.
Result<void> validate_folder_name(std::string_view name);
// Library root / authorDir / titleDir; the folder is not tested for existence.
Result<fs::path> resolve_book_dir(std::string_view author_dir, std::string_view title_dir);

// The book folders are read on a few threads at once; `threads` 0 lets the
// scan choose by the size of the library, 1 walks on the calling thread.
// Either way the answer is the same.
std::vector<BookRecord> scan_library();
std::vector<BookRecord> scan_library_at(const fs::path& root, unsigned threads = 0);

// What the statistics count: the books a scan lists, and those among them
// whose status is exactly "backed-up". Reads only the manifests.
struct LibraryCounts {
  std::uint64_t total = 0, backed_up = 0;
};
LibraryCounts count_library_at(const fs::path& root, unsigned threads = 0);
AudiobookSummary summarize_audiobook(const fs::path& book_dir);

// A manifest key's string value; the empty text when the key is absent or not
// a string, or when the content is not one JSON object.
std::string manifest_string_field(std::string_view content, std::string_view key);

Json book_record_json(const BookRecord& r);

// The commands. The list as its compact JSON text, the rows as
// book_record_json's values are written.
JsonText list_books_answer();
JsonResult library_stats_answer();

}  // namespace qv::library
