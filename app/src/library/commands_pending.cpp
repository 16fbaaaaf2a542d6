/*
 * Gives every library command the same body: a not_available answer carrying the command's name,
 * with its arguments ignored.
 */
#include "lib/unavailable.hpp"
#include "library/commands.hpp"

namespace qv::library {
// Each call passes its own command name, so every answer says which command it came from.
JsonResult list_books() { return not_available("list_books"); }
JsonResult library_stats() { return not_available("library_stats"); }
JsonResult get_destination() { return not_available("get_destination"); }
JsonResult set_destination(const std::string&) { return not_available("set_destination"); }
JsonResult pick_library_destination(Host&) { return not_available("pick_library_destination"); }
JsonResult import_files(const std::vector<std::string>&) { return not_available("import_files"); }
JsonResult get_book_cover(const std::string&, const std::string&) { return not_available("get_book_cover"); }
JsonResult run_backup() { return not_available("run_backup"); }
}  // namespace qv::library
