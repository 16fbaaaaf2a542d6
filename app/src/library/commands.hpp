#pragma once
// Library store commands. Each is a plain function of its arguments and the
// file system; the dispatcher decodes the arguments and picks the thread.
#include <string>
#include <vector>

#include "lib/host.hpp"
#include "lib/json.hpp"

namespace qv::library {

JsonResult list_books();
JsonResult library_stats();
JsonResult get_destination();
JsonResult set_destination(const std::string& path);
JsonResult pick_library_destination(Host& host);  // on a pool thread
JsonResult import_files(const std::vector<std::string>& paths);  // on a pool thread
JsonResult get_book_cover(const std::string& author_dir, const std::string& title_dir);  // on a pool thread
JsonResult run_backup();

}  // namespace qv::library
