/*
 * Serves a chapter's audio file from a library book. find_chapter_audio tries three candidate
 * names for the chapter, then falls back to the book's main audio. open_book_audio opens the
 * chosen file, checks its size and attaches any UTF-8 timing sidecar. It then returns a FileAnswer
 * whose data_base64 member is left empty. The open descriptor, the size and a read-error prefix go
 * with that answer to library::encode_answer in get_book_audio. Candidate names use the 1-based
 * chapter number, computed as decimal text so the largest index does not wrap.
 */
#include "reader/audio.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/fsio.hpp"
#include "base/utf8.hpp"
#include "library/file_answer.hpp"
#include "library/paths.hpp"
#include "library/scan.hpp"
#include "reader/commands.hpp"
#include "reader/text.hpp"

namespace qv::reader {
namespace {

// chapter + 1 in decimal, carried digit by digit so that the last index a
// count can hold still names chapter 18446744073709551616 instead of wrapping.
std::string next_number(std::uint64_t chapter) {
  // For 1299, the trailing 9s become 0 and the 2 becomes 3, giving 1300; for 99, every digit rolls
  // over and a 1 is put in front, giving 100.
  std::string digits = std::to_string(chapter);
  size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) digits.insert(digits.begin(), '1');
  else ++digits[i - 1];
  return digits;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& p) {
  auto r = fsio::read_file(p);
  if (r.err || !is_valid_utf8(r.bytes)) return std::nullopt;
  return std::move(r.bytes);
}

}  // namespace

std::array<std::string, 3> chapter_audio_candidates(std::uint64_t chapter) {
  std::string n = next_number(chapter);
  // Numbers under 10 get one leading zero: index 0 gives chapter-01.mp3, chapter-1.mp3,
  // chapter-01.m4b; from index 9 on, the padded and plain names are equal, so the second candidate
  // repeats the first.
  std::string padded = n.size() < 2 ? "0" + n : n;
  return {"chapter-" + padded + ".mp3", "chapter-" + n + ".mp3", "chapter-" + padded + ".m4b"};
}

std::optional<std::filesystem::path> find_chapter_audio(const std::filesystem::path& book_dir,
                                                        std::optional<std::uint64_t> chapter) {
  // With no chapter, this goes straight to the main audio; so does a chapter whose three
  // candidates are all absent or not regular files.
  if (chapter) {
    for (const auto& name : chapter_audio_candidates(*chapter)) {
      auto p = book_dir / "audiobook" / name;
      if (library::is_regular(p)) return p;
    }
  }
  auto summary = library::summarize_audiobook(book_dir);
  if (!summary.audio) return std::nullopt;
  return book_dir / *summary.audio;
}

// book.mp3 becomes book.timing.json; a name without a dot is kept whole, so track becomes
// track.timing.json.
std::string timing_sidecar_name(const std::string& audio_name) {
  size_t dot = audio_name.rfind('.');
  return (dot == std::string::npos ? audio_name : audio_name.substr(0, dot)) + ".timing.json";
}

AnswerResult open_book_audio(const std::string& author_dir, const std::string& title_dir,
                             std::optional<std::uint64_t> chapter) {
  auto book = library::resolve_book_dir(author_dir, title_dir);
  if (!book) return std::move(book).take_error();
  auto audio = find_chapter_audio(*book, chapter);
  // No audio is not an error: the answer is JSON null.
  if (!audio) return CommandAnswer(Json(nullptr));

  // name keeps the native bytes for building the sidecar path; filename is the text sent to the
  // page.
  std::string name = audio->filename().native();
  std::string filename = library::path_text(audio->filename());
  // No character outside ASCII lower-cases to a letter of ".mp3".
  std::string mime = ends_with_ascii_ci(filename, ".mp3") ? "audio/mpeg" : "audio/mp4";
  auto timing = read_utf8_file(audio->parent_path() / timing_sidecar_name(name));
  // Without a readable sidecar for this file, has_timing still reports whether the book has timing
  // at all, while timing_json stays null.
  bool has_timing = timing ? true : library::summarize_audiobook(*book).has_timing;

  const std::string read_error = "Could not read audio: ";
  // The main file's type is not examined before: a folder or a device under
  // an audio name fails at the open, which takes regular files only.
  fsio::UniqueFd fd(fsio::open_read(*audio));
  if (!fd.ok()) return fail(read_error + library::reason(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(read_error + library::reason(errno));
  // kAudioFileLimit >> 30 expresses the limit in whole GiB, rounded down.
  if (static_cast<std::uint64_t>(st.st_size) > fsio::kAudioFileLimit)
    return fail(read_error + "the file is larger than " + std::to_string(fsio::kAudioFileLimit >> 30) + " GiB");

  FileAnswer out;
  out.value = Json::object();
  out.value["filename"] = std::move(filename);
  out.value["mime"] = std::move(mime);
  out.value["data_base64"] = "";
  out.value["has_timing"] = has_timing;
  out.value["timing_json"] = timing ? Json(std::move(*timing)) : Json(nullptr);
  // data_base64 is only a placeholder here; member names it, and the descriptor, size and
  // read-error prefix travel with the FileAnswer.
  out.member = "data_base64";
  out.fd = std::move(fd);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.read_error = read_error;
  return CommandAnswer(std::move(out));
}

JsonResult get_book_audio(const std::string& author_dir, const std::string& title_dir,
                          std::optional<std::uint64_t> chapter) {
  return library::encode_answer(open_book_audio(author_dir, title_dir, chapter));
}

}  // namespace qv::reader
