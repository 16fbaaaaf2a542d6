/*
 * Declares the reader's commands: each takes a book's author and title folder names and answers a
 * JSON result or an error, except the save, which takes its fields bundled.
 */
#pragma once
// Reader commands.
#include <cstdint>
#include <optional>
#include <string>

#include "base/file_answer.hpp"
#include "base/json.hpp"

namespace qv::reader {

// One save request: mode must be page, speed or follow; a missing updated_at becomes now in
// milliseconds, and a save older than the stored stamp is dropped; a blank revision keeps the
// stored one; a missing audio_ms is stored as 0.
struct SaveReadingStateArgs {
  std::string author_dir;
  std::string title_dir;
  std::uint64_t chapter = 0;
  std::uint64_t word_index = 0;
  std::string mode;
  std::optional<std::string> revision;
  std::optional<std::uint64_t> updated_at;
  std::optional<std::uint64_t> audio_ms;
};

JsonResult get_book_chapters(const std::string& author_dir, const std::string& title_dir);
JsonResult read_book_text(const std::string& author_dir, const std::string& title_dir);  // on a pool thread
JsonResult get_reading_state(const std::string& author_dir, const std::string& title_dir);
JsonResult save_reading_state(const SaveReadingStateArgs& args);
JsonResult get_book_audio(const std::string& author_dir, const std::string& title_dir,
                          std::optional<std::uint64_t> chapter);
// The same answer with the audio file left open for the host to carry.
AnswerResult open_book_audio(const std::string& author_dir, const std::string& title_dir,
                             std::optional<std::uint64_t> chapter);
JsonResult get_narration_preparation(const std::string& author_dir, const std::string& title_dir);
JsonResult narration_control(const std::string& author_dir, const std::string& title_dir,
                             const std::string& action);

}  // namespace qv::reader
