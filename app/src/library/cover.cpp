/*
 * Finds a book's cover file under the library root and answers it as an open descriptor plus a
 * data-URL shape for the host to fill. Folder names are validated, and the root, the book folder
 * and the cover are each resolved through links and kept strictly inside the root. The cover's
 * type and size are checked again on the opened descriptor before it is handed on. A missing
 * library, book or cover is a null answer, not an error.
 */
#include "library/cover.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fsio.hpp"
#include "library/config.hpp"
#include "library/scan.hpp"

namespace qv::library {
std::optional<std::string> sniff_image_type(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "image/png";
  return std::nullopt;
}

bool path_strictly_inside(const fs::path& root, const fs::path& path) {
  // Compared by components: with root /lib, /lib/a is inside, while /lib itself and /library are
  // not.
  return !same_components(root, path) && begins_with_components(path, root);
}

AnswerResult load_cover(const fs::path& library_root, std::string_view author_dir, std::string_view title_dir) {
  if (auto r = validate_folder_name(author_dir); !r) return std::move(r).take_error();
  if (auto r = validate_folder_name(title_dir); !r) return std::move(r).take_error();
  struct stat st;
  if (has_nul(library_root) || ::stat(library_root.c_str(), &st) != 0) return CommandAnswer(Json(nullptr));
  auto root = canonical_path(library_root);
  if (root.err) return fail("Could not resolve library: " + reason(root.err));
  if (::stat(root.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("Configured library is not a directory.");

  auto book = canonical_path(root.path / std::string(author_dir) / std::string(title_dir));
  if (book.err == ENOENT) return CommandAnswer(Json(nullptr));
  if (book.err) return fail("Could not resolve book folder: " + reason(book.err));
  // A book folder that is a link leading outside the root is refused here.
  if (!path_strictly_inside(root.path, book.path)) return fail("Book folder escapes the configured library.");
  if (::stat(book.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("Book folder is not a directory.");

  // The first name that exists decides, even a dangling link.
  std::optional<fs::path> cover;
  for (const char* name : {"cover.jpg", "cover.jpeg", "cover.png"}) {
    fs::path p = book.path / name;
    if (::lstat(p.c_str(), &st) == 0) {
      cover = p;
      break;
    }
    // Any error other than a missing name, such as denied access, ends the search with that error.
    if (errno != ENOENT) return fail("Could not inspect cover: " + reason(errno));
  }
  if (!cover) return CommandAnswer(Json(nullptr));
  // The cover itself may be a link, so it is resolved and checked for containment again.
  auto file = canonical_path(*cover);
  if (file.err) return fail("Could not resolve cover: " + reason(file.err));
  if (!path_strictly_inside(root.path, file.path)) return fail("Cover path escapes the configured library.");
  if (::stat(file.path.c_str(), &st) != 0) return fail("Could not inspect cover: " + reason(errno));
  if (!S_ISREG(st.st_mode)) return fail("Cover is not a regular file.");
  // One message serves both size checks; with the 8388608-byte limit, a file of 8388609 bytes is
  // refused.
  const std::string too_large = "Cover is larger than " + std::to_string(kCoverLimit) + " bytes.";
  if (static_cast<std::uint64_t>(st.st_size) > kCoverLimit) return fail(too_large);

  // The descriptor that is checked here is the one the answer carries: size
  // and type come from the open file (open_read takes regular files only), so
  // a file replaced since the checks above is tested again.
  fsio::UniqueFd fd(fsio::open_read(file.path));
  if (!fd.ok()) return fail("Could not read cover: " + reason(errno));
  if (::fstat(fd.get(), &st) != 0) return fail("Could not read cover: " + reason(errno));
  if (static_cast<std::uint64_t>(st.st_size) > kCoverLimit) return fail(too_large);
  char head[8];
  // A short file reads fewer than eight bytes: a three-byte file can still match JPEG, never PNG.
  ssize_t n = fsio::pread_full(fd.get(), head, sizeof head, 0);
  if (n < 0) return fail("Could not read cover: " + reason(errno));
  auto mime = sniff_image_type(std::string_view(head, static_cast<size_t>(n)));
  if (!mime) return fail("Cover image is not a supported JPEG or PNG.");
  FileAnswer out;
  out.value = Json::object();
  // An empty placeholder: the host puts the prefix and the file's Base64 under "dataUrl".
  out.value["dataUrl"] = "";
  out.value["mime"] = *mime;
  out.member = "dataUrl";
  out.prefix = "data:" + *mime + ";base64,";
  out.fd = std::move(fd);
  // The size from fstat, which encode_file_answer reads exactly and checks the file against.
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.read_error = "Could not read cover: ";
  return CommandAnswer(std::move(out));
}

AnswerResult open_book_cover(const std::string& author_dir, const std::string& title_dir) {
  try {
    return load_cover(resolve_library_root(), author_dir, title_dir);
  } catch (const std::exception& e) {
    return fail(std::string("Could not load cover: ") + e.what());
  }
}

}  // namespace qv::library
