#pragma once
// Chapters of a book folder's readable file: a small EPUB reader over the ZIP
// local headers (stored entries only, no inflating, no package document) and a
// TXT reader that yields at most one chapter. The readers never fail: broken
// input only shortens the list.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace qv::reader {

struct ChapterRecord {
  std::uint64_t index = 0;
  std::string title;
  std::vector<std::string> paragraphs;
};

using ChapterList = std::vector<ChapterRecord>;

inline constexpr std::string_view kNoReadableBook = "No readable book.epub or book.txt found for this book.";

ChapterList extract_epub_chapters(std::string_view bytes);
ChapterList split_txt_chapters(std::string_view text);

std::uint64_t chapter_sort_key(std::string_view entry_name);
std::string clean_html_text(std::string_view markup);

// Byte offset of the first occurrence of needle, ASCII letters compared folded.
std::optional<size_t> find_ignore_ascii_case(std::string_view haystack, std::string_view needle);

// The chapters of a book folder: "book.epub" first, then "book.txt".
Result<ChapterList> load_book_chapters(const std::filesystem::path& book_dir);

Json chapters_json(ChapterList chapters);

}  // namespace qv::reader
