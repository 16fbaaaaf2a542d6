#pragma once
// Book covers as data URLs.
#include <optional>
#include <string>
#include <string_view>

#include "base/file_answer.hpp"
#include "base/json.hpp"
#include "library/paths.hpp"

namespace qv::library {

inline constexpr std::uint64_t kCoverLimit = 8388608;  // 8 MiB

// "image/jpeg", "image/png" or none, from the first bytes.
std::optional<std::string> sniff_image_type(std::string_view bytes);

// Below root, component by component, and not root itself.
bool path_strictly_inside(const fs::path& root, const fs::path& path);

// {dataUrl, mime}, null when the library, the book or its cover does not
// exist, with the cover left open for the host to carry.
AnswerResult load_cover(const fs::path& library_root, std::string_view author_dir, std::string_view title_dir);
// The same in the configured library.
AnswerResult open_book_cover(const std::string& author_dir, const std::string& title_dir);

}  // namespace qv::library
