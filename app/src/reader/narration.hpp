#pragma once
// Where a book stands on the road to word-synchronised narration. Reports
// only: nothing is recorded, validated or written here.
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace qv::reader {

JsonResult build_narration_preparation(const std::filesystem::path& book_dir, const std::optional<std::string>& action);

}  // namespace qv::reader
