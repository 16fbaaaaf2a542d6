/*
 * Forwards each library command to its answer function and adapts two results: the cover's file
 * answer is read and Base64-encoded before returning, and the folder picker's three outcomes
 * (refusal, cancel, path) become an error, a null or the path text.
 */
#include "library/commands.hpp"

#include "base/utf8.hpp"

#include "library/backup.hpp"
#include "library/config.hpp"
#include "library/cover.hpp"
#include "library/file_answer.hpp"
#include "library/import.hpp"
#include "library/scan.hpp"
#include "library/text.hpp"

namespace qv::library {

JsonText list_books() { return list_books_answer(); }
JsonResult library_stats() { return library_stats_answer(); }
JsonResult get_destination() { return get_destination_answer(); }
JsonResult set_destination(const std::string& path) { return set_destination_answer(path); }
JsonResult import_files(const std::vector<std::string>& paths) { return import_files_answer(paths); }
JsonResult get_book_cover(const std::string& author_dir, const std::string& title_dir) {
  return encode_answer(open_book_cover(author_dir, title_dir));
}
JsonResult run_backup() { return run_backup_answer(); }

JsonResult pick_library_destination(const FolderPicker& pick) {
  try {
    // The host shows the dialog over the window "main" and answers its refusals
    // ("Main window is unavailable; ..."); it waits here, on a pool thread.
    auto picked = pick("Choose Quirevale Library Folder");
    // The host's refusal is passed on with its own text.
    if (!picked) return std::move(picked).take_error();
    // Cancelling is not an error: the answer is JSON null.
    if (!*picked) return Json(nullptr);
    // Checked before the path goes into a JSON string.
    if (!is_valid_utf8(**picked)) return fail("Selected folder path is not valid UTF-8.");
    return Json(**picked);
  } catch (const std::exception& e) {
    return fail(std::string("Folder picker task failed: ") + e.what());
  }
}

}  // namespace qv::library
