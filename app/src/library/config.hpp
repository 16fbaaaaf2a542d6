#pragma once
// "config.json" and the library root. Nothing is cached: every lookup reads
// the files again, so a change by hand applies with the next command.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "library/paths.hpp"

namespace qv::library {

// The user's configuration folder: XDG_CONFIG_HOME, else ~/.config.
Result<fs::path> user_config_base();
// The application's configuration folder: the base joined with the identifier.
Result<fs::path> app_config_dir();
// The application's data folder: XDG_DATA_HOME (else ~/.local/share) joined with the identifier.
Result<fs::path> app_data_dir();

// The first configuration file, in lookup order, in which one of the keys
// (tried in the order given) holds a string that is non-empty after trimming;
// that trimmed string. Missing and malformed files are skipped.
std::optional<std::string> lookup_config_string(std::initializer_list<std::string_view> keys);

// "~" and "~/..." from HOME; anything else unchanged.
fs::path expand_tilde(std::string_view text);

// The configured library folder, else "Quirevale Library" in HOME, else that
// name relative to the working folder. Never fails; nothing is created.
fs::path resolve_library_root();

// The app folder's "config.json", or "Could not resolve config directory: ...".
Result<fs::path> config_file_path();
// The configuration folder joined with a file name ("reading-state.json", ...).
Result<fs::path> config_dir_file_path(std::string_view file_name);

// The file's JSON value (standard JSON, only white space after it), or none.
std::optional<Json> read_json_file(const fs::path& path);

// The commands.
JsonResult get_destination_answer();
JsonResult set_destination_answer(const std::string& path);

}  // namespace qv::library
