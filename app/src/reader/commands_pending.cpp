/*
 * Placeholder bodies for reader commands: each ignores its arguments and returns not_available
 * with the command's own name.
 */
#include "lib/unavailable.hpp"
#include "reader/commands.hpp"

namespace qv::reader {
JsonResult get_book_chapters(const std::string&, const std::string&) { return not_available("get_book_chapters"); }
JsonResult read_book_text(const std::string&, const std::string&) { return not_available("read_book_text"); }
JsonResult get_reading_state(const std::string&, const std::string&) { return not_available("get_reading_state"); }
JsonResult save_reading_state(const SaveReadingStateArgs&) { return not_available("save_reading_state"); }
// The requested chapter is ignored too, so the answer is the same with or without one.
JsonResult get_book_audio(const std::string&, const std::string&, std::optional<std::uint64_t>) {
  return not_available("get_book_audio");
}
JsonResult get_narration_preparation(const std::string&, const std::string&) {
  return not_available("get_narration_preparation");
}
JsonResult narration_control(const std::string&, const std::string&, const std::string&) {
  return not_available("narration_control");
}
}  // namespace qv::reader
