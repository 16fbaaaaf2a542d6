/*
 * Loads a library book's book.txt for the reader. read_book_text resolves the configured root
 * once. read_book_text_blocking then checks both folder names and canonicalizes the root and the
 * text path. It requires the text to lie under the root, be a regular file, fit within kTextLimit,
 * be valid UTF-8 and not be blank. The text is then tagged with a SHA-256 revision. Title and
 * author come from manifest.json only when it too lies inside the root, is a small regular UTF-8
 * file and parses as JSON; otherwise the folder names stand in.
 */
#include "reader/book_text.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fsio.hpp"
#include "base/utf8.hpp"
#include "library/config.hpp"
#include "library/paths.hpp"
#include "library/scan.hpp"
#include "library/text.hpp"
#include "reader/commands.hpp"
#include "reader/text.hpp"

namespace qv::reader {
namespace {


// Any canonicalization error, a missing file included, becomes none, so the manifest chain falls
// back without an error.
std::optional<fs::path> canonical_or_none(const fs::path& p) {
  auto c = library::canonical_path(p);
  if (c.err) return std::nullopt;
  return c.path;
}

constexpr std::string_view kNoExport =
    "This book has no readable TXT export yet. Convert it to TXT, or import a text file in Read.";
constexpr std::string_view kNotRegular = "The text export must be a regular file.";

}  // namespace

// Each digest byte becomes two lowercase hex digits, high half first (0x3f gives "3f"), so the
// result is the 7-character prefix plus 64 digits.
std::string text_revision(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256-";
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// Refuses names that could step out of their level: empty, longer than kFolderNameLimit bytes, "."
// or "..", or containing either kind of slash.
Result<void> check_book_folder_name(std::string_view name) {
  if (name.empty() || name.size() > library::kFolderNameLimit || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos)
    return fail("Choose a book from the library.");
  return {};
}

std::optional<fs::path> keep_if_inside(const std::optional<fs::path>& canonical, const fs::path& canonical_root) {
  if (canonical && library::begins_with_components(*canonical, canonical_root)) return canonical;
  return std::nullopt;
}

std::optional<fs::path> keep_if_small_file(const std::optional<fs::path>& path) {
  struct stat st;
  // A path holding NUL is dropped before stat, since c_str would cut it short.
  if (!path || library::has_nul(*path) || ::stat(path->c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kManifestLimit) return std::nullopt;
  return path;
}

std::optional<std::string> read_small_text_file(const fs::path& path) {
  fsio::UniqueFd fd(fsio::open_read(path));
  if (!fd.ok()) return std::nullopt;
  std::string bytes;
  // Reading up to one byte past the limit tells a file that grew past it after the stat from one
  // exactly at it.
  if (fsio::read_fd(fd.get(), bytes, kManifestLimit + 1) != 0) return std::nullopt;
  if (bytes.size() > kManifestLimit || !is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::optional<Json> parse_json_bytes(std::string_view text) {
  // The parser would skip a byte-order mark, which makes no JSON document.
  if (library::starts_with_bom(text) || !json_depth_within(text)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value instead of a throw.
  Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string json_string_field(const std::optional<Json>& value, std::string_view key, std::string_view fallback) {
  std::string_view chosen = fallback;
  if (value && value->is_object()) {
    auto it = value->find(std::string(key));
    // An empty string counts as absent, so a manifest title of "" still shows the folder name;
    // whichever value wins is cut to kDisplayFieldChars characters.
    if (it != value->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      chosen = it->get_ref<const std::string&>();
  }
  return std::string(first_chars(chosen, kDisplayFieldChars));
}

JsonResult read_book_text_blocking(const fs::path& library_root, std::string_view author_dir,
                                   std::string_view title_dir) {
  if (auto r = check_book_folder_name(author_dir); !r) return std::move(r).take_error();
  if (auto r = check_book_folder_name(title_dir); !r) return std::move(r).take_error();

  auto root = library::canonical_path(library_root);
  if (root.err) return fail("Library folder is unavailable.");
  // This joined path is not canonical; only book.txt and manifest.json under it are canonicalized
  // and checked against the root.
  fs::path book = root.path / std::string(author_dir) / std::string(title_dir);

  auto text_path = library::canonical_path(book / "book.txt");
  // Any canonicalization error, a missing book.txt included, is reported as no export yet.
  if (text_path.err) return fail(std::string(kNoExport));
  if (!library::begins_with_components(text_path.path, root.path))
    return fail("The exported text must be inside your library.");

  struct stat st;
  if (::stat(text_path.path.c_str(), &st) != 0) return fail(library::reason(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegular));

  std::string bytes;
  {
    // Tested again on the open file: the path may have been replaced meanwhile.
    fsio::UniqueFd fd(fsio::open_read(text_path.path));
    if (fd.get() < 0) {
      // open_read refuses a non-regular file with EISDIR or its own kNotRegularFile code, which
      // gets the same message as the stat check above.
      if (errno == EISDIR || errno == fsio::kNotRegularFile) return fail(std::string(kNotRegular));
      return fail("Could not open book text: " + library::reason(errno));
    }
    if (::fstat(fd.get(), &st) != 0) return fail(library::reason(errno));
    // The fstat size gives an early refusal; read_fd still stops at kTextLimit + 1 bytes, so
    // growth after fstat is caught by the check after the block.
    if (static_cast<std::uint64_t>(st.st_size) > kTextLimit)
      return fail("This text export is too large for this reader (8 MB maximum).");
    if (int err = fsio::read_fd(fd.get(), bytes, kTextLimit + 1, static_cast<std::uint64_t>(st.st_size)))
      return fail("Could not read book text: " + library::reason(err));
  }
  if (bytes.size() > kTextLimit) return fail("This text export exceeds the 8 MB limit.");

  if (!is_valid_utf8(bytes)) return fail("This export is not UTF-8 text.");
  // Text of only white space is treated as empty.
  if (is_blank(bytes)) return fail("This text export is empty.");
  std::string revision = text_revision(bytes);

  std::optional<Json> manifest;
  // Each step yields none on failure, so a missing, outside, oversized, non-regular, unreadable or
  // unparsable manifest just leaves manifest empty.
  auto manifest_path = keep_if_small_file(keep_if_inside(canonical_or_none(book / "manifest.json"), root.path));
  if (manifest_path)
    if (auto content = read_small_text_file(*manifest_path)) manifest = parse_json_bytes(*content);

  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(5);  // growing would copy the text
  // Author folder A and title folder B give the id library:A/B.
  out["id"] = "library:" + std::string(author_dir) + "/" + std::string(title_dir);
  out["title"] = json_string_field(manifest, "title", title_dir);
  out["author"] = json_string_field(manifest, "author", author_dir);
  out["text"] = std::move(bytes);
  out["revision"] = std::move(revision);
  return out;
}

JsonResult read_book_text(const std::string& author_dir, const std::string& title_dir) {
  try {
    // Resolved before the file work, so a change of the configured root
    // during the call does not affect it.
    auto root = library::resolve_library_root();
    return read_book_text_blocking(root, author_dir, title_dir);
  } catch (const std::exception& e) {
    // Exceptions from resolving the root or from the file work become one message instead of
    // leaving the command.
    return fail(std::string("Could not load book text: ") + e.what());
  }
}

}  // namespace qv::reader
