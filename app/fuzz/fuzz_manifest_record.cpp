// The manifest's fields and the scan record built from it: a book folder in a
// temporary library whose "manifest.json" holds the input.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/scan.hpp"

namespace {

std::filesystem::path library() {
  static const std::filesystem::path root = [] {
    // In memory where there is such a folder: one file is rewritten per input.
    std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/qv-fuzz-library-XXXXXX" : "/tmp/qv-fuzz-library-XXXXXX";
    std::filesystem::path r = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(r / "Author" / "Title");
    static std::filesystem::path remove_at_exit = r;
    std::atexit([] { std::filesystem::remove_all(remove_at_exit); });
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  std::string fields[8];
  const char* keys[8] = {"title", "author", "publisher", "asin", "language", "published", "status", "content_hash"};
  for (int i = 0; i < 8; ++i) fields[i] = qv::library::manifest_string_field(content, keys[i]);

  auto root = library();
  int fd = ::open((root / "Author" / "Title" / "manifest.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) __builtin_trap();
  if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  ::close(fd);
  auto records = qv::library::scan_library_at(root);
  if (records.size() != 1) __builtin_trap();
  const auto& r = records[0];
  const std::string* got[8] = {&r.title, &r.author, &r.publisher, &r.asin, &r.language, &r.published, &r.status, &r.content_hash};
  for (int i = 0; i < 8; ++i)
    if (*got[i] != fields[i]) __builtin_trap();
  (void)qv::library::book_record_json(r).dump();
  return 0;
}
