#pragma once
// Library store commands. Each is a plain function of its arguments and the
// file system; the dispatcher decodes the arguments and picks the thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/file_answer.hpp"
#include "base/json.hpp"

namespace qv::library {

// The list as text: the dispatcher hands it on as it is.
JsonText list_books();
JsonResult library_stats();
JsonResult get_destination();
JsonResult set_destination(const std::string& path);
// Shows the folder dialog titled with its argument and waits for it: the chosen
// path, nothing when cancelled, or the host's refusal.
using FolderPicker = std::function<Result<std::optional<std::string>>(const std::string& title)>;

JsonResult pick_library_destination(const FolderPicker& pick);  // on a pool thread
JsonResult import_files(const std::vector<std::string>& paths);  // on a pool thread
// The cover answer encoded whole; the dispatcher runs open_book_cover on a pool
// thread instead and lets the host carry the file.
JsonResult get_book_cover(const std::string& author_dir, const std::string& title_dir);
JsonResult run_backup();

}  // namespace qv::library
