#pragma once
// The whole-library backup: runs the external core tool and answers the tail
// of its output.
#include <string>
#include <vector>

#include "base/json.hpp"
#include "library/paths.hpp"

namespace qv::library {

inline constexpr const char* kCoreToolName = "quirevale-core";
inline constexpr size_t kBackupTailLines = 14;

// The last lines of stdout followed directly by stderr, joined with "\n".
std::string backup_tail(std::string_view out, std::string_view err);

// "corePath" (tilde expanded), then the tool beside the given executable folder.
std::vector<fs::path> backup_candidates(const std::optional<fs::path>& exe_dir);

JsonResult run_backup_with(const std::optional<fs::path>& exe_dir);
JsonResult run_backup_answer();

}  // namespace qv::library
