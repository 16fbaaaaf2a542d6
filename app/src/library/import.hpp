#pragma once
// Import of book and audio files into "Imported/<slug>/" under the library root.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "library/paths.hpp"

namespace qv::library {

// A title folder name made of the stem's letters and digits.
std::string folder_slug(std::string_view stem);
// The manifest title: the stem's words, or "Untitled".
std::string import_title(std::string_view stem);
// The formats present in a title folder, book files first, then audio.
std::vector<std::string> present_formats(const fs::path& title_folder);
// The manifest in the import's form (indented, no final line break).
std::string import_manifest_text(const std::string& title, const std::vector<std::string>& formats);

// Each path, one after another; the answer holds one result per path.
Json import_paths(const fs::path& library_root, const std::vector<std::string>& paths);

JsonResult import_files_answer(const std::vector<std::string>& paths);

}  // namespace qv::library
