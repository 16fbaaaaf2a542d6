#pragma once
// The plain-text export of a library book with its content revision, for the
// readers that work on one whole text. Every path is checked against the
// canonical library root, so links out of the library are refused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv::reader {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kTextLimit = 8388608;      // 8 MiB
inline constexpr std::uint64_t kManifestLimit = 65536;    // 64 KiB
inline constexpr size_t kDisplayFieldChars = 1024;

// "sha256-" and the lowercase hexadecimal SHA-256 of the bytes.
std::string text_revision(std::string_view bytes);

Result<void> check_book_folder_name(std::string_view name);
std::optional<fs::path> keep_if_inside(const std::optional<fs::path>& canonical, const fs::path& canonical_root);
std::optional<fs::path> keep_if_small_file(const std::optional<fs::path>& path);
std::optional<std::string> read_small_text_file(const fs::path& path);
std::optional<Json> parse_json_bytes(std::string_view text);
std::string json_string_field(const std::optional<Json>& value, std::string_view key, std::string_view fallback);

JsonResult read_book_text_blocking(const fs::path& library_root, std::string_view author_dir,
                                   std::string_view title_dir);

}  // namespace qv::reader
