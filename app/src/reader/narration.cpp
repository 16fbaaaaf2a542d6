/*
 * Builds a report of how far a book is from word-synchronised narration, from its manifest, its
 * chapter list and its audiobook summary. Both narration commands resolve the folder names to a
 * book directory and then call the builder; the control command only adds its action. The report
 * gives each chapter a status, an alignment issue when audio exists, the pipeline stages and a
 * short preview of the opening text, and writes nothing.
 */
#include "reader/narration.hpp"

#include "base/fsio.hpp"
#include "library/paths.hpp"
#include "library/scan.hpp"
#include "reader/audio.hpp"
#include "reader/chapters.hpp"
#include "reader/commands.hpp"

namespace qv::reader {
namespace {

constexpr size_t kPreviewChapters = 3;
constexpr size_t kPreviewParagraphs = 4;

// Joins titles and paragraphs with blank lines and no separator before the first piece. Example:
// two chapters of six paragraphs give title, four paragraphs, title, four paragraphs, which is ten
// pieces and nine separators. An empty list gives an empty string.
std::string script_preview(const ChapterList& chapters) {
  std::string out;
  auto add = [&out](const std::string& piece) {
    if (!out.empty()) out += "\n\n";
    out += piece;
  };
  for (size_t c = 0; c < chapters.size() && c < kPreviewChapters; ++c) {
    add(chapters[c].title);
    for (size_t p = 0; p < chapters[c].paragraphs.size() && p < kPreviewParagraphs; ++p) add(chapters[c].paragraphs[p]);
  }
  return out;
}

}  // namespace

// Keys are inserted in ascending byte order: the view reads the object as written.
JsonResult build_narration_preparation(const std::filesystem::path& book_dir, const std::optional<std::string>& action) {
  // A missing or unreadable manifest counts as empty, so the title falls back to the folder name
  // and the author to "Unknown".
  auto manifest = fsio::read_file(book_dir / "manifest.json");
  std::string content = manifest.err ? std::string() : std::move(manifest.bytes);
  std::string title = library::manifest_string_field(content, "title");
  if (title.empty()) title = library::path_text(book_dir.filename());
  std::string author = library::manifest_string_field(content, "author");
  if (author.empty()) author = "Unknown";

  // A chapter load failure ends the report with that error, before the action is looked at.
  auto chapters = load_book_chapters(book_dir);
  if (!chapters) return std::move(chapters).take_error();
  auto summary = library::summarize_audiobook(book_dir);

  // This action is always refused; any other action, or none, yields the plain report.
  if (action && *action == "continue-sentence-follow")
    return fail(
        "Sentence follow requires validated timing linked to this text revision; use audio-only playback until "
        "validated timing is available.");

  const bool has_audio = summary.audio.has_value();
  Json entries = Json::array();
  for (const auto& c : *chapters) {
    // With a main file every chapter has audio: no per-chapter lookup.
    bool chapter_audio = has_audio || find_chapter_audio(book_dir, c.index);
    // No audio wins, then a timing file, then plain audio. With only per-chapter audio, has_audio
    // is false, so issue stays null and activeStage reads Review script even for chapters that
    // have audio.
    std::string status = !chapter_audio        ? "Script available · audio not prepared"
                         : summary.has_timing ? "Timing file available · validation required"
                                              : "Audio available · word timing pending";
    Json e = Json::object();
    e["index"] = c.index;
    e["label"] = status;
    e["state"] = status;
    e["title"] = c.title;
    entries.push_back(std::move(e));
  }

  Json issue = nullptr;
  if (has_audio) {
    issue = Json::object();
    issue["audioOnlyNote"] = "Audio-only fallback has no word highlights.";
    issue["availabilityNote"] = "Page and Speed remain available";
    issue["detail"] = summary.has_timing
                          ? "A timing sidecar exists, but it has not been validated against this text revision."
                          : "Audio is present in audiobook/, but no .timing.json sidecar was found.";
    issue["headline"] = "Word timing unavailable";
    issue["section"] = "NARRATION ALIGNMENT";
  }

  Json out = Json::object();
  out["activeStage"] = has_audio ? "Align words" : "Review script";
  out["alignmentIssue"] = std::move(issue);
  out["author"] = std::move(author);
  out["chapters"] = std::move(entries);
  out["followPrecision"] = nullptr;
  out["localOnly"] = !has_audio;
  out["pipeline"] = Json::array({"Review script", "Prepare voice", "Align words", "Ready"});
  out["scriptPreview"] = script_preview(*chapters);
  out["title"] = std::move(title);
  return out;
}

JsonResult get_narration_preparation(const std::string& author_dir, const std::string& title_dir) {
  auto book = library::resolve_book_dir(author_dir, title_dir);
  if (!book) return std::move(book).take_error();
  return build_narration_preparation(*book, std::nullopt);
}

JsonResult narration_control(const std::string& author_dir, const std::string& title_dir, const std::string& action) {
  auto book = library::resolve_book_dir(author_dir, title_dir);
  if (!book) return std::move(book).take_error();
  return build_narration_preparation(*book, action);
}

}  // namespace qv::reader
