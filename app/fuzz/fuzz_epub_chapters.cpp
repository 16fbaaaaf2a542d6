// The EPUB chapter reader over the bytes of a whole file, and the answer it becomes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/chapters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto chapters = qv::reader::extract_epub_chapters(bytes);
  for (std::size_t i = 0; i < chapters.size(); ++i)
    if (chapters[i].index != i || chapters[i].title.empty()) __builtin_trap();
  (void)qv::reader::chapters_json(std::move(chapters)).dump();
  return 0;
}
